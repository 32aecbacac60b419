// The sysop's terminal: how long a key typed on it takes to come back as the door's echo, against
// a trivial C echo on a terminal of its own in the same run (the floor).
//
//   build/bench/console_echo_bench [KEYS] [BUILD_DIR]   (default 300 keys; BUILD_DIR holds
//                                                        tinselqz, default beside this binary)
//
// Both programs run on pseudo-terminals of 80x25. The door plays locally (tinselqz /L with a long
// answer time) on a bank of simple questions and is at its answer prompt; each key is an answer,
// and its echo is the screen update that shows it (with the judgement and the next question that
// the door writes before it waits again). The C echo puts its terminal in raw mode and writes
// back each byte it reads. Keys go to the two in turn, each once the last one's output has
// settled. The echo time is from the key's write to the first byte of output; for the door the
// time to the last byte of the whole update (before 20 ms of quiet) is given too.
// TINSELQZ_IDLE is passed on to the door (unset: the idle release a sysop runs with).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The floor: raw mode, then every byte read is written straight back.
int EchoChild() {
    termios t{};
    if (tcgetattr(STDIN_FILENO, &t) != 0) return 1;
    cfmakeraw(&t);
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    if (write(STDOUT_FILENO, "ready", 5) != 5) return 1;
    char buffer[256];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) return 0;
        if (buffer[0] == 'q') return 0;
        if (write(STDOUT_FILENO, buffer, static_cast<size_t>(n)) != n) return 1;
    }
}

struct Terminal {
    pid_t pid = -1;
    int master = -1;
    std::string seen;  // output read so far (until the harness clears it)

    // Reads what is there, waiting up to `waitMs` for the first byte; false on end of output.
    bool ReadSome(int waitMs) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return true;
        char buffer[65536];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<size_t>(n));
        return true;
    }
    bool WaitFor(const std::string& text, double limitSeconds) {
        const double until = Seconds() + limitSeconds;
        while (seen.find(text) == std::string::npos && Seconds() < until) {
            if (!ReadSome(10)) return false;
        }
        return seen.find(text) != std::string::npos;
    }
    // Reads until nothing more has come for quietMs; returns when the last byte came.
    double Settle(int quietMs) {
        double last = Seconds();
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) return last;
            if (!ReadSome(0)) return last;
            last = Seconds();
        }
    }
    // Writes the key; returns seconds until the first byte of output, and in `whole` until the
    // last byte before the output settled.
    double KeyToOutput(char key, int quietMs, double& whole) {
        const double sent = Seconds();
        if (write(master, &key, 1) != 1) return -1;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return -1;
        const double took = Seconds() - sent;
        ReadSome(0);
        whole = Settle(quietMs) - sent;
        return took;
    }
    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) Settle(10);
            if (waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (master >= 0) close(master);
    }
};

Terminal Start(const std::vector<std::string>& argv, const fs::path& dir) {
    Terminal t;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    t.pid = forkpty(&t.master, nullptr, nullptr, &ws);
    if (t.pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm", 1);
        setenv("TINSELQZ_CONSOLE", "tty", 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return t;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "echo") == 0) return EchoChild();
    const int keys = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path build = argc > 2 ? fs::path(argv[2]) : self.parent_path().parent_path();
    const std::string door = (build / "tinselqz").string();

    const fs::path dir = fs::temp_directory_path() / ("tq-echo-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "TINSELQZ.DAT", std::ios::binary) << tqtest::SimpleBank(500);

    Terminal floor = Start({self.string(), "echo"}, dir);
    Terminal game = Start({door, "/L", "/D30000"}, dir);
    bool ready = floor.WaitFor("ready", 5.0) && game.WaitFor("[y/n]", 5.0);
    if (ready) {
        game.Settle(50);
        (void)!write(game.master, "n", 1);
        ready = game.WaitFor("Enter Answer", 5.0);
    }
    if (!ready) {
        std::fprintf(stderr, "the programs did not start (is %s built?)\n", door.c_str());
        floor.Stop();
        game.Stop();
        fs::remove_all(dir);
        return 1;
    }
    game.Settle(50);

    std::vector<double> doorMs, doorWholeMs, floorMs;
    for (int i = 0; i < keys; ++i) {
        double whole = 0, unused = 0;
        const double d = game.KeyToOutput('1', 20, whole);
        const double f = floor.KeyToOutput('k', 5, unused);
        if (d < 0 || f < 0) {
            std::fprintf(stderr, "key %d: no echo\n", i + 1);
            break;
        }
        doorMs.push_back(d * 1000.0);
        doorWholeMs.push_back(whole * 1000.0);
        floorMs.push_back(f * 1000.0);
    }
    floor.Stop();
    game.Stop();
    fs::remove_all(dir);
    if (doorMs.size() < 10) return 1;

    const char* idle = std::getenv("TINSELQZ_IDLE");
    std::printf("sysop terminal, key to echo on a pty (%zu keys each, idle %s):\n", doorMs.size(),
                idle != nullptr ? idle : "release");
    std::printf("  tinselqz answer prompt  median %.3f ms  p99 %.3f ms\n", Percentile(doorMs, 0.5),
                Percentile(doorMs, 0.99));
    std::printf("  tinselqz whole update   median %.3f ms  p99 %.3f ms  (to its last byte)\n",
                Percentile(doorWholeMs, 0.5), Percentile(doorWholeMs, 0.99));
    std::printf("  trivial C echo (floor)  median %.3f ms  p99 %.3f ms\n", Percentile(floorMs, 0.5),
                Percentile(floorMs, 0.99));
    std::printf("  door - floor            median %.3f ms\n",
                Percentile(doorMs, 0.5) - Percentile(floorMs, 0.5));
    return 0;
}
