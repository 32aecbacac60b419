// The session generator. Every file and argument is built from parts whose meaning to the door is
// known by the rules it follows, so that the facts beside the session need no reading of them.
//
// Every choice is made in a statement of its own, never two as the operands of one call or one
// operator, whose order C++ leaves to the compiler: the same bytes must give the same session
// under the fuzzers' compiler and the tests'. Where two choices look made back to front, that is
// the order earlier builds made them in, so that a seed still gives the session it always gave.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "game/questionrecord.h"
#include "sessions/plan.h"

namespace tqs {

namespace {

constexpr std::string_view kDigits = "0123456789";
// Both cases of the letters are here because IntegerOf takes either.
constexpr std::string_view kHex = "0123456789ABCDEFabcdef";
constexpr std::string_view kLetters = "abcdefghijkmnopqrstuvwxyz";  // no "l": "/l" means local

// Changes a to z alone and asks no locale, so bytes above 127 pass through as they are.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Works byte for byte, so the length stays the same and a position found in the result also fits
// the source.
std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = Upper(c);
    return out;
}

// Bytes that may stand in a line of a text file: anything but CR, LF and Ctrl-Z, and no ESC.
std::string LineJunk(Chooser& c, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        // One draw per byte, and a forbidden byte is replaced rather than drawn again, so the
        // result has exactly `length` bytes. A CR or LF let through here would split the line and
        // shift every later line of a file, and byte 26 would end the text early.
        uint8_t b = static_cast<uint8_t>(c.Below(256));
        if (b == '\r' || b == '\n' || b == 26 || b == 27) b = '#';
        text.push_back(static_cast<char>(b));
    }
    return text;
}

// ---- numbers as the door's files write them ---------------------------------------------------

// A text whose integer value is `value` (within 28 bits, so that no form overflows). `padded`:
// blanks may follow, as in a line that is trimmed before it is read.
std::string NumberText(Chooser& c, int32_t value, bool padded) {
    std::string body;
    const bool negative = value < 0;
    // The negation is done in unsigned arithmetic, which is defined for every input, even the
    // lowest int32_t. For -3 the magnitude is 3, and the sign is put back as text further down.
    const uint32_t magnitude =
        negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // Four draws in six give plain decimal digits, one puts up to two zeros in front, and one
    // writes hexadecimal after a "$". The value 30 can thus come out as "30", "0030", "$1E" or
    // "$1e".
    switch (c.Below(6)) {
        case 0:
        case 1:
        case 2:
            body = std::to_string(magnitude);
            break;
        case 3:
            body = std::string(c.Below(3), '0') + std::to_string(magnitude);
            break;
        case 4: {
            char hex[16];
            std::snprintf(hex, sizeof hex, c.Percent(50) ? "%X" : "%x", magnitude);
            body = "$" + std::string(hex);
            break;
        }
        default:
            body = std::to_string(magnitude);
            break;
    }
    // The minus is forced by the value, and a plus is drawn only for the other numbers. The sign
    // stands before the "$", where IntegerOf looks for it: -30 in hexadecimal is "-$1E".
    std::string sign = negative ? "-" : (c.Percent(15) ? "+" : "");
    // The blanks go before the sign, where IntegerOf skips them; one between the sign and the
    // digits would make the text junk.
    std::string text = std::string(c.Percent(25) ? c.Below(4) : 0, ' ') + sign + body;
    if (padded && c.Percent(25)) text += std::string(c.Below(4), ' ');
    return text;
}

std::string JunkNumberForms(Chooser& c);

// A text that is not an integer, even once the door has trimmed it: random bytes may happen to
// spell one, and then a letter in front makes it junk again.
std::string JunkNumberText(Chooser& c) {
    std::string text = JunkNumberForms(c);
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    // The test runs on the trimmed copy, but the letter goes into the full text. Random bytes that
    // give "7  " trim to "7", which is an integer, so the result becomes "x7  ".
    if (IntegerOf(trimmed)) text.insert(0, "x");
    return text;
}

// The forms break a rule of IntegerOf each: "12 34" has a blank between digits, a tab is not
// skipped as a blank is, "3.5" has a point, and "$1Fz" ends in a letter that is no hexadecimal
// digit. Only the random bytes of case 7 carry no such guarantee, which is why the caller tests
// the result.
std::string JunkNumberForms(Chooser& c) {
    switch (c.Below(9)) {
        case 0:
            return "";
        case 1:
            return c.Text(1 + c.Below(6), kLetters);
        case 2: {
            const uint32_t second = c.Below(100), first = c.Below(100);
            return std::to_string(first) + " " + std::to_string(second);
        }
        case 3: {
            const std::string unit = c.Pick<std::string>({"baud", " min", "x"});
            return std::to_string(c.Below(30000)) + unit;
        }
        case 4:
            return "\t" + std::to_string(c.Below(10));
        case 5:
            return c.Pick<std::string>({"$", "+", "-", "--5", "5-", "$G", "+-1"});
        case 6: {
            const uint32_t fraction = c.Below(10), whole = c.Below(10);
            return std::to_string(whole) + "." + std::to_string(fraction);
        }
        case 7:
            return LineJunk(c, 1 + c.Below(12));
        default:
            return "$" + c.Text(1 + c.Below(3), kHex) + "z";
    }
}

// A number line of the door information file: the value the door reads from it, and the text.
struct NumberLine {
    // Zero when the text is junk, since that is what an unreadable number counts as in the facts.
    int32_t value;
    std::string text;
};

// Draws a number line in four grades: 80% from `usual`, 12% from the range `lo` to `hi`, 1.6% as
// an overlong line, and the remaining 6.4% as junk. The value and the text are made together, so
// the facts never have to parse the text again.
NumberLine DoorNumber(Chooser& c, std::initializer_list<int32_t> usual, int32_t lo, int32_t hi) {
    if (c.Percent(80)) {
        // Repeats in the list act as weights: {0, 0, 0, -1} gives 0 three times in four. The list
        // must not be empty, as there would be nothing to index here or in the overlong case
        // below.
        const int32_t v = usual.begin()[c.Below(static_cast<uint32_t>(usual.size()))];
        return {v, NumberText(c, v, true)};
    }
    if (c.Percent(60)) {
        const int32_t v = c.Between(lo, hi);
        return {v, NumberText(c, v, true)};
    }
    if (c.Percent(20)) {
        // A long line: the value, then blanks past the 255 characters a line can hold.
        const int32_t v = usual.begin()[0];
        // The blanks follow the digits, so a reader that cuts the line at its limit still has the
        // whole number.
        return {v, std::to_string(v) + std::string(250 + c.Below(100), ' ')};
    }
    return {0, JunkNumberText(c)};
}

std::string FlagText(Chooser& c, bool& value) {
    const std::string text = c.Pick<std::string>(
        {"TRUE", "FALSE", " TRUE", "xTRUE", "  TRUE", "true", "", "TRUEISH", "TRU", "FTRUE"});
    // Only the first five characters count, and upper case only. " TRUE", "xTRUE" and "TRUEISH"
    // are therefore true, while "  TRUE" is cut to "  TRU" and is false, as is "true".
    value = text.substr(0, 5).find("TRUE") != std::string::npos;
    return text;
}

// Lines joined with line ends of one kind or of several (CR LF, CR, LF).
std::string JoinLines(Chooser& c, const std::vector<std::string>& lines, bool endLast) {
    // Styles 0 to 2 use CR LF throughout, style 3 draws a kind for every line, and style 4 uses LF
    // throughout.
    const int style = static_cast<int>(c.Below(5));
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        // Leaves the last line without a line end when `endLast` is false; an empty list gives an
        // empty text either way.
        if (i + 1 == lines.size() && !endLast) break;
        // The case below arises when an empty line follows a line that ended in CR. "A", CR, then
        // LF for the empty line would read as one line end and lose that line, so the LF is turned
        // into a second CR.
        int kind = style < 3 ? 0 : style == 3 ? static_cast<int>(c.Below(3)) : 2;
        // A lone LF right after a lone CR would join them into one line end.
        if (kind == 2 && !text.empty() && text.back() == '\r') kind = 1;
        text += kind == 0 ? "\r\n" : kind == 1 ? "\r" : "\n";
    }
    return text;
}

// ---- the door information file ------------------------------------------------------------------

void DoorFile(Chooser& c, Plan& plan) {
    Facts& f = plan.facts;
    const std::array<const char*, 4> names = {"VLDOORS.DAT", "VLMAIN.DAT", "VLMESS.DAT",
                                              "VLFILE.DAT"};
    // Which of the four names are there, and as what.
    std::array<int, 4> kind{};  // 0 none, 1 file, 2 directory
    if (c.Percent(92)) {
        // The first name gets the file in 70% of these draws, and in the rest any of the four may,
        // the first included. The second file below may fall on the same name and then changes
        // nothing.
        kind[c.Percent(70) ? 0 : c.Below(4)] = 1;
        if (c.Percent(10)) kind[c.Below(4)] = 1;
    }
    // This may turn a file placed above into a directory, which leaves a session with a name that
    // exists but cannot be opened as a file.
    if (c.Percent(5)) kind[c.Below(4)] = 2;
    // The search stops at the first name that exists, whatever it is. With a directory at
    // VLDOORS.DAT and a file at VLMAIN.DAT, `found` is 0 and the door file counts as one that does
    // not open.
    int found = -1;
    for (int i = 0; i < 4; ++i) {
        if (kind[static_cast<std::size_t>(i)] != 0) {
            found = i;
            break;
        }
    }
    f.doorFileOpens = found >= 0 && kind[static_cast<std::size_t>(found)] == 1;

    // Indexes are the lines' places in the file, counted from 0. Number lines are kept in
    // `numbers`, value beside text, and copied into `lines` once all are drawn; text and flag
    // lines go straight into `lines`.
    std::vector<std::string> lines(20);
    std::array<NumberLine, 20> numbers{};
    numbers[0] = DoorNumber(c, {0, 0, 0, -1}, -3, 3);  // status line switch
    std::string name = c.Pick<std::string>({"Jo Smith", "Remote Caller", "A", "", "Holly Ivy"});
    // Up to 299 bytes, so the name can run past the 255 characters a line can hold.
    if (c.Percent(20)) name = LineJunk(c, c.Below(300));
    if (c.Percent(10)) name += "   ";
    lines[1] = name;
    lines[2] = c.Percent(80) ? "555-1234" : LineJunk(c, c.Below(40));
    lines[3] = c.Percent(80) ? "Somewhere" : LineJunk(c, c.Below(60));
    numbers[4] = DoorNumber(c, {2400, 9600, 19200, 14400, 0, 300, 115200, 38400}, -5000, 200000);
    // Mostly the port the caller is on; now and then another one, or one that does not exist.
    numbers[5] = c.Percent(85) ? NumberLine{plan.callerPort, NumberText(c, plan.callerPort, true)}
                               : DoorNumber(c, {1, 2, 3, 4, 0, 5, 258}, 0, 300);
    numbers[6] = DoorNumber(c, {0}, 0, 99);
    numbers[7] = DoorNumber(c, {0}, 0, 99);
    lines[8] = c.Percent(80) ? "x" : LineJunk(c, c.Below(300));
    bool ansi = false, unused = false, useConnect = false;
    lines[9] = FlagText(c, ansi);
    numbers[10] = DoorNumber(c, {10, 10, 20, 100, 0, -1}, -40000, 40000);
    numbers[11] = DoorNumber(c, {0}, 0, 99);
    numbers[12] = DoorNumber(c, {0}, 0, 99);
    numbers[13] = DoorNumber(c, {10, 20, 30, 45, 60, 5, 3, 0, 2, 1}, -10, 70000);
    numbers[14] = DoorNumber(c, {0}, 0, 99);
    numbers[15] = DoorNumber(c, {0}, 0, 99);
    lines[16] = FlagText(c, unused);
    lines[17] = FlagText(c, unused);
    lines[18] = FlagText(c, useConnect);
    numbers[19] = DoorNumber(c, {19200, 2400, 9600, 38400, 57600, 115200, 0, 600}, 0, 200000);
    // This list must name exactly the lines filled through DoorNumber. One left out would be
    // written as an empty line while its drawn value still went into the facts.
    for (std::size_t i : {0u, 4u, 5u, 6u, 7u, 10u, 11u, 12u, 13u, 14u, 15u, 19u})
        lines[i] = numbers[i].text;

    // A file cut short, or one with more lines than twenty, or a Ctrl-Z after some line: the
    // lines that are not read count as empty.
    std::size_t kept = 20;
    // From 0 to 19 lines remain, so the file can even be empty.
    if (c.Percent(10)) kept = c.Below(20);
    std::vector<std::string> written(lines.begin(), lines.begin() + static_cast<long>(kept));
    if (c.Percent(5)) written.push_back(LineJunk(c, 20));
    std::string text = JoinLines(c, written, c.Percent(90));
    if (c.Percent(4) && kept > 0) {
        kept = c.Below(static_cast<uint32_t>(kept));
        std::vector<std::string> before(lines.begin(), lines.begin() + static_cast<long>(kept));
        text = JoinLines(c, before, true) + "\x1a" + text;
    }
    // Reads `kept` by reference and must be used only after both cuts above have settled it.
    const auto value = [&](std::size_t i) { return i < kept ? numbers[i].value : 0; };
    f.connectBaud = value(4);
    // The casts keep the low bits, as the narrower fields demand: port 258 becomes 2, a security
    // level of 40000 becomes -25536, and 70000 minutes become 4464.
    f.comPort = static_cast<uint8_t>(value(5));
    f.securityLevel = static_cast<int16_t>(value(10));
    f.playMinutes = static_cast<int16_t>(value(13));

    for (int i = 0; i < 4; ++i) {
        const int k = kind[static_cast<std::size_t>(i)];
        if (k == 0) continue;
        // Every file among the four gets the same text, so the facts hold for whichever of them is
        // the first. A directory gets no bytes.
        std::string fileName = names[static_cast<std::size_t>(i)];
        if (c.Percent(15)) {
            for (char& ch : fileName) ch = static_cast<char>(std::tolower(ch));
        }
        plan.files.push_back({fileName, k == 1 ? text : "", k == 2, c.Percent(5)});
    }
}

// ---- the question bank --------------------------------------------------------------------------

void Bank(Chooser& c, Plan& plan) {
    Facts& f = plan.facts;
    // One draw splits the sessions: 2% have a directory in the bank's place, 2% nothing, 3% a
    // stub, 88% well-formed records and 5% random bytes. The early returns leave the bank's facts
    // as they were, and only the path through the end sets `bankOpens`.
    const int kind = static_cast<int>(c.Below(100));
    if (kind < 4) {  // none, or not a file
        if (kind < 2) plan.files.push_back({"TINSELQZ.DAT", "", true, false});
        return;
    }
    if (kind < 7) {  // too short for one record
        // At most one byte less than a record, and possibly none at all.
        plan.files.push_back(
            {"TINSELQZ.DAT", LineJunk(c, c.Below(kQuestionRecordSize)), false, false});
        return;
    }
    const int records = c.Percent(15) ? 1 : c.Between(2, 40);
    const bool junk = kind >= 95;
    // Escape bytes are let into a junk bank in one case of ten; in the others byte 27 is moved to
    // 28 so that `escapesInText` can stay unset.
    const bool junkEscapes = c.Percent(10);
    std::string bytes;
    for (int k = 1; k <= records; ++k) {
        QuestionRecordBytes raw{};
        if (junk) {
            for (uint8_t& b : raw) {
                b = static_cast<uint8_t>(c.Below(256));
                if (b == 27 && !junkEscapes) b = 28;
            }
        } else {
            QuestionRecord q;
            // The record's number, counted from 1, is part of the question, so a question seen on
            // the screen can be traced to its record and from there to RightAnswerOf.
            SetQuestionLine(q, 0, "Question " + std::to_string(k));
            const int second = static_cast<int>(c.Below(10));
            SetQuestionLine(q, 1,
                            second < 6   ? ""
                            : second < 8 ? ";hidden"
                            : second < 9 ? "\\x"
                                         : "of many");
            // Up to 23 dots vary the length of the answers. "Answer 1" has eight characters, so
            // the longest has 31, one more than the 30 that the spacing of the length bytes below
            // leaves for an answer.
            for (std::size_t a = 0; a < 4; ++a)
                SetAnswer(q, a, "Answer " + std::to_string(a + 1) + std::string(c.Below(24), '.'));
            // In 3% of the records the stored key is one that no answer has, so such a question
            // has no right reply among 1 to 4.
            q.correctAnswer = static_cast<uint8_t>(c.Percent(97) ? RightAnswerOf(k)
                                                                 : c.Pick<char>({'5', '0', 'x'}));
            raw = EncodeQuestionRecord(q);
            // A length byte above its field's capacity, as a damaged bank has it.
            if (c.Percent(6))
                raw[c.Pick<std::size_t>({0, 61, 122, 153, 184, 215})] =
                    static_cast<uint8_t>(c.Between(61, 255));
        }
        // Copied by length, since the records may hold zero bytes.
        bytes.append(reinterpret_cast<const char*>(raw.data()), raw.size());
    }
    // The tail is between one byte and one byte short of a record, so it never adds a whole
    // question.
    if (c.Percent(10)) bytes += LineJunk(c, 1 + c.Below(kQuestionRecordSize - 1));  // a torn tail
    f.bankOpens = true;
    f.questionsKnown = !junk;
    // A well-formed record never shows a byte 27 (a length byte may be one, but is not shown).
    if (junk && junkEscapes && bytes.find('\x1b') != std::string::npos) f.escapesInText = true;
    plan.files.push_back({"TINSELQZ.DAT", bytes, false, c.Percent(10)});
}

// ---- the command line ---------------------------------------------------------------------------

// The bulletin base from the path after "/P": upper case, 79 characters, the directory up to the
// last "\" or ":" (67 kept) and the name up to its first "." (8 kept).
std::string BulletinBase(std::string_view path) {
    // Cut to 79 characters before it is split, so a long path can lose part of its name or all of
    // it.
    std::string p = Upper(path).substr(0, 79);
    const std::size_t cut = p.find_last_of("\\:");
    // The separator stays with the directory, so that the two parts can simply be joined again at
    // the end. Without one the directory is empty and the whole path is the name.
    const std::size_t nameStart = cut == std::string::npos ? 0 : cut + 1;
    std::string dir = p.substr(0, nameStart).substr(0, 67);
    std::string name = p.substr(nameStart);
    // "averylongname.bbs" gives "AVERYLON", and "Bull\DorBul1" gives "BULL\DORBUL1". A name
    // without a dot is kept whole by the first substr, because npos means the rest of the string.
    name = name.substr(0, name.find('.')).substr(0, 8);
    return dir + name;
}

// The host name, relative to the session's directory, of a DOS name the door uses ("" when it
// cannot be reached: another drive, or a name with a character no DOS name has).
std::string HostName(std::string_view dos, bool driveC) {
    std::string rest(dos);
    // A drive letter is accepted only for C, and only when the session maps that drive to its own
    // folder. "C:\TQBULL.BBS" then becomes "TQBULL.BBS"; "D:\TQ.BBS" gives "".
    if (rest.size() >= 2 && rest[1] == ':') {
        if (Upper(rest[0]) != 'C' || !driveC) return "";
        rest = rest.substr(2);
        // "C:NAME" and "C:\NAME" end up as the same host name, since the folder stands for the
        // root of the drive and for its current directory alike.
        if (!rest.empty() && rest[0] == '\\') rest = rest.substr(1);
    } else if (!rest.empty() && rest[0] == '\\') {
        // A leading "\" without a letter means the root of the current drive, which is inside the
        // session's folder only when that folder is drive C.
        if (!driveC) return "";
        rest = rest.substr(1);
    }
    // This test has to come before the backslashes are turned into slashes, or every path with a
    // directory would be refused.
    if (rest.find('/') != std::string::npos) return "";
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return rest;
}

// Where the top ten and its companion files live: CommandLine fills it from "/P", and Generate
// adds the extensions. The defaults stand when no "/P" with a path is given.
struct Bulletins {
    std::string base = "TINSELQZ";
    bool mode = false;  // "/P" given
};

// Works in two passes: the first draws the arguments, and the second reads them back to set the
// facts. `dirs` collects the directories that Generate must add to the session for the bulletin
// paths.
void CommandLine(Chooser& c, Plan& plan, Bulletins& bulletins, std::vector<std::string>& dirs) {
    Facts& f = plan.facts;
    const int count = c.Percent(15) ? 0 : static_cast<int>(c.Below(5));
    for (int i = 0; i < count; ++i) {
        switch (c.Below(9)) {
            case 0:
                plan.args.push_back(c.Pick<std::string>({"/L", "/l", "LOCAL", "local", "x/Ly"}));
                break;
            case 1:
            case 2: {
                std::string arg = c.Pick<std::string>({"/D", "/d"});
                // Four in five get a number, half of the rest junk, and the others stay a bare
                // "/D". The number is made without trailing blanks, because IntegerOf refuses them
                // and no trimming happens in the second pass.
                if (c.Percent(80)) {
                    arg += NumberText(
                        c, c.Pick<int32_t>({3, 5, 10, 12, 1, 0, -2, 30, 90, 200, 500}), false);
                } else if (c.Percent(50)) {
                    arg += JunkNumberText(c);
                }
                plan.args.push_back(arg);
                break;
            }
            case 3:
            case 4: {
                plan.args.push_back(c.Pick<std::string>({"/P", "/p"}));
                std::string path;
                switch (c.Below(7)) {
                    case 0:
                        path = "bull1.txt";
                        break;
                    case 1:
                        path = "Bull\\DorBul1";
                        dirs.push_back(c.Percent(50) ? "bull" : "BULL");
                        break;
                    case 2:
                        path = "missing\\tq";
                        break;
                    case 3:
                        path = "C:\\TQBULL";
                        // A later argument of the same kind draws this again, so the last one
                        // decides for the whole session.
                        plan.driveC = c.Percent(70);
                        break;
                    case 4:
                        path = "D:\\TQ";
                        break;
                    case 5:
                        path = "averylongname.bbs";
                        break;
                    default:
                        path = c.Percent(50) ? "" : "sub\\" + c.Text(1 + c.Below(12), kLetters);
                        // "sub\" alone is four characters and at least one letter follows it, so
                        // this is true for that form and false for the empty path.
                        if (path.size() > 4) dirs.push_back("sub");
                        break;
                }
                // The path can be left out only after the last argument. This gives a "/P" with
                // nothing behind it, and in other places keeps the next argument from being taken
                // as the path.
                if (c.Percent(90) || i + 1 < count) plan.args.push_back(path);
                break;
            }
            default: {
                // These words hold no "l" and no "/", so they cannot turn into a switch or into
                // "LOCAL" by chance.
                const std::string digits = c.Percent(20) ? c.Text(c.Below(4), kDigits) : "";
                plan.args.push_back(c.Text(c.Below(12), kLetters) + digits);
                break;
            }
        }
    }
    // What the door makes of them, by the command line's rules.
    for (std::size_t i = 0; i < plan.args.size(); ++i) {
        // The facts are read from the finished arguments, not noted while drawing, because junk
        // after a "/D" may happen to spell another switch. The search ignores case and position:
        // "x/Ly" counts as local.
        const std::string arg = Upper(plan.args[i]);
        if (arg.find("/L") != std::string::npos || arg.find("LOCAL") != std::string::npos)
            f.commandLocal = true;
        if (arg.find("/D") != std::string::npos) {
            // The number is read from the third character on. "/D$1E" gives 30, while a bare "/D",
            // junk, or a value outside 16 bits gives 10. Negative seconds are kept, and a later
            // "/D" replaces an earlier one.
            const std::optional<int32_t> v = IntegerOf(arg.size() > 2 ? arg.substr(2) : "");
            f.answerSeconds = v && *v >= -32768 && *v <= 32767 ? static_cast<int16_t>(*v) : 10;
        }
        // Here the whole argument must be "/P", and an empty path leaves the defaults alone. `i`
        // is not moved on, so the path is also examined as an argument of its own in the next
        // round.
        if (arg == "/P" && i + 1 < plan.args.size() && !plan.args[i + 1].empty()) {
            bulletins.base = BulletinBase(plan.args[i + 1]);
            bulletins.mode = true;
        }
    }
}

// ---- the top ten and the play-limit table ------------------------------------------------------

std::string TopTenEntryLine(Chooser& c) {
    // A fifth of the entries get 0 outright, on top of the even spread from 1 to 100.
    const int percent = c.Percent(20) ? 0 : c.Between(1, 100);
    const std::string name = Upper(c.Text(1 + c.Below(25), "abcdefghijklmnopqrstuvwxyz "));
    // The year first, then the day and the month (see the top of the file).
    const int year = c.Between(0, 99), day = c.Between(1, 28), month = c.Between(1, 12);
    // "nnn% ", the name dotted out to 30 places, "..MM-DD-YY", built in place.
    std::string line;
    // The line comes to 45 characters: 3 for the number, 2 for "% ", 30 for the name with its
    // dots, 2 dots and 8 for the date.
    line.reserve(48);
    const std::string digits = std::to_string(percent);
    // The min keeps the unsigned subtraction from wrapping round to a huge count. A score of 7
    // gets two blanks, and 100 gets none.
    line.append(3 - std::min<std::size_t>(digits.size(), 3), ' ');
    line += digits;
    line += "% ";
    line.append(30 - std::min<std::size_t>(name.size(), 30), '.');
    line += name;
    line += "..";
    // Writes exactly two digits and so needs a number from 0 to 99: 5 becomes "05".
    const auto twoDigits = [&line](int n) {
        line += static_cast<char>('0' + n / 10);
        line += static_cast<char>('0' + n % 10);
    };
    twoDigits(month);
    line += '-';
    twoDigits(day);
    line += '-';
    twoDigits(year);
    return line;
}

// Returns the text of the list and sets `escapes` when an escape byte stands among the entries
// that are shown. It never clears the flag, which may already be set because of the bank.
std::string PlainTopTen(Chooser& c, bool& escapes) {
    std::vector<std::string> lines = {">>>>>>> TINSELQUIZ FOR VELTRANE BBS <<<<<<",
                                      "             - Top Ten Review -"};
    switch (c.Below(10)) {
        case 0: {  // junk lines, some past 255 characters
            const int n = static_cast<int>(c.Below(20));
            for (int i = 0; i < n; ++i)
                lines.push_back(LineJunk(c, c.Below(c.Percent(20) ? 400 : 60)));
            // Takes away up to two lines, and as the two headings are there already the range
            // cannot run past the end. What is left may be a list without headings, or an empty
            // one.
            if (c.Percent(30)) lines.erase(lines.begin(), lines.begin() + c.Below(3));
            break;
        }
        case 1: {  // huge
            const int n = 500 + static_cast<int>(c.Below(1500));
            for (int i = 0; i < n; ++i) lines.push_back(TopTenEntryLine(c));
            break;
        }
        case 2:  // colour bytes and other controls inside entries
            for (int i = 0; i < 10; ++i) {
                std::string line = TopTenEntryLine(c);
                // LineJunk and TopTenEntryLine produce no byte 27, so this is the only place where
                // the list gets one. The position is always inside the line, never after its end.
                if (c.Percent(30))
                    line.insert(c.Below(static_cast<uint32_t>(line.size())), "\x1b[5m");
                lines.push_back(line);
            }
            break;
        default: {
            const int n = static_cast<int>(c.Below(13));
            for (int i = 0; i < n; ++i) lines.push_back(TopTenEntryLine(c));
            break;
        }
    }
    std::string text = JoinLines(c, lines, c.Percent(90));
    // The door shows the first ten entry lines.
    for (std::size_t i = 2, shown = 0; i < lines.size() && shown < 10; ++i, ++shown) {
        if (lines[i].find('\x1b') != std::string::npos) escapes = true;
    }
    if (c.Percent(3)) text = LineJunk(c, c.Below(200)) + '\x1a' + text;
    return text;
}

// Builds the table's text and, in step with it, `f.limitLines`: a line that the door can use is
// added there in the order of the file, and the others only go into the text. That order matters,
// because PlayMinutes takes the first line whose level matches.
std::string LimitTable(Chooser& c, Facts& f, int16_t level) {
    std::vector<std::string> lines;
    const int n =
        c.Percent(10) ? 2000 + static_cast<int>(c.Below(2000)) : static_cast<int>(c.Below(8));
    const bool huge = n >= 2000;
    for (int i = 0; i < n; ++i) {
        const bool last = i + 1 == n;
        // In a huge table every line but the last takes one of the three unusable forms. A reader
        // has to get through thousands of lines before it may find a usable one at the very end.
        const int form = static_cast<int>(c.Below(huge && !last ? 3 : 12));
        // Half of the lines carry the caller's own level, so the table often decides the play time
        // and often has several matches.
        const int16_t lineLevel =
            c.Percent(50) ? level : static_cast<int16_t>(c.Pick<int>({10, 20, 0, 100, -1}));
        // The 0 is there for the rule in PlayMinutes that turns no minutes into 10; -3 passes that
        // rule unchanged.
        const int16_t minutes = static_cast<int16_t>(c.Pick<int>({1, 2, 3, 5, 8, 15, 0, -3}));
        std::string pad1(c.Percent(30) ? c.Below(3) : 0, ' ');
        std::string pad2(c.Percent(30) ? c.Below(3) : 0, ' ');
        switch (form) {
            case 0:  // no comma
                lines.push_back(pad1 + std::to_string(lineLevel) + " " + std::to_string(minutes));
                break;
            case 1:  // a blank before the comma
                // "10 ,5" is not usable, since the level would be read from "10 " and IntegerOf
                // accepts no trailing blank. Hence no entry in `limitLines`.
                lines.push_back(std::to_string(lineLevel) + " ," + std::to_string(minutes));
                break;
            case 2:  // text after the minutes, or junk
                // The "x" in front makes sure that random bytes cannot start with a valid level
                // and a comma.
                lines.push_back(c.Percent(50)
                                    ? std::to_string(lineLevel) + "," + std::to_string(minutes) +
                                          " min"
                                    : "x" + LineJunk(c, c.Below(c.Percent(10) ? 400 : 30)));
                break;
            case 3:  // minutes outside 16 bits
                // The smallest value, 40000, is already above 32767, so the line counts as
                // unusable and is not recorded.
                lines.push_back(std::to_string(lineLevel) + "," +
                                std::to_string(40000 + c.Below(9999)));
                break;
            case 4:  // a valid line running past 255 characters in trailing blanks
                lines.push_back(std::to_string(lineLevel) + "," + std::to_string(minutes) +
                                std::string(260, ' '));
                f.limitLines.push_back({lineLevel, minutes});
                break;
            default: {
                const std::string minutesText = NumberText(c, minutes, true);
                // The level gets no trailing blanks, as they would stand before the comma, but the
                // minutes may have them, as they stand at the end of the line.
                lines.push_back(pad1 + NumberText(c, lineLevel, false) + "," + minutesText + pad2);
                f.limitLines.push_back({lineLevel, minutes});
                break;
            }
        }
    }
    std::string text = JoinLines(c, lines, c.Percent(80));
    if (c.Percent(5)) {
        // A Ctrl-Z ends the table for the door: the lines after it are not read.
        f.limitLines.clear();
        text = "\x1a" + text;
    }
    return text;
}

// ---- the caller, the sysop and the line
// ------------------------------------------------------------

Reaction Answer(Chooser& c, int16_t answerSeconds) {
    // Draws when the player reacts to a question and with what: 64% know the answer, 14% press a
    // digit from 1 to 4, 8% press a stray key first, 13% stay silent and 1% quit.
    Reaction r;
    // A zero or negative time limit counts as no waiting time, so the range below still has a
    // valid upper end.
    const int64_t waitMs = std::max<int64_t>(int64_t{answerSeconds} * 1000, 0);
    // The wider range reaches three seconds past the limit, so some answers come too late: 10
    // seconds give 0 to 13000 ms. The cap of 60000 ms keeps a limit such as 500 seconds from
    // stretching the session.
    r.delayMs = static_cast<uint32_t>(
        c.Percent(85)
            ? c.Between(100, 2500)
            : c.Between(0, static_cast<int32_t>(std::min<int64_t>(waitMs + 3000, 60000))));
    const int kind = static_cast<int>(c.Below(100));
    if (kind < 64) {
        r.knowsAnswer = true;
    } else if (kind < 78) {
        r.keys = std::string(1, static_cast<char>('1' + c.Below(4)));
    } else if (kind < 86) {
        r.keys = c.Pick<std::string>({"5", "x", "9", " ", "\x03", "0"});
        // With this set the reaction has both a stray key and the right answer; otherwise the
        // stray key is all there is.
        if (c.Percent(70)) r.knowsAnswer = true;
    } else if (kind < 99) {
        r.keys = "";  // nothing: a time-out
    } else {
        r.keys = c.Pick<std::string>({"q", "Q"});
    }
    return r;
}

// `keys` must hold at least one entry. An empty string in it stands for a caller who sends
// nothing, and an entry given twice is twice as likely.
Reaction PromptReply(Chooser& c, std::initializer_list<std::string> keys) {
    Reaction r;
    r.delayMs = static_cast<uint32_t>(c.Percent(90) ? c.Between(50, 3000) : c.Between(3000, 50000));
    r.keys = keys.begin()[c.Below(static_cast<uint32_t>(keys.size()))];
    return r;
}

// What a telnet client sends beside the caller's keys.
std::string TelnetNoise(Chooser& c) {
    const std::string iac = "\xff";
    std::string noise;
    // One to four pieces are strung together, so commands can follow each other directly or stand
    // between ordinary keys.
    const int n = 1 + static_cast<int>(c.Below(4));
    for (int i = 0; i < n; ++i) {
        switch (c.Below(9)) {
            case 0: {  // an option: DO, DONT, WILL or WONT of echo, binary, go-ahead, type, size
                const auto option = static_cast<char>(c.Pick<uint8_t>({0, 1, 3, 24, 31, 34, 200}));
                // Drawn after the option but sent before it, as telnet puts the verb between the
                // IAC and the option.
                const auto verb = static_cast<char>(c.Pick<uint8_t>({251, 252, 253, 254}));
                noise += iac + std::string(1, verb) + std::string(1, option);
                break;
            }
            case 1:
                noise += iac + "\xfa\x18\x00" +
                         c.Pick<std::string>({"ANSI", "VT100", "XTERM-256COLOR"}) + iac + "\xf0";
                break;
            case 2:
                // The explicit length of 6 is needed because the bytes include zeros, at which a
                // plain literal would end. They report a window of 80 columns (0x50) and 24 rows
                // (0x18).
                noise += iac + std::string("\xfa\x1f\x00\x50\x00\x18", 6) + iac + "\xf0";
                break;
            case 3:  // a subnegotiation that runs on and on, then ends
                // Between 300 and 1199 filler bytes, so a reader that stores the contents needs a
                // limit and must still find the end.
                noise += iac + "\xfa\x18" + std::string(300 + c.Below(900), 'x') + iac + "\xf0";
                break;
            case 4:  // the data byte 255
                noise += iac + iac;
                break;
            case 5:
                // Telnet sends a lone CR as CR NUL; the length of 2 keeps the NUL in the string.
                noise += c.Pick<std::string>({std::string("\r\0", 2), "\r\n"});
                break;
            case 6:  // NOP, are-you-there, go-ahead, break, interrupt
                noise +=
                    iac +
                    std::string(1, static_cast<char>(c.Pick<uint8_t>({241, 246, 249, 243, 244})));
                break;
            case 7:  // an IAC with nothing sensible after it
                noise += iac + std::string(1, static_cast<char>(c.Below(256)));
                break;
            default:
                noise += c.Text(1 + c.Below(3), "12 q\r");
                break;
        }
    }
    return noise;
}

// Fills in what happens but not when: the trigger and its moment are set by `when` in Events.
Event Ev(Act act, std::string bytes = {}, uint8_t code = 0) {
    Event e;
    e.act = act;
    e.bytes = std::move(bytes);
    e.code = code;
    return e;
}

void Events(Chooser& c, Plan& plan, bool remote) {
    // The span grows with the number of answers, so events fall within the likely length of play.
    // With 25 answers it is 120 seconds, or 19500 bytes of output on the other scale.
    const uint64_t horizonUs = (20 + plan.answers.size() * 4) * 1'000'000ull;
    const uint64_t outputHorizon = 2000 + plan.answers.size() * 700;
    // Gives an event its moment, half the time by output bytes and half by the clock, and adds it
    // to the plan. Events are stored in the order they are drawn, not in the order of their
    // moments.
    const auto when = [&](Event e) {
        if (c.Percent(50)) {
            e.trigger = Trigger::AtOutput;
            e.at = c.Below(static_cast<uint32_t>(outputHorizon));
        } else {
            e.trigger = Trigger::AtUs;
            // Drawn in milliseconds and scaled up, so clock events fall on whole milliseconds.
            e.at = c.Below(static_cast<uint32_t>(horizonUs / 1000)) * 1000ull;
        }
        plan.events.push_back(std::move(e));
    };
    if (remote) {
        if (c.Percent(30)) when(Ev(Act::CarrierDrops));
        // Even within the 40% the count may be 0, and it is at most 5.
        const int noise = c.Percent(40) ? static_cast<int>(c.Below(6)) : 0;
        for (int i = 0; i < noise; ++i) {
            switch (c.Below(7)) {
                case 0:  // an abort key, most likely in the middle of output
                    when(Ev(Act::CallerTypes, c.Pick<std::string>({" ", "\x03", "\x0b"})));
                    break;
                case 1:
                    when(Ev(Act::CallerTypes, c.Text(1 + c.Below(4), "1234qQnNyY\r x")));
                    break;
                case 2: {  // a flood
                    // From 20 to 619 bytes, or in one case of ten up to 5019.
                    std::string flood =
                        c.Text(20 + c.Below(c.Percent(10) ? 5000 : 600), "0123456789 abc\r");
                    when(
                        Ev(c.Percent(50) ? Act::CallerFloods : Act::CallerTypes, std::move(flood)));
                    break;
                }
                case 3: {
                    // The last two values set two bits at once: 0x0C is 0x08 and 0x04 together,
                    // and 0x06 is 0x04 and 0x02.
                    const auto errors =
                        static_cast<uint8_t>(c.Pick<int>({0x02, 0x04, 0x08, 0x10, 0x0C, 0x06}));
                    when(Ev(Act::CallerBadChar, std::string(1, static_cast<char>(c.Below(256))),
                            errors));
                    break;
                }
                case 4:  // telnet from the caller's client: negotiation, commands, CR NUL
                    // Without telnet this case goes on into the CTS event, so the draw still
                    // yields an event and no telnet bytes reach a plain line.
                    if (plan.telnet) {
                        when(Ev(Act::CallerTypes, TelnetNoise(c)));
                        break;
                    }
                    [[fallthrough]];
                default: {  // CTS held down for a while
                    Event down = Ev(Act::CtsDown);
                    down.durationMs = static_cast<uint32_t>(c.Between(100, 8000));
                    when(down);
                    break;
                }
            }
        }
    } else if (c.Percent(30)) {
        // Without a remote caller the player sits at the sysop's keyboard, so the disturbing keys
        // come from there.
        const int n = 1 + static_cast<int>(c.Below(3));
        for (int i = 0; i < n; ++i)
            when(Ev(Act::SysopKey, {},
                    static_cast<uint8_t>(c.Pick<int>({' ', 3, 11, '1', 'Y', 'q', 13}))));
    }
    // The sysop's own keys, whoever plays.
    if (c.Percent(12)) when(Ev(Act::SysopExtended, {}, 84));  // Shift-F1
    if (c.Percent(12)) when(Ev(Act::SysopExtended, {}, 92));  // Shift-F9
    if (c.Percent(10))
        when(Ev(Act::SysopExtended, {}, static_cast<uint8_t>(c.Pick<int>({59, 72, 80, 71, 83}))));
    if (c.Percent(8))
        when(Ev(Act::SysopKey, {}, static_cast<uint8_t>(c.Pick<int>({'2', ' ', 'Q', 13}))));
}

}  // namespace

// Works out the play time as if the door file or the table could not be read, when the matching
// flag is false. Without the door file the base is 20 minutes at level 10, and the table is then
// searched for level 10.
int16_t Facts::PlayMinutes(bool withDoorFile, bool withTable) const {
    const bool door = doorFileOpens && withDoorFile;
    int16_t minutes = door ? playMinutes : 20;
    const int16_t level = door ? securityLevel : 10;
    // When the table is left out the loop runs over an empty vector. The first match ends the
    // search, so later lines for the same level have no effect.
    for (const LimitLine& line : withTable ? limitLines : std::vector<LimitLine>{}) {
        if (line.level == level) {
            minutes = line.minutes;
            break;
        }
    }
    // Only zero is replaced; a negative number is returned as it is.
    return minutes == 0 ? 10 : minutes;
}

int16_t Facts::LongestPlayMinutes(bool openMayFail) const {
    if (!openMayFail) return PlayMinutes();
    // A failed open can lengthen the play as well as shorten it, so all four cases are compared.
    // With 5 minutes in the door file and no matching line in the table, losing the door file
    // gives 20, and 20 is the result.
    return std::max({PlayMinutes(true, true), PlayMinutes(false, true), PlayMinutes(true, false),
                     PlayMinutes(false, false)});
}

// Reads blanks, one optional sign, then decimal digits or "$" and hexadecimal digits up to the
// very end of the text. Anything else gives nullopt, trailing blanks included, so a caller that
// allows those must trim first. "-$1F" gives -31, and "- 5" gives no value.
std::optional<int32_t> IntegerOf(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    // Steps past one sign of either kind. A second one, as in "--5", then fails as a digit.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size()) return std::nullopt;
    int64_t value = 0;
    std::size_t digits = 0;
    if (text[i] == '$') {
        for (++i; i < text.size(); ++i, ++digits) {
            const char ch = text[i];
            const int d = ch >= '0' && ch <= '9'   ? ch - '0'
                          : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                          : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                                                   : -1;
            if (d < 0) return std::nullopt;
            value = value * 16 + d;
        }
        // Seven digits are 28 bits, so an accepted value fits int32_t with either sign. Leading
        // zeros count as digits too, and a bare "$" is refused.
        if (digits == 0 || digits > 7) return std::nullopt;
    } else {
        for (; i < text.size(); ++i, ++digits) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        // The largest accepted value is 999999999, which also fits. Ten digits are refused even
        // when they start with zeros.
        if (digits == 0 || digits > 9) return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// The seed feeds the chooser and is also passed on so that the plan can report it.
Plan Generate(uint64_t seed) {
    SeededChooser choose(seed);
    return Generate(choose, seed);
}

// Builds the whole plan from `c` alone; `seed` is only recorded. Adding, removing or moving a draw
// anywhere changes every later choice, and so the session that a given seed stands for.
Plan Generate(Chooser& c, uint64_t seed) {
    Plan plan;
    plan.seed = seed;
    Facts& f = plan.facts;

    // The machine and the BBS's hardware.
    for (pc::UartType& type : plan.uarts) {
        const int k = static_cast<int>(c.Below(20));
        type = k < 10   ? pc::UartType::k16550A
               : k < 13 ? pc::UartType::k16550
               : k < 16 ? pc::UartType::k16450
                        : pc::UartType::k8250;
    }
    plan.paced = c.Percent(4);
    plan.callerPort = c.Percent(70) ? 1 : c.Between(1, 4);
    plan.far = c.Percent(80) ? Far::StandIn : c.Percent(60) ? Far::Direct : Far::Nothing;
    plan.telnet = plan.far != Far::Nothing && c.Percent(40);
    const int reply = static_cast<int>(c.Below(100));
    plan.reply = reply < 65   ? Reply::Ok
                 : reply < 78 ? Reply::Late
                 : reply < 88 ? Reply::Never
                              : Reply::Garbage;
    // Drawn for every session, like the garbage below, whatever the reply is. The choices that
    // follow therefore do not depend on which reply came up.
    plan.replyLateMs = static_cast<uint32_t>(c.Between(2100, 6000));
    const std::string garbageTail = c.Percent(30) ? LineJunk(c, 3) : "";
    plan.garbage = c.Pick<std::string>({"4\r", "ERROR\r\n", "\r\n", "x", "3\r"}) + garbageTail;
    plan.garbageThenOk = c.Percent(50);
    const int hook = static_cast<int>(c.Below(100));
    plan.onHook = hook < 82 ? OnHook::Obeys : hook < 91 ? OnHook::DtrOnly : OnHook::Never;
    // Here and in the lists that follow, a value given twice has twice the weight.
    plan.divisor = c.Pick<uint16_t>({6, 6, 12, 3, 1, 48, 384, 96});
    plan.lcr = c.Pick<uint8_t>({0x03, 0x03, 0x1B, 0x07, 0x02});
    for (std::size_t i = 0; i < 4; ++i) {
        plan.mcr[i] = c.Pick<uint8_t>({0x00, 0x00, 0x08, 0x0B, 0x03, 0x01});
        plan.ier[i] = c.Percent(80) ? 0 : c.Pick<uint8_t>({0x01, 0x0D, 0x08});
    }
    // Overwrites the caller's port after the loop has filled all four. Each value here has bit 0
    // set, which is DTR on a PC's UART, while the loop's list also has values without it. Ports
    // count from 1 and the array from 0.
    plan.mcr[static_cast<std::size_t>(plan.callerPort - 1)] =
        c.Pick<uint8_t>({0x0B, 0x0B, 0x03, 0x09, 0x01});
    plan.masterMask = c.Pick<uint8_t>({0xB8, 0xB8, 0xA8, 0xB0, 0x00, 0xFF});
    plan.slaveMask = c.Pick<uint8_t>({0x9D, 0xFF, 0x00});
    plan.bbsVector = c.Percent(20);

    if (c.Percent(15)) {  // near midnight
        plan.hour = 23;
        // Starts one to ten minutes before midnight, so play can run over into the next day. The
        // date keeps its default.
        plan.minute = c.Between(50, 59);
        plan.second = c.Between(0, 59);
    } else if (c.Percent(10)) {
        plan.year = c.Pick<int>({2005, 1999, 2099, 2000});
        plan.month = c.Between(1, 12);
        // Stopping at 28 keeps the date valid in every month, February included.
        plan.day = c.Between(1, 28);
        plan.hour = c.Between(0, 23);
        plan.minute = c.Between(0, 59);
    }

    // Files and the command line.
    Bulletins bulletins;
    std::vector<std::string> dirs;
    // The order of these steps matters. CommandLine sets the seconds per answer, the bulletin base
    // and drive C, which are needed below, and DoorFile sets the security level that LimitTable
    // aims its lines at.
    CommandLine(c, plan, bulletins, dirs);
    DoorFile(c, plan);
    Bank(c, plan);
    if (c.Percent(55)) {
        plan.files.push_back({"TINSELQZ.LMT", LimitTable(c, f, f.Security()), false, false});
    } else if (c.Percent(5)) {
        plan.files.push_back({"TINSELQZ.LMT", "", true, false});
    }
    for (const std::string& dir : dirs) plan.files.push_back({dir, "", true, false});

    // With "/P" the plain list ends in ".BBS", without it in ".TOP". For the default base the
    // three names are TINSELQZ.TOP, TINSELQZ.CLR and TINSELQZ.LCK.
    f.plainName = HostName(bulletins.base + (bulletins.mode ? ".BBS" : ".TOP"), plan.driveC);
    f.colourName = HostName(bulletins.base + ".CLR", plan.driveC);
    f.lockName = HostName(bulletins.base + ".LCK", plan.driveC);
    // The three names share one base, so they can be reached or not all together, and this test
    // covers the colour file as well.
    if (!f.plainName.empty()) {
        const int kind = static_cast<int>(c.Below(100));
        // The plain list is a file in 60% of the sessions, a directory in 3%, and absent in the
        // rest.
        if (kind < 60) {
            f.plainReadOnly = c.Percent(6);
            plan.files.push_back(
                {f.plainName, PlainTopTen(c, f.escapesInText), false, f.plainReadOnly});
        } else if (kind < 63) {
            plan.files.push_back({f.plainName, "", true, false});
        }
        if (c.Percent(40)) {
            std::string colour = c.Percent(70) ? "\x1b[31;40;1mold colour list\x1b[0;40m\r\n"
                                               : LineJunk(c, c.Below(300));
            plan.files.push_back({f.colourName, colour, false, c.Percent(5)});
        }
    }

    // The one at the keyboard.
    const int answers = c.Percent(8) ? 0 : c.Percent(60) ? c.Between(19, 30) : c.Between(1, 18);
    for (int i = 0; i < answers; ++i) plan.answers.push_back(Answer(c, f.answerSeconds));
    // The last reaction is replaced after it was drawn, so the draws before this point are the
    // same whether or not the player quits.
    if (!plan.answers.empty() && c.Percent(45)) plan.answers.back() = Reaction{500, "Q", false};
    for (Reaction& r : plan.ansiReplies) r = PromptReply(c, {"y", "n", "\r", "Y", "", "x", "ny"});
    plan.enterReply = PromptReply(c, {"\r", "\r", "", "x\r", "\n"});

    // Only the door file is asked here. A session made local by its command line can still get the
    // events of a remote caller.
    const bool remote = f.doorFileOpens ? f.connectBaud != 0 : false;
    Events(c, plan, remote);

    if (c.Percent(20)) {
        plan.fault.kind = c.Pick<FaultKind>({FaultKind::Open, FaultKind::Read, FaultKind::WriteFull,
                                             FaultKind::Rename, FaultKind::Lock});
        plan.fault.nth = static_cast<uint32_t>(c.Between(1, 14));
        // Drawn for each kind of fault, though SetFileFault passes it on only for a failing open.
        // In DOS, 5 is access denied and 32 a sharing violation.
        plan.fault.openError = c.Percent(50) ? 5 : 32;
    }
    return plan;
}

std::string Describe(const Plan& p) {
    // These tables, and `kAct` further down, are indexed by the enum's number. Their order must
    // follow the enums, and a new enumerator needs an entry here, or the index runs past the end.
    static const char* const kUart[] = {"8250", "16450", "16550", "16550A"};
    static const char* const kFar[] = {"modem stand-in", "direct line", "nothing"};
    static const char* const kReply[] = {"0 at once", "0 late", "no reply", "garbage"};
    static const char* const kHook[] = {"ATH or DTR", "DTR only", "never"};
    static const char* const kFault[] = {"none",   "open", "read", "write (disk full)",
                                         "rename", "lock"};
    std::string s;
    // Reused for each piece. snprintf cuts a longer text to fit, so an overlong path shortens the
    // report and does not overrun the buffer.
    char line[512];
    std::snprintf(line, sizeof line,
                  "seed %llu\nmachine: UARTs %s %s %s %s%s; caller on COM%d, %s%s, modem reply %s "
                  "(late %u ms), on hook: %s\n",
                  static_cast<unsigned long long>(p.seed), kUart[int(p.uarts[0])],
                  kUart[int(p.uarts[1])], kUart[int(p.uarts[2])], kUart[int(p.uarts[3])],
                  p.paced ? ", paced" : "", p.callerPort, kFar[int(p.far)],
                  p.telnet ? " (telnet)" : "", kReply[int(p.reply)], p.replyLateMs,
                  kHook[int(p.onHook)]);
    s += line;
    std::snprintf(
        line, sizeof line,
        "as found: divisor %u, LCR %02X, MCR %02X %02X %02X %02X, IER %02X %02X %02X %02X, "
        "masks %02X/%02X%s; clock %04d-%02d-%02d %02d:%02d:%02d\n",
        p.divisor, p.lcr, p.mcr[0], p.mcr[1], p.mcr[2], p.mcr[3], p.ier[0], p.ier[1], p.ier[2],
        p.ier[3], p.masterMask, p.slaveMask, p.bbsVector ? ", BBS vector" : "", p.year, p.month,
        p.day, p.hour, p.minute, p.second);
    s += line;
    s += "arguments:";
    // The brackets make blanks at the ends visible, and an empty argument shows as "[]".
    for (const std::string& a : p.args) s += " [" + a + "]";
    s += p.driveC ? " (drive C: is the session's folder)\n" : "\n";
    for (const FileToWrite& f : p.files) {
        std::snprintf(line, sizeof line, "file %s: %s%zu bytes%s\n", f.path.c_str(),
                      f.directory ? "a directory, " : "", f.bytes.size(),
                      f.readOnly ? ", read-only" : "");
        s += line;
    }
    const Facts& f = p.facts;
    std::snprintf(
        line, sizeof line,
        "facts: bank %s, door file %s, command line %s, %s; connect %d, COM%d, security %d, "
        "minutes %d -> play %d; %d s per answer; bulletins %s, %s%s\n",
        f.bankOpens ? "opens" : "missing", f.doorFileOpens ? "opens" : "missing",
        f.commandLocal ? "local" : "not local", f.Local() ? "local play" : "a caller on line",
        f.connectBaud, f.comPort, f.securityLevel, f.playMinutes, f.PlayMinutes(), f.answerSeconds,
        f.plainName.c_str(), f.colourName.c_str(), f.escapesInText ? ", escapes in texts" : "");
    s += line;
    s += "answers:";
    for (const Reaction& r : p.answers) {
        std::snprintf(line, sizeof line, " %ums:", r.delayMs);
        s += line;
        // Printable characters are shown as they are and others as "^" with their decimal code:
        // "x\r" gives "x^13". A player who stays silent has nothing after the colon.
        for (char ch : r.keys)
            s += ch >= 32 && ch < 127 ? std::string(1, ch) : "^" + std::to_string(int(ch));
        if (r.knowsAnswer) s += "+right";
    }
    s += "\n";
    for (const Event& e : p.events) {
        static const char* const kAct[] = {"caller types",      "caller floods", "bad char",
                                           "carrier drops",     "CTS down",      "sysop key",
                                           "sysop extended key"};
        std::snprintf(line, sizeof line, "event %s %llu: %s (%zu bytes, code %d, %u ms)\n",
                      e.trigger == Trigger::AtUs ? "at us" : "at output byte",
                      static_cast<unsigned long long>(e.at), kAct[int(e.act)], e.bytes.size(),
                      e.code, e.durationMs);
        s += line;
    }
    std::snprintf(line, sizeof line, "fault: %s, call %u (error %u)\n", kFault[int(p.fault.kind)],
                  p.fault.nth, p.fault.openError);
    s += line;
    return s;
}

}  // namespace tqs
