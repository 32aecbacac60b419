// The built door on a pseudo-terminal of its own: started in a directory with the environment a
// test gives it, everything it writes to the terminal kept, and its end waited for with a limit.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tqtest {

class DoorOnPty {
  public:
    // Runs `program args...` in `dir` on an 80x25 terminal, with `env` ("NAME=value") added.
    DoorOnPty(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& dir, const std::vector<std::string>& env) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    ~DoorOnPty() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    DoorOnPty(const DoorOnPty&) = delete;
    DoorOnPty& operator=(const DoorOnPty&) = delete;

    pid_t Pid() const { return pid_; }
    const std::string& Output() const { return output_; }

    // Reads what the door wrote, waiting up to waitMs for it.
    void Read(int waitMs) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return;
        char buffer[8192];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
    }
    // Waits up to five seconds for the text in the output.
    bool WaitFor(const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < until)
            Read(20);
        return output_.find(text) != std::string::npos;
    }
    void Type(const std::string& keys) {
        if (write(master_, keys.data(), keys.size()) < 0) return;
    }
    // Waits up to `limit` for the door to end, reading its output meanwhile; the wait status, or
    // nothing when it is still running.
    bool WaitForEnd(std::chrono::milliseconds limit, int& status) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                Read(0);
                return true;
            }
            Read(5);
        }
        return false;
    }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool ended_ = false;
    std::string output_;
};

}  // namespace tqtest
