#include "platform/watch.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/console.h"
#include "platform/hostconsole.h"
#include "platform/keyboard.h"
#include "platform/link/setting.h"

namespace pc {
namespace {

// The folder of the live socket, for removing it from a signal handler; -1 when none.
volatile int g_socketDir = -1;

void RemoveSocketInEmergency() {
    const int dir = g_socketDir;
    if (dir >= 0) unlinkat(dir, watch::kSocketName, 0);
    g_socketDir = -1;
}

// The socket's address: its full path where that fits, so that the host's list of sockets
// shows where the door runs (tinselqz-watch --list reads it), else its name in this folder.
sockaddr_un SocketAddress() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = watch::kSocketName;
    if (char* dir = getcwd(nullptr, 0)) {
        const std::string full = std::string(dir) + "/" + watch::kSocketName;
        std::free(dir);
        if (full.size() < sizeof address.sun_path) path = full;
    }
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Binds with the owner's permissions alone, so that there is never a moment in which another
// user could connect.
int BindOwnerOnly(int fd, const sockaddr_un& address) {
    const mode_t before = umask(077);
    const int r = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int err = errno;
    umask(before);
    errno = err;
    return r;
}

// Whether a door answers on the socket of that name.
bool SomeoneListens(const sockaddr_un& address) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return true;
    const int r = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int err = errno;
    close(probe);
    return r == 0 || err == EAGAIN || err == EINPROGRESS;
}

}  // namespace

std::optional<bool> WatchSetting(const char* value) {
    if (value == nullptr || std::string_view(value) == "on") return true;
    if (std::string_view(value) == "off") return false;
    HostNotice("TINSELQZ_WATCH=" + PrintableValue(value) +
               " is not a watch setting: use on or off");
    return std::nullopt;
}

std::unique_ptr<WatchSocket> WatchSocket::Open(std::string& whyNot) {
    const std::string name = watch::kSocketName;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        whyNot = "the watch socket cannot be made: " + std::string(std::strerror(errno));
        return nullptr;
    }
    const sockaddr_un address = SocketAddress();
    int bound = BindOwnerOnly(fd, address);
    if (bound != 0 && errno == EADDRINUSE) {
        struct stat st {};
        if (lstat(name.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            whyNot = name + " in this folder is not a socket, so the door cannot be watched";
            close(fd);
            return nullptr;
        }
        if (SomeoneListens(address)) {
            whyNot = "another door is watched on " + name + " in this folder, so this one is not";
            close(fd);
            return nullptr;
        }
        // Left behind by a door that was killed: nobody answers on it any more.
        unlink(name.c_str());
        bound = BindOwnerOnly(fd, address);
    }
    struct stat st {};
    if (bound != 0 || listen(fd, 4) != 0 || lstat(name.c_str(), &st) != 0) {
        whyNot = "the watch socket cannot be made in this folder (" +
                 std::string(std::strerror(errno)) + "), so the door cannot be watched";
        if (bound == 0) unlink(name.c_str());
        close(fd);
        return nullptr;
    }
    const int dir = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    g_socketDir = dir;
    static bool registered = false;
    if (!registered) {
        AddEmergencyRestore(&RemoveSocketInEmergency);
        registered = true;
    }
    return std::unique_ptr<WatchSocket>(new WatchSocket(fd, dir, st.st_dev, st.st_ino));
}

WatchSocket::WatchSocket(int listenFd, int dirFd, dev_t dev, ino_t ino)
    : listenFd_(listenFd), dirFd_(dirFd), dev_(dev), ino_(ino) {}

WatchSocket::~WatchSocket() { Close(); }

void WatchSocket::Close() {
    if (listenFd_ < 0) return;
    Flush();
    while (!watchers_.empty()) Drop(watchers_.size() - 1);
    close(listenFd_);
    listenFd_ = -1;
    g_socketDir = -1;
    // Only the socket this door made: a door started since in the same folder keeps its own.
    struct stat st {};
    if (dirFd_ >= 0 && fstatat(dirFd_, watch::kSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == dev_ && st.st_ino == ino_) {
        unlinkat(dirFd_, watch::kSocketName, 0);
    }
    if (dirFd_ >= 0) close(dirFd_);
    dirFd_ = -1;
}

void WatchSocket::AddPollFds(std::vector<pollfd>& fds) const {
    if (listenFd_ < 0) return;
    fds.push_back({listenFd_, POLLIN, 0});
    for (const Watcher& w : watchers_) {
        fds.push_back({w.fd, static_cast<short>(POLLIN | (w.Busy() ? POLLOUT : 0)), 0});
    }
}

bool WatchSocket::WantsScreen(const Watcher& w) const {
    const Screen& s = TheScreen();
    return !w.Busy() && (w.shownVersion != s.version || s.bell);
}

uint64_t WatchSocket::NextDeadlineUs() const {
    for (const Watcher& w : watchers_) {
        if (!WantsScreen(w)) continue;
        if (changeSeenUs_ == kNever) changeSeenUs_ = BoundaryUs();
        const uint64_t settled = changeSeenUs_ + kSettleUs;
        return sentAny_ ? std::max(settled, lastScreenUs_ + kFrameIntervalUs) : settled;
    }
    changeSeenUs_ = kNever;
    return kNever;
}

void WatchSocket::Advance(uint64_t nowUs) {
    if (listenFd_ < 0) return;
    Accept();
    for (std::size_t i = watchers_.size(); i-- > 0;) {
        if (!ReadKeys(watchers_[i]) || !Send(watchers_[i])) Drop(i);
    }
    if (NextDeadlineUs() <= nowUs) SendScreens(nowUs);
}

void WatchSocket::Flush() {
    if (listenFd_ >= 0) SendScreens(NowUs());
}

void WatchSocket::Accept() {
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // The socket's permissions keep other users out; the peer's credentials make sure.
        ucred peer{};
        socklen_t length = sizeof peer;
        const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
        if (!known || (peer.uid != geteuid() && peer.uid != 0) ||
            watchers_.size() >= kMaxWatchers) {
            close(fd);
            continue;
        }
        Watcher w;
        w.fd = fd;
        watchers_.push_back(std::move(w));
    }
}

bool WatchSocket::ReadKeys(Watcher& w) {
    uint8_t buffer[256];
    const ssize_t n = recv(w.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    for (ssize_t i = 0; i < n; ++i) {
        watch::KeyStream::Key key{};
        if (!w.keys.Feed(buffer[i], key)) continue;
        if (key.extended) {
            PushExtendedKey(key.code);
        } else {
            PushKey(key.code);
        }
    }
    return true;
}

bool WatchSocket::Send(Watcher& w) {
    while (w.Busy()) {
        const ssize_t n =
            send(w.fd, w.out.data() + w.sent, w.out.size() - w.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        w.sent += static_cast<std::size_t>(n);
    }
    return true;
}

void WatchSocket::SendScreens(uint64_t nowUs) {
    Screen& s = TheScreen();
    std::string frame;
    for (std::size_t i = watchers_.size(); i-- > 0;) {
        Watcher& w = watchers_[i];
        if (!WantsScreen(w)) continue;
        // One snapshot for every watcher that is ready for it; a busy one gets a later screen.
        if (frame.empty()) frame = watch::EncodeFrame(s, s.bell);
        w.out = frame;
        w.sent = 0;
        w.shownVersion = s.version;
        if (!Send(w)) Drop(i);
    }
    if (!frame.empty()) {
        // Headless, no renderer rings the bell: the watchers that saw this screen did.
        s.bell = false;
        lastScreenUs_ = nowUs;
        sentAny_ = true;
        changeSeenUs_ = kNever;
    }
}

void WatchSocket::Drop(std::size_t index) {
    close(watchers_[index].fd);
    watchers_.erase(watchers_.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace pc
