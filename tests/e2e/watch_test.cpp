// A headless door with its caller on a socket, watched through its watch socket by the real
// tinselqz-watch in tmux: the screen and keys both ways, the sysop's hang-up from the watcher,
// detaching, several watchers (one killed, one that never reads), strangers kept out, and the
// socket's setting and leftovers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "e2e/door_process.h"
#include "platform/watchframe.h"

namespace {

namespace fs = std::filesystem;
using e2e::Seconds;

// These tests run the built door with its caller on a socketpair: the door gets one end as
// descriptor 5, and the test plays the caller on the other. A test first waits for the ANSI
// question, and for the socket where it needs one, and only then attaches watchers, either the
// real program in a tmux pane or a bare connection. What is typed on one side is checked on the
// other, so both directions are proved. WatchedDoor gives each test a fresh door; the last two
// tests start their own in a loop, since every round needs different conditions.
constexpr int kDoorFd = 5;

// A raw connection to a watch socket, as a test's own client: -1 when connect fails (errno set).
int ConnectRaw(const fs::path& socket) {
    // Close-on-exec keeps this connection out of programs started later; an inherited copy would
    // hold it open after the test closes its own.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address was zero-filled and the last byte is left alone, so the path stays terminated
    // even when it fills the space. The path must fit, or a different name would be dialled.
    std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // close may overwrite errno, and AnotherUsersConnectionIsRefused tells a permission error
        // from other failures by it.
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// tinselqz-watch in a tmux pane of its own that stays after the watcher ends.
class WatcherPane {
  public:
    // The tag names the pid and error files, so several panes can share one work folder as long as
    // their tags differ.
    WatcherPane(const fs::path& door, const fs::path& work, const std::string& tag) : work_(work) {
        // With the status bar off the watcher has all 25 rows, which the last-row check counts on.
        // remain-on-exit keeps the dead pane, so that its exit status can still be asked for.
        std::ofstream(work / "tmux.conf") << "set -g status off\nset -g remain-on-exit on\n";
        const std::string pidFile = (work / (tag + ".pid")).string();
        // The shell writes its own process id and then becomes the watcher through exec, by way of
        // env, so the id stays right. Without exec a kill would hit the shell and leave the
        // watcher running.
        const std::string command = "echo $$ > " + tqtest::Quote(pidFile) +
                                    "; exec env TERM=xterm " TQ_BINARY_DIR "/tinselqz-watch " +
                                    tqtest::Quote(door.string()) + " 2>" +
                                    tqtest::Quote((work / (tag + ".err")).string());
        tmux_ = std::make_unique<tqtest::Tmux>(80, 25, command, work, work / "tmux.conf");
        tag_ = tag;
    }
    const tqtest::Tmux& Tmux() const { return *tmux_; }
    bool WaitFor(const std::string& text) const { return tmux_->WaitFor(text); }
    // The watcher's process id, once its shell wrote it.
    pid_t Pid() const {
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(work_ / (tag_ + ".pid"));
            pid_t pid = 0;
            // A file that is missing or still empty fails this read and is tried again, for about
            // two seconds in all.
            if (in >> pid) return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    // The watcher's exit status once it ended within five seconds.
    std::optional<int> ExitStatus() const {
        for (int i = 0; i < 100; ++i) {
            const std::string dead = tmux_->Run("display -p '#{pane_dead}'");
            // Only the start is compared, so a line end after the 1 does no harm.
            if (dead.rfind("1", 0) == 0)
                return std::atoi(tmux_->Run("display -p '#{pane_dead_status}'").c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }
    // Read this after ExitStatus has returned a value; before that the watcher may not have
    // written its last message.
    std::string Stderr() const {
        std::ifstream in(work_ / (tag_ + ".err"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    fs::path work_;
    std::string tag_;
    std::unique_ptr<tqtest::Tmux> tmux_;
};

class WatchedDoor : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tqtest::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
        folder_ = std::make_unique<e2e::DoorFolder>("watch");
        // The panes' files go beside the door's folder, not into it, so the door never meets them.
        work_ = folder_->Path().string() + "-work";
        fs::create_directories(work_);
        StartDoor({});
    }
    void TearDown() override {
        // Watchers go first, then the caller, then the door, and the files only when nothing uses
        // them. This also runs after a skipped SetUp, when the pointers are null and the work path
        // is empty. The door's folder goes last, with the fixture's members.
        panes_.clear();
        caller_.reset();
        door_.reset();
        std::error_code ec;
        fs::remove_all(work_, ec);
    }
    void StartDoor(const std::map<std::string, std::string>& environment) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        e2e::DoorProcess::Options options;
        options.environment = environment;
        // Set after the copy, so the link to the test's caller wins over any value passed in.
        options.environment["TINSELQZ_COM1"] = "fd:" + std::to_string(kDoorFd);
        options.passFd = pair[1];
        options.passAs = kDoorFd;
        door_ = std::make_unique<e2e::DoorProcess>(folder_->Path(), options);
        // The test must drop its copy of the door's end: while it is open, the caller would never
        // see the line end when the door exits.
        close(pair[1]);
        caller_ = std::make_unique<e2e::Caller>(pair[0]);
    }
    fs::path Socket() const { return folder_->Path() / pc::watch::kSocketName; }
    // The vector holds pointers, so a returned reference stays good when more watchers are added.
    WatcherPane& Watch(const std::string& tag) {
        panes_.push_back(std::make_unique<WatcherPane>(folder_->Path(), work_, tag));
        return *panes_.back();
    }
    e2e::Caller& Caller() { return *caller_; }
    e2e::DoorProcess& Door() { return *door_; }

    std::unique_ptr<e2e::DoorFolder> folder_;
    fs::path work_;
    std::unique_ptr<e2e::DoorProcess> door_;
    std::unique_ptr<e2e::Caller> caller_;
    std::vector<std::unique_ptr<WatcherPane>> panes_;
};

TEST_F(WatchedDoor, TheWatcherShowsTheScreenTypesAsTheSysopAndHangsUpWithShiftF9) {
    ASSERT_TRUE(Caller().WaitFor(e2e::kAnsiQuestion)) << Door().Stderr();
    ASSERT_TRUE(e2e::WaitForPath(Socket()));
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a socket would fail the next check.
    ASSERT_EQ(lstat(Socket().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "owner-only";

    WatcherPane& pane = Watch("one");
    ASSERT_TRUE(pane.WaitFor("Tinselquiz  For VELTRANE Doors")) << pane.Tmux().Screen();
    // The status line stands on the pane's last row, as on the door's own console.
    const std::string screen = pane.Tmux().Screen();
    const std::size_t lastRow = screen.rfind("User: Jo Smith");
    ASSERT_NE(lastRow, std::string::npos) << screen;
    // One line end from the status line onwards means no row follows it; a row below would make it
    // two.
    EXPECT_EQ(std::count(screen.begin() + static_cast<long>(lastRow), screen.end(), '\n'), 1)
        << screen;

    // The sysop answers the colour question from the watcher, as at the local keyboard.
    tqtest::PastTheFlush();
    pane.Tmux().Type("n");
    // The key went in at the watcher, so a prompt at the caller's end shows that it reached the
    // game.
    ASSERT_TRUE(Caller().WaitFor(e2e::kPrompt)) << Caller().Seen();
    ASSERT_TRUE(pane.WaitFor("Enter Answer")) << pane.Tmux().Screen();
    // The caller's answer shows on the watcher.
    ASSERT_TRUE(Caller().Answer(e2e::kPrompt, "1"));
    // The first prompt has been seen already, so waiting for the second proves that the answer was
    // taken.
    ASSERT_TRUE(Caller().WaitFor(e2e::kPrompt, 5.0, 2));
    // Either verdict will do: the test does not know which answer is right.
    ASSERT_TRUE(pane.Tmux().WaitFor({"You are right!", "Sorry, you are wrong!"}))
        << pane.Tmux().Screen();

    // Shift-F9 from the watcher hangs the caller up; the door ends and so does the watcher.
    tqtest::PastTheFlush();
    pane.Tmux().Keys("S-F9");
    EXPECT_TRUE(Caller().WaitForEnd(10.0)) << "the caller's line stayed up";
    EXPECT_NE(Caller().Seen().find("\x01\x01\x01"), std::string::npos) << "the modem escape";
    EXPECT_EQ(Door().Wait(10.0), 0) << Door().Stderr();
    // A watcher still running gives no value, which is unequal to 0 and fails too.
    EXPECT_EQ(pane.ExitStatus(), 0);
    EXPECT_NE(pane.Stderr().find("has ended"), std::string::npos) << pane.Stderr();
    EXPECT_FALSE(fs::exists(Socket())) << "the socket outlived the door";
}

TEST_F(WatchedDoor, DetachingLeavesTheDoorRunningAndWatchableAgain) {
    ASSERT_TRUE(Caller().WaitFor(e2e::kAnsiQuestion)) << Door().Stderr();
    ASSERT_TRUE(e2e::WaitForPath(Socket()));
    WatcherPane& first = Watch("first");
    ASSERT_TRUE(first.WaitFor("User: Jo Smith")) << first.Tmux().Screen();
    first.Tmux().Keys("C-]");
    EXPECT_EQ(first.ExitStatus(), 0);
    EXPECT_NE(first.Stderr().find("detached"), std::string::npos) << first.Stderr();
    // No value means that the door was still running after 0.3 seconds.
    EXPECT_FALSE(Door().Wait(0.3).has_value()) << "the door ended with its watcher";

    ASSERT_TRUE(Caller().Answer(e2e::kAnsiQuestion, "n"));
    ASSERT_TRUE(Caller().WaitFor(e2e::kPrompt)) << Caller().Seen();
    WatcherPane& again = Watch("again");
    // The prompt was sent before this watcher attached, so a newcomer must be given the screen as
    // it stands.
    EXPECT_TRUE(again.WaitFor("Enter Answer")) << again.Tmux().Screen();
    ASSERT_TRUE(Caller().Answer(e2e::kPrompt, "q"));
    EXPECT_EQ(Door().Wait(10.0), 0) << Door().Stderr();
}

TEST_F(WatchedDoor, WatchersThatStallOrDieMidScreenNeverHoldTheGameBack) {
    ASSERT_TRUE(Caller().WaitFor(e2e::kAnsiQuestion)) << Door().Stderr();
    ASSERT_TRUE(e2e::WaitForPath(Socket()));
    WatcherPane& one = Watch("one");
    WatcherPane& two = Watch("two");
    ASSERT_TRUE(one.WaitFor("User: Jo Smith")) << one.Tmux().Screen();
    ASSERT_TRUE(two.WaitFor("User: Jo Smith")) << two.Tmux().Screen();
    // One that never reads, and one that goes away in the middle of a screen.
    const int stalled = ConnectRaw(Socket());
    ASSERT_GE(stalled, 0);
    const int quitter = ConnectRaw(Socket());
    ASSERT_GE(quitter, 0);
    char part[100];
    // Waiting for all 100 bytes makes sure that the door has begun sending before the connection
    // is dropped.
    ASSERT_EQ(recv(quitter, part, sizeof part, MSG_WAITALL), static_cast<ssize_t>(sizeof part));
    close(quitter);

    // The game goes on at its usual pace, both watchers following it.
    for (int round = 1; round <= 3; ++round) {
        const double started = Seconds();
        if (round == 1) {
            ASSERT_TRUE(Caller().Answer(e2e::kAnsiQuestion, "n"));
        } else {
            ASSERT_TRUE(Caller().Answer(e2e::kPrompt, "2"));
        }
        // Round 1 answers the ANSI question and waits for prompt 1; round 2 answers that one and
        // waits for prompt 2, and so on. The wait allows 5 seconds but the check below only 2, so
        // a slow door is reported as slow and not as silent.
        ASSERT_TRUE(Caller().WaitFor(e2e::kPrompt, 5.0, static_cast<std::size_t>(round)))
            << "round " << round;
        EXPECT_LT(Seconds() - started, 2.0) << "round " << round;
        // The kill comes after this round's timing, so round 3 is played with one watcher killed,
        // one stalled and one gone.
        if (round == 2) {
            // A watcher killed outright.
            const pid_t pid = one.Pid();
            // This guards the kill: Pid gives -1 on failure, and kill with -1 signals every
            // process it is allowed to.
            ASSERT_GT(pid, 0);
            kill(pid, SIGKILL);
        }
    }
    EXPECT_TRUE(two.WaitFor("QUESTION:")) << two.Tmux().Screen();
    ASSERT_TRUE(Caller().Answer(e2e::kPrompt, "q"));
    ASSERT_TRUE(Caller().WaitFor("Thank you for playing Tinselquiz!")) << Caller().Seen();
    EXPECT_EQ(Door().Wait(10.0), 0) << Door().Stderr();
    EXPECT_EQ(two.ExitStatus(), 0);
    // Held open until here, so that the stall lasts through the whole game and the door's ending.
    close(stalled);
}

TEST_F(WatchedDoor, AnotherUsersConnectionIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    ASSERT_TRUE(Caller().WaitFor(e2e::kAnsiQuestion)) << Door().Stderr();
    ASSERT_TRUE(e2e::WaitForPath(Socket()));
    // As nobody: first against the socket as the door made it, then against one opened up to
    // everyone, which the door's check of the peer's credentials still refuses.
    for (const bool openedUp : {false, true}) {
        if (openedUp) chmod(Socket().c_str(), 0777);
        const pid_t child = fork();
        // The child leaves by _exit, so it never runs the test program's own cleanup. Each outcome
        // has its own code: 10 for failing to change user, 11 for another connect error, 12 for
        // silence, 13 for data or a read error.
        if (child == 0) {
            // The group must change first, since a process that has given up root may no longer
            // change it.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
            const int fd = ConnectRaw(Socket());
            if (fd < 0) _exit(errno == EACCES ? 20 : 11);
            char byte;
            pollfd p{fd, POLLIN, 0};
            // A close by the door also wakes poll, and recv then returns 0.
            if (poll(&p, 1, 3000) != 1) _exit(12);
            _exit(recv(fd, &byte, 1, 0) == 0 ? 21 : 13);  // 21: closed with nothing sent
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        // As made, the socket's mode stops the connect itself (20); opened up, the connect
        // succeeds and the door closes it unanswered (21).
        EXPECT_EQ(WEXITSTATUS(status), openedUp ? 21 : 20) << "opened up: " << openedUp;
    }
    // The door's own user is still welcome.
    const int mine = ConnectRaw(Socket());
    ASSERT_GE(mine, 0);
    std::string got;
    // Reads pile up in got until a whole frame is there; the loop also stops when the connection
    // ends or the first wait brings nothing.
    while (got.size() < pc::watch::kFrameBytes && e2e::ReadSome(mine, got, 3000) && !got.empty()) {
    }
    EXPECT_GE(got.size(), pc::watch::kFrameBytes);
    close(mine);
}

TEST_F(WatchedDoor, ListShowsTheDoorWithItsStatusLine) {
    ASSERT_TRUE(Caller().WaitFor(e2e::kAnsiQuestion)) << Door().Stderr();
    ASSERT_TRUE(e2e::WaitForPath(Socket()));
    const std::string listed =
        tqtest::Shell(std::string(TQ_BINARY_DIR) + "/tinselqz-watch --list " +
                      tqtest::Quote(folder_->Path().parent_path()));
    // The parent folder may hold other doors too, so the line is looked for within the listing.
    EXPECT_NE(listed.find(folder_->Path().string() + "\tUser: Jo Smith"), std::string::npos)
        << listed;
}

// A door ended by a signal takes its socket with it: one that ends it as a lost carrier, and one
// that kills it as a fault.
TEST(WatchSocketSignals, TheSocketGoesWithTheDoor) {
    int index = 0;
    for (const int sig : {SIGTERM, SIGHUP, SIGABRT}) {
        e2e::DoorFolder folder("signal" + std::to_string(++index));
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        e2e::DoorProcess::Options options;
        options.environment["TINSELQZ_COM1"] = "fd:" + std::to_string(kDoorFd);
        options.passFd = pair[1];
        options.passAs = kDoorFd;
        e2e::DoorProcess door(folder.Path(), options);
        close(pair[1]);
        e2e::Caller caller(pair[0]);
        ASSERT_TRUE(caller.WaitFor(e2e::kAnsiQuestion)) << sig << ": " << door.Stderr();
        const fs::path socket = folder.Path() / pc::watch::kSocketName;
        ASSERT_TRUE(fs::exists(socket)) << sig;
        // The caller's end is still open here, so the door ends because of the signal and not
        // because its line dropped.
        kill(door.Pid(), sig);
        // Wait reports death by a signal as the negative signal number; the two hang-up signals
        // give an ordinary exit code of 0.
        EXPECT_EQ(door.Wait(5.0), sig == SIGABRT ? -SIGABRT : 0) << sig;
        EXPECT_FALSE(fs::exists(socket)) << sig;
    }
}

// The setting, and what may already stand under the socket's name.
TEST(WatchSocketSetting, OffABadValueALeftoverAndAFileInTheWay) {
    enum class Before { Nothing, DeadSocket, File };
    struct Case {
        const char* what;
        const char* setting;  // nullptr leaves it unset
        Before before;
        bool listens;
        const char* notice;  // on standard error
    };
    const Case cases[] = {
        {"off", "off", Before::Nothing, false, ""},
        {"on", "on", Before::Nothing, true, ""},
        {"a bad value", "maybe", Before::Nothing, false,
         "tinselqz: TINSELQZ_WATCH=maybe is not a watch setting: use on or off\n"},
        {"a dead door's socket", nullptr, Before::DeadSocket, true, ""},
        {"a file in the way", nullptr, Before::File, false,
         "tinselqz: .tinselqz.watch in this folder is not a socket, so the door cannot be "
         "watched\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        e2e::DoorFolder folder("setting" + std::to_string(++index));
        const fs::path socket = folder.Path() / pc::watch::kSocketName;
        if (c.before == Before::File) std::ofstream(socket) << "the sysop's";
        // bind creates the socket file and close does not remove it, which leaves a name that
        // nobody listens on.
        if (c.before == Before::DeadSocket) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << c.what;
            close(fd);
        }
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        e2e::DoorProcess::Options options;
        options.environment["TINSELQZ_COM1"] = "fd:" + std::to_string(kDoorFd);
        // Left unset, the door is expected to be watchable, as the dead socket's case shows.
        if (c.setting != nullptr) options.environment["TINSELQZ_WATCH"] = c.setting;
        options.passFd = pair[1];
        options.passAs = kDoorFd;
        e2e::DoorProcess door(folder.Path(), options);
        close(pair[1]);
        e2e::Caller caller(pair[0]);
        // Only the bad value's notice names the setting. That door ends with 1 before asking
        // anything, so the remaining steps are skipped; a file in the way also brings a notice,
        // but the game goes on unwatched.
        if (std::string(c.notice).find("TINSELQZ_WATCH") != std::string::npos) {
            EXPECT_EQ(door.Wait(5.0), 1) << c.what;
            EXPECT_EQ(door.Stderr(1.0), c.notice) << c.what;
            continue;
        }
        ASSERT_TRUE(caller.WaitFor(e2e::kAnsiQuestion)) << c.what << ": " << door.Stderr();
        const int fd = ConnectRaw(socket);
        // Connecting fails both when no socket is there and when an ordinary file has its name.
        EXPECT_EQ(fd >= 0, c.listens) << c.what;
        if (fd >= 0) close(fd);
        EXPECT_EQ(door.Stderr(), c.notice) << c.what;
        // Closing the caller's end is a lost carrier, which ends the door without playing a game.
        caller.Close();
        EXPECT_EQ(door.Wait(5.0), 0) << c.what;
        // The file must come through the door's start and end unchanged, whereas a socket, even
        // one taken over from a dead door, must be gone.
        if (c.before == Before::File) {
            std::ifstream in(socket);
            std::string kept;
            std::getline(in, kept);
            EXPECT_EQ(kept, "the sysop's") << c.what;
        } else {
            EXPECT_FALSE(fs::exists(socket)) << c.what;
        }
    }
}

}  // namespace
