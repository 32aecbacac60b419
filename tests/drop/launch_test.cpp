// The stand-alone game launched as the guide gives it: the inetd line under a real inetd, and a
// guest account under a real sshd with ForceCommand, each with a caller who plays.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "e2e/door_process.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

// Starts a real inetd or sshd on a free local port, with a configuration written into a scratch
// door folder, and lets that server launch the built tool for a caller. Each test answers the
// guest questions, reads the door file the tool wrote while the game still runs, quits with q and
// then checks that the guest's folder has gone. The inetd caller is a plain socket; the ssh caller
// is the real client inside tmux. A test is skipped where its programs are not installed.
const std::string kTool = std::string(TQ_BINARY_DIR) + "/tinselqz-drop";

// The account running the test, which the inetd line, the Match block and the ssh login all name.
// A uid with no passwd entry gives an empty string.
std::string UserName() {
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
}

// Looks up to 200 times, 25 ms apart, so for about five seconds. The tool is started by inetd or
// sshd here, so the test has no exit of its own child to wait for, and the folder may go a moment
// after the caller sees the end.
bool NoGuestFolders(const fs::path& dir) {
    for (int i = 0; i < 200; ++i) {
        bool any = false;
        for (const auto& e : fs::directory_iterator(dir)) {
            any = any || e.path().filename().string().starts_with("guest-");
        }
        if (!any) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Reads the door file of the first guest folder the directory listing gives, so it suits one guest
// at a time. Call it while the game runs, since the folder is removed afterwards. With no such
// folder or no readable file the result is empty.
std::string GuestDoorFile(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with("guest-")) {
            std::ifstream in(e.path() / "VLDOORS.DAT", std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        }
    }
    return {};
}

TEST(LaunchLines, TheInetdLineUnderOpenbsdInetd) {
    if (!fs::exists("/usr/sbin/inetd")) {
        GTEST_SKIP() << "no inetd (scripts/setup.sh installs openbsd-inetd)";
    }
    e2e::DoorFolder folder("inetd");
    // With the folder's own door file gone, the caller's name can reach the door only through the
    // guest's file.
    fs::remove(folder.Path() / "VLDOORS.DAT");
    const int port = e2e::FreePort();
    const fs::path conf = folder.Path() / "inetd.conf";
    // The line of the guide, with this folder, this user and the built tool.
    std::ofstream(conf) << port << " stream tcp nowait " << UserName() << " /usr/bin/env env -C "
                        << folder.Path().string() << " TINSELQZ_COM1=stdio,telnet " << kTool
                        << " guest --\n";
    e2e::Program inetd({"/usr/sbin/inetd", "-i", "-d", conf.string()}, folder.Path(),
                       folder.Path() / "inetd.log");
    e2e::Caller caller = e2e::Caller::Dial(port, 5.0);
    ASSERT_GE(caller.Fd(), 0);
    ASSERT_TRUE(caller.WaitFor("Your name for the top ten: ", 10.0)) << caller.Seen();
    caller.Send("Jo Inetd\r");
    ASSERT_TRUE(caller.WaitFor("(Y/N) ")) << caller.Seen();
    caller.Send("n");
    ASSERT_TRUE(caller.Answer(e2e::kAnsiQuestion, "n", 10.0)) << caller.Seen();
    // The line ends on both sides make this match a whole line, not part of a longer one.
    EXPECT_NE(GuestDoorFile(folder.Path()).find("\r\nJo Inetd\r\n"), std::string::npos);
    ASSERT_TRUE(caller.Answer(e2e::kPrompt, "q")) << caller.Seen();
    ASSERT_TRUE(caller.WaitFor("Thank you for playing Tinselquiz!")) << caller.Seen();
    EXPECT_TRUE(caller.WaitForEnd());
    EXPECT_TRUE(NoGuestFolders(folder.Path()));
}

TEST(LaunchLines, AGuestAccountUnderSshdWithForceCommand) {
    for (const char* program : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen"}) {
        if (!fs::exists(program)) {
            GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
        }
    }
    if (!tqtest::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    // Privilege separation wants its empty folder; only root can make it, and only root needs it.
    std::error_code ec;
    // The error code overload does not throw; if the folder cannot be made, sshd fails to start
    // and the probe below skips the test.
    if (geteuid() == 0) fs::create_directories("/run/sshd", ec);
    e2e::DoorFolder folder("ssh");
    fs::remove(folder.Path() / "VLDOORS.DAT");
    const fs::path keys = folder.Path() / "keys";
    fs::create_directories(keys);
    const std::string keygen = "ssh-keygen -q -t ed25519 -N '' -f ";
    ASSERT_EQ(std::system((keygen + (keys / "host").string()).c_str()), 0);
    ASSERT_EQ(std::system((keygen + (keys / "caller").string()).c_str()), 0);
    fs::copy_file(keys / "caller.pub", keys / "authorized_keys");
    const int port = e2e::FreePort();
    const fs::path conf = keys / "sshd_config";
    // StrictModes is off because sshd would otherwise check the owner and modes of the key files
    // and their folders. Root may log in by key, for a test run as root. The Match block has to
    // come last, as what follows a Match line belongs to it. TINSELQZ_COM1 has no telnet option
    // here, unlike the inetd line.
    std::ofstream(conf) << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey "
                        << (keys / "host").string() << "\nPidFile " << (keys / "sshd.pid").string()
                        << "\nAuthorizedKeysFile " << (keys / "authorized_keys").string()
                        << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                           "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                        << "Match User " << UserName() << "\n"
                        << "    PermitTTY yes\n    DisableForwarding yes\n"
                        << "    ForceCommand cd " << folder.Path().string()
                        << " && TINSELQZ_COM1=stdio exec " << kTool << " guest --\n";
    // sshd insists on being started by its absolute path; -D keeps it in the foreground and -e
    // sends its log to standard error.
    e2e::Program sshd({"/usr/sbin/sshd", "-D", "-e", "-f", conf.string()}, folder.Path(),
                      folder.Path() / "sshd.log");
    {
        e2e::Caller probe = e2e::Caller::Dial(port, 5.0);
        if (probe.Fd() < 0) GTEST_SKIP() << "sshd does not run here";
    }
    // The sleep keeps the tmux pane open after ssh ends, so the last screen can still be read.
    tqtest::Tmux tmux(80, 25,
                      "ssh -tt -p " + std::to_string(port) + " -i " + (keys / "caller").string() +
                          " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
                          " -o LogLevel=ERROR " +
                          UserName() + "@127.0.0.1; sleep 60",
                      folder.Path());
    ASSERT_TRUE(tmux.WaitFor("Your name for the top ten:"))
        << tmux.Screen() << std::ifstream(folder.Path() / "sshd.log").rdbuf();
    tmux.Type("Jo Secure");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("Is this word in colour")) << tmux.Screen();
    tmux.Type("y");
    ASSERT_TRUE(tmux.WaitFor("Do you want ANSI/GRAPHICS?")) << tmux.Screen();
    const std::string doorFile = GuestDoorFile(folder.Path());
    // Fifteen bytes: "0" and its line end are 3, the name 9, its line end 2, and the last \r shows
    // that the third line is empty.
    EXPECT_EQ(doorFile.substr(0, 15), "0\r\nJo Secure\r\n\r");
    tqtest::PastTheFlush();
    tmux.Type("n");
    ASSERT_TRUE(tmux.WaitFor("Enter Answer:")) << tmux.Screen();
    tqtest::PastTheFlush();
    tmux.Type("q");
    ASSERT_TRUE(tmux.WaitFor("Thank you for playing Tinselquiz!", 50)) << tmux.Screen(50);
    EXPECT_TRUE(NoGuestFolders(folder.Path()));
}

}  // namespace
