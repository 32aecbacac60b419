// The drop-file readers on the layouts BBSes write, each case fed with LF and with CR LF line
// ends and with a Ctrl-Z after the last line; the door file made of them read back through the
// door's own reader.
#include "dropfile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "door/doorinfo.h"

namespace {

using namespace tq::drop;

// Each line gets its end, the last one included, so an empty vector gives an empty string. The
// "DOOR32.SYS empty" case depends on that to feed a file with no bytes.
std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string text;
    for (const std::string& l : lines) text += l + end;
    return text;
}

// A DOOR.SYS of `count` lines (52, or the 31 and 20 some BBSes write) with a local sysop's
// values, `changes` put in by line number.
std::vector<std::string> DoorSys(std::size_t count,
                                 const std::map<std::size_t, std::string>& changes) {
    std::vector<std::string> lines = {"COM1:",
                                      "38400",
                                      "8",
                                      "2",
                                      "115200",
                                      "Y",
                                      "N",
                                      "Y",
                                      "Y",
                                      "Jo Smith",
                                      "Anytown, USA",
                                      "555 123-4567",
                                      "555 123-4567",
                                      "SECRET",
                                      "110",
                                      "42",
                                      "12/24/26",
                                      "2700",
                                      "45",
                                      "GR",
                                      "24",
                                      "N",
                                      "1,2,3",
                                      "1",
                                      "12/31/99",
                                      "7",
                                      "Z",
                                      "0",
                                      "0",
                                      "0",
                                      "999999",
                                      "01/01/70",
                                      "C:\\BBS\\",
                                      "C:\\BBS\\GEN\\",
                                      "Santa",
                                      "JoJo",
                                      "00:00",
                                      "Y",
                                      "N",
                                      "Y",
                                      "7",
                                      "0",
                                      "12/01/26",
                                      "18:30",
                                      "17:00",
                                      "99",
                                      "0",
                                      "0",
                                      "0",
                                      "a tester",
                                      "3",
                                      "12"};
    lines.resize(count);
    // Applied after the cut and without a bounds check, so keys run from 1 to `count`; key 1
    // replaces lines[0].
    for (const auto& [line, text] : changes) lines[line - 1] = text;
    return lines;
}

// The table fills this by position, so the order of the fields is part of every case. Refused
// cases leave it as {} and it is not looked at.
struct Want {
    std::string name;
    std::string alias;
    CallerLink link;
    // Which one is meant follows from `link`. For a local caller neither is compared, so the -1
    // and 0 found in the table have no effect there.
    int portOrHandle;  // COM port or descriptor
    // A local caller is expected to have 0 here, whatever made the caller local: a comm type of 0,
    // COM0, or a speed of 0 on COM1.
    int64_t speed;
    bool ansi;
    int64_t security;
    int64_t minutes;
    int64_t node;
};

// The last two members have defaults, so a case that should be read ends after `want`, and a case
// that should be refused gives {} there and then the line and message.
struct Case {
    const char* name;
    std::string file;  // the drop file's name
    std::vector<std::string> lines;
    Want want;
    // Counted from 1. When the file is too short it names the first missing line: six lines of
    // DOOR32.SYS give 7, and an empty file gives 1.
    std::size_t errorLine = 0;  // nonzero: the file is refused at this line
    // Compared whole, so rewording a message in the reader means changing it here too.
    std::string error = {};
};

// Built once, on the first call, and handed out by reference. Names differ in case between the
// cases ("DOOR.SYS", "door.sys", "Door.Sys") so that the lookup by name is exercised along with
// the reader.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"DOOR32.SYS for a telnet caller (Mystic)",
         "DOOR32.SYS",
         {"2", "5", "38400", "Mystic BBS v1.12 A48", "17", "Jo Smith", "JoJo", "100", "45", "1",
          "3"},
         {"Jo Smith", "JoJo", CallerLink::Handle, 5, 38400, true, 100, 45, 3}},
        {"DOOR32.SYS for a telnet caller (Synchronet), no colour",
         "door32.sys",
         {"2", "7", "115200", "Synchronet BBS for Linux Version 3.19", "4", "Ann Lee", "annie",
          "90", "60", "0", "1"},
         {"Ann Lee", "annie", CallerLink::Handle, 7, 115200, false, 90, 60, 1}},
        {"DOOR32.SYS for a local login",
         "DOOR32.SYS",
         {"0", "0", "0", "WWIV 5.8", "1", "The Sysop", "Sysop", "255", "1440", "1", "1"},
         {"The Sysop", "Sysop", CallerLink::Local, -1, 0, true, 255, 1440, 1}},
        {"DOOR32.SYS with a serial handle and an RIP caller",
         "DOOR32.SYS",
         {"1", "4", "19200", "Maximus 3.03", "2", "Bo Ek", "", "20", "10", "3", "2"},
         {"Bo Ek", "", CallerLink::Handle, 4, 19200, true, 20, 10, 2}},
        {"DOOR32.SYS without its node line, blanks around the numbers",
         "DOOR32.SYS",
         {" 2 ", "5\t", "38400", "ENiGMA 1/2 v0.0.14", "1", "Jo Smith", "JoJo", " 100", "45 ", "1"},
         {"Jo Smith", "JoJo", CallerLink::Handle, 5, 38400, true, 100, 45, 1}},
        {"DOOR32.SYS: a name with control bytes keeps its printable part",
         "DOOR32.SYS",
         {"2", "5", "38400", "x", "1", "\x1b[2JJo\x07 Smith\x7f", "Jo\x01Jo", "100", "45", "1",
          "1"},
         {"[2JJo Smith", "JoJo", CallerLink::Handle, 5, 38400, true, 100, 45, 1}},
        {"DOOR32.SYS cut short",
         "DOOR32.SYS",
         {"2", "5", "38400", "x", "1", "Jo"},
         {},
         7,
         "the file ends here; a DOOR32.SYS has at least 10 lines"},
        {"DOOR32.SYS empty", "DOOR32.SYS", {}, {}, 1, "the file is empty"},
        {"DOOR32.SYS with a comm type of 3",
         "DOOR32.SYS",
         {"3", "5", "38400", "x", "1", "Jo", "", "1", "1", "1"},
         {},
         1,
         "the comm type 3 is not 0 (local), 1 (serial) or 2 (telnet)"},
        {"DOOR32.SYS with a handle that is a word",
         "DOOR32.SYS",
         {"2", "socket", "38400", "x", "1", "Jo", "", "1", "1", "1"},
         {},
         2,
         "the comm handle \"socket\" is not a number"},
        {"DOOR32.SYS with a name of control bytes only",
         "DOOR32.SYS",
         {"2", "5", "38400", "x", "1", "\x01\x02 ", "", "1", "1", "1"},
         {},
         6,
         "the caller's name is empty"},
        {"DOOR32.SYS with junk for the minutes",
         "DOOR32.SYS",
         {"2", "5", "38400", "x", "1", "Jo", "", "1", "45 min", "1"},
         {},
         9,
         "the minutes left \"45 min\" is not a number"},
        {"DOOR.SYS of 52 lines on COM1",
         "DOOR.SYS",
         DoorSys(52, {}),
         {"Jo Smith", "JoJo", CallerLink::Serial, 1, 38400, true, 110, 45, 2}},
        {"DOOR.SYS of 31 lines on COM2 without colour",
         "door.sys",
         DoorSys(31, {{1, "com2"}, {20, "NG"}, {4, "7"}}),
         {"Jo Smith", "", CallerLink::Serial, 2, 38400, false, 110, 45, 7}},
        {"DOOR.SYS of 20 lines, local",
         "Door.Sys",
         DoorSys(20, {{1, "COM0:"}, {2, "0"}}),
         {"Jo Smith", "", CallerLink::Local, 0, 0, true, 110, 45, 2}},
        {"DOOR.SYS with a speed of 0 is local",
         "DOOR.SYS",
         DoorSys(52, {{2, "0"}}),
         {"Jo Smith", "JoJo", CallerLink::Local, 0, 0, true, 110, 45, 2}},
        {"DOOR.SYS of 19 lines",
         "DOOR.SYS",
         DoorSys(19, {}),
         {},
         20,
         "the file ends here; a DOOR.SYS has at least 20 lines"},
        {"DOOR.SYS with no COM port",
         "DOOR.SYS",
         DoorSys(52, {{1, "TELNET"}}),
         {},
         1,
         "the port \"TELNET\" is not COM0 to COM255"},
        {"DOOR.SYS with junk for the node",
         "DOOR.SYS",
         DoorSys(52, {{4, "one"}}),
         {},
         4,
         "the node \"one\" is not a number"},
        {"DORINFO1.DEF of 13 lines",
         "DORINFO1.DEF",
         {"Tinsel BBS", "SANTA", "CLAUS", "COM1", "19200 BAUD,N,8,1", "0", "JO", "SMITH", "Anytown",
          "1", "50", "30", "-1"},
         {"JO SMITH", "", CallerLink::Serial, 1, 19200, true, 50, 30, 1}},
        {"DORINFO3.DEF of 12 lines with one name, no colour",
         "dorinfo3.def",
         {"Tinsel BBS", "SANTA", "CLAUS", "COM2", "2400 BAUD,N,8,1", "0", "Rudolph", "", "Anytown",
          "0", "10", "5"},
         {"Rudolph", "", CallerLink::Serial, 2, 2400, false, 10, 5, 3}},
        {"DORINFOA.DEF for a local login",
         "DORINFOA.DEF",
         {"Tinsel BBS", "SANTA", "CLAUS", "COM0", "0 BAUD,N,8,1", "0", "SANTA", "CLAUS", "North",
          "1", "255", "999", "0"},
         {"SANTA CLAUS", "", CallerLink::Local, 0, 0, true, 255, 999, 10}},
        {"DORINFO1.DEF of 11 lines",
         "DORINFO1.DEF",
         {"Tinsel BBS", "SANTA", "CLAUS", "COM1", "2400 BAUD,N,8,1", "0", "JO", "SMITH", "Anytown",
          "1", "50"},
         {},
         12,
         "the file ends here; a DORINFO1.DEF has at least 12 lines"},
        {"DORINFO1.DEF with a speed that is a word",
         "DORINFO1.DEF",
         {"Tinsel BBS", "SANTA", "CLAUS", "COM1", "FAST,N,8,1", "0", "JO", "SMITH", "Anytown", "1",
          "50", "30"},
         {},
         5,
         "the connect speed \"FAST,N,8,1\" is not a number"},
    };
    return cases;
}

TEST(DropFileReader, EachLayoutWithEachLineEnd) {
    for (const Case& c : Cases()) {
        const std::optional<KindOfName> kind = KindFromName(c.file);
        // The kind is dereferenced below, so a name that isn't recognised has to end the test
        // here.
        ASSERT_TRUE(kind) << c.name;
        const std::string variants[] = {Lines(c.lines), Lines(c.lines, "\r\n"),
                                        Lines(c.lines, "\r\n") + "\x1a"};
        for (const std::string& bytes : variants) {
            // The node found in the name goes in as well, since the DORINFO cases expect their
            // node from there.
            const DropResult r = ReadDropFile(kind->kind, bytes, kind->node);
            // Only tells the line ends apart: the Ctrl-Z variant also shows as CR LF, and an empty
            // file without line ends shows as LF.
            const std::string label =
                std::string(c.name) +
                (bytes.find('\r') != std::string::npos ? " (CR LF)" : " (LF)");
            if (c.errorLine != 0) {
                ASSERT_FALSE(r.file) << label;
                EXPECT_EQ(r.line, c.errorLine) << label;
                EXPECT_EQ(r.error, c.error) << label;
                // A refused case has no wanted values, and r.file holds nothing to compare.
                continue;
            }
            // Stops before the dereference below, and prints the reader's own line and message
            // when a good file is refused.
            ASSERT_TRUE(r.file) << label << ": line " << r.line << ": " << r.error;
            const DropFile& f = *r.file;
            const Want& w = c.want;
            EXPECT_EQ(f.realName, w.name) << label;
            EXPECT_EQ(f.alias, w.alias) << label;
            EXPECT_EQ(f.link, w.link) << label;
            // The port is compared only for a serial caller, as portOrHandle holds a descriptor
            // for a handle and a filler for local play.
            if (w.link == CallerLink::Serial) {
                EXPECT_EQ(f.comPort, w.portOrHandle) << label;
            }
            if (w.link == CallerLink::Handle) {
                EXPECT_EQ(f.handle, w.portOrHandle) << label;
            }
            EXPECT_EQ(f.speed, w.speed) << label;
            EXPECT_EQ(f.ansi, w.ansi) << label;
            EXPECT_EQ(f.security, w.security) << label;
            EXPECT_EQ(f.minutes, w.minutes) << label;
            EXPECT_EQ(f.node, w.node) << label;
        }
    }
}

// Ten lines are the least a DOOR32.SYS may have, and here the tenth is ended by Ctrl-Z instead of
// a line end. It must still count.
TEST(DropFileReader, LastLineWithoutItsEndAndLinesAfterCtrlZ) {
    // The literal is split after \x1a because a hex escape takes every hex digit that follows, so
    // the 9 would become part of it.
    const DropResult r = ReadDropFile(DropKind::Door32,
                                      "2\n5\n38400\nx\n1\nJo\n\n1\n45\n1\x1a"
                                      "9\njunk\n");
    ASSERT_TRUE(r.file) << r.error;
    // The empty seventh line, the alias, counts towards the ten. Reading past the Ctrl-Z would
    // give eleven.
    EXPECT_EQ(r.file->lines, 10u);
    // With no eleventh line the node falls back to 1; "junk" would land on that line if the bytes
    // after Ctrl-Z were read.
    EXPECT_EQ(r.file->node, 1);
}

// Only the last part of a path decides, and it must match whole: "/bbs/node1/door32.sys" is taken,
// while "/bbs/DOOR32.SYS/x" and "DOOR.SYS.bak" are not.
TEST(DropFileReader, KindFromTheFileName) {
    struct NameCase {
        const char* path;
        std::optional<DropKind> kind;
        // 0 where the name carries no node. For DORINFO a letter goes on from 9, so B is 11;
        // digits may be several, so 12 is 12; none at all means 1.
        int node;
    };
    const NameCase cases[] = {
        {"DOOR32.SYS", DropKind::Door32, 0},      {"/bbs/node1/door32.sys", DropKind::Door32, 0},
        {"Door.Sys", DropKind::DoorSys, 0},       {"DORINFO1.DEF", DropKind::DorInfo, 1},
        {"dorinfo7.def", DropKind::DorInfo, 7},   {"DORINFOB.DEF", DropKind::DorInfo, 11},
        {"DORINFO12.DEF", DropKind::DorInfo, 12}, {"DORINFO.DEF", DropKind::DorInfo, 1},
        {"DOOR.SYS.bak", std::nullopt, 0},        {"DORINFO-1.DEF", std::nullopt, 0},
        {"VLDOORS.DAT", std::nullopt, 0},         {"/bbs/DOOR32.SYS/x", std::nullopt, 0},
    };
    for (const NameCase& c : cases) {
        const std::optional<KindOfName> k = KindFromName(c.path);
        // Once both sides agree on having a value, the skip below leaves only entries where `k`
        // and `c.kind` can both be dereferenced.
        ASSERT_EQ(k.has_value(), c.kind.has_value()) << c.path;
        if (!k) continue;
        EXPECT_EQ(k->kind, *c.kind) << c.path;
        EXPECT_EQ(k->node, c.node) << c.path;
    }
}

TEST(DropFileLink, TheDoorsSettingForEachCaller) {
    struct LinkCase {
        const char* name;
        DropFile drop;
        // Empty leaves the choice to the BBS's name in the drop file; true or false overrides that
        // name.
        std::optional<bool> telnet;
        std::string value;
    };
    // Builds a caller on an open descriptor. `telnet` is whether the drop file called it a telnet
    // socket, which is separate from the setting in LinkCase.
    auto handle = [](int fd, bool telnet, const char* software) {
        DropFile d;
        d.link = CallerLink::Handle;
        d.handle = fd;
        d.telnetSocket = telnet;
        d.software = software;
        return d;
    };
    // Left at its defaults, so the first case also holds a fresh DropFile to being local play.
    DropFile local;
    DropFile serial;
    serial.link = CallerLink::Serial;
    // COM ports count from 1 and ttyS devices from 0, hence /dev/ttyS1 for port 2.
    serial.comPort = 2;
    // A serial handle never becomes telnet, even with the setting at true: the third case passes
    // true and still expects "fd:4,nomodem".
    const LinkCase cases[] = {
        {"local play", local, std::nullopt, ""},
        {"COM2 is the host's second serial device", serial, std::nullopt, "tty:/dev/ttyS1"},
        {"a serial handle keeps its own modem", handle(4, false, "Mystic"), true, "fd:4,nomodem"},
        {"Mystic passes telnet on", handle(5, true, "Mystic BBS v1.12"), std::nullopt,
         "fd:5,telnet"},
        {"Synchronet passes telnet on", handle(5, true, "synchronet 3.19"), std::nullopt,
         "fd:5,telnet"},
        {"ENiGMA passes plain data", handle(5, true, "ENiGMA 1/2"), std::nullopt, "fd:5"},
        {"a BBS not known: plain", handle(5, true, "Tinsel BBS"), std::nullopt, "fd:5"},
        {"--telnet for a BBS not known", handle(5, true, "Tinsel BBS"), true, "fd:5,telnet"},
        {"--raw over the family", handle(5, true, "Mystic"), false, "fd:5"},
    };
    for (const LinkCase& c : cases) EXPECT_EQ(LinkValue(c.drop, c.telnet), c.value) << c.name;
}

// What the door reads from the file made for a caller.
DoorInfo DoorReads(const std::array<std::string, kDoorFileLines>& lines) {
    std::array<std::string, kDoorInfoLines> asRead;
    // Goes through the full text instead of copying the array, so a line break inside a value
    // would show up as a wrong line count.
    const std::vector<std::string> split = SplitLines(DoorFileText(lines));
    // An ASSERT can't be used in a function that returns a value, so the loop below guards both
    // bounds itself when the count is off.
    EXPECT_EQ(split.size(), static_cast<std::size_t>(kDoorInfoLines));
    for (std::size_t i = 0; i < split.size() && i < asRead.size(); ++i) asRead[i] = split[i];
    return ParseDoorInfo(asRead);
}

TEST(DoorFileFromDrop, TheDoorReadsTheCallersValues) {
    struct DoorCase {
        const char* name;
        DropFile drop;
        // Asks for the alias in place of the real name; the real name is still used when the alias
        // is empty.
        bool alias;
        DoorInfo want;
    };
    DropFile telnet;
    telnet.realName = "Jo Smith";
    telnet.alias = "JoJo";
    telnet.link = CallerLink::Handle;
    telnet.telnetSocket = true;
    telnet.speed = 38400;
    telnet.ansi = true;
    telnet.security = 100;
    telnet.minutes = 45;
    // Each variant is a copy changed afterwards, so it keeps every telnet value not named here,
    // and `telnet` itself stays as it was.
    DropFile noSpeed = telnet;
    noSpeed.speed = 0;
    noSpeed.minutes = 0;
    // Below the door's range, so 0 is expected.
    noSpeed.security = -4;
    // Each value must stop at the field's limit and not wrap. Cut to 16 bits, 70000 would turn
    // into 4464; cut to 32 bits, 1LL << 40 would turn into 0, which means local play.
    DropFile big = telnet;
    big.minutes = 99999;
    big.security = 70000;
    big.speed = 1LL << 40;
    DropFile serial = telnet;
    serial.link = CallerLink::Serial;
    // The door file still expects ComPort 1: the caller's real port doesn't reach the door.
    serial.comPort = 3;
    serial.speed = 28800;
    serial.portSpeed = 57600;
    serial.ansi = false;
    DropFile fastPort = serial;
    // 115200 doesn't fit in 16 bits and would wrap to 49664, so PortBaud is expected to be 0;
    // 57600 fits and is passed as it is.
    fastPort.portSpeed = 115200;
    DropFile local = telnet;
    local.link = CallerLink::Local;
    local.speed = 0;
    DropFile noAlias = telnet;
    noAlias.alias = "";
    const DoorCase cases[] = {
        {"a telnet caller", telnet, false, {0, "Jo Smith", 38400, 1, true, 100, 45, false, 0}},
        {"the alias asked for", telnet, true, {0, "JoJo", 38400, 1, true, 100, 45, false, 0}},
        {"the alias asked for, none given",
         noAlias,
         true,
         {0, "Jo Smith", 38400, 1, true, 100, 45, false, 0}},
        // A speed of 0 would be local play and no minutes the door's ten.
        {"a caller with no speed and no minutes left",
         noSpeed,
         false,
         {0, "Jo Smith", kUnknownSpeed, 1, true, 0, 1, false, 0}},
        {"values beyond the door's fields",
         big,
         false,
         {0, "Jo Smith", 2147483647, 1, true, 32767, 32767, false, 0}},
        {"a serial caller at the port's locked rate on the door's COM1",
         serial,
         false,
         {0, "Jo Smith", 28800, 1, false, 100, 45, false, 57600}},
        {"a port rate beyond 16 bits is the door's highest",
         fastPort,
         false,
         {0, "Jo Smith", 28800, 1, false, 100, 45, false, 0}},
        {"local play", local, false, {0, "Jo Smith", 0, 1, true, 100, 45, false, 0}},
    };
    for (const DoorCase& c : cases) {
        // Writer and reader are tested as a pair, so a change to the line order on one side only
        // fails here.
        const DoorInfo got = DoorReads(DoorFileLines(c.drop, c.alias));
        EXPECT_EQ(got.StatusLineSwitch, c.want.StatusLineSwitch) << c.name;
        EXPECT_EQ(got.UserName, c.want.UserName) << c.name;
        EXPECT_EQ(got.ConnectBaud, c.want.ConnectBaud) << c.name;
        EXPECT_EQ(got.ComPort, c.want.ComPort) << c.name;
        EXPECT_EQ(got.AnsiEnabled, c.want.AnsiEnabled) << c.name;
        EXPECT_EQ(got.SecurityLevel, c.want.SecurityLevel) << c.name;
        EXPECT_EQ(got.PlayMinutes, c.want.PlayMinutes) << c.name;
        EXPECT_EQ(got.UseConnectBaud, c.want.UseConnectBaud) << c.name;
        EXPECT_EQ(got.PortBaud, c.want.PortBaud) << c.name;
    }
}

TEST(DoorFileFromDrop, NamesKeepOnlyPrintableBytesWithinTheField) {
    // Control bytes and \xff are dropped, not turned into blanks, so the two words join; the
    // blanks at both ends go too.
    EXPECT_EQ(CleanName("  Jo\r\n\tSmith\xff  ", 255), "JoSmith");
    EXPECT_EQ(CleanName("Jos\x82 M\xa4oz", 255), "Jos\x82 M\xa4oz");  // CP437 letters stay
    EXPECT_EQ(CleanName(std::string(300, 'x'), 255), std::string(255, 'x'));
    // The cut comes before the trim: four bytes leave "Jo" and two blanks, and those blanks must
    // not stay at the end.
    EXPECT_EQ(CleanName("Jo     Smith", 4), "Jo");
}

}  // namespace
