// Idle release: what a program that polls the keyboard and the clock in a tight loop costs the
// host while nobody types, and how soon a key typed on the terminal reaches it.
//
//   build/bench/idle_bench            (runs both modes, three runs each, prints medians and ratios)
//
// The program under test is this binary started with "child" on a pseudo-terminal, as the door
// runs on the sysop's terminal. Processor time and context switches come from /proc.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/keyboard.h"

namespace {

constexpr int kReportFd = 3;

// The program under test: the door's kind of wait, keys and clock polled with no pause.
int Child(int argc, char** argv) {
    return pc::RunHosted(
        [] {
            for (;;) {
                if (pc::KeyWaiting()) {
                    const char k = pc::TakeKey();
                    if (write(kReportFd, &k, 1) < 0) return;
                    if (k == 'q') return;
                }
                (void)pc::SecondsSinceMidnight();
            }
        },
        argc, argv);
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long CpuTicks(pid_t pid);

// Processor seconds used so far: nanoseconds on the processor from /proc/PID/schedstat, or
// utime + stime in clock ticks from /proc/PID/stat where that is missing.
double CpuSeconds(pid_t pid) {
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (sched >> ns) return static_cast<double>(ns) / 1e9;
    return static_cast<double>(CpuTicks(pid)) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    const auto close = s.rfind(')');
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Voluntary plus involuntary context switches of every thread: each is a wake-up.
long Switches(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long total = 0;
    while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
            total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

struct Result {
    double cpuPerWall;
    double wakeupsPerSecond;
    double latencyMs;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Result RunOnce(const char* self, bool spin, double seconds) {
    int report[2];
    if (pipe(report) != 0) std::exit(1);
    int master = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        dup2(report[1], kReportFd);
        setenv("TERM", "xterm", 1);
        setenv("TINSELQZ_CONSOLE", "tty", 1);
        setenv("TINSELQZ_IDLE", spin ? "spin" : "release", 1);
        execl(self, self, "child", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(report[1]);
    std::atomic<bool> draining{true};
    std::thread drain([&] {  // the terminal's output must be read or the child would block
        char buf[4096];
        while (draining) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && read(master, buf, sizeof buf) <= 0) break;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // start-up settles

    const double cpu0 = CpuSeconds(pid);
    const long sw0 = Switches(pid);
    const double t0 = Now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = CpuSeconds(pid);
    const long sw1 = Switches(pid);
    const double wall = Now() - t0;

    std::vector<double> latencies;
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(37));
        const char k = 'k';
        const double sent = Now();
        if (write(master, &k, 1) != 1) break;
        pollfd p{report[0], POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        char got = 0;
        if (read(report[0], &got, 1) == 1) latencies.push_back((Now() - sent) * 1000.0);
    }
    const char q = 'q';
    (void)!write(master, &q, 1);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    draining = false;
    drain.join();
    close(master);
    close(report[0]);

    return Result{(cpu1 - cpu0) / wall, static_cast<double>(sw1 - sw0) / wall,
                  latencies.empty() ? -1.0 : Median(latencies)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "child") == 0) return Child(argc - 1, argv + 1);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int runs = 3;
    Result med[2];
    for (int mode = 0; mode < 2; ++mode) {
        std::vector<double> cpu, wake, lat;
        for (int r = 0; r < runs; ++r) {
            const Result res = RunOnce("/proc/self/exe", mode == 1, seconds);
            cpu.push_back(res.cpuPerWall);
            wake.push_back(res.wakeupsPerSecond);
            lat.push_back(res.latencyMs);
        }
        med[mode] = Result{Median(cpu), Median(wake), Median(lat)};
        std::printf(
            "%-8s cpu %.4f s/s (%.2f%% of a core)  wake-ups %.1f /s  key latency %.3f ms"
            "  (median of %d runs of %.1f s)\n",
            mode == 0 ? "release" : "spin", med[mode].cpuPerWall, med[mode].cpuPerWall * 100.0,
            med[mode].wakeupsPerSecond, med[mode].latencyMs, runs, seconds);
    }
    const double ratio = med[0].cpuPerWall > 0 ? med[1].cpuPerWall / med[0].cpuPerWall : 0.0;
    std::printf("spin / release processor time: %s%.0f\n", med[0].cpuPerWall > 0 ? "" : ">= ",
                med[0].cpuPerWall > 0 ? ratio : med[1].cpuPerWall / 0.001);
    return 0;
}
