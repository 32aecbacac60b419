// The demo program on a real terminal: tmux runs it at a chosen size, sends keys the way a
// terminal does, and shows what is on its screen. Skipped where tmux is not installed.
#include "support/tmux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tqtest::HaveTmux;
using tqtest::Quote;
using tqtest::Shell;
using tqtest::Tmux;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class DemoInTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_TRUE(fs::exists(demo_)) << demo_ << " is not built";
        dir_ = fs::temp_directory_path() / ("tq-term-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    std::string Demo() const { return "env TINSELQZ_CONSOLE=tty " + Quote(demo_.string()); }

    fs::path demo_ = fs::path(TQ_BINARY_DIR) / "tinselqz-demo";
    fs::path dir_;
};

TEST_F(DemoInTmux, ShowsColoursAndBoxesReadsFunctionKeysAndGivesTheTerminalBack) {
    Tmux tmux(80, 25, "env PS1='$ ' sh", dir_);
    tmux.Type("stty -g > before; " + Demo() +
              "; echo exit=$?; stty -g > after.part && mv after.part after");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("Press keys")) << tmux.Screen();

    const std::vector<std::string> rows = Lines(tmux.Screen());
    ASSERT_GE(rows.size(), 25u) << tmux.Screen();
    EXPECT_EQ(rows[0].rfind("╔══", 0), 0u) << "row 1: " << rows[0];
    EXPECT_EQ(rows[24].find(" tinselqz-demo"), 0u) << "row 25: " << rows[24];
    // Colour reaches the terminal: blue on the status row, light red (a bright colour) text.
    const std::vector<std::string> coloured = Lines(tmux.ScreenWithColours());
    ASSERT_GE(coloured.size(), 25u);
    EXPECT_NE(coloured[24].find("44m"), std::string::npos) << "status row: " << coloured[24];
    bool lightRed = false;
    for (const std::string& line : coloured) {
        const auto at = line.find("12 light red");
        if (at != std::string::npos)
            lightRed = line.rfind("\x1b[91m", at) != std::string::npos ||
                       line.rfind("\x1b[1m", at) != std::string::npos;
    }
    EXPECT_TRUE(lightRed) << tmux.ScreenWithColours();

    tmux.Keys("S-F1");
    EXPECT_TRUE(tmux.WaitFor("Key: 0 + scan 84 Shift-F1")) << tmux.Screen();
    tmux.Keys("F1");
    EXPECT_TRUE(tmux.WaitFor("Key: 0 + scan 59 F1")) << tmux.Screen();
    tmux.Keys("S-F9");
    EXPECT_TRUE(tmux.WaitFor("Key: 0 + scan 92 Shift-F9")) << tmux.Screen();
    tmux.Keys("C-c");
    EXPECT_TRUE(tmux.WaitFor("Key: 3 Ctrl-C")) << tmux.Screen();
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitFor("exit=0")) << tmux.Screen();

    // Given back as found: the same modes (the file appears whole, by a rename), and a typed
    // command echoes and runs.
    for (int i = 0; i < 100 && !fs::exists(dir_ / "after"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(ReadAll(dir_ / "before").empty());
    EXPECT_EQ(ReadAll(dir_ / "before"), ReadAll(dir_ / "after"));
    tmux.Type("echo typed-$((40+2))");
    tmux.Keys("Enter");
    EXPECT_TRUE(tmux.WaitFor("\ntyped-42\n")) << tmux.Screen();
    EXPECT_TRUE(tmux.WaitFor("$ echo typed-$((40+2))")) << "no echo: " << tmux.Screen();
}

// A terminal smaller than the PC's screen keeps the status row in view by showing the bottom
// rows; grown to full size, it shows everything again.
TEST_F(DemoInTmux, SmallTerminalShowsTheBottomRows) {
    Tmux tmux(60, 20, Demo() + "; echo exit=$?; sleep 30", dir_);
    ASSERT_TRUE(tmux.WaitFor("Press keys")) << tmux.Screen();
    std::vector<std::string> rows = Lines(tmux.Screen());
    ASSERT_EQ(rows.size(), 20u) << tmux.Screen();
    EXPECT_EQ(rows[19].find(" tinselqz-demo"), 0u) << "bottom row: " << rows[19];
    EXPECT_EQ(rows[0].find(" 8 dark grey"), 0u) << "top row should be PC row 6: " << rows[0];
    EXPECT_EQ(tmux.Screen().find("╔"), std::string::npos) << tmux.Screen();

    tmux.Run("resize-window -x 80 -y 25");
    EXPECT_TRUE(tmux.WaitFor("╔══")) << tmux.Screen();
    rows = Lines(tmux.Screen());
    ASSERT_GE(rows.size(), 25u) << tmux.Screen();
    EXPECT_EQ(rows[24].find(" tinselqz-demo"), 0u) << "row 25: " << rows[24];
    tmux.Type("q");
    EXPECT_TRUE(tmux.WaitFor("exit=0")) << tmux.Screen();
}

// A fatal signal while the terminal is in full-screen raw mode: the emergency restore leaves it
// as it was found, so the sysop's shell still echoes and reads lines, and prints the last picture.
TEST_F(DemoInTmux, FatalSignalLeavesTheTerminalUsable) {
    Tmux tmux(80, 25, "env PS1='$ ' sh", dir_);
    tmux.Type("ulimit -c 0; stty -g > before; " + Demo() + "; stty -g > after; echo ended");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("Press keys")) << tmux.Screen();
    const std::string shell = tmux.Run("display-message -p '#{pane_pid}'");
    const std::string demo = Shell("ps -o pid= --ppid " + std::to_string(std::stoi(shell)));
    ASSERT_FALSE(demo.empty());
    ASSERT_EQ(std::system(("kill -SEGV " + std::to_string(std::stoi(demo))).c_str()), 0);
    ASSERT_TRUE(tmux.WaitFor("\nended\n")) << tmux.Screen();
    EXPECT_EQ(tmux.Run("display-message -p '#{alternate_on}'"), "0\n")
        << "still on the full-screen picture: " << tmux.Screen();
    // The last picture stays readable on the normal screen, above the shell's next line.
    const std::string shown = tmux.Screen();
    EXPECT_LT(shown.find("Press keys"), shown.find("\nended\n")) << shown;
    EXPECT_EQ(ReadAll(dir_ / "before"), ReadAll(dir_ / "after"));
    tmux.Type("echo typed-$((40+2))");
    tmux.Keys("Enter");
    EXPECT_TRUE(tmux.WaitFor("\ntyped-42\n")) << tmux.Screen();
}

}  // namespace
