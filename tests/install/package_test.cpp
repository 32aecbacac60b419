// The Debian package as a sysop meets it: built by CPack from this build, installed with
// apt-get, the door's version asked, a game played from the installed paths with the caller's
// connection handed over as a BBS does, and the package removed again, so that the machine is
// left as it was found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/door_process.h"
#include "install/programs.h"

namespace {

namespace fs = std::filesystem;
using tqinstall::Shell;

bool PackageInstalled(const std::string& name) {
    return Shell("dpkg-query -W -f='${Status}' " + name).out.find("install ok installed") !=
           std::string::npos;
}

// Purges the package at the end of the test, however it went.
class Removal {
  public:
    ~Removal() {
        if (armed) {
            Shell(
                "DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=600 "
                "tinselquiz");
        }
    }
    bool armed = false;
};

// A program started in a folder with the test's descriptor `passFd` as its descriptor 3, the
// way a BBS hands a caller's connection to a door; standard error into a file.
class Started {
  public:
    Started(const std::vector<std::string>& argv, const fs::path& dir, int passFd,
            const std::map<std::string, std::string>& env) {
        errFile_ = dir / "stderr.txt";
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            const int err = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, STDERR_FILENO);
            dup2(passFd, 3);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            for (int fd = 4; fd < 1024; ++fd) close(fd);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Started() {
        if (pid_ > 0 && !code_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::optional<int> Wait(double timeoutS) {
        const double until = e2e::Seconds() + timeoutS;
        while (!code_ && e2e::Seconds() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            } else {
                usleep(5000);
            }
        }
        return code_;
    }
    std::string Stderr() const { return tqinstall::ReadAll(errFile_); }

  private:
    pid_t pid_ = -1;
    fs::path errFile_;
    std::optional<int> code_;
};

// A BBS's DOOR32.SYS for a telnet caller whose socket is descriptor 3.
const char* const kDoor32 =
    "2\r\n3\r\n38400\r\nTest BBS\r\n7\r\nJo Smith\r\nJoS\r\n10\r\n30\r\n1\r\n1\r\n";

TEST(DebianPackage, InstallsPlaysAGameAndIsRemoved) {
#ifdef TQ_SANITIZED
    GTEST_SKIP() << "a sanitizer build is not packaged; the plain build's test installs it";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "not root: installing a package needs root (CI is root)";
    if (!tqinstall::HaveProgram("apt-get") || !tqinstall::HaveProgram("dpkg-deb")) {
        GTEST_SKIP() << "apt-get or dpkg-deb is missing: this is no Debian system";
    }
    if (PackageInstalled("tinselquiz") || fs::exists("/usr/bin/tinselqz")) {
        GTEST_SKIP() << "tinselquiz is installed in /usr already; the test leaves it alone";
    }

    tqinstall::Scratch out("deb", TQ_BINARY_DIR);
    const auto built =
        Shell("'" TQ_CPACK "' -G DEB -B '" + out.Path().string() + "'", TQ_BINARY_DIR);
    ASSERT_EQ(built.code, 0) << built.out << built.err;
    fs::path deb;
    for (const auto& entry : fs::directory_iterator(out.Path()))
        if (entry.path().extension() == ".deb") deb = entry.path();
    ASSERT_FALSE(deb.empty()) << built.out;

    const auto fields = Shell("dpkg-deb -f '" + deb.string() + "' Depends Installed-Size");
    EXPECT_NE(fields.out.find("libncursesw6"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("libtelnet2"), std::string::npos) << fields.out;
    std::cout << "package " << deb.filename().string() << ": " << fs::file_size(deb) << " bytes; "
              << fields.out;

    Removal removal;
    removal.armed = true;
    const auto installed = Shell(
        "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "
        "-o DPkg::Lock::Timeout=600 '" +
        deb.string() + "'");
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;

    const auto version = Shell("/usr/bin/tinselqz --version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "tinselqz " TQ_VERSION "\n");

    // What the package puts where a sysop looks for it.
    for (const char* path :
         {"/usr/bin/tinselqz-bank", "/usr/share/tinselqz/TINSELQZ.DAT",
          "/usr/share/tinselqz/TINSELQZ.LMT", "/usr/share/tinselqz/questions.txt",
          "/usr/lib/systemd/system/tinselqz.socket", "/usr/lib/systemd/system/tinselqz@.service",
          "/usr/share/doc/tinselquiz/guide.md"}) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    if (tqinstall::HaveProgram("man")) {
        const auto page = Shell("man -w tinselqz");
        EXPECT_EQ(page.out.rfind("/usr/share/man/man1/tinselqz.1", 0), 0u) << page.out;
    }
    // Stripped: no symbol table, no debugging information.
    for (const char* program : {"/usr/bin/tinselqz", "/usr/bin/tinselqz-bank"}) {
        const auto sections = Shell(std::string("readelf -S ") + program);
        ASSERT_EQ(sections.code, 0) << sections.err;
        EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << program;
        EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << program;
    }
    // The units start what the package installed.
    const std::string unit = tqinstall::ReadAll("/usr/lib/systemd/system/tinselqz@.service");
    const std::size_t exec = unit.find("\nExecStart=");
    ASSERT_NE(exec, std::string::npos) << unit;
    const std::string program =
        unit.substr(exec + 11, unit.find_first_of(" \n", exec + 11) - exec - 11);
    EXPECT_EQ(program.rfind("/usr/bin/", 0), 0u) << program;
    EXPECT_EQ(access(program.c_str(), X_OK), 0) << program;

    // A game: the BBS's drop file and the caller's socket handed over, from the installed files.
    tqinstall::Scratch door("door");
    fs::copy_file("/usr/share/tinselqz/TINSELQZ.DAT", door.Path() / "TINSELQZ.DAT");
    fs::copy_file("/usr/share/tinselqz/TINSELQZ.LMT", door.Path() / "TINSELQZ.LMT");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::vector<std::string> argv;
    if (fs::exists("/usr/bin/tinselqz-drop")) {
        std::ofstream(door.Path() / "DOOR32.SYS", std::ios::binary) << kDoor32;
        argv = {"/usr/bin/tinselqz-drop", "run", "DOOR32.SYS"};
    } else {
        // Without the drop-file tool in the package the BBS writes the door's own file.
        std::cout << "tinselqz-drop is not in the package: the door's own door file is used\n";
        std::ofstream(door.Path() / "VLDOORS.DAT", std::ios::binary)
            << tqtest::DoorFileText(tqtest::TypicalDoorLines());
        argv = {"/usr/bin/tinselqz"};
    }
    Started game(argv, door.Path(), pair[1],
                 {{"TINSELQZ_CONSOLE", "none"}, {"TINSELQZ_COM1", "fd:3"}});
    close(pair[1]);
    e2e::Caller caller(pair[0]);
    ASSERT_TRUE(caller.Answer(e2e::kAnsiQuestion, "n", 10.0)) << caller.Seen() << game.Stderr();
    ASSERT_TRUE(caller.Answer(e2e::kPrompt, "1")) << caller.Seen();
    ASSERT_TRUE(caller.WaitFor(e2e::kPrompt, 5.0, 2)) << caller.Seen();
    tqtest::PastTheFlush();
    caller.Send("q");
    ASSERT_TRUE(caller.WaitFor("Thank you for playing Tinselquiz!")) << caller.Seen();
    EXPECT_EQ(game.Wait(10.0), 0) << game.Stderr();

    removal.armed = false;
    const auto removed = Shell(
        "DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=600 "
        "tinselquiz");
    EXPECT_EQ(removed.code, 0) << removed.out << removed.err;
    EXPECT_FALSE(PackageInstalled("tinselquiz"));
    EXPECT_FALSE(fs::exists("/usr/bin/tinselqz"));
    EXPECT_FALSE(fs::exists("/usr/share/tinselqz"));
}

}  // namespace
