/*
 * Turns the bytes of a BBS drop file into a DropFile, and a DropFile into the twenty lines and the
 * link value that the door is given. KindFromName yields the kind and node that ReadDropFile
 * takes. ReadDropFile builds a Reader over the split lines, lets one of three layout functions
 * fill the Reader's DropFile, and returns either that or the first fault. The layout functions
 * read straight on after a fault, because the Reader remembers it and Result then withholds the
 * half-filled DropFile. DoorFileLines and LinkValue work from the finished DropFile alone,
 * whichever layout it came from.
 */
#include "dropfile.h"

#include <algorithm>
#include <limits>

namespace tq::drop {
namespace {

constexpr int64_t kField16Max = 32767;  // the door's security level and minutes are 16-bit

// Changes ASCII letters only and ignores the locale, so bytes above 127 in a line or path pass
// through as they are.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), Upper);
    return out;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the caller's buffer, so the text passed in must outlive the result.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
    return text;
}

// A decimal number at the start of the text (after blanks, with an optional sign), and what
// follows it. Values beyond 64 bits stop growing rather than wrapping.
struct Leading {
    // Empty when no digit was found; a 0 here was really written in the text.
    std::optional<int64_t> value;
    std::string_view rest;
};
Leading LeadingNumber(std::string_view text) {
    text = Trim(text);
    bool negative = false;
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    const std::size_t digits = at;
    int64_t value = 0;
    // The last value that may still grow is kBig - 1, and ten times that plus 9 stays below the
    // 64-bit maximum. A run of twenty 9s therefore stops at eighteen of them, while the loop goes
    // on stepping over the remaining digits so that they do not end up in `rest`.
    constexpr int64_t kBig = std::numeric_limits<int64_t>::max() / 10 - 9;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (value < kBig) value = value * 10 + (text[at] - '0');
        ++at;
    }
    // Text with no digits, or only a sign, has no value; `rest` is then the trimmed text with its
    // sign.
    if (at == digits) return {std::nullopt, text};
    return {negative ? -value : value, text.substr(at)};
}

// A whole line that is a number and nothing else.
std::optional<int64_t> WholeNumber(std::string_view line) {
    const Leading n = LeadingNumber(line);
    // Blanks may stand on both sides, so " 12 " gives 12, while "12x" and an empty line give
    // nothing.
    if (!n.value || !Trim(n.rest).empty()) return std::nullopt;
    return n.value;
}

// Quotes a piece of the file for an error message. Only the first 40 bytes are shown, and bytes
// outside printable ASCII become hex, so an escape byte appears as \x1B and cannot act on the
// terminal that prints the message.
std::string Shown(std::string_view text) {
    std::string out = "\"";
    for (const char c : text.substr(0, 40)) {
        // Plain char may be signed; without this step a byte such as 0xE9 would be negative and b
        // >> 4 could not serve as an index into kHex.
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b >= 127) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    if (text.size() > 40) out += "...";
    return out + "\"";
}

// Reading one file: its lines, and the first fault found.
class Reader {
  public:
    Reader(DropKind kind, std::string_view bytes) : lines_(SplitLines(bytes)) {
        file_.kind = kind;
        file_.lines = lines_.size();
    }

    bool Failed() const { return failedLine_ != 0 || !failure_.empty(); }
    // Line n (from 1), or empty beyond the end.
    std::string_view Line(std::size_t n) const {
        // Numbering starts at 1, so n must not be 0: n - 1 would wrap. The view points into
        // lines_, which does not change after construction.
        return n <= lines_.size() ? std::string_view(lines_[n - 1]) : std::string_view();
    }
    bool Has(std::size_t n) const { return n <= lines_.size(); }

    void NeedLines(std::size_t n, std::string_view format) {
        if (Failed() || lines_.size() >= n) return;
        Fail(lines_.size() + 1, lines_.empty()
                                    ? "the file is empty"
                                    : "the file ends here; a " + std::string(format) +
                                          " has at least " + std::to_string(n) + " lines");
    }

    // Gives 0 both after an earlier fault and for a bad line, so a caller that range-checks the
    // result asks Failed() first, or it would be judging a made-up 0.
    int64_t Number(std::size_t n, std::string_view what) {
        if (Failed()) return 0;
        const std::optional<int64_t> v = WholeNumber(Line(n));
        if (!v) Fail(n, std::string(what) + " " + Shown(Line(n)) + " is not a number");
        return v.value_or(0);
    }
    // A number where the BBS may write something else; 0 then.
    int64_t LooseNumber(std::size_t n) const { return WholeNumber(Line(n)).value_or(0); }

    // "COMn" or "COMn:" (any case), or a bare n.
    int ComPort(std::size_t n) {
        if (Failed()) return 0;
        // Reduces the line to its digits before parsing: " com2: " becomes "COM2:", then "2:",
        // then "2". "COM" alone leaves an empty text, which has no number and fails below.
        std::string text = UpperText(Trim(Line(n)));
        if (text.starts_with("COM")) text.erase(0, 3);
        if (text.ends_with(":")) text.pop_back();
        const std::optional<int64_t> v = WholeNumber(text);
        // The sign is tested on the text because the value cannot show it: "COM-0" parses to 0 and
        // "COM+1" to 1, and both are refused.
        if (!v || *v < 0 || *v > 255 || text.empty() || text[0] == '-' || text[0] == '+') {
            Fail(n, "the port " + Shown(Line(n)) + " is not COM0 to COM255");
            return 0;
        }
        return static_cast<int>(*v);
    }

    std::string Name(std::size_t n, std::string_view what) {
        if (Failed()) return {};
        std::string name = CleanName(Line(n), kNameField);
        if (name.empty()) Fail(n, std::string(what) + " is empty");
        return name;
    }

    // The first fault wins; later calls change nothing, so the message names the earliest problem
    // in reading order rather than one that follows from it.
    void Fail(std::size_t n, std::string what) {
        if (Failed()) return;
        failedLine_ = n;
        failure_ = std::move(what);
    }

    // The layout functions fill the DropFile in place through this reference, which is good only
    // as long as the Reader lives.
    DropFile& File() { return file_; }
    DropResult Result() {
        if (Failed()) return {std::nullopt, failedLine_, failure_};
        return {file_, 0, {}};
    }

  private:
    std::vector<std::string> lines_;
    DropFile file_;
    std::size_t failedLine_ = 0;
    std::string failure_;
};

void ReadDoor32(Reader& r) {
    DropFile& f = r.File();
    r.NeedLines(10, "DOOR32.SYS");
    const int64_t comm = r.Number(1, "the comm type");
    if (!r.Failed() && (comm < 0 || comm > 2)) {
        r.Fail(1, "the comm type " + std::to_string(comm) +
                      " is not 0 (local), 1 (serial) or 2 "
                      "(telnet)");
    }
    if (comm != 0) {
        const int64_t handle = r.Number(2, "the comm handle");
        if (!r.Failed() && (handle < 0 || handle > std::numeric_limits<int>::max())) {
            r.Fail(2, "the comm handle " + std::to_string(handle) + " is not a descriptor");
        }
        f.link = CallerLink::Handle;
        // An out-of-range handle also reaches this cast, but the fault is already recorded and
        // Result will not hand the value out.
        f.handle = static_cast<int>(handle);
        f.telnetSocket = comm == 2;
    }
    f.speed = r.LooseNumber(3);
    f.software = std::string(Trim(r.Line(4)));
    f.realName = r.Name(6, "the caller's name");
    f.alias = CleanName(r.Line(7), kNameField);
    f.security = r.Number(8, "the security level");
    f.minutes = r.Number(9, "the minutes left");
    f.ansi = r.Number(10, "the emulation") >= 1;
    if (r.Has(11) && !Trim(r.Line(11)).empty()) f.node = r.Number(11, "the node");
    if (!r.Failed() && f.node < 0)
        r.Fail(11, "the node " + std::to_string(f.node) + " is negative");
}

void ReadDoorSys(Reader& r) {
    DropFile& f = r.File();
    r.NeedLines(20, "DOOR.SYS");
    const int port = r.ComPort(1);
    f.speed = r.Number(2, "the connect speed");
    f.node = r.Number(4, "the node");
    if (!r.Failed() && f.node < 0) r.Fail(4, "the node " + std::to_string(f.node) + " is negative");
    // Text that is not a number gives 0 here, and DoorFileLines then falls back on the connect
    // speed.
    f.portSpeed = r.LooseNumber(5);
    f.realName = r.Name(10, "the caller's name");
    f.security = r.Number(15, "the security level");
    f.minutes = r.Number(19, "the minutes left");
    const std::string graphics = UpperText(Trim(r.Line(20)));
    // Compared as a whole word after trimming and upper-casing: "gr" turns ANSI on, while "NG",
    // "7E" or an empty line leave it off.
    f.ansi = graphics == "GR" || graphics == "RIP";
    if (r.Has(36)) f.alias = CleanName(r.Line(36), kNameField);
    // Both a real port and a speed are needed for a serial caller. COM0, or COM1 with speed 0,
    // leaves the link at Local.
    if (port > 0 && f.speed != 0) {
        f.link = CallerLink::Serial;
        f.comPort = port;
    }
}

void ReadDorInfo(Reader& r, int nameNode) {
    DropFile& f = r.File();
    r.NeedLines(12, "DORINFO1.DEF");
    f.software = std::string(Trim(r.Line(1)));
    const int port = r.ComPort(4);
    if (!r.Failed()) {
        // Only the number in front counts here, so "2400 BAUD,N,8,1" gives 2400; WholeNumber would
        // refuse the line for what follows.
        const Leading speed = LeadingNumber(r.Line(5));
        if (!speed.value) r.Fail(5, "the connect speed " + Shown(r.Line(5)) + " is not a number");
        f.speed = speed.value.value_or(0);
    }
    const std::string first = CleanName(r.Line(7), kNameField);
    const std::string last = CleanName(r.Line(8), kNameField);
    // The joined name is cleaned again because two parts of up to 255 bytes can exceed the limit
    // together, and because an empty first name leaves a blank in front: " SMITH" becomes "SMITH".
    f.realName = CleanName(last.empty() ? first : first + " " + last, kNameField);
    if (!r.Failed() && f.realName.empty()) r.Fail(7, "the caller's name is empty");
    f.ansi = r.Number(10, "the graphics mode") >= 1;
    f.security = r.Number(11, "the security level");
    f.minutes = r.Number(12, "the minutes left");
    // This layout has no node line, so the node comes from the file's name; 0, meaning none was
    // given, becomes 1.
    f.node = nameNode > 0 ? nameNode : 1;
    if (port > 0 && f.speed != 0) {
        f.link = CallerLink::Serial;
        f.comPort = port;
    }
}

// Fixes all three arguments to int64_t. std::clamp deduces one type from them, so a call mixing an
// int literal with an int64_t would not compile directly.
int64_t Clamp(int64_t value, int64_t low, int64_t high) { return std::clamp(value, low, high); }

}  // namespace

// The numbers must follow the lines that the three Read functions use; a change there needs the
// same change here.
std::vector<FieldLabel> FieldLabels(DropKind kind) {
    switch (kind) {
        case DropKind::Door32:
            return {{1, "comm type"},      {2, "comm handle"},  {3, "speed"},
                    {4, "BBS software"},   {6, "real name"},    {7, "alias"},
                    {8, "security level"}, {9, "minutes left"}, {10, "emulation"},
                    {11, "node"}};
        case DropKind::DoorSys:
            return {{1, "COM port"},      {2, "speed"},     {4, "node"},
                    {5, "port speed"},    {10, "name"},     {15, "security level"},
                    {19, "minutes left"}, {20, "graphics"}, {36, "alias"}};
        case DropKind::DorInfo:
            return {{1, "BBS name"},        {4, "COM port"},     {5, "speed"},
                    {7, "first name"},      {8, "last name"},    {10, "graphics"},
                    {11, "security level"}, {12, "minutes left"}};
    }
    return {};
}

std::string_view KindName(DropKind kind) {
    switch (kind) {
        case DropKind::Door32:
            return "DOOR32.SYS";
        case DropKind::DoorSys:
            return "DOOR.SYS";
        case DropKind::DorInfo:
            return "DORINFOn.DEF";
    }
    return "?";
}

std::optional<KindOfName> KindFromName(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name =
        UpperText(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (name == "DOOR32.SYS") return KindOfName{DropKind::Door32, 0};
    if (name == "DOOR.SYS") return KindOfName{DropKind::DoorSys, 0};
    // Has to be tested by itself, since the pattern below would find an empty node text in this
    // name and reject it.
    if (name == "DORINFO.DEF") return KindOfName{DropKind::DorInfo, 1};
    if (name.starts_with("DORINFO") && name.ends_with(".DEF")) {
        // 11 is the length of "DORINFO" plus ".DEF". The two cannot overlap, so a name that
        // matches both has at least 11 characters and the subtraction cannot wrap. DORINFO12.DEF
        // has 13 and leaves "12".
        const std::string_view n = std::string_view(name).substr(7, name.size() - 11);
        // DORINFO1.DEF to DORINFO9.DEF, then letters for nodes 10 and up (DORINFOA.DEF is 10),
        // and some BBSes write the node's number in full.
        if (n.size() == 1 && n[0] >= 'A' && n[0] <= 'Z') {
            return KindOfName{DropKind::DorInfo, n[0] - 'A' + 10};
        }
        const std::optional<int64_t> v = WholeNumber(n);
        // WholeNumber also accepts signs and blanks, so the digit test is what refuses a name such
        // as "DORINFO+1.DEF".
        if (v && *v >= 0 && *v <= 9999 && n.find_first_not_of("0123456789") == std::string::npos) {
            return KindOfName{DropKind::DorInfo, static_cast<int>(*v)};
        }
    }
    return std::nullopt;
}

std::vector<std::string> SplitLines(std::string_view bytes) {
    // The cut comes before the split, so whatever follows the Ctrl-Z never adds to the line count
    // that NeedLines checks.
    const std::size_t eof = bytes.find('\x1a');
    if (eof != std::string_view::npos) bytes = bytes.substr(0, eof);
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        // Without a line feed lf is npos, and substr then takes all that remains. Empty lines are
        // kept, because the layouts find their fields by line number.
        std::string_view line = bytes.substr(0, lf);
        bytes = lf == std::string_view::npos ? std::string_view() : bytes.substr(lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
    }
    return lines;
}

// `nameNode` matters for DorInfo only; the other two layouts carry the node in the file itself.
DropResult ReadDropFile(DropKind kind, std::string_view bytes, int nameNode) {
    Reader r(kind, bytes);
    switch (kind) {
        case DropKind::Door32:
            ReadDoor32(r);
            break;
        case DropKind::DoorSys:
            ReadDoorSys(r);
            break;
        case DropKind::DorInfo:
            ReadDorInfo(r, nameNode);
            break;
    }
    return r.Result();
}

std::string CleanName(std::string_view raw, std::size_t limit) {
    std::string out;
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127 || b == 255) continue;
        out += c;
    }
    const std::string_view kept = Trim(out);
    // Cutting at the limit can expose a blank inside the name, hence the second strip: with a
    // limit of 4, "ANN LEE" is cut to "ANN " and ends as "ANN".
    std::string name(kept.substr(0, limit));
    while (!name.empty() && Blank(name.back())) name.pop_back();
    return name;
}

std::array<std::string, kDoorFileLines> GuestDoorFileLines(std::string_view name, bool ansi) {
    DropFile guest;
    guest.realName = std::string(name);
    // Any link but Local will do to keep the speed line from being 0, which the door takes for
    // local play. With no speed set, the guest gets kUnknownSpeed.
    guest.link = CallerLink::Handle;
    guest.ansi = ansi;
    guest.security = 10;
    guest.minutes = 30;
    return DoorFileLines(guest, false);
}

std::array<std::string, kDoorFileLines> DoorFileLines(const DropFile& drop, bool useAlias) {
    const bool local = drop.link == CallerLink::Local;
    // A negative speed from the file is treated like 0: the caller is still on line, so
    // kUnknownSpeed stands in.
    int64_t speed = local ? 0 : (drop.speed > 0 ? drop.speed : kUnknownSpeed);
    speed = Clamp(speed, 0, std::numeric_limits<int32_t>::max());
    // The door programs its port with the low 16 bits of this, and a speed it has no divisor
    // for is its highest, 115200, which 0 also gives.
    int64_t portSpeed = 0;
    if (drop.link == CallerLink::Serial) {
        // The locked rate goes before the connect speed, since a modem's port may run faster than
        // the call. A rate of 38400 is passed on; 115200 does not fit 16 bits, where it would turn
        // into 49664, and so becomes 0.
        portSpeed = drop.portSpeed > 0 ? drop.portSpeed : drop.speed;
        if (portSpeed < 0 || portSpeed > 65535) portSpeed = 0;
    }
    const std::string& name = useAlias && !drop.alias.empty() ? drop.alias : drop.realName;
    // The position in this list is the line number, so the order must hold. The array would also
    // accept fewer entries and fill the end with empty strings, without a compile error.
    return {
        "0",                                                   // the status line is shown
        name,                                                  //
        "",                                                    //
        "",                                                    //
        std::to_string(speed),                                 // 0: local play
        "1",                                                   // the caller is on COM1
        "0",                                                   //
        "0",                                                   //
        "",                                                    //
        drop.ansi ? "TRUE" : "FALSE",                          //
        std::to_string(Clamp(drop.security, 0, kField16Max)),  //
        "0",                                                   //
        "0",                                                   //
        // No minutes left would read as the door's default of ten: one is the least it gets.
        std::to_string(Clamp(drop.minutes, 1, kField16Max)),  //
        "0",                                                  //
        "0",                                                  //
        "FALSE",                                              //
        "FALSE",                                              //
        "FALSE",                                              // the port at line 20's speed
        std::to_string(portSpeed),                            //
    };
}

std::string DoorFileText(const std::array<std::string, kDoorFileLines>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::optional<bool> SoftwareLeavesTelnet(std::string_view software) {
    struct Family {
        std::string_view prefix;
        bool leavesTelnet;
    };
    // The families that write the caller's own socket into DOOR32.SYS pass the telnet stream on
    // as it comes; the others bridge the caller through a plain socket or standard input.
    static constexpr Family kFamilies[] = {
        {"SYNCHRONET", true}, {"MYSTIC", true},    {"WWIV", true},     {"MAGICKA", true},
        {"ENIGMA", false},    {"TALISMAN", false}, {"MAXIMUS", false},
    };
    // Only the start of the line is compared, in upper case, so a version after the name does no
    // harm: "Mystic 1.12" matches MYSTIC. An empty line matches no family.
    const std::string upper = UpperText(Trim(software));
    for (const Family& f : kFamilies) {
        if (upper.starts_with(f.prefix)) return f.leavesTelnet;
    }
    return std::nullopt;
}

// With handle 5, comm type 1 gives "fd:5,nomodem". Comm type 2 gives "fd:5,telnet" when the
// software is Mystic and plain "fd:5" when it is Talisman.
std::string LinkValue(const DropFile& drop, std::optional<bool> telnet) {
    switch (drop.link) {
        case CallerLink::Local:
            return {};
        // The port is at least 1 here, as the readers choose Serial only for port > 0; COM1 gives
        // /dev/ttyS0.
        case CallerLink::Serial:
            // COM1 is the host's first serial device, and so on; the real modem hangs up.
            return "tty:/dev/ttyS" + std::to_string(drop.comPort - 1);
        case CallerLink::Handle: {
            std::string value = "fd:" + std::to_string(drop.handle);
            if (!drop.telnetSocket) return value + ",nomodem";  // a serial device's own modem
            // An explicit choice comes first, then the software's family, and an unknown family
            // counts as no telnet. The choice has no effect on comm type 1, which has already
            // returned.
            const bool protocol =
                telnet.value_or(SoftwareLeavesTelnet(drop.software).value_or(false));
            return protocol ? value + ",telnet" : value;
        }
    }
    return {};
}

}  // namespace tq::drop
