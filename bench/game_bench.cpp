// The game's own costs:
//   - a simulated local game of 40 questions with time-outs among them (host time per game);
//   - the real door's start-up, from the process start to the credit box on a terminal;
//   - the door's resident memory while it waits for an answer.
//
//   build/bench/game_bench [BUILD_DIR]    (BUILD_DIR holds tinselqz; default: beside this binary)
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/driver.h"
#include "platform/sim.h"
#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One local game: the ANSI question answered, then 40 questions of which every third times out,
// then Q. Returns host seconds.
double SimulatedGame() {
    pc::sim::Simulation sim;
    sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(60));
    const double start = Seconds();
    // "n" to the ANSI question; then one answer a second of virtual time, with a gap of twelve
    // seconds (past the ten-second answer time) for every third question.
    sim.TypeWhenWaiting("n");
    double at = 1.0;
    for (int q = 1; q <= 40; ++q) {
        at += q % 3 == 0 ? 12.0 : 1.0;  // a time-out lets the 10-second answer time pass
        if (q % 3 != 0) sim.KeyAt(at, static_cast<uint8_t>('1' + q % 4));
    }
    sim.KeyAt(at + 1.0, 'Q');
    const int code = sim.Run(DoorMain, {"/L"});
    const double took = Seconds() - start;
    const std::string& t = pc::ConsoleTranscript();
    const std::size_t asked = tqtest::Count(t, "QUESTION:");
    if (code != 0 || asked < 40) {
        std::fprintf(stderr, "simulated game went wrong: exit %d, %zu questions\n", code, asked);
        std::exit(1);
    }
    return took;
}

struct RealRun {
    double startupSeconds;
    long rssKb;
};

// The built door on a pseudo-terminal: time to the credit box, then the resident set while it
// waits for the first answer.
RealRun RealDoor(const std::string& door, const fs::path& dir) {
    int master = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    const double start = Seconds();
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm", 1);
        setenv("TINSELQZ_CONSOLE", "tty", 1);
        execl(door.c_str(), door.c_str(), "/L", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    auto readUntil = [&](const std::string& text, double limit) {
        const double until = Seconds() + limit;
        while (seen.find(text) == std::string::npos && Seconds() < until) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[4096];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) break;
                seen.append(buf, static_cast<std::size_t>(n));
            }
        }
        return seen.find(text) != std::string::npos;
    };
    RealRun run{-1, -1};
    if (readUntil("\u2550\u2550\u2550", 5.0)) run.startupSeconds = Seconds() - start;
    readUntil("[y/n]", 5.0);
    if (write(master, "n", 1) == 1 && readUntil("Enter Answer", 5.0)) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) run.rssKb = std::stol(line.substr(6));
        }
    }
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path build = argc > 1 ? fs::path(argv[1]) : self.parent_path().parent_path();
    const std::string door = (build / "tinselqz").string();

    std::vector<double> games;
    for (int i = 0; i < 9; ++i) games.push_back(SimulatedGame());
    std::printf("simulated local game of 40 questions with time-outs: median %.2f ms (9 runs)\n",
                Median(games) * 1000.0);

    const fs::path dir = fs::temp_directory_path() / ("tq-game-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "TINSELQZ.DAT", std::ios::binary) << tqtest::SimpleBank(300);
    std::vector<double> starts, rss;
    for (int i = 0; i < 9; ++i) {
        const RealRun r = RealDoor(door, dir);
        if (r.startupSeconds < 0 || r.rssKb < 0) {
            std::fprintf(stderr, "real run went wrong (is %s built?)\n", door.c_str());
            return 1;
        }
        starts.push_back(r.startupSeconds);
        rss.push_back(static_cast<double>(r.rssKb));
    }
    fs::remove_all(dir);
    std::printf("real start-up of tinselqz /L to the credit box: median %.2f ms (9 runs)\n",
                Median(starts) * 1000.0);
    std::printf("resident memory while waiting for an answer: median %.0f KB (%.2f MB)\n",
                Median(rss), Median(rss) / 1024.0);
    return 0;
}
