// The door information file: the line rules as a table, then finding and reading the file on
// the simulated PC.
#include "door/doorinfo.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/console.h"
#include "platform/machine.h"
#include "sharedfile/sharedfile.h"
#include "support/world.h"

namespace {

using tqtest::DoorFileText;
using tqtest::JoinLines;
using tqtest::TypicalDoorLines;

// Only the space character counts as a blank: the tab in the second case stays, and with it the
// door file's tab-led numbers fail to parse further down. Blanks between other characters are kept
// too.
TEST(TrimSpacesTest, RemovesOnlyBlanksAtTheEnds) {
    EXPECT_EQ(TrimSpaces("  10,30  "), "10,30");
    EXPECT_EQ(TrimSpaces(" \t2 "), "\t2");
    EXPECT_EQ(TrimSpaces("a  b"), "a  b");
    EXPECT_EQ(TrimSpaces("    "), "");
    EXPECT_EQ(TrimSpaces(""), "");
}

// The whole text has to be a number, with a leading $ for hexadecimal ($1F is 16 + 15 = 31).
// Anything else gives 0 rather than an error, so a caller cannot tell a bad line from a real zero.
TEST(ValueOfTest, NumbersAndEverythingElse) {
    EXPECT_EQ(ValueOf("2400"), 2400);
    EXPECT_EQ(ValueOf("-7"), -7);
    EXPECT_EQ(ValueOf("$1F"), 31);
    EXPECT_EQ(ValueOf(""), 0);
    EXPECT_EQ(ValueOf("9600 baud"), 0);
    EXPECT_EQ(ValueOf("99999999999"), 0);  // does not fit 32 bits
}

TEST(FlagOfTest, TrueWithinTheFirstFiveCharacters) {
    struct Case {
        const char* line;
        bool flag;
    };
    // TRUE must lie wholly within characters 1 to 5, in capitals. With one character before it, it
    // ends at the fifth and counts; with two it would end at the sixth and does not. What follows
    // it is ignored, as in TRUEISH.
    const Case cases[] = {
        {"TRUE", true},  {" TRUE", true},  {"xTRUE", true},   {"TRUEISH", true},
        {"true", false}, {"FALSE", false}, {"  TRUE", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(FlagOf(c.line), c.flag) << '"' << c.line << '"';
}

TEST(ParseDoorInfoTest, TypicalFile) {
    const DoorInfo info = ParseDoorInfo(TypicalDoorLines());
    EXPECT_EQ(info.StatusLineSwitch, 0);
    EXPECT_EQ(info.UserName, "Jo Smith");
    EXPECT_EQ(info.ConnectBaud, 2400);
    EXPECT_EQ(info.ComPort, 1);
    EXPECT_TRUE(info.AnsiEnabled);
    EXPECT_EQ(info.SecurityLevel, 10);
    EXPECT_EQ(info.PlayMinutes, 45);
    EXPECT_FALSE(info.UseConnectBaud);
    EXPECT_EQ(info.PortBaud, 19200);
}

// Each case replaces one line of the typical file and looks at one field. The getters widen to
// int64_t so that fields of different widths and signs fit a single table.
TEST(ParseDoorInfoTest, OneLineChangedAtATime) {
    struct Case {
        const char* label;
        int line;  // 1-based
        std::string text;
        std::function<int64_t(const DoorInfo&)> field;
        int64_t expected;
    };
    const auto port = [](const DoorInfo& i) { return int64_t{i.ComPort}; };
    const auto baud = [](const DoorInfo& i) { return int64_t{i.ConnectBaud}; };
    const auto level = [](const DoorInfo& i) { return int64_t{i.SecurityLevel}; };
    const auto status = [](const DoorInfo& i) { return int64_t{i.StatusLineSwitch}; };
    const auto minutes = [](const DoorInfo& i) { return int64_t{i.PlayMinutes}; };
    const auto portBaud = [](const DoorInfo& i) { return int64_t{i.PortBaud}; };
    // Values are cut to the width of their field, not refused: 258 is 256 + 2, so port 2 remains,
    // and level 70000 becomes 4464. The last case gives its length of 3 so the zero byte stays
    // inside the string, and its literal is split so that the following 0 is not taken into the
    // octal escape.
    const Case cases[] = {
        {"port with blanks", 6, "  2  ", port, 2},
        {"port keeps its low byte", 6, "258", port, 2},
        {"port 255", 6, "255", port, 255},
        {"speed with a unit", 5, "9600 baud", baud, 0},
        {"speed as a word", 5, "none", baud, 0},
        {"speed beyond 32 bits", 5, "4294967296", baud, 0},
        {"speed in hexadecimal", 5, "$2580", baud, 9600},
        {"level keeps its low 16 bits", 11, "70000", level, 70000 - 65536},
        {"negative level", 11, "-5", level, -5},
        {"status switch off", 1, "-1", status, -1},
        {"minutes with a tab", 14, "\t45", minutes, 0},
        {"empty port speed", 20, "", portBaud, 0},
        {"binary bytes", 11,
         std::string("1\0"
                     "0",
                     3),
         level, 0},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so a change made by one case cannot reach the next.
        auto lines = TypicalDoorLines();
        lines[static_cast<std::size_t>(c.line - 1)] = c.text;
        EXPECT_EQ(c.field(ParseDoorInfo(lines)), c.expected) << c.label;
    }
}

// The name is taken as it stands, unlike the port number, whose surrounding blanks are dropped
// before it is read.
TEST(ParseDoorInfoTest, NameKeepsItsBlanks) {
    auto lines = TypicalDoorLines();
    lines[1] = "  Jo Smith   ";
    EXPECT_EQ(ParseDoorInfo(lines).UserName, "  Jo Smith   ");
}

TEST(PortSpeedTest, ConnectSpeedOnlyWhenAsked) {
    // There is no fixture here to reset the global Game, so the test clears it itself, and again
    // at the end for whatever runs next.
    Game = GameState{};
    Game.ConnectBaud = 9600;
    Game.PortBaud = 19200;
    Game.UseConnectBaud = true;
    EXPECT_EQ(PortSpeed(), 9600);
    Game.UseConnectBaud = false;
    EXPECT_EQ(PortSpeed(), 19200);
    // 115200 does not fit 16 bits; 115200 - 65536 leaves 49664.
    Game.PortBaud = 115200;  // the low 16 bits
    EXPECT_EQ(PortSpeed(), static_cast<uint16_t>(115200 & 0xFFFF));
    Game = GameState{};
}

class DoorInfoScenario : public tqtest::WorldTest {
  protected:
    // Finds, binds and reads the door file as the driver does; returns the exit code.
    int ReadIt(bool localAsked) {
        // The order matters: LocateDoorFile settles Game.DoorFileName, AssignShared binds the file
        // to that name, and only then can ReadDoorInfo read it. A halt inside the body comes back
        // as the exit code that Run returns.
        return Run([localAsked] {
            Game.UsageLine = "TINSELQZ /L /P C:\\VL\\DISPLAY\\DORBUL1";
            Game.LocalMode = localAsked;
            LocateDoorFile();
            AssignShared(Game.DoorFile, Game.DoorFileName);
            ReadDoorInfo();
        });
    }
};

TEST_F(DoorInfoScenario, DoorFilesFoundInOrder) {
    struct Case {
        std::vector<std::string> present;
        const char* found;
    };
    // With several files present the earlier name in the search order wins, whatever else is
    // there. With none, the name falls back to VLDOORS.DAT, which the missing-file message then
    // shows. A lower-case file is found but reported in capitals.
    const Case cases[] = {
        {{}, "VLDOORS.DAT"},
        {{"VLMAIN.DAT"}, "VLMAIN.DAT"},
        {{"VLFILE.DAT", "VLDOORS.DAT"}, "VLDOORS.DAT"},
        {{"VLFILE.DAT", "VLMESS.DAT"}, "VLMESS.DAT"},
        {{"vlfile.dat"}, "VLFILE.DAT"},
    };
    for (const Case& c : cases) {
        // The cases share one directory, so files from the case before must go first, or they
        // could be found instead.
        for (const auto& entry : std::filesystem::directory_iterator(sim.Dir()))
            std::filesystem::remove(entry.path());
        for (const std::string& name : c.present) sim.WriteFile(name, "");
        Run([] { LocateDoorFile(); });
        EXPECT_EQ(Game.DoorFileName, c.found) << ::testing::PrintToString(c.present);
    }
}

TEST_F(DoorInfoScenario, ZeroSpeedPlaysLocallyWhateverTheCommandLine) {
    auto lines = TypicalDoorLines();
    lines[4] = "0";
    sim.WriteFile("VLDOORS.DAT", DoorFileText(lines));
    pc::StartPortTrace();
    EXPECT_EQ(ReadIt(false), 0);
    pc::StopPortTrace();
    EXPECT_TRUE(Game.LocalMode);
    EXPECT_FALSE(Game.RemoteActive);
    EXPECT_EQ(Game.UserName, "Jo Smith");
    EXPECT_EQ(Game.PlayMinutes, 45);
    EXPECT_TRUE(Game.AnsiEnabled);
    EXPECT_TRUE(pc::PortTrace().empty()) << "no port is touched in local play";
}

TEST_F(DoorInfoScenario, FileOverridesLocalRequestAndOpensThePort) {
    // The typical file's speed of 2400 is not zero, so it turns off the local mode that ReadIt
    // sets beforehand.
    sim.WriteFile("VLMAIN.DAT", DoorFileText(TypicalDoorLines()));
    EXPECT_EQ(ReadIt(true), 0);
    EXPECT_FALSE(Game.LocalMode);
    EXPECT_TRUE(Game.RemoteActive);
    EXPECT_NE(pc::ConsoleTranscript().find("\xFE 16550 UART detected.\r\n"), std::string::npos)
        << pc::ConsoleTranscript();
}

TEST_F(DoorInfoScenario, PortOutsideOneToFourStopsTheDoor) {
    // 0 and 5 lie just outside the accepted range, and 255 is the largest value the port's byte
    // can hold.
    for (const char* port : {"0", "5", "255"}) {
        Restart();
        auto lines = TypicalDoorLines();
        lines[5] = port;
        sim.WriteFile("VLDOORS.DAT", DoorFileText(lines));
        EXPECT_EQ(ReadIt(false), 1) << port;
        EXPECT_NE(
            pc::ConsoleTranscript().find(std::string("Serial port ") + port + " is not available."),
            std::string::npos)
            << pc::ConsoleTranscript();
    }
}

TEST_F(DoorInfoScenario, MissingFileOutsideLocalPlayStops) {
    EXPECT_EQ(ReadIt(false), 1);
    EXPECT_EQ(pc::ConsoleTranscript(),
              "VLDOORS.DAT not found!\r\nHalting!!!\r\nLocal Usage:\r\n"
              "TINSELQZ /L /P C:\\VL\\DISPLAY\\DORBUL1\r\n");
    // The low four bits of the attribute are the text colour, here light grey.
    EXPECT_EQ(pc::CellAt(1, 1).attr & 0x0F, 7);
    EXPECT_FALSE(Game.RemoteActive);
}

TEST_F(DoorInfoScenario, MissingFileInLocalPlayUsesLocalValues) {
    // A value unlike the default shows that the local values leave this field alone.
    Game.StatusLineSwitch = 3;
    EXPECT_EQ(ReadIt(true), 0);
    EXPECT_EQ(pc::ConsoleTranscript(), "");
    EXPECT_EQ(Game.UserName, "Local Usage");
    EXPECT_EQ(Game.SecurityLevel, 10);
    EXPECT_EQ(Game.PlayMinutes, 20);
    EXPECT_TRUE(Game.LocalMode);
    EXPECT_FALSE(Game.RemoteActive);
    EXPECT_EQ(Game.ConnectBaud, 2400);  // start values stay
    EXPECT_EQ(Game.StatusLineSwitch, 3);
}

TEST_F(DoorInfoScenario, ShortFileReadsTheRestAsEmpty) {
    sim.WriteFile("VLDOORS.DAT",
                  JoinLines({"-1", "Short One", "x", "y", "0", "2", "0", "0", "z", "TRUE"}));
    // Set beforehand to values other than 0, so the zeros expected below must come from the read
    // and not from untouched fields.
    Game.SecurityLevel = 99;
    Game.PortBaud = 2400;
    EXPECT_EQ(ReadIt(false), 0);
    EXPECT_EQ(Game.StatusLineSwitch, -1);
    EXPECT_EQ(Game.UserName, "Short One");
    EXPECT_TRUE(Game.AnsiEnabled);
    EXPECT_EQ(Game.SecurityLevel, 0);
    EXPECT_EQ(Game.PlayMinutes, 0);
    EXPECT_FALSE(Game.UseConnectBaud);
    EXPECT_EQ(Game.PortBaud, 0);
    EXPECT_TRUE(Game.LocalMode);
}

TEST_F(DoorInfoScenario, LongLinesBinaryBytesAndBareLineFeeds) {
    auto lines = TypicalDoorLines();
    lines[1] = std::string(3000, 'N');              // cut to 255, the rest skipped
    lines[2] = std::string("\x01\x02\xFF\x7F", 4);  // an unused line of binary bytes
    lines[8] = std::string(5000, '9');
    lines[4] = "0";
    lines[10] = "12";
    // Lines end in a bare line feed here, without the carriage return, and must be split just the
    // same.
    sim.WriteFile("VLDOORS.DAT", JoinLines({lines.begin(), lines.end()}, "\n"));
    EXPECT_EQ(ReadIt(false), 0);
    EXPECT_EQ(Game.UserName, std::string(255, 'N'));
    EXPECT_EQ(Game.SecurityLevel, 12);
    EXPECT_EQ(Game.PlayMinutes, 45);
    EXPECT_EQ(Game.PortBaud, 19200);
}

}  // namespace
