// The demo program on a real terminal: tmux runs it at a chosen size, sends keys the way a
// terminal does, and shows what is on its screen. Skipped where tmux is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One tmux server of our own with one pane.
class Tmux {
  public:
    Tmux(int columns, int rows, const std::string& command, const fs::path& dir) {
        static int serial = 0;
        socket_ = "tq-term-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        Tmux_("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
              " -c " + Quote(dir.string()) + " " + Quote(command));
    }
    ~Tmux() { Tmux_("kill-server"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    std::string Tmux_(const std::string& args) const {
        return Output("env -u TMUX tmux -L " + socket_ + " -f /dev/null " + args + " 2>&1");
    }
    void Keys(const std::string& keys) const { Tmux_("send-keys " + keys); }
    void Type(const std::string& text) const { Tmux_("send-keys -l " + Quote(text)); }
    std::string Screen() const { return Tmux_("capture-pane -p"); }
    std::string ScreenWithColours() const { return Tmux_("capture-pane -p -e"); }

    // Waits up to five seconds for the text to be on the screen.
    bool WaitFor(const std::string& text) const {
        for (int i = 0; i < 100; ++i) {
            if (Screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    std::string socket_;
};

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
    tmux.Type("stty -g > before; " + Demo() + "; echo exit=$?; stty -g > after");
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

    // Given back as found: the same modes, and a typed command echoes and runs.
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

    tmux.Tmux_("resize-window -x 80 -y 25");
    EXPECT_TRUE(tmux.WaitFor("╔══")) << tmux.Screen();
    rows = Lines(tmux.Screen());
    ASSERT_GE(rows.size(), 25u) << tmux.Screen();
    EXPECT_EQ(rows[24].find(" tinselqz-demo"), 0u) << "row 25: " << rows[24];
    tmux.Type("q");
    EXPECT_TRUE(tmux.WaitFor("exit=0")) << tmux.Screen();
}

// A fatal signal while the terminal is in full-screen raw mode: the emergency restore leaves it
// as it was found, so the sysop's shell still echoes and reads lines.
TEST_F(DemoInTmux, FatalSignalLeavesTheTerminalUsable) {
    Tmux tmux(80, 25, "env PS1='$ ' sh", dir_);
    tmux.Type("ulimit -c 0; stty -g > before; " + Demo() + "; stty -g > after; echo ended");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("Press keys")) << tmux.Screen();
    const std::string shell = tmux.Tmux_("display-message -p '#{pane_pid}'");
    const std::string demo = Output("ps -o pid= --ppid " + std::to_string(std::stoi(shell)));
    ASSERT_FALSE(demo.empty());
    ASSERT_EQ(std::system(("kill -SEGV " + std::to_string(std::stoi(demo))).c_str()), 0);
    ASSERT_TRUE(tmux.WaitFor("\nended\n")) << tmux.Screen();
    EXPECT_EQ(tmux.Screen().find("Press keys"), std::string::npos)
        << "still on the full-screen picture: " << tmux.Screen();
    EXPECT_EQ(ReadAll(dir_ / "before"), ReadAll(dir_ / "after"));
    tmux.Type("echo typed-$((40+2))");
    tmux.Keys("Enter");
    EXPECT_TRUE(tmux.WaitFor("\ntyped-42\n")) << tmux.Screen();
}

}  // namespace
