// The door with callers on real links, measured side by side in one run:
//   1. key to echo for a raw TCP caller on loopback, the door with TINSELQZ_IDLE=spin and with its
//      idle release, against a trivial C echo server in the same harness (blocking and spinning);
//   2. the door's whole reply to an answer (the echo, the judgement and the next question screen,
//      about 800 bytes) from the key to its last byte at the caller's socket, unpaced;
//   3. processor share and wake-ups per second of a door waiting at the answer prompt with a
//      caller connected, and its resident memory;
//   4. pacing: bytes per second at the caller with `pace`, against the line speed, over 10 s;
//   5. 200 doors at once, each with a telnet caller on loopback answering a question a second:
//      the doors' processor time in all and each caller's echo 99th percentile.
//
//   build/bench/lines_bench [BUILD_DIR] [doors]    (default: beside this binary, 200 doors)
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

// Steady clock, so a change to the host's wall time cannot bend an interval. The zero point means
// nothing; use differences between two calls.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Nearest-rank percentile on a sorted copy: rank ceil(p * n), counted from 1. With 200 samples, p
// 0.99 gives rank 198, index 197, and p 0.5 gives index 99, the lower of the two middle values.
// With 20 samples, p 0.99 gives rank 20, so the figure is simply the worst sample. An empty vector
// gives -1, which no real time can be.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}
double Median(const std::vector<double>& v) { return Percentile(v, 0.5); }

// ---- the floor: a trivial echo server -----------------------------------------------------------

int EchoFloor(bool spin) {
    // The address keeps port 0 from the zeroed structure, so the kernel picks a free port and
    // several servers can run at once without agreeing on numbers.
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0) return 1;
    socklen_t length = sizeof a;
    // Reads back the port the kernel chose; before this call the structure still says 0.
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &length);
    // Must go to standard error and end in a colon, the number and a newline: Start sends standard
    // output to /dev/null, and PortOf parses the text after the last colon.
    std::fprintf(stderr, "echo listens on 127.0.0.1:%d\n", ntohs(a.sin_port));
    const int c = accept(l, nullptr, nullptr);
    const int one = 1;
    // Without this, Nagle's algorithm could hold back a small write while earlier data is
    // unacknowledged, and the floor would measure that delay.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Non-blocking reads turn the loop below into a busy wait: read fails with EAGAIN until a byte
    // is there, so no sleep and wake-up is part of the measured time.
    if (spin) fcntl(c, F_SETFL, O_NONBLOCK);
    char buf[256];
    for (;;) {
        const ssize_t n = read(c, buf, sizeof buf);
        // End of file means the caller hung up, which is the normal way out. EAGAIN just means
        // nothing has come yet in spin mode, so the loop goes round again.
        if (n == 0 || (n < 0 && errno != EAGAIN)) return 0;
        if (n > 0 && write(c, buf, static_cast<std::size_t>(n)) != n) return 0;
    }
}

// ---- processes ----------------------------------------------------------------------------------

struct Child {
    // A pid or descriptor of -1 means there is none; Stop relies on it to skip the kill and the
    // close.
    pid_t pid = -1;
    int err = -1;
    std::string errText;
};

// Starts argv with the environment added, in dir; standard error comes back through a pipe.
Child Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& dir) {
    int p[2];
    if (pipe(p) != 0) std::exit(1);
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        // Standard error is the one stream the parent reads, and PortOf finds the listening port
        // there. The other two go to /dev/null, so the child neither reads from nor prints on the
        // benchmark's terminal.
        dup2(p[1], STDERR_FILENO);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        // Drops what fork copied: both pipe ends, the spare /dev/null descriptor, and the pipes
        // and sockets of children started earlier. A copy left open here would keep another
        // connection or pipe alive after its owner closed it.
        for (int fd = 3; fd < 4096; ++fd) close(fd);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached when execv fails. _exit skips the parent's copied stdio buffers and exit
        // handlers, which exit would run a second time.
        _exit(127);
    }
    // With the parent's write end closed, a read on the pipe reports end of file once the child is
    // gone, and PortOf can stop early instead of waiting out its time limit.
    close(p[1]);
    c.err = p[0];
    return c;
}

int PortOf(Child& c) {
    const double until = Now() + 5;
    while (c.errText.find('\n') == std::string::npos && Now() < until) {
        pollfd pf{c.err, POLLIN, 0};
        if (poll(&pf, 1, 50) > 0) {
            char buf[512];
            const ssize_t n = read(c.err, buf, sizeof buf);
            if (n <= 0) break;
            c.errText.append(buf, static_cast<std::size_t>(n));
        }
    }
    const std::size_t at = c.errText.rfind(':');
    if (at == std::string::npos) std::fprintf(stderr, "no port in: %s\n", c.errText.c_str());
    return at == std::string::npos ? -1 : std::atoi(c.errText.c_str() + at + 1);
}

// Kills outright, with no chance for the child to finish, then waits so that no zombie is left.
// The test on pid matters because kill with -1 would signal every process the user may signal.
// Resetting the structure makes a second Stop on it harmless.
void Stop(Child& c) {
    if (c.pid > 0) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
    }
    if (c.err >= 0) close(c.err);
    c = Child{};
}

// The first number in schedstat is time spent on the processor, in nanoseconds. If it cannot be
// read the result is 0. Callers take the difference of two readings.
double CpuSeconds(pid_t pid) {
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (sched >> ns) return static_cast<double>(ns) / 1e9;
    return 0;
}

// Adds up the numbers on the lines that start with the field's name. The match is anchored at the
// line start, so "voluntary_ctxt_switches:" does not also catch the "nonvoluntary" line; Wakeups
// therefore asks for both. std::stol skips the blanks and stops before a unit, so a VmRSS line
// gives its figure in kB. An absent field gives 0.
long StatusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long total = 0;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}
long Wakeups(pid_t pid) {
    return StatusField(pid, "voluntary_ctxt_switches:") +
           StatusField(pid, "nonvoluntary_ctxt_switches:");
}

// ---- a caller -----------------------------------------------------------------------------------

int Dial(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A failed connection ends the whole benchmark, since no measurement makes sense without its
    // caller. That includes the -1 PortOf returns when a child named no port.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "cannot connect to port %d\n", port);
        std::exit(1);
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The answer prompt as the door sends it with ANSI on, up to its last byte: a key sent before that
// would be flushed away by the door's own FlushInput before it reads the answer.
const std::string kPrompt = "Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]? \x1b[00;40m";

// Reads into seen until text is there (counting from `from`); false on end of file or time-out.
bool ReadUntil(int fd, std::string& seen, const std::string& text, std::size_t from = 0,
               double timeout = 10) {
    const double until = Now() + timeout;
    // The search covers everything gathered since `from`, not just the last read, so text split
    // over several reads is still found. Callers that expect a repeat of the prompt pass the old
    // size as `from`, or the previous prompt would match at once.
    while (seen.find(text, from) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[65536];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        if (Now() > until) return false;
    }
    return true;
}

// A working directory for one door, holding the bank and the door file, and removed when the
// object goes. The process id and the tag keep runs and doors apart. It must outlive the door that
// was started in it.
struct Folder {
    explicit Folder(const std::string& tag, const std::string& bank, bool slowCaller = false) {
        path = fs::temp_directory_path() / ("tq-lines-bench-" + std::to_string(getpid()) + tag);
        fs::create_directories(path);
        std::ofstream(path / "TINSELQZ.DAT", std::ios::binary) << bank;
        auto lines = tqtest::TypicalDoorLines();
        if (slowCaller) lines[18] = "TRUE";  // open the port at the caller's 2400, not 19200
        std::ofstream(path / "VLDOORS.DAT", std::ios::binary) << tqtest::DoorFileText(lines);
    }
    ~Folder() {
        // The error-code form of remove_all does not report file errors by throwing, which matters
        // because an exception leaving a destructor ends the program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

std::string Door(const std::string& build) { return build + "/tinselqz"; }

// ---- 1 and 2: key to echo, the reply ------------------------------------------------------------

struct Echoes {
    // Times in milliseconds, one entry a round in each vector; replyBytes holds the size of the
    // latest reply, not a sum.
    std::vector<double> doorEcho, doorReply, floorBlock, floorSpin;
    std::size_t replyBytes = 0;
};

void KeyToEcho(const std::string& build, const std::string& self, const std::string& bank,
               bool spin, Echoes& out) {
    Folder folder(spin ? "-spin" : "-release", bank);
    std::map<std::string, std::string> env = {{"TINSELQZ_COM1", "tcp-listen:127.0.0.1:0,raw"},
                                              {"TINSELQZ_CONSOLE", "none"}};
    if (spin) env["TINSELQZ_IDLE"] = "spin";
    // The door and both floors run through the whole test and are measured in turn within each
    // round, so a change in the host's load falls on all of them alike.
    Child door = Start({Door(build), "/D60"}, env, folder.path);
    Child block = Start({self, "echo-floor", "block"}, {}, folder.path);
    Child spinning = Start({self, "echo-floor", "spin"}, {}, folder.path);
    const int d = Dial(PortOf(door));
    const int fb = Dial(PortOf(block));
    // This `fs` is the spinning floor's socket and hides the filesystem namespace alias for the
    // rest of the function.
    const int fs = Dial(PortOf(spinning));
    std::string seen;
    ReadUntil(d, seen, "[y/n]");
    if (write(d, "y", 1) != 1) std::exit(1);
    ReadUntil(d, seen, kPrompt);
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));  // the door waits at the prompt
        // Marks where this round's output begins. The prompt already in `seen` lies before it, and
        // so cannot be taken for the one that ends the reply.
        const std::size_t from = seen.size();
        const double t0 = Now();
        if (write(d, "1", 1) != 1) break;
        double first = 0;
        while (seen.size() == from) {
            char buf[65536];
            const ssize_t n = read(d, buf, sizeof buf);
            if (n <= 0) std::exit(1);
            // Taken right after the read returns and before the bytes are stored, so the copying
            // is not counted in the echo.
            if (first == 0) first = Now();
            seen.append(buf, static_cast<std::size_t>(n));
        }
        // The reply may already be complete in the first read; then this returns without reading
        // and the echo and reply times are almost the same.
        if (!ReadUntil(d, seen, kPrompt, from)) break;
        const double last = Now();
        out.doorEcho.push_back((first - t0) * 1e3);
        out.doorReply.push_back((last - t0) * 1e3);
        out.replyBytes = seen.size() - from;
        for (const int f : {fb, fs}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            char c = 'k';
            const double f0 = Now();
            if (write(f, &c, 1) != 1 || read(f, &c, 1) != 1) std::exit(1);
            (f == fb ? out.floorBlock : out.floorSpin).push_back((Now() - f0) * 1e3);
        }
    }
    close(d);
    close(fb);
    close(fs);
    Stop(door);
    Stop(block);
    Stop(spinning);
}

// ---- 3: a waiting door --------------------------------------------------------------------------

void WaitingDoor(const std::string& build, const std::string& bank) {
    Folder folder("-idle", bank);
    Child door = Start({Door(build), "/D60"},
                       {{"TINSELQZ_COM1", "tcp-listen:127.0.0.1:0"}, {"TINSELQZ_CONSOLE", "none"}},
                       folder.path);
    const int d = Dial(PortOf(door));
    std::string seen;
    ReadUntil(d, seen, "[y/n]");
    if (write(d, "y", 1) != 1) std::exit(1);
    ReadUntil(d, seen, kPrompt);
    // Lets the work of sending the screen die down, so the figures cover waiting alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    constexpr double kSeconds = 10;
    // Processor time and switches are taken as differences over the same ten seconds. At the
    // stated goals that is at most 5 ms of processor time and 20 wake-ups.
    const double c0 = CpuSeconds(door.pid);
    const long w0 = Wakeups(door.pid);
    const double t0 = Now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const double wall = Now() - t0;
    const double cpu = CpuSeconds(door.pid) - c0;
    const long wakes = Wakeups(door.pid) - w0;
    const long rss = StatusField(door.pid, "VmRSS:");
    std::printf("3. door waiting at the answer prompt, telnet caller connected, %.0f s:\n", wall);
    std::printf("   processor %.4f%% of a core (goal < 0.05%%), %.2f wake-ups/s (goal <= 2)\n",
                cpu / wall * 100, static_cast<double>(wakes) / wall);
    std::printf("   resident memory %ld KB = %.2f MB (goal < 6 MB)\n", rss,
                static_cast<double>(rss) / 1024.0);
    close(d);
    Stop(door);
}

// ---- 4: pacing ----------------------------------------------------------------------------------

void Pacing(const std::string& build, const std::string& bank, bool slow) {
    Folder folder(slow ? "-pace2400" : "-pace19200", bank, slow);
    Child door =
        Start({Door(build), "/D60"},
              {{"TINSELQZ_COM1", "tcp-listen:127.0.0.1:0,raw,pace"}, {"TINSELQZ_CONSOLE", "none"}},
              folder.path);
    const int d = Dial(PortOf(door));
    // Has to agree with the speed the door opens its port at, which Folder sets through the door
    // file; every comparison below is against this number.
    const double bps = slow ? 2400 : 19200;
    std::string seen;
    // A paced screen takes seconds: about 800 bytes at 2400 bits per second, 240 characters a
    // second, need some 3.3 s. Hence 30 s here instead of the default 10.
    ReadUntil(d, seen, "[y/n]", 0, 30);
    if (write(d, "y", 1) != 1) std::exit(1);
    ReadUntil(d, seen, kPrompt, 0, 30);
    // From here the caller answers each prompt at once, so the door sends without a pause.
    constexpr double kSeconds = 10;
    std::size_t bytes = 0;
    std::size_t from = seen.size();
    const double t0 = Now();
    if (write(d, "1", 1) != 1) std::exit(1);
    double lastByte = t0;
    // The same bytes counted only while the door had output under way: from the first byte after
    // the caller's key (its arrival, less one character time) to the prompt's last byte. The
    // caller's turn-arounds between screens are left out.
    const double charS = 10 / bps;
    double burstStart = -1, sendingS = 0;
    std::size_t burstBytes = 0, sentBytes = 0;
    while (Now() - t0 < kSeconds) {
        pollfd p{d, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(d, buf, sizeof buf);
        if (n <= 0) break;
        lastByte = Now();
        // The first byte is seen when its character time is already over. For 240 bytes at 2400
        // bits per second the arrivals span 239 gaps; adding one character time of 4.17 ms makes
        // it a full second, or 240 bytes/s, where the bare span would give 241.
        if (burstStart < 0) burstStart = lastByte - charS;
        bytes += static_cast<std::size_t>(n);
        burstBytes += static_cast<std::size_t>(n);
        seen.append(buf, static_cast<std::size_t>(n));
        // Only a burst that reached its prompt enters the sending totals. One cut off by the end
        // of the ten seconds counts in `bytes` but not in `sentBytes`, so its bytes and its time
        // are left out together.
        if (seen.find(kPrompt, from) != std::string::npos) {
            from = seen.size();
            sendingS += lastByte - burstStart;
            sentBytes += burstBytes;
            burstStart = -1;
            burstBytes = 0;
            if (write(d, "1", 1) != 1) break;
        }
    }
    // Divides by the time to the last byte received, not by the nominal ten seconds, so silence at
    // the end does not lower the rate.
    const double rate = static_cast<double>(bytes) / (lastByte - t0);
    const double line = bps / 10;  // 8N1: ten bits a character
    std::printf(
        "4. pace at %.0f bits/s over %.1f s: %zu bytes, %.1f bytes/s against %.1f: %+.2f%%"
        " with the caller's turn-arounds",
        bps, lastByte - t0, bytes, rate, line, (rate / line - 1) * 100);
    const double sending = static_cast<double>(sentBytes) / sendingS;
    std::printf("; %.1f bytes/s = %+.2f%% while sending (goal within 2%%)\n", sending,
                (sending / line - 1) * 100);
    close(d);
    Stop(door);
}

// ---- 5: many doors ------------------------------------------------------------------------------

void ManyDoors(const std::string& build, const std::string& bank, int count) {
    // Each door keeps two descriptors open in this process, its standard-error pipe and the
    // caller's socket: 400 for 200 doors. The soft limit is set to 8192, or to the hard limit
    // where that is lower.
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &lim);
    // Held by pointer because Folder's destructor deletes its directory: a vector of plain Folders
    // would copy and destroy them as it grew, and take the files from under running doors.
    std::vector<std::unique_ptr<Folder>> folders;
    std::vector<Child> doors(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        folders.push_back(std::make_unique<Folder>("-many" + std::to_string(i), bank));
        doors[static_cast<std::size_t>(i)] =
            Start({Door(build), "/D60"},
                  {{"TINSELQZ_COM1", "tcp-listen:127.0.0.1:0"}, {"TINSELQZ_CONSOLE", "none"}},
                  folders.back()->path);
    }
    // One caller, driven as a small state machine by the single loop below. Ansi waits for the
    // colour question, Reply for the next prompt, Prompt for the time to answer, and Echo for the
    // first bytes after the key. After Ansi it circles through Reply, Prompt and Echo.
    struct Line {
        int fd = -1;
        std::string seen;
        std::size_t from = 0;
        enum { Ansi, Prompt, Echo, Reply } state = Ansi;
        double sentAt = 0;
        double nextAt = 0;
        std::vector<double> echoes;
    };
    std::vector<Line> lines(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        lines[static_cast<std::size_t>(i)].fd = Dial(PortOf(doors[static_cast<std::size_t>(i)]));
    }
    const double start = Now();
    constexpr double kWarm = 3, kSeconds = 20;
    // Negative means that measuring has not begun. After the three warm-up seconds it takes the
    // processor time used so far, and the echoes gathered until then are thrown away, so both
    // figures cover the same stretch.
    double c0 = -1;
    std::vector<pollfd> fds(static_cast<std::size_t>(count));
    while (Now() - start < kWarm + kSeconds) {
        const double now = Now();
        if (c0 < 0 && now - start >= kWarm) {
            c0 = 0;
            for (const Child& d : doors) c0 += CpuSeconds(d.pid);
            for (Line& l : lines) l.echoes.clear();
        }
        for (int i = 0; i < count; ++i) {
            Line& l = lines[static_cast<std::size_t>(i)];
            if (l.state == Line::Prompt && now >= l.nextAt) {
                l.from = l.seen.size();
                // Read just before the write, so a key that goes out later than planned does not
                // lengthen its own echo time.
                l.sentAt = Now();
                if (write(l.fd, "1", 1) != 1) std::exit(1);
                l.state = Line::Echo;
            }
            fds[static_cast<std::size_t>(i)] = {l.fd, POLLIN, 0};
        }
        // The 2 ms limit bounds how long a quiet line can hold up an answer that falls due
        // meanwhile.
        if (poll(fds.data(), fds.size(), 2) <= 0) continue;
        for (int i = 0; i < count; ++i) {
            if ((fds[static_cast<std::size_t>(i)].revents & POLLIN) == 0) continue;
            Line& l = lines[static_cast<std::size_t>(i)];
            char buf[65536];
            const ssize_t n = read(l.fd, buf, sizeof buf);
            if (n <= 0) continue;
            // Taken for each caller after its own read, so time spent on callers earlier in the
            // same pass counts towards its echo.
            const double at = Now();
            l.seen.append(buf, static_cast<std::size_t>(n));
            if (l.state == Line::Ansi && l.seen.find("[y/n]") != std::string::npos) {
                l.from = l.seen.size();
                if (write(l.fd, "y", 1) != 1) std::exit(1);
                l.state = Line::Reply;
                // Zero marks that no answer has been sent yet; the scheduling below then uses the
                // staggered first start.
                l.sentAt = 0;
            } else if (l.state == Line::Echo) {
                l.echoes.push_back((at - l.sentAt) * 1e3);
                l.state = Line::Reply;
            }
            // A separate test, not an else: one read may bring the echo and the whole reply, and
            // the caller then goes from Echo through Reply to Prompt in this pass. With 200
            // callers, number 50 gives its first answer 1.25 s after the start, and later ones a
            // second after the one before.
            if (l.state == Line::Reply && l.seen.find(kPrompt, l.from) != std::string::npos) {
                // The next answer a second after the last one, the callers spread over the second.
                l.nextAt = l.sentAt == 0 ? start + 1.0 + i * (1.0 / count) : l.sentAt + 1.0;
                l.state = Line::Prompt;
                // Keeps a long run's text from growing without end. It is done at the prompt, when
                // no search is under way, and `from` is moved because the erase shifts every
                // position.
                if (l.seen.size() > 65536) {
                    l.seen.erase(0, l.seen.size() - 1024);
                    l.from = l.seen.size();
                }
            }
        }
    }
    double c1 = 0;
    for (const Child& d : doors) c1 += CpuSeconds(d.pid);
    std::vector<double> p99s;
    std::size_t answers = 0;
    for (const Line& l : lines) {
        p99s.push_back(Percentile(l.echoes, 0.99));
        answers += l.echoes.size();
    }
    std::printf("5. %d doors, telnet callers on loopback, one answer a second each, %.0f s:\n",
                count, kSeconds);
    std::printf("   %zu answers; processor %.3f s/s in all = %.1f%% of a core (goal < 50%%)\n",
                answers, (c1 - c0) / kSeconds, (c1 - c0) / kSeconds * 100);
    std::printf("   each caller's echo p99: median %.3f ms, worst %.3f ms (goal < 5 ms)\n",
                Median(p99s), *std::max_element(p99s.begin(), p99s.end()));
    for (Line& l : lines) close(l.fd);
    for (Child& d : doors) Stop(d);
}

// Gives only a file name unique to this process; main has the tool write the bank there, reads it
// into memory and deletes the file.
std::string Bank() {
    // The sample bank, built by the bank tool: real questions, the real screen size.
    const fs::path tmp = fs::temp_directory_path() / ("tq-lines-bank-" + std::to_string(getpid()));
    return tmp.string();
}

}  // namespace

int main(int argc, char** argv) {
    // KeyToEcho starts this same binary as its echo servers, so this has to come before the
    // arguments are read as a build directory and a door count.
    if (argc > 2 && std::strcmp(argv[1], "echo-floor") == 0) {
        return EchoFloor(std::strcmp(argv[2], "spin") == 0);
    }
    // A write to a connection the other side has closed now fails with an error, which the checks
    // on write handle, instead of killing the benchmark. An ignored signal stays ignored across
    // execv, so the children start that way too.
    signal(SIGPIPE, SIG_IGN);
    // Both paths are made absolute because Start changes directory before execv; a relative one
    // would then be looked up in the door's folder.
    const fs::path self = fs::canonical("/proc/self/exe");
    const std::string build =
        fs::absolute(argc > 1 ? fs::path(argv[1]) : self.parent_path().parent_path()).string();
    const int count = argc > 2 ? std::atoi(argv[2]) : 200;
    const std::string bankFile = Bank();
    if (std::system((build + "/tinselqz-bank build " TQ_SOURCE_DIR "/data/questions.txt " +
                     bankFile + " >/dev/null")
                        .c_str()) != 0) {
        std::fprintf(stderr, "cannot build the sample bank (is %s built?)\n", build.c_str());
        return 1;
    }
    std::ifstream in(bankFile, std::ios::binary);
    const std::string bank((std::istreambuf_iterator<char>(in)), {});
    fs::remove(bankFile);

    // The spinning door is measured first, then the one with idle release, each with fresh
    // children and an empty Echoes, so no samples are mixed.
    for (const bool spin : {true, false}) {
        Echoes e;
        KeyToEcho(build, self.string(), bank, spin, e);
        std::printf("1. key to echo, raw TCP caller on loopback, door %s, %zu rounds:\n",
                    spin ? "TINSELQZ_IDLE=spin" : "with idle release", e.doorEcho.size());
        std::printf("   door       median %.3f ms  p99 %.3f ms\n", Median(e.doorEcho),
                    Percentile(e.doorEcho, 0.99));
        std::printf("   C echo     median %.3f ms  p99 %.3f ms (blocking read)\n",
                    Median(e.floorBlock), Percentile(e.floorBlock, 0.99));
        std::printf("   C echo     median %.3f ms  p99 %.3f ms (spinning read)\n",
                    Median(e.floorSpin), Percentile(e.floorSpin, 0.99));
        // Both medians include the loopback connection and the harness's own reads, so the
        // difference is about what the door itself adds. It can come out negative.
        std::printf("   door - blocking floor: %+.3f ms (goal within 0.1 ms; p99 goal < 1 ms)\n",
                    Median(e.doorEcho) - Median(e.floorBlock));
        std::printf(
            "2. the door's reply to an answer (%zu bytes) from the key to its last byte:"
            " median %.3f ms  p99 %.3f ms (goal < 0.5 ms)\n",
            e.replyBytes, Median(e.doorReply), Percentile(e.doorReply, 0.99));
    }
    // Each part stops its own children before it returns, so no door from one part takes processor
    // time during the next.
    WaitingDoor(build, bank);
    Pacing(build, bank, false);
    Pacing(build, bank, true);
    ManyDoors(build, bank, count);
    return 0;
}
