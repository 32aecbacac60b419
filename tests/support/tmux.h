// Running a program in a real terminal for a test: one tmux server of the test's own with one
// pane, keys sent the way a terminal sends them, and the pane's text read back.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>

namespace tqtest {

// What the shell command writes on standard output.
inline std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The text as one shell word.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// The door empties its input just after it writes a prompt, so a key sent the moment the prompt
// shows may come before that and be lost: a caller in a test waits this long before answering.
inline void PastTheFlush() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

class Tmux {
  public:
    // Starts command in a pane of columns x rows with dir as its working directory; config is a
    // tmux configuration file.
    Tmux(int columns, int rows, const std::string& command, const std::filesystem::path& dir,
         const std::filesystem::path& config = "/dev/null") {
        static int serial = 0;
        prefix_ = "env -u TMUX tmux -L tq-tmux-" + std::to_string(getpid()) + "-" +
                  std::to_string(++serial) + " -f " + Quote(config.string()) + " ";
        Run("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
            " -c " + Quote(dir.string()) + " " + Quote(command));
    }
    ~Tmux() { Run("kill-server"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // A tmux command on this server; its output and errors.
    std::string Run(const std::string& args) const { return Shell(prefix_ + args + " 2>&1"); }
    void Keys(const std::string& keys) const { Run("send-keys " + keys); }
    void Type(const std::string& text) const { Run("send-keys -l " + Quote(text)); }
    // The pane's text, with up to `history` lines that scrolled off its top before it.
    std::string Screen(int history = 0) const {
        return Run(history > 0 ? "capture-pane -p -S -" + std::to_string(history)
                               : "capture-pane -p");
    }
    std::string ScreenWithColours() const { return Run("capture-pane -p -e"); }

    // Waits up to five seconds for one of the texts on the screen (and its history).
    bool WaitFor(std::initializer_list<std::string> texts, int history = 0) const {
        for (int i = 0; i < 100; ++i) {
            const std::string shown = Screen(history);
            for (const std::string& text : texts) {
                if (shown.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool WaitFor(const std::string& text, int history = 0) const {
        return WaitFor({text}, history);
    }
    // Waits up to five seconds for the text to stand `times` times on the screen and its history.
    bool WaitForCount(const std::string& text, std::size_t times, int history) const {
        for (int i = 0; i < 100; ++i) {
            const std::string shown = Screen(history);
            std::size_t seen = 0;
            for (auto at = shown.find(text); at != std::string::npos;
                 at = shown.find(text, at + 1)) {
                ++seen;
            }
            if (seen >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    std::string prefix_;
};

}  // namespace tqtest
