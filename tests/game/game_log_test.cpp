// The game log: one line per run of the door when TINSELQZ_LOG names a file, saying how the
// game went and how it ended, and a log that cannot be written never ending a game.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/gamelog.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "support/world.h"

namespace {

// TINSELQZ_LOG set for the test's duration.
class LogSetting {
  public:
    // The final 1 makes setenv replace a value the test process already had. The destructor
    // removes the variable instead of putting an earlier value back, so when two settings overlap,
    // the end of either leaves no log named.
    explicit LogSetting(const std::string& path) { setenv("TINSELQZ_LOG", path.c_str(), 1); }
    ~LogSetting() { unsetenv("TINSELQZ_LOG"); }
    // A copy's destructor would unset the variable while the first object still counts on it.
    LogSetting(const LogSetting&) = delete;
    LogSetting& operator=(const LogSetting&) = delete;
};

// The log's lines, each without its line end.
std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // Text left after the last newline gets a marker that no expected line contains, so a log
        // cut short fails the comparison. "a\nb" gives "a" and "b (no line end)", and an empty log
        // gives no lines at all.
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + " (no line end)");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The line after its date, time and node fields, which the runs check apart.
std::string AfterNode(const std::string& line, const pc::sim::Simulation& sim) {
    const std::string node = " node=\"" + sim.Dir().string() + "\" ";
    const std::size_t at = line.find(node);
    // A date and time down to the second take 19 characters, so the node field has to start at
    // index 19. A missing field gives npos, which also fails this test before substr can use it.
    // The text returned then matches no expected line and shows the whole line in the failure.
    if (line.rfind("2026-12-22 12:", 0) != 0 || at != 19) return "unexpected start: " + line;
    return line.substr(at + node.size());
}

TEST(GameLogText, NamesAreQuotedSoThatALineStaysOneLine) {
    struct Case {
        std::string name, quoted;
    };
    const Case cases[] = {
        {"Jo Smith", "\"Jo Smith\""},
        {"Jo \"Ace\" Smith", "\"Jo \\\"Ace\\\" Smith\""},
        {"C:\\BBS", "\"C:\\\\BBS\""},
        {"line\nbreak\r\x1b[2J\x7f", "\"line.break..[2J.\""},
        {"\x81\xE1", "\"\x81\xE1\""},  // CP437 letters stay as the door file gave them
        {"", "\"\""},
    };
    // A quote or backslash gains a backslash, while each control byte and 0x7F becomes one dot.
    // The CR and ESC in the third case therefore give two dots, and the harmless "[2J" stays.
    for (const Case& c : cases) EXPECT_EQ(LogQuoted(c.name), c.quoted) << c.name;
}

// The arguments are the door's own reason, the run-time error if there was one, and the exit code.
// Error 30 wins even over Quit, and a known reason hides exit code 1. The code decides only when
// the reason is Unknown: 0 reads as a lost carrier, 1 as an error.
TEST(GameLogText, TheEndFieldPrefersARunTimeErrorThenTheDoorsOwnReason) {
    EXPECT_EQ(GameEndText(GameEnd::Quit, 30, 30), "error:30");
    EXPECT_EQ(GameEndText(GameEnd::SysopReturn, std::nullopt, 1), "return");
    EXPECT_EQ(GameEndText(GameEnd::Unknown, std::nullopt, 0), "carrier");
    EXPECT_EQ(GameEndText(GameEnd::Unknown, std::nullopt, 1), "error:1");
}

// Local runs: each way out gives its own end, with the counts of the game.
TEST(GameLog, EachLocalEndingIsOneLine) {
    struct Case {
        const char* what;
        int bankSize;  // 0: no bank at all
        std::string keys;
        std::vector<std::string> args;
        bool shiftF1;
        int code;
        std::string line;  // after the node field
    };
    // In the keys, N declines colour, 1 is the right answer, 2 a wrong one and Q quits; the
    // top-ten run's final CR answers its Enter prompt. A time-out counts as wrong too. Thirteen of
    // them at ten seconds each make 130 seconds, logged as 2 whole minutes, while four at /D300
    // use up the 20 minutes.
    const Case cases[] = {
        {"quit",
         3,
         "N12Q",
         {"/L"},
         false,
         0,
         "caller=\"Local Usage\" right=1 wrong=1 timeouts=0 minutes=0 topten=no end=quit exit=0"},
        {"thirteen time-outs",
         5,
         "N",
         {"/L"},
         false,
         0,
         "caller=\"Local Usage\" right=0 wrong=13 timeouts=13 minutes=2 topten=no end=timeouts "
         "exit=0"},
        {"a run of time-outs broken by an answer",
         5,
         "N",
         {"/L", "/D300"},
         false,
         0,
         "caller=\"Local Usage\" right=0 wrong=4 timeouts=4 minutes=20 topten=no end=time "
         "exit=0"},
        {"top ten",
         4,
         "N" + std::string(20, '1') + "Q\r",
         {"/L"},
         false,
         0,
         "caller=\"Local Usage\" right=20 wrong=0 timeouts=0 minutes=0 topten=yes end=quit "
         "exit=0"},
        {"Shift-F1",
         3,
         "N",
         {"/L"},
         true,
         1,
         "caller=\"Local Usage\" right=0 wrong=0 timeouts=0 minutes=0 topten=no end=return "
         "exit=1"},
        // The bank is looked for before the door information file is read.
        {"no bank",
         0,
         "",
         {"/L"},
         false,
         1,
         "caller=\"\" right=0 wrong=0 timeouts=0 minutes=0 topten=no end=error:1 "
         "exit=1"},
    };
    tqtest::World world;
    for (const Case& c : cases) {
        world.Restart();
        pc::sim::Simulation& sim = world.sim;
        // Built after Restart() so that the path comes from the folder of this pass, and dropped
        // at the end of the pass.
        const LogSetting log((sim.Dir() / "game.log").string());
        if (c.bankSize > 0) sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(c.bankSize));
        sim.TypeWhenWaiting(c.keys);
        // The key arrives before the first question can time out, so this line still shows
        // timeouts=0.
        if (c.shiftF1) sim.ExtendedKeyAt(5, pc::scan::ShiftF1);
        EXPECT_EQ(world.RunDoor(c.args), c.code) << c.what;
        const std::vector<std::string> lines = LogLines(sim.ReadFile("game.log"));
        // Must stop the test on failure, because lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u) << c.what << ":\n" << sim.ReadFile("game.log");
        EXPECT_EQ(AfterNode(lines[0], sim), c.line) << c.what;
    }
}

class GameLogOnLine : public tqtest::CallerOnLine {
  protected:
    std::string LogLine() const {
        const std::vector<std::string> lines = LogLines(sim.ReadFile("game.log"));
        // Returns the whole log instead of a line, so the caller's comparison fails and prints
        // what was written.
        if (lines.size() != 1) return "not one line:\n" + sim.ReadFile("game.log");
        return AfterNode(lines[0], sim);
    }
    // Set once the base class has built sim, and before the test body runs the door.
    LogSetting log_{(sim.Dir() / "game.log").string()};
};

// Both kinds of hang-up exit with code 0, so only the end field tells them apart.
TEST_F(GameLogOnLine, TheSysopsHangUpIsNotALostCarrier) {
    CallerTypes("N");
    CallerTypes("1");
    SysopPresses(pc::scan::ShiftF9);
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_EQ(LogLine(),
              "caller=\"Remote Caller\" right=1 wrong=0 timeouts=0 minutes=0 topten=no end=hangup "
              "exit=0");
}

TEST_F(GameLogOnLine, ACallerWhoHangsUpIsALostCarrier) {
    CallerTypes("N");
    CallerTypes("2");
    CallerHangsUp();
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_EQ(LogLine(),
              "caller=\"Remote Caller\" right=0 wrong=1 timeouts=0 minutes=0 topten=no end=carrier "
              "exit=0");
}

TEST_F(GameLogOnLine, ARunTimeErrorIsLoggedWithItsCode) {
    // The first read fault that the door cannot carry on from ends it with run-time error 30.
    int code = 0;
    // Each pass makes a later read fail, the first, then the second and so on, until the door ends
    // with a code of 2 or more. Code 1 is no run-time error here: the door also gives it for a
    // missing bank, so the search goes on.
    for (uint32_t n = 1; n <= 40 && code < 2; ++n) {
        Restart();
        // The framework calls SetUp() only once per test, so each fresh world has to be prepared
        // by hand.
        SetUp();
        // Needed in every pass, since the destructor of the previous pass's setting has unset the
        // variable, including the value log_ gave it.
        const LogSetting log((sim.Dir() / "game.log").string());
        CallerTypes("N");
        CallerTypes("Q");
        pc::SetDosFaults(pc::DosFaults{.readFailsAt = n});
        code = RunDoor();
        if (code >= 2) {
            EXPECT_EQ(code, 30);
            const std::string line = LogLine();
            // Only the end is compared, because the other fields depend on how far the door got
            // before the fault.
            EXPECT_NE(line.find(" end=error:30 exit=30"), std::string::npos) << line;
        }
    }
    // Fails when all 40 passes left the code at 0 or 1, in which case the checks inside the loop
    // never ran.
    EXPECT_EQ(code, 30) << "no read fault ended the door";
}

TEST(GameLog, ALogThatCannotBeWrittenIsOneLineOnStandardErrorAndTheGameEndsAsUsual) {
    tqtest::World world;
    struct Case {
        const char* what;
        std::string path;  // relative to the run's folder
        bool readOnlyFile;
    };
    const Case cases[] = {
        {"no such folder", "missing/game.log", false},
        {"a read-only file", "game.log", true},
        {"a folder", ".", false},
    };
    for (const Case& c : cases) {
        world.Restart();
        pc::sim::Simulation& sim = world.sim;
        const std::string path = (sim.Dir() / c.path).string();
        if (c.readOnlyFile) {
            // The file must exist before its mode is changed, and it starts empty so that the last
            // check can show nothing was added.
            sim.WriteFile("game.log", "");
            chmod(path.c_str(), 0444);
        }
        const LogSetting log(path);
        sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(3));
        sim.TypeWhenWaiting("N1Q");
        // Capturing starts just before the run and ends just after it, so that the count of
        // newlines covers the door's output alone.
        testing::internal::CaptureStderr();
        const int code = world.RunDoor({"/L"});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 0) << c.what;
        EXPECT_EQ(tqtest::Count(err, "\n"), 1u) << c.what << ": " << err;
        // Finding the text at position 0 means the message starts with it. The reason after the
        // colon is left open, as it differs between the cases.
        EXPECT_EQ(err.rfind("tinselqz: TINSELQZ_LOG=" + path + " cannot be written: ", 0), 0u)
            << c.what << ": " << err;
        if (c.readOnlyFile) {
            EXPECT_EQ(sim.ReadFile("game.log"), "") << c.what;
        }
    }
}

TEST(GameLog, UnsetMeansNoLog) {
    tqtest::World world;
    // Clears a value inherited from the shell that started the tests.
    unsetenv("TINSELQZ_LOG");
    world.sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(3));
    world.sim.TypeWhenWaiting("NQ");
    testing::internal::CaptureStderr();
    EXPECT_EQ(world.RunDoor({"/L"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Counts the entries in the run's folder; a log written there under any name would make three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(world.sim.Dir()),
                            std::filesystem::directory_iterator()),
              2)
        << "only the bank and the top ten";
}

}  // namespace
