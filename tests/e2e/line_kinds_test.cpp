// The other kinds of line with the programs a sysop would put on their far side: a pty pair from
// socat with picocom on the caller's end of a tty: link, and stdio under systemd's socket
// activation as an inetd-style service, one door per connection, with telnet on it as the sample
// unit files have it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <fstream>
#include <string>
#include <thread>

#include "e2e/door_process.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;
using e2e::DoorFolder;
using e2e::DoorProcess;
using e2e::Program;

constexpr const char* kPrompt = "Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]?";

// socat's pty pair: the door's end and the caller's end, as links in the folder.
class PtyPair {
  public:
    explicit PtyPair(const fs::path& dir)
        : door(dir / "door-tty"),
          caller(dir / "caller-tty"),
          socat_({"socat", "pty,raw,echo=0,link=" + door.string(),
                  "pty,raw,echo=0,link=" + caller.string()},
                 dir, dir / "socat.err") {}
    bool Ready() { return e2e::WaitForPath(door) && e2e::WaitForPath(caller); }
    void Stop() { socat_.Stop(); }
    fs::path door;
    fs::path caller;

  private:
    Program socat_;
};

TEST(TtyLine, PicocomOnTheFarEndOfAPtyPair) {
    if (!tqtest::HaveTmux() || !e2e::HaveProgram("socat") || !e2e::HaveProgram("picocom")) {
        GTEST_SKIP() << "tmux, socat or picocom is not installed (scripts/setup.sh installs them)";
    }
    DoorFolder folder("tty");
    // ASCII questions: a UTF-8 terminal would take some CP437 letters for C1 controls.
    std::ofstream(folder.Path() / "TINSELQZ.DAT", std::ios::binary) << tqtest::SimpleBank(30);
    PtyPair pty(folder.Path());
    ASSERT_TRUE(pty.Ready());
    tqtest::Tmux picocom(80, 25, "picocom -b 19200 " + pty.caller.string() + "; sleep 60",
                         folder.Path());
    // What the door writes before picocom has the caller's end open and set up is lost to it.
    ASSERT_TRUE(picocom.WaitFor("Terminal ready")) << picocom.Screen(200);
    DoorProcess door(folder.Path(), {{{"TINSELQZ_COM1", "tty:" + pty.door.string()}}, {}, -1, -1});
    ASSERT_TRUE(picocom.WaitFor(e2e::kAnsiQuestion, 200)) << picocom.Screen(200) << door.Stderr();

    // The speed from the door information file reached the device through termios.
    const int probe = open(pty.door.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(probe, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "raw";
    close(probe);

    tqtest::PastTheFlush();
    picocom.Type("n");
    ASSERT_TRUE(picocom.WaitFor(kPrompt, 200)) << picocom.Screen(200);
    tqtest::PastTheFlush();
    picocom.Type("1");
    ASSERT_TRUE(picocom.WaitFor("You are right!", 200)) << picocom.Screen(200);
    // The next question's prompt, and again past the flush before its answer is read.
    ASSERT_TRUE(picocom.WaitForCount(kPrompt, 2, 200)) << picocom.Screen(200);
    tqtest::PastTheFlush();
    picocom.Type("q");
    ASSERT_TRUE(picocom.WaitFor("Thank you for playing Tinselquiz!", 200)) << picocom.Screen(200);
    EXPECT_EQ(door.Wait(5.0), 0);
}

TEST(TtyLine, ADeviceThatDisappearsIsALostCarrier) {
    if (!e2e::HaveProgram("socat")) GTEST_SKIP() << "socat is not installed";
    DoorFolder folder("gone");
    PtyPair pty(folder.Path());
    ASSERT_TRUE(pty.Ready());
    const int callerEnd = open(pty.caller.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(callerEnd, 0);
    e2e::Caller caller(callerEnd);
    DoorProcess door(folder.Path(), {{{"TINSELQZ_COM1", "tty:" + pty.door.string()}}, {}, -1, -1});
    ASSERT_TRUE(caller.Answer(e2e::kAnsiQuestion, "n")) << door.Stderr();
    ASSERT_TRUE(caller.WaitFor(e2e::kPrompt)) << caller.Seen();
    pty.Stop();  // the device goes away under the door, mid-question
    EXPECT_EQ(door.Wait(5.0), 0) << door.Stderr();
}

TEST(StdioLine, OneDoorPerConnectionUnderSocketActivation) {
    if (!e2e::HaveProgram("systemd-socket-activate")) {
        GTEST_SKIP() << "systemd-socket-activate is not installed (scripts/setup.sh installs "
                        "systemd)";
    }
    DoorFolder folder("inetd");
    fs::copy_file(TQ_SOURCE_DIR "/data/standalone/VLDOORS.DAT", folder.Path() / "VLDOORS.DAT",
                  fs::copy_options::overwrite_existing);  // the sample stand-alone door file
    const int port = e2e::FreePort();
    Program activator({"systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(port), "-a",
                       "--inetd", "-E", "TINSELQZ_COM1=stdio,telnet", TQ_BINARY_DIR "/tinselqz"},
                      folder.Path(), folder.Path() / "activate.err");
    for (int round = 1; round <= 2; ++round) {
        e2e::Caller caller = e2e::Caller::Dial(port, 5.0);
        ASSERT_TRUE(caller.Answer(e2e::kAnsiQuestion, "y")) << round;
        EXPECT_EQ(caller.Seen().rfind("\xFF\xFB\x01", 0), 0u) << "telnet's offers first";
        ASSERT_TRUE(caller.Answer(e2e::kAnsiPrompt, "q")) << caller.Seen();
        ASSERT_TRUE(caller.WaitFor("Thank you for playing Tinselquiz!")) << caller.Seen();
        EXPECT_TRUE(caller.WaitForEnd()) << "the door's end closes the connection";
    }
    // The activator reports each door's exit code as it reaps it.
    std::string text;
    for (int i = 0; i < 100 && tqtest::Count(text, " died with code 0") < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::ifstream log(folder.Path() / "activate.err");
        text.assign((std::istreambuf_iterator<char>(log)), {});
    }
    activator.Stop();
    EXPECT_EQ(tqtest::Count(text, " died with code 0"), 2u) << text;
}

}  // namespace
