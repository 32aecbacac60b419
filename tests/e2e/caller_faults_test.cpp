// What callers and BBSes do to a door on a real link: close or reset mid-question, shut their
// sending side, flood it with keys or with a subnegotiation that never ends, stop reading while
// the BBS sends SIGHUP or SIGTERM; and every setting that cannot be used.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/door_process.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;
using e2e::Caller;
using e2e::DoorFolder;
using e2e::DoorProcess;

long ResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// A door on tcp-listen with a caller at its first question.
class CallerAtAQuestion : public ::testing::Test {
  protected:
    void Start(const std::string& options = ",raw") {
        folder_ = std::make_unique<DoorFolder>("faults");
        door_ = std::make_unique<DoorProcess>(
            folder_->Path(),
            DoorProcess::Options{
                {{"TINSELQZ_COM1", "tcp-listen:127.0.0.1:0" + options}}, {}, -1, -1});
        const int port = door_->ListeningPort();
        ASSERT_GT(port, 0) << door_->Stderr();
        caller_ = std::make_unique<Caller>(Caller::Dial(port));
    }
    void ToTheQuestion() {
        ASSERT_TRUE(caller_->Answer(e2e::kAnsiQuestion, "y")) << caller_->Seen();
        ASSERT_TRUE(caller_->WaitFor(e2e::kAnsiPrompt)) << caller_->Seen();
        tqtest::PastTheFlush();  // a key sent from here on is the answer
    }
    // The door ended on its own with this code, and no process of it is left.
    void ExpectEnded(int code, double withinS) {
        EXPECT_EQ(door_->Wait(withinS), code) << door_->Stderr();
        EXPECT_EQ(kill(door_->Pid(), 0), -1) << "a process is left";
    }

    std::unique_ptr<DoorFolder> folder_;
    std::unique_ptr<DoorProcess> door_;
    std::unique_ptr<Caller> caller_;
};

TEST_F(CallerAtAQuestion, ClosingTheConnectionIsALostCarrier) {
    Start();
    ToTheQuestion();
    caller_->Close();
    ExpectEnded(0, 2.0);
}

TEST_F(CallerAtAQuestion, AResetWhileTheDoorWritesIsALostCarrierNotASignal) {
    Start();
    ToTheQuestion();
    // The answer sets the door writing its next screen; the reset comes in the middle of it.
    const linger abort{1, 0};
    setsockopt(caller_->Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    caller_->Send("1");
    caller_->Close();
    ExpectEnded(0, 2.0);
}

TEST_F(CallerAtAQuestion, ShuttingItsSendingSideIsALostCarrier) {
    Start();
    ToTheQuestion();
    shutdown(caller_->Fd(), SHUT_WR);  // half-open: the caller could still read
    ExpectEnded(0, 2.0);
}

TEST_F(CallerAtAQuestion, AFloodOfKeysKeepsMemoryFlat) {
    Start();
    ToTheQuestion();
    const long before = ResidentKb(door_->Pid());
    const int queue = 65536;
    setsockopt(caller_->Fd(), SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);
    std::atomic<bool> flooding{true};
    std::atomic<long> sent{0};
    std::thread flood([&] {
        const std::string junk(65536, 'x');
        while (flooding) {
            pollfd p{caller_->Fd(), POLLOUT, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = send(caller_->Fd(), junk.data(), junk.size(), MSG_DONTWAIT);
            if (n > 0) sent += n;
        }
    });
    // The door takes keys at its line speed: the rest of a flood waits in the host's buffers,
    // not in the door.
    long peak = before;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peak = std::max(peak, ResidentKb(door_->Pid()));
    }
    flooding = false;
    flood.join();
    EXPECT_GT(sent.load(), 65536) << "the flood was not sent";
    EXPECT_LT(peak - before, 512) << "resident memory grew from " << before << " KB";
    // What the caller's own side still queues would reach the door before an orderly close, at
    // the door's line speed: the caller's program is killed instead, and its host resets.
    const linger abort{1, 0};
    setsockopt(caller_->Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    caller_->Close();
    ExpectEnded(0, 3.0);
}

// Keys sent faster than the line takes them wait on the door's host; the caller's close behind
// them ends the call at once, not after the door has read them all at line speed.
TEST_F(CallerAtAQuestion, AHangUpBehindABacklogOfKeysEndsTheCallAtOnce) {
    Start();
    ToTheQuestion();
    caller_->Send(std::string(48 * 1024, 'x'));  // some 25 seconds at the door's 19200
    for (int i = 0; i < 100; ++i) {              // all of it on the door's side before the close
        int queued = 0;
        if (ioctl(caller_->Fd(), TIOCOUTQ, &queued) == 0 && queued == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    caller_->Close();
    ExpectEnded(0, 3.0);
}

TEST_F(CallerAtAQuestion, ASubnegotiationThatNeverEndsGivesNoKeysAndNoGrowth) {
    Start("");  // telnet
    ASSERT_TRUE(caller_->WaitFor(e2e::kAnsiQuestion)) << caller_->Seen();
    const long before = ResidentKb(door_->Pid());
    caller_->Send("\xFF\xFA\x1F");  // IAC SB NAWS, and then no end for 8 MB
    const std::string junk(65536, 'y');
    for (int i = 0; i < 128; ++i) caller_->Send(junk);
    EXPECT_LT(ResidentKb(door_->Pid()) - before, 512);
    EXPECT_EQ(caller_->Seen().find("RIGHT: "), std::string::npos) << "a 'y' reached the door";
    caller_->Send("\xFF\xF0n");  // IAC SE, then a real key
    EXPECT_TRUE(caller_->WaitFor(e2e::kPrompt)) << "the door did not take the key after it";
    caller_->Close();
    ExpectEnded(0, 2.0);
}

// The caller stops reading; the door's output fills the link and holds its transmitter; then the
// BBS sends its signal. The door ends as at a lost carrier, at once, with exit code 0.
TEST(BbsSignals, SighupAndSigtermWhileTheDoorIsHeldMidWrite) {
    for (const int sig : {SIGHUP, SIGTERM}) {
        DoorFolder folder("held" + std::to_string(sig));
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const int small = 4096;
        setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        DoorProcess door(folder.Path(), {{{"TINSELQZ_COM1", "fd:5"}}, {}, pair[1], 5});
        close(pair[1]);
        Caller caller(pair[0]);
        ASSERT_TRUE(caller.Answer(e2e::kAnsiQuestion, "y")) << sig;
        // Answers without reading, until what waits for the caller stops growing.
        int queued = -1;
        int steady = 0;
        for (int i = 0; i < 400 && steady < 10; ++i) {
            caller.Send("1");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            int now = 0;
            ioctl(caller.Fd(), FIONREAD, &now);
            steady = now == queued ? steady + 1 : 0;
            queued = now;
        }
        ASSERT_EQ(steady, 10) << "the door was never held";
        ASSERT_FALSE(door.Wait(0).has_value());
        const double sent = e2e::Seconds();
        kill(door.Pid(), sig);
        EXPECT_EQ(door.Wait(2.0), 0) << "signal " << sig;
        EXPECT_LT(e2e::Seconds() - sent, 1.0) << "signal " << sig;
    }
}

// Each value a door cannot use: one line on standard error naming the variable, exit code 1.
TEST(BadSettings, OneLineNamingTheVariableAndExitCodeOne) {
    const struct {
        const char* variable;
        const char* value;
        const char* reason;
    } cases[] = {
        {"TINSELQZ_COM1", "tcp-listen:127.0.0.1:99999", "port \"99999\" is not a number"},
        {"TINSELQZ_COM2", "tcp-listen:127.0.0.1:23,rawx", "unknown option \"rawx\""},
        {"TINSELQZ_COM3", "fd:77", "descriptor 77 is not open"},
        {"TINSELQZ_COM4", "tty:/nonexistent", "cannot open /nonexistent"},
        {"TINSELQZ_COM1", "modem:/dev/ttyS0", "unknown kind \"modem\""},
    };
    for (const auto& c : cases) {
        DoorFolder folder("bad");
        DoorProcess door(folder.Path(), {{{c.variable, c.value}}, {}, -1, -1});
        EXPECT_EQ(door.Wait(5.0), 1) << c.value;
        const std::string err = door.Stderr(1.0);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind(std::string("tinselqz: ") + c.variable + "=" + c.value + ": ", 0), 0u)
            << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}

TEST(BadSettings, NothingIsDrawnBeforeTheMessage) {
    if (!tqtest::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    DoorFolder folder("baddraw");
    std::ofstream(folder.Path() / "tmux.conf")
        << "set -g alternate-screen off\nset -g status off\n";
    tqtest::Tmux tmux(80, 25,
                      "TERM=xterm TINSELQZ_CONSOLE=tty TINSELQZ_COM2=fd:x " TQ_BINARY_DIR
                      "/tinselqz; echo EXIT=$?; sleep 60",
                      folder.Path(), folder.Path() / "tmux.conf");
    ASSERT_TRUE(tmux.WaitFor("EXIT=1")) << tmux.Screen();
    std::string screen = tmux.Screen();
    while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' ')) screen.pop_back();
    EXPECT_EQ(screen, "tinselqz: TINSELQZ_COM2=fd:x: descriptor \"x\" is not a number\nEXIT=1");
}

}  // namespace
