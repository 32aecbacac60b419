// What watchers cost the game: the caller's key-to-echo time (an answer key sent on the caller's
// socket to its echo arriving back) over a run of questions, with no watcher and with two real
// tinselqz-watch processes in tmux following the door's screen.
//
//   build/bench/watch_bench [ANSWERS]        (default 150 answers per run)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Both strings are matched byte for byte against the door's raw output, so a change in the door's
// wording makes ReadUntil fail.
const std::string kAnsiQuestion = "Do you want ANSI/GRAPHICS? [y/n]";
const std::string kPrompt = "Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]? ";

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The program is expected at build/bench/watch_bench: the first parent gives build/bench, the
// second gives build, where the door and its tools are looked for.
fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Reads until the text has arrived `times` times in all; false after ten seconds.
bool ReadUntil(int fd, std::string& seen, const std::string& text, std::size_t times) {
    const double until = Now() + 10;
    // The count covers everything kept in `seen`, so text that came in with an earlier read is
    // found without reading again.
    while (Count(seen, text) < times) {
        pollfd p{fd, POLLIN, 0};
        if (Now() > until) return false;
        // A timeout and an interrupted poll both go round again; the 100 ms limit is what lets the
        // deadline above be checked on a silent line.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[8192];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Makes one shell word: a quote inside is written by closing the string, adding an escaped quote
// and reopening, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Result {
    std::vector<double> ms;
    bool ok = false;
};

// Plays the caller on one end of a socket pair while a forked door holds the other, and times each
// answer key to its echo. Watchers start only once the door has asked its first question, and are
// checked before the door is stopped.
Result Run(const fs::path& dir, int answers, int watchers) {
    Result result;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return result;
    const pid_t door = fork();
    if (door == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        dup2(pair[1], 5);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // This also closes the child's copy of the caller's end; with that left open, the door
        // would not see the line drop when the caller closes it.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != 5) close(fd);
        setenv("TINSELQZ_COM1", "fd:5", 1);
        setenv("TINSELQZ_CONSOLE", "none", 1);
        const std::string bin = (BuildDir() / "tinselqz").string();
        execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's copy of the door's end gone, a door that exits gives end of file here
    // instead of leaving the read waiting.
    close(pair[1]);
    const int caller = pair[0];
    std::string seen;
    const std::string server = "tq-watch-bench-" + std::to_string(getpid());
    // A server name of its own and no configuration file keep the user's tmux out of it, and leave
    // windows numbered from 0, as the capture below relies on.
    const std::string tmux = "env -u TMUX tmux -L " + server + " -f /dev/null ";
    if (ReadUntil(caller, seen, kAnsiQuestion, 1)) {
        const std::string watch = "env TERM=xterm " + (BuildDir() / "tinselqz-watch").string() +
                                  " " + Quote(dir.string());
        for (int i = 0; i < watchers; ++i) {
            const std::string how = i == 0 ? "new-session -d -x 80 -y 25 " : "new-window ";
            // Quoted a second time because two shells read it: the one system() starts, then the
            // one tmux runs the command in.
            std::system((tmux + how + Quote(watch)).c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (write(caller, "n", 1) == 1) {
            result.ok = true;
            for (int i = 1; i <= answers && result.ok; ++i) {
                // `seen` is never trimmed, so waiting for the i-th prompt means i prompts in all
                // since the start.
                if (!ReadUntil(caller, seen, kPrompt, static_cast<std::size_t>(i))) {
                    result.ok = false;
                    break;
                }
                // Past the door's flush of input before its prompt's key is read.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                const std::size_t before = seen.size();
                const double sent = Now();
                if (write(caller, "1", 1) != 1) result.ok = false;
                // The echo is the first byte the door sends after the key.
                while (result.ok && seen.size() == before) {
                    char buffer[8192];
                    const ssize_t n = read(caller, buffer, sizeof buffer);
                    if (n <= 0) result.ok = false;
                    if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
                }
                // If another byte came first, the sample is dropped but the run goes on, so there
                // may be fewer samples than answers.
                if (result.ok && seen[before] == '1') result.ms.push_back((Now() - sent) * 1000);
            }
        }
    }
    // The watchers were really following the door: each shows its status line.
    for (int i = 0; i < watchers; ++i) {
        std::string shown;
        if (FILE* p = popen((tmux + "capture-pane -p -t :" + std::to_string(i)).c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) shown.append(buffer, n);
            pclose(p);
        }
        if (shown.find("User: Jo Smith") == std::string::npos) {
            std::fprintf(stderr, "watch_bench: watcher %d does not show the door\n", i);
            result.ok = false;
        }
    }
    // The door is reaped before returning, since the next run uses the same directory and main
    // then removes it.
    kill(door, SIGTERM);
    waitpid(door, nullptr, 0);
    close(caller);
    if (watchers > 0) std::system((tmux + "kill-server 2>/dev/null").c_str());
    return result;
}

void Report(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%-14s no samples\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    // Takes the sample at index q times n, rounded down and kept within the list: of 150 samples,
    // p50 is index 75 and p99 index 148.
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    std::printf("%-14s n=%zu  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", what, ms.size(), at(0.5),
                at(0.99), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int answers = argc > 1 ? std::atoi(argv[1]) : 150;
    if (std::system("tmux -V >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "watch_bench: tmux is not installed\n");
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("tq-watch-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string build = (BuildDir() / "tinselqz-bank").string() +
                              " build " TQ_SOURCE_DIR "/data/questions.txt " +
                              Quote((dir / "TINSELQZ.DAT").string()) + " >/dev/null";
    if (std::system(build.c_str()) != 0) return 1;
    // Jo Smith on COM1 at 2400, no ANSI, 120 minutes.
    const char* lines[] = {"0", "Jo Smith", "555-1234", "Somewhere", "2400",  "1",    "0",
                           "0", "x",        "FALSE",    "10",        "0",     "0",    "120",
                           "0", "0",        "FALSE",    "FALSE",     "FALSE", "19200"};
    std::ofstream door(dir / "VLDOORS.DAT", std::ios::binary);
    for (const char* line : lines) door << line << "\r\n";
    // Closed here so that the whole file is on disk before the first door starts.
    door.close();

    const Result alone = Run(dir, answers, 0);
    const Result watched = Run(dir, answers, 2);
    fs::remove_all(dir);
    Report("no watcher", alone.ms);
    Report("two watchers", watched.ms);
    return alone.ok && watched.ok ? 0 : 1;
}
