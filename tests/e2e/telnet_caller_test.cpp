// A stand-alone door on tcp-listen with real programs on both sides: Debian's telnet client in
// tmux playing a whole remote game, and the sysop's own keys (Shift-F9, Shift-F1) on the door's
// terminal in tmux while a caller is on the socket.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "e2e/door_process.h"
#include "support/tmux.h"

namespace {

using e2e::DoorFolder;
using e2e::DoorProcess;
namespace fs = std::filesystem;

TEST(TelnetClient, PlaysAWholeRemoteGame) {
    if (!tqtest::HaveTmux() || !e2e::HaveProgram("telnet")) {
        GTEST_SKIP() << "tmux or telnet is not installed (scripts/setup.sh installs them)";
    }
    DoorFolder folder("telnet");
    // Plain ASCII questions: the sample bank's CP437 letters include bytes that a UTF-8 terminal
    // takes for C1 controls (0x90 starts a device control string), which would eat the screen.
    std::ofstream(folder.Path() / "TINSELQZ.DAT", std::ios::binary) << tqtest::SimpleBank(30);
    DoorProcess door(folder.Path(), {{{"TINSELQZ_COM1", "tcp-listen:127.0.0.1:0"}}, {}, -1, -1});
    const int port = door.ListeningPort();
    ASSERT_GT(port, 0) << door.Stderr();
    // The pane stays after telnet ends, so that its last screen can be read.
    tqtest::Tmux caller(80, 25, "telnet 127.0.0.1 " + std::to_string(port) + "; sleep 60",
                        folder.Path());
    ASSERT_TRUE(caller.WaitFor(e2e::kAnsiQuestion, 200)) << caller.Screen(200);
    EXPECT_NE(caller.Screen(200).find("Tinselquiz  For VELTRANE Doors"), std::string::npos);
    EXPECT_NE(caller.Screen(200).find("Top Ten Review"), std::string::npos);
    tqtest::PastTheFlush();
    caller.Type("y");
    const auto judged = [&caller] {
        const std::string screen = caller.Screen(2000);
        return tqtest::Count(screen, "You are right!") +
               tqtest::Count(screen, "Sorry, you are wrong!");
    };
    for (std::size_t question = 1; question <= 3; ++question) {
        ASSERT_TRUE(caller.WaitFor("Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]?", 200))
            << caller.Screen(200);
        EXPECT_NE(caller.Screen(200).find("QUESTION:"), std::string::npos);
        tqtest::PastTheFlush();
        caller.Type(std::to_string(question));
        for (int i = 0; i < 100 && judged() < question; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(judged(), question) << caller.Screen(200);
    }
    // The fourth question's prompt, and past the flush before its answer is read.
    const std::string prompt = "Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]?";
    ASSERT_TRUE(caller.WaitForCount(prompt, 4, 2000)) << caller.Screen(200);
    tqtest::PastTheFlush();
    caller.Type("q");
    ASSERT_TRUE(caller.WaitFor("Thank you for playing Tinselquiz!", 200)) << caller.Screen(200);
    EXPECT_EQ(door.Wait(5.0), 0);
    ASSERT_TRUE(caller.WaitFor("Connection closed by foreign host.", 200)) << caller.Screen(200);
    const std::string last = caller.Screen(200);
    EXPECT_NE(last.find("Returning to VELTRANE.  Please stand by..."), std::string::npos) << last;
    // The negotiation stayed between the two ends: no stray bytes on the caller's screen.
    EXPECT_EQ(last.find("\xFF"), std::string::npos);
}

// The door on the sysop's terminal in tmux, a raw caller on its socket.
class SysopKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tqtest::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
        folder_ = std::make_unique<DoorFolder>("sysop");
        const fs::path dir = folder_->Path();
        std::ofstream(dir / "tmux.conf") << "set -g alternate-screen off\nset -g status off\n";
        const std::string door =
            "TERM=xterm TINSELQZ_CONSOLE=tty "
            "TINSELQZ_COM1=tcp-listen:127.0.0.1:0,raw " TQ_BINARY_DIR
            "/tinselqz 2>err.txt; echo EXIT=$? > exit.txt; sleep 60";
        tmux_ = std::make_unique<tqtest::Tmux>(80, 25, door, dir, dir / "tmux.conf");
        const int port = e2e::PortListenedOn(dir / "err.txt");
        ASSERT_GT(port, 0);
        caller_ = std::make_unique<e2e::Caller>(e2e::Caller::Dial(port));
        ASSERT_TRUE(caller_->Answer(e2e::kAnsiQuestion, "y")) << caller_->Seen();
        ASSERT_TRUE(caller_->WaitFor(e2e::kAnsiPrompt)) << caller_->Seen();
        ASSERT_TRUE(tmux_->WaitFor("Enter Answer")) << tmux_->Screen();
    }
    void TearDown() override {
        caller_.reset();
        tmux_.reset();
        folder_.reset();
    }
    std::string ExitLine() {
        for (int i = 0; i < 200; ++i) {
            std::ifstream in(folder_->Path() / "exit.txt");
            std::string line;
            if (std::getline(in, line)) return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

    std::unique_ptr<DoorFolder> folder_;
    std::unique_ptr<tqtest::Tmux> tmux_;
    std::unique_ptr<e2e::Caller> caller_;
};

TEST_F(SysopKeys, ShiftF9HangsTheCallerUp) {
    tmux_->Keys("S-F9");
    // The hang-up: the guard time, the escape (which a modem passes on), "ATH" kept from the
    // caller, then the line drops and the door ends at its carrier check.
    ASSERT_TRUE(caller_->WaitForEnd(8.0)) << "the caller is still connected";
    EXPECT_TRUE(e2e::EndsWith(caller_->Seen(), "\r\n\x01\x01\x01"))
        << caller_->Seen().substr(caller_->Seen().size() > 40 ? caller_->Seen().size() - 40 : 0);
    EXPECT_EQ(caller_->Seen().find("ATH"), std::string::npos);
    EXPECT_EQ(ExitLine(), "EXIT=0");
}

TEST_F(SysopKeys, ShiftF1ReturnsTheCallerWithItsMessage) {
    tmux_->Keys("S-F1");
    ASSERT_TRUE(caller_->WaitForEnd(5.0)) << "the caller is still connected";
    EXPECT_NE(caller_->Seen().find("Your Sysop is returning you to VELTRANE!"), std::string::npos)
        << caller_->Seen();
    EXPECT_EQ(ExitLine(), "EXIT=1");
}

}  // namespace
