/*
 * Finds running doors through their Unix sockets and mirrors one door's screen on the local
 * terminal, sending typed keys back. FindDoors gathers candidate folders, connects to each through
 * ConnectToDoor and keeps those that send a screen. Watch takes an already connected socket and
 * runs one poll loop over it and the console. Incoming bytes collect in a pending string until
 * TakeFrames turns them into screen changes; outgoing keys collect in a second string until the
 * socket accepts them. Signal handlers end the loop through g_stop.
 */
#include "watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/power.h"
#include "platform/term/screentext.h"
#include "platform/watchframe.h"

namespace watcher {
namespace {

constexpr int kFirstScreenMs = 3000;  // a door sends its screen as soon as it accepts
// Shorter than the wait for a session because FindDoors tries its candidates one after another, so
// ten silent doors cost about ten seconds.
constexpr int kListScreenMs = 1000;

// A signal handler may write this type at any moment, and volatile makes the loop in Watch read it
// afresh each round.
volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

// What is there to read within timeoutMs, appended; false at end of file or on an error.
bool ReadInto(int fd, std::string& into, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    // An interrupted wait is not a failure: the caller sees no new bytes and tries again.
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    char buffer[16384];
    // One call takes at most one buffer; the rest stays in the socket for the next call.
    // MSG_DONTWAIT keeps recv from blocking if the data poll reported is no longer there.
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// Waits up to timeoutMs for the door's first screen and puts it into `screen`.
bool FirstScreen(int fd, std::string& pending, pc::Screen& screen, bool& bell, int timeoutMs) {
    // Counts reads of up to 50 ms each, not elapsed time: 3000 allows at most 60 reads, and a read
    // that finds data returns early yet still counts as 50. Bytes beyond the first screen stay in
    // pending, so the caller must go on with the same string.
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (!ReadInto(fd, pending, 50)) return false;
        const int taken = pc::watch::TakeFrames(pending, screen, bell);
        if (taken < 0) return false;
        if (taken > 0) return true;
    }
    return false;
}

std::string StatusText(const pc::Screen& screen, bool utf8) {
    char text[pc::term::kRowTextMax];
    const std::size_t n = pc::term::RowText(screen, pc::kScreenRows, utf8, text);
    std::string status(text, n);
    const std::size_t first = status.find_first_not_of(' ');
    // A row of nothing but spaces gives an empty status; otherwise the leading spaces are cut.
    return first == std::string::npos ? std::string() : status.substr(first);
}

// The folders of listening watch sockets the host knows by a full path.
std::vector<std::string> ListeningSocketDirs() {
    std::vector<std::string> dirs;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    const std::string tail = std::string("/") + pc::watch::kSocketName;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
        const unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
        // The flags column is hexadecimal text, so 00010000 passes and 00000000, as connected
        // sockets show, does not.
        const bool listening = (flagBits & 0x10000) != 0;
        // A socket without a name leaves path empty and fails the length test. The tail includes
        // the slash, so a name that merely ends in the same letters does not match.
        if (listening && path.size() > tail.size() &&
            path.compare(path.size() - tail.size(), tail.size(), tail) == 0) {
            dirs.push_back(path.substr(0, path.size() - tail.size()));
        }
    }
    return dirs;
}

// Tests that the name exists, not that anyone listens; a leftover socket file passes here and is
// dropped when FindDoors fails to connect.
bool HasSocket(const std::string& dir) {
    return access((dir + "/" + pc::watch::kSocketName).c_str(), F_OK) == 0;
}

void SendPending(int fd, std::string& pending) {
    while (!pending.empty()) {
        // A partial send removes just the bytes taken, keeping the keys in order. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE.
        const ssize_t n = send(fd, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) return;  // the door reads keys as it goes; the rest waits for room
        pending.erase(0, static_cast<std::size_t>(n));
    }
}

}  // namespace

int ConnectToDoor(const std::string& dir, std::string& why) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = dir + "/" + pc::watch::kSocketName;
    int dirFd = -1;
    // Equal length also counts as too long, because the terminating zero needs a byte: with a
    // 108-byte sun_path, 107 characters fit and 108 do not.
    if (path.size() >= sizeof address.sun_path) {
        // A folder too deep for a socket address is reached through a descriptor of it.
        dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0)
            path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + pc::watch::kSocketName;
    }
    // The address was zeroed above, so copying one byte less than the field leaves it terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int r = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Saved at once, since the close calls below may overwrite errno. The folder's descriptor has
    // to stay open until connect returns, because the /proc path leads through it.
    const int err = errno;
    if (dirFd >= 0) close(dirFd);
    if (r == 0) return fd;
    close(fd);
    switch (err) {
        case ENOENT:
            why =
                "no door can be watched in " + dir + " (it has no " + pc::watch::kSocketName + ")";
            break;
        case ECONNREFUSED:
            why = "the door in " + dir + " has ended";
            break;
        case EACCES:
        case EPERM:
            why = "the door in " + dir + " belongs to another user";
            break;
        default:
            why = "cannot reach the door in " + dir + ": " + std::strerror(err);
    }
    return -1;
}

std::vector<Door> FindDoors(const std::vector<std::string>& dirs) {
    // Order matters here: the listening sockets come first, then each root followed by its sorted
    // subfolders, and the first spelling of a folder is the one reported.
    std::vector<std::string> candidates = ListeningSocketDirs();
    const std::vector<std::string> roots = dirs.empty() ? std::vector<std::string>{"."} : dirs;
    for (const std::string& root : roots) {
        if (HasSocket(root)) candidates.push_back(root);
        if (DIR* d = opendir(root.c_str())) {
            std::vector<std::string> inside;
            while (const dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                const std::string sub = root == "/" ? "/" + name : root + "/" + name;
                if (HasSocket(sub)) inside.push_back(sub);
            }
            closedir(d);
            std::sort(inside.begin(), inside.end());
            candidates.insert(candidates.end(), inside.begin(), inside.end());
        }
    }
    // A program starts in the "C" locale, so the user's must be set before asking whether it is
    // UTF-8.
    std::setlocale(LC_CTYPE, "");
    const bool utf8 = pc::term::LocaleIsUtf8();
    std::vector<Door> doors;
    std::set<std::string> seen;
    for (const std::string& dir : candidates) {
        char resolved[PATH_MAX];
        // Resolving links and relative parts lets "." and the full path of the same folder count
        // as one, so it is connected to once. If it cannot be resolved, the spelling itself is the
        // key.
        const std::string key = realpath(dir.c_str(), resolved) != nullptr ? resolved : dir;
        if (!seen.insert(key).second) continue;
        std::string why;
        const int fd = ConnectToDoor(dir, why);
        if (fd < 0) continue;  // ended, or another user's
        std::string pending;
        auto screen = std::make_unique<pc::Screen>();
        bool bell = false;
        if (FirstScreen(fd, pending, *screen, bell, kListScreenMs))
            doors.push_back({dir, StatusText(*screen, utf8)});
        close(fd);
    }
    return doors;
}

// Takes over fd and closes it on every return. The first screen is awaited before the terminal is
// touched, so a silent door costs just an error message.
int Watch(int fd, const std::string& dir) {
    std::string pending;
    pc::MachineConfig config;
    config.virtualTime = false;
    config.idleRelease = false;
    pc::PowerOn(config);
    bool bell = false;
    if (!FirstScreen(fd, pending, pc::TheScreen(), bell, kFirstScreenMs)) {
        std::fprintf(stderr, "tinselqz-watch: the door in %s did not show its screen\n",
                     dir.c_str());
        close(fd);
        return 1;
    }
    ++pc::TheScreen().version;

    struct sigaction stop {};
    sigemptyset(&stop.sa_mask);
    stop.sa_handler = OnStop;
    // Installed before the console opens, so that a stop request ends the loop and reaches Restore
    // rather than killing the process with the terminal still taken over.
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string whyNot;
    std::unique_ptr<pc::HostConsole> console = pc::OpenTerminalConsole(whyNot);
    if (!console) {
        std::fprintf(stderr, "tinselqz-watch: %s\n", whyNot.c_str());
        close(fd);
        return 1;
    }

    enum class End { Detached, DoorEnded, Stopped, NotADoor } end = End::Stopped;
    std::string keysOut;
    std::vector<pollfd> fds;
    while (!g_stop) {
        fds.clear();
        // The door must stay first, as its events are read from fds[0] below. POLLOUT is asked for
        // only while keys wait; a socket with room is always writable and would otherwise make
        // ppoll return at once every round.
        fds.push_back({fd, static_cast<short>(POLLIN | (keysOut.empty() ? 0 : POLLOUT)), 0});
        console->AddPollFds(fds);
        const uint64_t now = pc::NowUs();
        const uint64_t deadline = console->NextDeadlineUs();
        timespec limit{};
        timespec* timeout = nullptr;
        if (deadline != pc::kNever) {
            // A deadline already past gives a zero wait rather than wrapping the unsigned
            // difference. A wait of 1,500,000 µs becomes 1 s and 500,000,000 ns; with no deadline
            // the null timeout waits for an event.
            const uint64_t waitUs = deadline > now ? deadline - now : 0;
            limit = {static_cast<time_t>(waitUs / 1'000'000),
                     static_cast<long>(waitUs % 1'000'000 * 1000)};
            timeout = &limit;
        }
        const int ready = ppoll(fds.data(), fds.size(), timeout, nullptr);
        if (ready < 0 && errno != EINTR) break;

        if (ready > 0 && fds[0].revents != 0) {
            // Any event leads here, including a hangup, which recv reports as end of file, and
            // POLLOUT alone, where the zero timeout makes the read return with nothing.
            if (!ReadInto(fd, pending, 0)) {
                end = End::DoorEnded;
                break;
            }
            const int taken = pc::watch::TakeFrames(pending, pc::TheScreen(), bell);
            if (taken < 0) {
                end = End::NotADoor;
                break;
            }
            if (taken > 0) ++pc::TheScreen().version;
            // Copied only when set, so frames without a bell do not clear the screen's flag.
            if (bell) pc::TheScreen().bell = true;
            bell = false;
        }
        console->Advance(pc::NowUs());
        bool detach = false;
        while (!detach && pc::KeyWaiting()) {
            const char key = pc::TakeKey();
            if (key == 0) {
                keysOut += '\0';
                // A zero byte leads a two-byte key. Its second byte is taken here, unexamined, so
                // a pair such as 0, 0x1D goes to the door instead of detaching; if none is
                // waiting, a zero completes the pair.
                keysOut += pc::KeyWaiting() ? pc::TakeKey() : '\0';
            } else if (static_cast<unsigned char>(key) == kDetachKey) {
                detach = true;
            } else {
                keysOut += key;
            }
        }
        // Runs before the detach check, so keys typed ahead of the detach key get one last
        // attempt; whatever the socket does not accept then is dropped.
        SendPending(fd, keysOut);
        if (detach) {
            end = End::Detached;
            break;
        }
    }
    // The terminal is given back before the closing message is printed, so the message lands on
    // the ordinary screen.
    console->Restore();
    close(fd);
    switch (end) {
        case End::Detached:
            std::fprintf(stderr, "tinselqz-watch: detached; the door in %s goes on\n", dir.c_str());
            return 0;
        case End::DoorEnded:
            std::fprintf(stderr, "tinselqz-watch: the door in %s has ended\n", dir.c_str());
            return 0;
        case End::NotADoor:
            std::fprintf(stderr, "tinselqz-watch: what %s sent is not a door's screen\n",
                         dir.c_str());
            return 1;
        case End::Stopped:
            break;
    }
    return 0;
}

}  // namespace watcher
