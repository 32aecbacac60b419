// tinselqz-sessions: runs generated sessions of the door and checks each one.
//
//   tinselqz-sessions --seeds FIRST-LAST      the sessions of those seeds
//   tinselqz-sessions --seconds N [--start S]  sessions from seed S on (default: from the clock)
//                                               for N seconds of host time
//   tinselqz-sessions --replay SEED [-v|-vv]   one session, with an account of it and its findings
//                                               (-vv: its screen and caller bytes into files)
//
// Prints each failing session with a one-line command that replays it, and at the end the
// number of sessions and sessions per second. Exit status 1 when a session failed.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sessions/checks.h"
#include "sessions/faults.h"
#include "sessions/plan.h"
#include "sessions/run.h"

extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

const char* g_program = "tinselqz-sessions";
volatile uint64_t g_seed = 0;  // the session under way
std::string g_startDir =
    ".";  // where the program started: each session runs in a folder of its own

// A crash or a sanitizer's report names the session it happened in.
void SayWhichSession() {
    char text[512];
    const int n =
        std::snprintf(text, sizeof text, "session %llu died; replay: %s --replay %llu -v\n",
                      static_cast<unsigned long long>(g_seed), g_program,
                      static_cast<unsigned long long>(g_seed));
    if (n > 0) (void)!write(2, text, static_cast<std::size_t>(n));
}

void OnFatalSignal(int sig) {
    SayWhichSession();
    signal(sig, SIG_DFL);
    raise(sig);
}

void WriteWhole(const std::string& path, const std::string& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Usage() {
    std::fprintf(
        stderr,
        "usage: %s --seeds FIRST-LAST | --seconds N [--start SEED] | --replay SEED [-v|-vv]\n",
        g_program);
}

}  // namespace

int main(int argc, char** argv) {
    g_program = argv[0];
    // Each session's files live in a folder of their own that is made and removed again: in
    // memory where the host has a memory file system, unless TMPDIR says otherwise.
    struct stat shm {};
    if (std::getenv("TMPDIR") == nullptr && stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) &&
        access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 0);
    if (char* cwd = getcwd(nullptr, 0)) {
        g_startDir = cwd;
        std::free(cwd);
    }
    uint64_t first = 1, last = 1000, start = 0;
    double seconds = 0;
    bool replay = false, verbose = false, haveStart = false, screens = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seeds" && hasValue) {
            const std::string range = argv[++i];
            const std::size_t dash = range.find('-');
            first = std::strtoull(range.c_str(), nullptr, 10);
            last = dash == std::string::npos ? first
                                             : std::strtoull(range.c_str() + dash + 1, nullptr, 10);
        } else if (arg == "--seconds" && hasValue) {
            seconds = std::strtod(argv[++i], nullptr);
        } else if (arg == "--start" && hasValue) {
            start = std::strtoull(argv[++i], nullptr, 10);
            haveStart = true;
        } else if (arg == "--replay" && hasValue) {
            first = last = std::strtoull(argv[++i], nullptr, 10);
            replay = true;
        } else if (arg == "-v") {
            verbose = true;
        } else if (arg == "-vv") {
            verbose = screens = true;
        } else {
            Usage();
            return 2;
        }
    }
    if (seconds > 0) {
        first = haveStart ? start
                          : static_cast<uint64_t>(
                                std::chrono::system_clock::now().time_since_epoch().count());
        last = UINT64_MAX;
    }

    signal(SIGSEGV, OnFatalSignal);
    signal(SIGABRT, OnFatalSignal);
    signal(SIGBUS, OnFatalSignal);
    signal(SIGFPE, OnFatalSignal);
    if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(SayWhichSession);

    tqs::Runner runner;
    uint64_t sessions = 0, failed = 0;
    const double began = Now();
    for (uint64_t seed = first;; ++seed) {
        g_seed = seed;
        const tqs::Plan plan = tqs::Generate(seed);
        const double t0 = Now();
        const tqs::Outcome out = runner.Run(plan);
        if (std::getenv("TQ_SESSION_STATS") != nullptr)
            std::fprintf(stderr,
                         "stat %llu %.0f us, %zu screen bytes, %.1f virtual s, paced %d far %d\n",
                         static_cast<unsigned long long>(seed), (Now() - t0) * 1e6,
                         out.console.size(), static_cast<double>(out.endUs) / 1e6,
                         plan.paced ? 1 : 0, static_cast<int>(plan.far));
        const std::vector<tqs::Finding> findings = tqs::Check(plan, out);
        ++sessions;
        if (verbose) {
            std::printf("%s", tqs::Describe(plan).c_str());
            std::printf(
                "outcome: exit code %d%s, ended at %.3f s, carrier %s, %zu bytes to the "
                "caller, %zu on the screen\n",
                out.exitCode, out.overran ? " (overran)" : "", static_cast<double>(out.endUs) / 1e6,
                out.carrierAtEnd ? "up" : "down", out.callerGot.size(), out.console.size());
            std::printf("exit path: %s\n", tqs::ExpectedExit(plan, out).why.c_str());
            std::printf("bulletins: plain %s, colour %s\n",
                        out.plainAfter == out.plainBefore ? "untouched" : "replaced",
                        out.colourAfter == out.colourBefore ? "untouched" : "replaced");
            if (screens) {
                // Raw, since both hold control bytes and NULs.
                const std::string stem = g_startDir + "/session-" + std::to_string(seed);
                WriteWhole(stem + ".screen", out.console);
                WriteWhole(stem + ".caller", out.callerGot);
                std::printf(
                    "the screen's transcript and the caller's bytes: %s.screen, %s.caller\n",
                    stem.c_str(), stem.c_str());
            }
        }
        if (!findings.empty()) {
            ++failed;
            for (const tqs::Finding& f : findings)
                std::printf("session %llu: %s: %s\n", static_cast<unsigned long long>(seed),
                            f.invariant.c_str(), f.detail.c_str());
            std::printf("  replay: %s --replay %llu -v\n", g_program,
                        static_cast<unsigned long long>(seed));
            std::fflush(stdout);
        }
        if (replay && findings.empty())
            std::printf("session %llu: every check holds\n", static_cast<unsigned long long>(seed));
        if (seed == last) break;
        if (seconds > 0 && (sessions & 15) == 0 && Now() - began >= seconds) break;
    }
    const double took = Now() - began;
    std::printf(
        "%llu sessions (seeds %llu-%llu) in %.2f s: %.0f sessions per second, %llu failed\n",
        static_cast<unsigned long long>(sessions), static_cast<unsigned long long>(first),
        static_cast<unsigned long long>(first + sessions - 1), took,
        took > 0 ? static_cast<double>(sessions) / took : 0.0,
        static_cast<unsigned long long>(failed));
    return failed == 0 ? 0 : 1;
}
