// The built door and the sysop's terminal: what stays readable after the door ends, the console
// settings and terminals it cannot use, a locale without UTF-8, and the terminal given back and
// taken again around stops, continues and every signal that ends the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/door_pty.h"
#include "support/tmux.h"
#include "support/world.h"

namespace fs = std::filesystem;

namespace {

const std::string kDoor = std::string(TQ_BINARY_DIR) + "/tinselqz";
const std::string kRefused =
    "tinselqz: local play needs the sysop's screen, and none is shown: run the door in a terminal "
    "(TINSELQZ_CONSOLE unset or tty)\n";

// The state letter of a process from /proc ('R', 'S', 'T' stopped, 'Z' ended); 0 when gone, also
// when it is reaped while the file is read (the read fails with ESRCH, and the stream throws).
char ProcessState(int pid) {
    std::string text;
    try {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        text.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Waits up to five seconds for the process to reach one of the states.
bool WaitForState(int pid, const std::string& states) {
    for (int i = 0; i < 250; ++i) {
        if (states.find(ProcessState(pid)) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A parameterised case's name in the test's name.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& p) {
    return p.param.name;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A working directory of the test's own with a small question bank.
class DoorDir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name) c = c == '/' ? '-' : c;
        dir_ = fs::temp_directory_path() / ("tq-console-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "TINSELQZ.DAT", std::ios::binary) << tqtest::SimpleBank(5);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// ---- after the door ends, its last screen stays on the terminal --------------------------------

struct LastScreenCase {
    const char* name;
    const char* args;
    bool bank;
    std::string doorFile;  // "" for none
    int exitCode;
    std::vector<std::string> lines;  // on the terminal after the door ended
};

class LastScreen : public DoorDir, public ::testing::WithParamInterface<LastScreenCase> {};

TEST_P(LastScreen, StaysReadableOnTheNormalScreen) {
    if (!tqtest::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    const LastScreenCase& c = GetParam();
    if (!c.bank) fs::remove(dir_ / "TINSELQZ.DAT");
    if (!c.doorFile.empty()) std::ofstream(dir_ / "VLDOORS.DAT") << c.doorFile;
    // tmux's own alternate screen is on, as in a terminal emulator.
    std::ofstream(dir_ / "tmux.conf") << "set -g status off\n";
    tqtest::Tmux tmux(
        80, 25,
        "TERM=xterm TINSELQZ_CONSOLE=tty " + kDoor + " " + c.args + "; echo EXIT=$?; sleep 60",
        dir_, dir_ / "tmux.conf");
    ASSERT_TRUE(tmux.WaitFor("EXIT=" + std::to_string(c.exitCode))) << tmux.Screen();
    EXPECT_EQ(tmux.Run("display-message -p '#{alternate_on}'"), "0\n");
    const std::string shown = tmux.Screen();
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
        const std::size_t found = shown.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n"
                                            << shown;
        at = found + line.size();
    }
}

std::string DoorFileOnPort(const std::string& port) {
    auto lines = tqtest::TypicalDoorLines();
    lines[5] = port;
    return tqtest::DoorFileText(lines);
}

INSTANTIATE_TEST_SUITE_P(
    DoorEnds, LastScreen,
    ::testing::Values(LastScreenCase{"DoorFileMissing",
                                     "",
                                     true,
                                     "",
                                     1,
                                     {"VLDOORS.DAT not found!", "Halting!!!",
                                      "Local Usage:", "TINSELQZ /L /P C:\\VL\\DISPLAY\\DORBUL1"}},
                      LastScreenCase{"BankMissing",
                                     "",
                                     false,
                                     "",
                                     1,
                                     {"Tinselquiz data file not found!", "Returning to VELTRANE!"}},
                      LastScreenCase{"PortNotAvailable",
                                     "",
                                     true,
                                     DoorFileOnPort("5"),
                                     1,
                                     {"Serial port 5 is not available."}}),
    CaseName<LastScreenCase>);

// ---- settings and terminals that cannot be used -----------------------------------------------

struct HeadlessCase {
    const char* name;
    const char* env;  // the environment for the run
    const char* args;
    bool bank;
    int exitCode;
    std::string stderrText;  // all of standard error
};

class Headless : public DoorDir, public ::testing::WithParamInterface<HeadlessCase> {};

// Standard output a file, standard input empty: what the door says on standard error.
TEST_P(Headless, StandardErrorSaysIt) {
    const HeadlessCase& c = GetParam();
    if (!c.bank) fs::remove(dir_ / "TINSELQZ.DAT");
    const std::string command = "cd " + tqtest::Quote(dir_.string()) +
                                " && env -u TINSELQZ_CONSOLE " + c.env + " " + kDoor + " " +
                                c.args + " >out.txt 2>err.txt </dev/null; echo $?";
    EXPECT_EQ(tqtest::Shell(command), std::to_string(c.exitCode) + "\n");
    EXPECT_EQ(ReadAll(dir_ / "err.txt"), c.stderrText);
    EXPECT_EQ(ReadAll(dir_ / "out.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(
    DoorRun, Headless,
    ::testing::Values(
        HeadlessCase{"LocalPlayRefused", "TINSELQZ_CONSOLE=none", "/L", true, 1, kRefused},
        HeadlessCase{"LocalPlayRefusedWithoutATerminal", "", "/L", true, 1, kRefused},
        HeadlessCase{"BankMissingComesFirst", "TINSELQZ_CONSOLE=none", "/L", false, 1,
                     "Tinselquiz data file not found!\n"},
        HeadlessCase{"DoorFileMissing", "TINSELQZ_CONSOLE=none", "", true, 1,
                     "VLDOORS.DAT not found!\nHalting!!!\nLocal Usage:\n"
                     "TINSELQZ /L /P C:\\VL\\DISPLAY\\DORBUL1\n"},
        HeadlessCase{"UpperCaseSetting", "TINSELQZ_CONSOLE=TTY", "/L", true, 1,
                     "tinselqz: TINSELQZ_CONSOLE=TTY is not a console setting: use tty or "
                     "none\n"},
        HeadlessCase{"UnknownSetting", "TINSELQZ_CONSOLE=bogus", "", false, 1,
                     "tinselqz: TINSELQZ_CONSOLE=bogus is not a console setting: use tty or "
                     "none\n"},
        HeadlessCase{"TtyBesideACallerOnStandardOutput", "TINSELQZ_CONSOLE=tty TINSELQZ_COM1=fd:1",
                     "", true, 1,
                     "tinselqz: TINSELQZ_CONSOLE=tty: standard input and output belong to the "
                     "caller on stdio; use TINSELQZ_CONSOLE=none\n"},
        HeadlessCase{"UnknownIdleSetting", "TINSELQZ_IDLE=SPIN", "/L", true, 1,
                     "tinselqz: TINSELQZ_IDLE=SPIN is not an idle setting: use release or spin\n"},
        HeadlessCase{"TtyWithoutATerminal", "TINSELQZ_CONSOLE=tty", "/L", true, 1,
                     "tinselqz: TINSELQZ_CONSOLE=tty: standard output is not a terminal; run "
                     "the door in one or use TINSELQZ_CONSOLE=none\n"}),
    CaseName<HeadlessCase>);

struct TerminalCase {
    const char* name;
    std::vector<std::string> env;
    std::string said;
};

class UnusableTerminal : public DoorDir, public ::testing::WithParamInterface<TerminalCase> {};

// On a terminal that cannot show the screen: one line saying so, then the door is headless, so
// local play is refused.
TEST_P(UnusableTerminal, OneLineThenHeadless) {
    const TerminalCase& c = GetParam();
    tqtest::DoorOnPty run(
        "/usr/bin/env",
        [&] {
            std::vector<std::string> args = {"-u", "TERM", "TINSELQZ_CONSOLE=tty"};
            args.insert(args.end(), c.env.begin(), c.env.end());
            args.insert(args.end(), {kDoor, "/L"});
            return args;
        }(),
        dir_, {});
    int status = 0;
    ASSERT_TRUE(run.WaitForEnd(std::chrono::seconds(5), status)) << run.Output();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string output = run.Output();
    for (std::size_t at; (at = output.find('\r')) != std::string::npos;) output.erase(at, 1);
    EXPECT_EQ(output, "tinselqz: " + c.said + "\n" + kRefused);
}

INSTANTIATE_TEST_SUITE_P(
    DoorRun, UnusableTerminal,
    ::testing::Values(
        TerminalCase{"Dumb",
                     {"TERM=dumb"},
                     "the terminal TERM=dumb cannot move its cursor, so the sysop's screen is "
                     "not shown"},
        TerminalCase{"Unknown",
                     {"TERM=no-such-terminal"},
                     "the terminal type TERM=no-such-terminal is not known here, so the sysop's "
                     "screen is not shown"},
        TerminalCase{"Unset", {}, "TERM is not set, so the sysop's screen is not shown"}),
    CaseName<TerminalCase>);

// ---- the locale decides the glyphs ----------------------------------------------------------

TEST_F(DoorDir, LocaleWithoutUtf8GetsLineDrawingAndAscii) {
    struct Case {
        const char* locale;
        bool utf8;
    };
    for (const Case& c : {Case{"C", false}, Case{"C.UTF-8", true}}) {
        tqtest::DoorOnPty run(kDoor, {"/L"}, dir_,
                              {"TERM=xterm", "TINSELQZ_CONSOLE=tty",
                               std::string("LC_ALL=") + c.locale, std::string("LANG=") + c.locale});
        ASSERT_TRUE(run.WaitFor("[y/n]")) << c.locale;
        tqtest::PastTheFlush();
        run.Type("n");
        ASSERT_TRUE(run.WaitFor("Enter Answer")) << c.locale;
        const std::string& out = run.Output();
        bool eightBit = false;
        for (const char ch : out) eightBit = eightBit || static_cast<unsigned char>(ch) >= 0x80;
        EXPECT_EQ(eightBit, c.utf8) << c.locale;
        // The credit box: UTF-8 box characters, or xterm's line-drawing set switched in.
        EXPECT_EQ(out.find("\u2551     Written by") != std::string::npos, c.utf8) << c.locale;
        EXPECT_EQ(out.find("\x1b(0") != std::string::npos, !c.utf8) << c.locale;
        kill(run.Pid(), SIGTERM);
        int status = 0;
        EXPECT_TRUE(run.WaitForEnd(std::chrono::seconds(3), status)) << c.locale;
    }
}

// ---- signals ----------------------------------------------------------------------------------

// The door started from a shell in tmux, as a sysop starts it.
class DoorFromShell : public DoorDir {
  protected:
    void SetUp() override {
        DoorDir::SetUp();
        if (!tqtest::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
        tmux_ = std::make_unique<tqtest::Tmux>(80, 25, "env PS1='$ ' sh", dir_);
        Command("ulimit -c 0; stty -g > before");
        Command("TERM=xterm TINSELQZ_CONSOLE=tty " + kDoor + " /L");
        ASSERT_TRUE(tmux_->WaitFor("[y/n]")) << tmux_->Screen();
        const std::string shell = tmux_->Run("display-message -p '#{pane_pid}'");
        const std::string door = tqtest::Shell("ps -o pid= --ppid " + shell);
        ASSERT_FALSE(door.empty());
        doorPid_ = std::stoi(door);
    }
    void TearDown() override {
        tmux_.reset();
        DoorDir::TearDown();
    }
    void Command(const std::string& line) {
        tmux_->Type(line);
        tmux_->Keys("Enter");
    }
    // The shell's terminal modes now, against those it had before the door started.
    void ExpectModesAsFound(const std::string& file) {
        Command("stty -g > " + file);
        for (int i = 0; i < 100 && ReadAll(dir_ / file).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(ReadAll(dir_ / "before").empty());
        EXPECT_EQ(ReadAll(dir_ / file), ReadAll(dir_ / "before"));
    }
    bool AlternateScreen() { return tmux_->Run("display-message -p '#{alternate_on}'") == "1\n"; }

    std::unique_ptr<tqtest::Tmux> tmux_;
    int doorPid_ = 0;
};

TEST_F(DoorFromShell, StopGivesTheTerminalBackAndContinueRedrawsEverything) {
    ASSERT_EQ(kill(doorPid_, SIGTSTP), 0);
    ASSERT_TRUE(WaitForState(doorPid_, "T")) << tmux_->Screen();
    EXPECT_FALSE(AlternateScreen()) << tmux_->Screen();
    ExpectModesAsFound("stopped");

    Command("fg");
    // The whole screen drawn again on the alternate screen: the credit box's last row, the
    // prompt, the status row.
    EXPECT_TRUE(tmux_->WaitFor("User: Local Usage")) << tmux_->Screen();
    EXPECT_TRUE(AlternateScreen());
    const std::string shown = tmux_->Screen();
    EXPECT_NE(shown.find("Do you want ANSI/GRAPHICS? [y/n]"), std::string::npos) << shown;
    EXPECT_NE(shown.find("YOUR NAME COULD BE HERE"), std::string::npos) << shown;
    // Raw again: one key, no Enter, answers the question.
    tmux_->Type("n");
    EXPECT_TRUE(tmux_->WaitFor("Enter Answer")) << tmux_->Screen();
    tqtest::PastTheFlush();
    tmux_->Type("q");
    ASSERT_TRUE(WaitForState(doorPid_, std::string("Z") + '\0')) << tmux_->Screen();
    EXPECT_TRUE(tmux_->WaitFor("Thank you for playing Tinselquiz!")) << tmux_->Screen();
    Command("echo exit=$?");
    EXPECT_TRUE(tmux_->WaitFor("exit=0")) << tmux_->Screen();
    ExpectModesAsFound("after");
}

struct SignalCase {
    const char* name;
    int signal;
    std::string exitStatus;  // as the shell reports it
};

class DoorSignalled : public DoorFromShell, public ::testing::WithParamInterface<SignalCase> {};

// Every signal that ends the door leaves the terminal as it was found, off the alternate screen,
// with the door's last picture readable above the shell's next line.
TEST_P(DoorSignalled, TerminalGivenBack) {
    const SignalCase& c = GetParam();
    ASSERT_EQ(kill(doorPid_, c.signal), 0);
    ASSERT_TRUE(WaitForState(doorPid_, std::string("Z") + '\0')) << tmux_->Screen();
    Command("echo exit=$?");
    ASSERT_TRUE(tmux_->WaitFor("\nexit=" + c.exitStatus + "\n")) << tmux_->Screen();
    EXPECT_FALSE(AlternateScreen());
    const std::string shown = tmux_->Screen();
    EXPECT_LT(shown.find("Do you want ANSI/GRAPHICS? [y/n]"), shown.find("\nexit=")) << shown;
    ExpectModesAsFound("after");
}

INSTANTIATE_TEST_SUITE_P(
    DoorFromShell, DoorSignalled,
    ::testing::Values(
        // A hang-up or termination from the BBS: a lost carrier, exit code 0.
        SignalCase{"Hangup", SIGHUP, "0"}, SignalCase{"Terminate", SIGTERM, "0"},
        SignalCase{"Interrupt", SIGINT, "0"}, SignalCase{"Quit", SIGQUIT, "0"},
        // Any other that ends the process still ends it, by that signal.
        SignalCase{"User1", SIGUSR1, std::to_string(128 + SIGUSR1)},
        SignalCase{"User2", SIGUSR2, std::to_string(128 + SIGUSR2)},
        SignalCase{"Alarm", SIGALRM, std::to_string(128 + SIGALRM)},
        SignalCase{"CpuLimit", SIGXCPU, std::to_string(128 + SIGXCPU)},
        SignalCase{"FileSizeLimit", SIGXFSZ, std::to_string(128 + SIGXFSZ)},
        SignalCase{"VirtualAlarm", SIGVTALRM, std::to_string(128 + SIGVTALRM)},
        SignalCase{"Profiling", SIGPROF, std::to_string(128 + SIGPROF)},
        SignalCase{"RealTime", SIGRTMIN + 1, std::to_string(128 + SIGRTMIN + 1)},
        SignalCase{"Segfault", SIGSEGV, std::to_string(128 + SIGSEGV)}),
    CaseName<SignalCase>);

}  // namespace
