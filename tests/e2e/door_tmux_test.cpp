// The built door in a real terminal: tmux at 80x25 runs `tinselqz /L` on the sample bank, keys
// are typed with send-keys and the screen is read with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/tmux.h"

namespace fs = std::filesystem;

namespace {

class DoorInTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tqtest::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
        dir_ = fs::temp_directory_path() /
               ("tq-e2e-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        const std::string bin = TQ_BINARY_DIR;
        ASSERT_EQ(system((bin + "/tinselqz-bank build " TQ_SOURCE_DIR "/data/questions.txt " +
                          (dir_ / "TINSELQZ.DAT").string() + " >/dev/null")
                             .c_str()),
                  0);
        // tmux keeps its alternate screen, as a terminal emulator does: the door's last picture
        // stays in the pane after it ends because the door prints it on the normal screen.
        std::ofstream(dir_ / "tmux.conf") << "set -g status off\n";
        const std::string door = "TERM=xterm TINSELQZ_CONSOLE=tty " + bin +
                                 "/tinselqz /L; echo EXIT=$? > exit.txt; sleep 60";
        tmux_ = std::make_unique<tqtest::Tmux>(80, 25, door, dir_, dir_ / "tmux.conf");
    }
    void TearDown() override {
        tmux_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The pane with its history, so that what scrolled off the top still counts.
    static constexpr int kHistory = 200;
    std::string Screen() { return tmux_->Screen(kHistory); }
    void Keys(const std::string& keys) { tmux_->Keys(keys); }
    // Waits up to five seconds for one of the texts on the screen.
    bool WaitFor(std::initializer_list<std::string> texts) {
        return tmux_->WaitFor(texts, kHistory);
    }
    bool WaitFor(const std::string& text) { return WaitFor({text}); }
    std::string ExitLine() {
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(dir_ / "exit.txt");
            std::string line;
            if (std::getline(in, line)) return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

    fs::path dir_;
    std::unique_ptr<tqtest::Tmux> tmux_;
};

TEST_F(DoorInTmux, PlaysAQuestionAndCloses) {
    // The credit box (its top has scrolled away by the time the top ten is shown).
    ASSERT_TRUE(WaitFor("\u2551        Tinselquiz  For VELTRANE Doors       \u2551")) << Screen();
    ASSERT_TRUE(WaitFor("\u255a\u2550\u2550\u2550")) << Screen();
    ASSERT_TRUE(WaitFor("Do you want ANSI/GRAPHICS? [y/n]")) << Screen();
    EXPECT_NE(Screen().find("User: Local Usage"), std::string::npos);
    // A door with a screen of its own has no watch socket.
    EXPECT_FALSE(fs::exists(dir_ / ".tinselqz.watch"));
    tqtest::PastTheFlush();
    Keys("n");
    ASSERT_TRUE(WaitFor("Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]?")) << Screen();
    EXPECT_NE(Screen().find("QUESTION:"), std::string::npos);
    tqtest::PastTheFlush();
    Keys("1");
    ASSERT_TRUE(WaitFor("]? 1")) << Screen();  // the answer echoed
    ASSERT_TRUE(WaitFor({"You are right!", "Sorry, you are wrong!"})) << Screen();
    // The next question's prompt below the answer, and past the flush before it is read.
    const auto nextPrompt = [this] {
        const std::string shown = Screen();
        const std::size_t echo = shown.rfind("]? 1");
        return echo != std::string::npos && shown.find("Enter Answer", echo) != std::string::npos;
    };
    for (int i = 0; i < 100 && !nextPrompt(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(nextPrompt()) << Screen();
    tqtest::PastTheFlush();
    Keys("q");
    EXPECT_EQ(ExitLine(), "EXIT=0");
    const std::string last = Screen();
    EXPECT_NE(last.find("Thank you for playing Tinselquiz!"), std::string::npos) << last;
    EXPECT_EQ(last.find("Returning to VELTRANE."), std::string::npos) << last;
}

TEST_F(DoorInTmux, ShiftF1EndsWithExitCodeOne) {
    ASSERT_TRUE(WaitFor("Do you want ANSI/GRAPHICS? [y/n]")) << Screen();
    tqtest::PastTheFlush();
    Keys("y");
    ASSERT_TRUE(WaitFor("Enter Answer")) << Screen();
    Keys("S-F1");
    EXPECT_EQ(ExitLine(), "EXIT=1");
}

}  // namespace
