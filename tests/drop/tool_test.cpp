// The built tinselqz-drop with the built door: show, a bad drop file, run with a caller on a
// socket pair as a BBS hands it over, and guest with a real telnet client in a terminal.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/door_process.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

// Runs the built tool from outside and checks its output, exit codes and the files it leaves. The
// quick cases go through a shell with RunTool: the command line, show, and drop files that cannot
// be used. For run, a socket pair stands in for the BBS's call and a scripted caller plays to the
// end. For guest, the tool listens on a local port and a telnet client in tmux connects to it.
// Each test has its own door folder, and the playing tests remove its VLDOORS.DAT first, so the
// door must use the file the tool writes.
const std::string kTool = std::string(TQ_BINARY_DIR) + "/tinselqz-drop";

struct Ran {
    std::string out;  // standard output and error
    // The tool's exit code, or -1 if the shell's output held no rc= line.
    int code;
};

// The tool run by the shell in dir.
Ran RunTool(const fs::path& dir, const std::string& args, const std::string& env = "") {
    // The shell appends the exit code as a last line, since the captured text is all that comes
    // back. env stands directly before the tool, so an assignment in it holds for that one
    // command.
    const std::string text = tqtest::Shell("cd " + tqtest::Quote(dir.string()) + " && " + env +
                                           " " + kTool + " " + args + " 2>&1; echo \"rc=$?\"");
    // The last rc= is the shell's own, even if the tool printed one too. For "usage\nrc=2\n" the
    // text becomes "usage\n" and the code 2. Without a match, at is npos, substr keeps the whole
    // text and the code is -1.
    const std::size_t at = text.rfind("rc=");
    return {text.substr(0, at), at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 3)};
}

// Makes the folders on the way to the file if needed, and ends each line with CR LF. Binary mode
// keeps those two bytes as written.
void WriteLines(const fs::path& path, const std::vector<std::string>& lines) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    for (const std::string& l : lines) out << l << "\r\n";
}

// A file that cannot be opened reads as an empty string, so in the tests below a missing file
// shows up as text not found.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::vector<std::string> kTelnetCaller = {
    "2", "5", "38400", "Tinsel BBS 1.0", "1", "Jo Smith", "JoJo", "100", "45", "0", "3"};

TEST(DropTool, CommandLine) {
    e2e::DoorFolder folder("cmdline");
    struct Case {
        const char* args;
        int code;
        const char* shows;
    };
    // Exit code 2 stands for a command line the tool cannot follow, 1 for a drop file it cannot
    // use.
    const Case cases[] = {
        {"--version", 0, "tinselqz-drop " TQ_VERSION "\n"},
        {"--help", 0, "guest -- [ARGS]"},
        {"", 2, "tinselqz-drop: no command\nusage:"},
        {"play DOOR32.SYS", 2, "unknown command play"},
        {"run", 2, "run needs a drop file"},
        {"show --node-dir x DOOR32.SYS", 2, "unknown option --node-dir for show"},
        {"run DOOR32.SYS extra", 2, "the door's arguments go after --"},
        {"show VLDOORS.DAT", 1, "VLDOORS.DAT: not a drop file name"},
        {"show DOOR.SYS", 1, "cannot open DOOR.SYS"},
    };
    for (const Case& c : cases) {
        const Ran r = RunTool(folder.Path(), c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.shows), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST(DropTool, ShowPrintsTheFieldsTheDoorFileAndTheSettings) {
    e2e::DoorFolder folder("show");
    std::vector<std::string> lines = kTelnetCaller;
    lines[3] = "Mystic BBS v1.12";
    WriteLines(folder.Path() / "door32.sys", lines);
    const Ran r = RunTool(folder.Path(), "show door32.sys");
    ASSERT_EQ(r.code, 0) << r.out;
    for (const std::string& want : std::vector<std::string>{
             "door32.sys: DOOR32.SYS, 11 lines", "  line  6  real name       Jo Smith",
             "  link            telnet socket handed over, descriptor 5",
             "door file node3/VLDOORS.DAT", "   2  Jo Smith", "   5  38400", "  10  FALSE",
             "  TINSELQZ_COM1=fd:5,telnet", "  TINSELQZ_DRIVE_T=" + folder.Path().string(),
             "  tinselqz /P T:\\TINSELQZ"}) {
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
    }
    // The \n in both searches matters: without it "TINSELQZ_COM1=fd:5" would also match
    // "fd:5,telnet", and the test could not tell whether --raw had any effect.
    const Ran alias = RunTool(folder.Path(), "show --alias --raw door32.sys");
    EXPECT_NE(alias.out.find("   2  JoJo\n"), std::string::npos) << alias.out;
    EXPECT_NE(alias.out.find("  TINSELQZ_COM1=fd:5\n"), std::string::npos) << alias.out;
    // The sysop's own setting wins.
    const Ran set = RunTool(folder.Path(), "show door32.sys", "TINSELQZ_COM1=stdio");
    EXPECT_NE(set.out.find("  TINSELQZ_COM1=stdio\n"), std::string::npos) << set.out;
}

TEST(DropTool, ABadDropFileIsOneLineAndExitCodeOne) {
    e2e::DoorFolder folder("bad");
    std::vector<std::string> lines = kTelnetCaller;
    lines[7] = "lots";
    WriteLines(folder.Path() / "DOOR32.SYS", lines);
    for (const char* command : {"show", "run"}) {
        const Ran r = RunTool(folder.Path(), std::string(command) + " DOOR32.SYS --");
        EXPECT_EQ(r.code, 1) << command;
        // Comparing the whole output, not searching in it, is what proves there is one line and
        // nothing from the door.
        EXPECT_EQ(r.out,
                  "tinselqz-drop: DOOR32.SYS line 8: the security level \"lots\" is not a "
                  "number\n")
            << command;
    }
    EXPECT_FALSE(fs::exists(folder.Path() / "node3")) << "nothing is written for a bad file";
    // A handle the BBS did not leave open: said before the door starts.
    WriteLines(folder.Path() / "DOOR32.SYS", kTelnetCaller);
    const Ran closed = RunTool(folder.Path(), "run DOOR32.SYS --");
    EXPECT_EQ(closed.code, 1);
    EXPECT_NE(closed.out.find("DOOR32.SYS line 2: descriptor 5 is not open"), std::string::npos)
        << closed.out;
}

// The number of times the door's answer prompt has been seen, waiting up to timeoutS for one
// more than `seen`.
bool NextPrompt(e2e::Caller& caller, std::size_t seen) {
    // Prompts already answered stay in what the caller has seen, so a plain wait would succeed at
    // once on an old one. With 3 seen, this waits until there are 4.
    return caller.WaitFor(e2e::kPrompt, 10.0, seen + 1);
}

// tinselqz-drop started in dir with these arguments, its caller on a socket pair whose other end
// it gets as descriptor 5, as a BBS hands its caller's socket over.
struct DropOnSocket {
    // Members are destroyed in reverse order, so the caller goes before the door process.
    std::unique_ptr<e2e::DoorProcess> door;
    std::unique_ptr<e2e::Caller> caller;
};

DropOnSocket RunDropOnSocket(const fs::path& dir, std::vector<std::string> arguments,
                             std::map<std::string, std::string> environment = {}) {
    int pair[2];
    // On failure both pointers stay null, so a test has to assert them before using either.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return {};
    e2e::DoorProcess::Options options;
    options.program = "tinselqz-drop";
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    options.passFd = pair[1];
    options.passAs = 5;
    auto door = std::make_unique<e2e::DoorProcess>(dir, options);
    // The tool has its copy by now. If the test kept this end open too, the caller would not see
    // the connection end when the tool exits.
    close(pair[1]);
    return {std::move(door), std::make_unique<e2e::Caller>(pair[0])};
}

TEST(DropTool, RunHandsTheBbsSocketToTheDoorInTheNodeFolder) {
    e2e::DoorFolder folder("run");
    fs::remove(folder.Path() / "VLDOORS.DAT");  // only the node's own door file is there
    WriteLines(folder.Path() / "bbs" / "DOOR32.SYS", kTelnetCaller);
    DropOnSocket run = RunDropOnSocket(folder.Path(), {"run", "bbs/DOOR32.SYS", "--", "/D30"});
    ASSERT_TRUE(run.door && run.caller);
    e2e::DoorProcess& door = *run.door;
    e2e::Caller& caller = *run.caller;

    ASSERT_TRUE(caller.Answer(e2e::kAnsiQuestion, "n", 10.0)) << door.Stderr() << caller.Seen();
    // Emulation 0: no colour before the caller asks for it.
    EXPECT_EQ(caller.Seen().find('\x1b'), std::string::npos);
    // Answers 20 questions with 1, right or not. The count makes each key wait for its own prompt:
    // the first pass wants one prompt, the last wants 20, and the q below goes to the
    // twenty-first.
    for (std::size_t answered = 0; answered < 20; ++answered) {
        ASSERT_TRUE(NextPrompt(caller, answered)) << answered << "\n" << caller.Seen();
        // A key sent before the door has finished its flush might not be taken as the answer.
        tqtest::PastTheFlush();
        caller.Send("1");
    }
    ASSERT_TRUE(NextPrompt(caller, 20));
    tqtest::PastTheFlush();
    caller.Send("q");
    ASSERT_TRUE(caller.WaitFor("CONGRATULATIONS", 10.0)) << caller.Seen();
    ASSERT_TRUE(caller.Answer("Press your ENTER key to continue", "\r"));
    ASSERT_TRUE(caller.WaitFor("Thank you for playing Tinselquiz!", 10.0)) << caller.Seen();
    // The files are looked at only after the exit, when nothing is writing them any more.
    EXPECT_EQ(door.Wait(10.0), 0) << door.Stderr();

    const fs::path node = folder.Path() / "node3";
    EXPECT_NE(ReadFile(node / "VLDOORS.DAT").find("\r\nJo Smith\r\n"), std::string::npos);
    // The door's data is linked into the node folder, not copied.
    EXPECT_TRUE(fs::is_symlink(node / "TINSELQZ.DAT"));
    // The bulletins are the door folder's, shared by every node.
    EXPECT_NE(ReadFile(folder.Path() / "TINSELQZ.BBS").find("JO SMITH"), std::string::npos);
    EXPECT_TRUE(fs::exists(folder.Path() / "TINSELQZ.CLR"));
    EXPECT_FALSE(fs::exists(node / "TINSELQZ.BBS"));
}

TEST(DropTool, RunTakesTheSysopsSettingAndNodeFolder) {
    // A DOOR.SYS has no handle: a BBS that hands the caller over another way says so itself.
    e2e::DoorFolder folder("run-set");
    fs::remove(folder.Path() / "VLDOORS.DAT");
    // Twenty lines of "0", then those that matter are filled in; index n is again line n + 1.
    // Index 3 is the node number, which would lead to node7 if --node-dir did not name another
    // folder.
    std::vector<std::string> doorSys(20, "0");
    doorSys[0] = "COM1:";
    doorSys[1] = "38400";
    doorSys[3] = "7";
    doorSys[9] = "Ann Lee";
    doorSys[14] = "50";
    doorSys[18] = "30";
    doorSys[19] = "GR";
    WriteLines(folder.Path() / "bbs" / "door.sys", doorSys);
    // fd:5 in the environment is the descriptor RunDropOnSocket passes, and the drop file itself
    // cannot supply it.
    DropOnSocket run =
        RunDropOnSocket(folder.Path(), {"run", "--node-dir", "nodes/a", "bbs/door.sys", "--"},
                        {{"TINSELQZ_COM1", "fd:5"}});
    ASSERT_TRUE(run.door && run.caller);
    e2e::DoorProcess& door = *run.door;
    e2e::Caller& caller = *run.caller;
    ASSERT_TRUE(caller.Answer(e2e::kAnsiQuestion, "n", 10.0)) << door.Stderr() << caller.Seen();
    EXPECT_NE(caller.Seen().find('\x1b'), std::string::npos) << "GR: colour from the start";
    ASSERT_TRUE(caller.Answer(e2e::kPrompt, "q")) << caller.Seen();
    ASSERT_TRUE(caller.WaitFor("Thank you for playing Tinselquiz!", 10.0)) << caller.Seen();
    EXPECT_EQ(door.Wait(10.0), 0) << door.Stderr();
    EXPECT_NE(ReadFile(folder.Path() / "nodes" / "a" / "VLDOORS.DAT").find("\r\nAnn Lee\r\n"),
              std::string::npos);
    // The option replaces the folder derived from the node number; it does not add a second one.
    EXPECT_FALSE(fs::exists(folder.Path() / "node7"));
}

// The guest's node folders in dir.
std::vector<fs::path> GuestFolders(const fs::path& dir) {
    // Collects every match, so that a test can tell exactly one folder from several, or from none.
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with("guest-")) found.push_back(e.path());
    }
    return found;
}

// A guest tool listening on a local port and a telnet client in an 80 by 25 tmux, brought as far
// as the name question. Each test begins there and types as the caller.
class GuestOverTelnet : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies can use the pointers
        // unchecked.
        if (!tqtest::HaveTmux() || !e2e::HaveProgram("telnet")) {
            GTEST_SKIP() << "tmux or telnet is not installed (scripts/setup.sh installs them)";
        }
        folder_ = std::make_unique<e2e::DoorFolder>("guest");
        fs::remove(folder_->Path() / "VLDOORS.DAT");
        e2e::DoorProcess::Options options;
        options.program = "tinselqz-drop";
        options.arguments = {"guest", "--"};
        // Port 0 lets the system pick a free one. ListeningPort then learns which, and that must
        // come before the telnet command can be put together.
        options.environment = {{"TINSELQZ_COM1", "tcp-listen:127.0.0.1:0"}};
        guest_ = std::make_unique<e2e::DoorProcess>(folder_->Path(), options);
        const int port = guest_->ListeningPort();
        ASSERT_GT(port, 0) << guest_->Stderr();
        tmux_ = std::make_unique<tqtest::Tmux>(
            80, 25, "telnet 127.0.0.1 " + std::to_string(port) + "; sleep 60", folder_->Path());
        ASSERT_TRUE(tmux_->WaitFor("Your name for the top ten:")) << tmux_->Screen();
    }

    // Destroyed in reverse order: the terminal first, then the tool, and the folder they both run
    // in last.
    std::unique_ptr<e2e::DoorFolder> folder_;
    std::unique_ptr<e2e::DoorProcess> guest_;
    std::unique_ptr<tqtest::Tmux> tmux_;
};

TEST_F(GuestOverTelnet, TheCallersNameReachesTheDoor) {
    tmux_->Type("Jo Tester");
    ASSERT_TRUE(tmux_->WaitFor("top ten: Jo Tester")) << tmux_->Screen();  // echoed once
    tmux_->Keys("Enter");
    ASSERT_TRUE(tmux_->WaitFor("Is this word in colour")) << tmux_->Screen();
    tmux_->Type("y");
    ASSERT_TRUE(tmux_->WaitFor("Do you want ANSI/GRAPHICS?")) << tmux_->Screen();
    const std::vector<fs::path> nodes = GuestFolders(folder_->Path());
    // One caller, one folder; this also guards the nodes[0] below.
    ASSERT_EQ(nodes.size(), 1u);
    const std::string doorFile = ReadFile(nodes[0] / "VLDOORS.DAT");
    // Fourteen bytes: "0" with its line end is 3, the name 9, its line end 2.
    EXPECT_EQ(doorFile.substr(0, 14), "0\r\nJo Tester\r\n");
    // The y at the colour question arrives as TRUE, where emulation 0 gave FALSE in the show test.
    EXPECT_NE(doorFile.find("\r\nTRUE\r\n"), std::string::npos);
    // The wait for "top ten: Jo Tester" would also pass on a doubled name, as when telnet and the
    // tool both echo, so that is checked apart.
    EXPECT_EQ(tmux_->Screen().find("Jo TesterJo Tester"), std::string::npos) << "echoed twice";
    tqtest::PastTheFlush();
    tmux_->Type("n");
    ASSERT_TRUE(tmux_->WaitFor("Enter Answer:")) << tmux_->Screen();
    tqtest::PastTheFlush();
    tmux_->Type("q");
    ASSERT_TRUE(tmux_->WaitFor("Thank you for playing Tinselquiz!", 50)) << tmux_->Screen(50);
    // The tool is the test's own child here, so its exit can be awaited and the folder checked
    // once, without polling.
    EXPECT_EQ(guest_->Wait(10.0), 0) << guest_->Stderr();
    EXPECT_TRUE(GuestFolders(folder_->Path()).empty()) << "the node folder is removed";
}

TEST_F(GuestOverTelnet, AHangUpAtTheNamePromptWritesNothing) {
    tmux_->Type("Jo");
    // The echo shows that the letters have reached the tool, so the hang-up falls in the middle of
    // a name.
    ASSERT_TRUE(tmux_->WaitFor("top ten: Jo")) << tmux_->Screen();
    tmux_.reset();  // the terminal and its telnet go
    // A caller who leaves is an ordinary end, with exit code 0, not an error.
    EXPECT_EQ(guest_->Wait(10.0), 0) << guest_->Stderr();
    EXPECT_TRUE(GuestFolders(folder_->Path()).empty());
    // No bulletin file either: the game never began for this caller.
    EXPECT_FALSE(fs::exists(folder_->Path() / "TINSELQZ.BBS"));
}

}  // namespace
