/*
 * Resolves, opens and tunes TCP sockets, and brings the two TCP links their descriptor. ResolveTcp
 * turns a host and port into a list of addresses; listening and dialling each walk such a list in
 * order and stop at the first that works. Each FirstDtr holds the door in WaitForHost until there
 * is a connection or the wait is given up, then passes the non-blocking socket to Connect together
 * with its ownership. When no connection comes, it returns without calling Connect.
 */
#include "platform/link/socket.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/link/hostwait.h"

namespace pc {
namespace {

// The result is ignored on purpose of use: a socket that refuses one of these options still
// carries data.
void SetInt(int fd, int level, int name, int value) {
    setsockopt(fd, level, name, &value, sizeof value);
}

// Asks the socket itself, as after a bind to port 0 only the host knows the number it chose.
// Returns 0 when it cannot be read.
uint16_t PortOf(int fd) {
    sockaddr_storage got{};
    socklen_t length = sizeof got;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&got), &length) != 0) return 0;
    if (got.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&got)->sin_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&got)->sin6_port);
}

}  // namespace

Resolved ResolveTcp(const std::string& host, uint16_t port, bool listening) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (listening ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    Resolved result;
    if (rc != 0) {
        result.error = "cannot find host \"" + host + "\": " + gai_strerror(rc);
        return result;
    }
    // The addresses are copied out because freeaddrinfo releases the whole list below.
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        SocketAddress s;
        std::memcpy(&s.address, a->ai_addr, a->ai_addrlen);
        s.length = a->ai_addrlen;
        result.addresses.push_back(s);
    }
    freeaddrinfo(found);
    if (result.addresses.empty()) result.error = "no address for host \"" + host + "\"";
    return result;
}

Listening ListenTcp(const std::vector<SocketAddress>& addresses) {
    Listening result;
    for (const SocketAddress& a : addresses) {
        const int fd = socket(a.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            result.error = std::strerror(errno);
            continue;
        }
        SetInt(fd, SOL_SOCKET, SO_REUSEADDR, 1);  // a caller's last call in TIME_WAIT is no bar
        if (bind(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0 ||
            listen(fd, 1) != 0) {
            // errno is read before close, which may overwrite it.
            result.error = std::strerror(errno);
            close(fd);
            continue;
        }
        result.fd = fd;
        result.port = PortOf(fd);
        // Drops the message an earlier address left behind, so that success carries no error.
        result.error.clear();
        return result;
    }
    return result;
}

// A silent caller is probed after 60 idle seconds, then every 10; three unanswered probes make the
// connection fail after about 60 + 3 * 10 = 90 seconds, in step with the limit on unacknowledged
// data.
void TuneCallerSocket(int fd) {
    SetInt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, 60);
    SetInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, 10);
    SetInt(fd, IPPROTO_TCP, TCP_KEEPCNT, 3);
    // Data the caller's side never acknowledges: given up on after 90 seconds.
    SetInt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, 90'000);
}

// ---- listening ----------------------------------------------------------------------------------

TcpListenLink::~TcpListenLink() {
    // Already -1 once a call was taken; the caller's own socket is not closed here, since Connect
    // was given its ownership.
    if (listenFd_ >= 0) close(listenFd_);
}

// Whether standard error is the terminal that standard output draws the screen on.
bool StderrIsTheScreen() {
    struct stat err {};
    struct stat out {};
    // Two terminals are the same when their device numbers match; with standard error sent to a
    // file, isatty already says no.
    return isatty(STDERR_FILENO) && isatty(STDOUT_FILENO) && fstat(STDERR_FILENO, &err) == 0 &&
           fstat(STDOUT_FILENO, &out) == 0 && err.st_rdev == out.st_rdev;
}

// On the top row of a screen that is blank while the door waits, the cursor saved and put back
// so that the screen's own drawing is not misled; cleared again when the wait ends.
void TcpListenLink::ShowWhere(bool show) const {
    if (where_.empty() || !ScreenSeen() || !StderrIsTheScreen()) return;
    if (show) {
        // An octal escape ends after three digits, so \0337 is ESC followed by 7 (save the cursor)
        // and \0338 is ESC 8 (restore it).
        std::fprintf(stderr, "\0337\033[1;1Htinselqz: %s\033[K\0338", where_.c_str());
    } else {
        std::fputs("\0337\033[1;1H\033[2K\0338", stderr);
    }
    std::fflush(stderr);
}

void TcpListenLink::FirstDtr() {
    bool shown = false;
    while (listenFd_ >= 0) {
        // Tried before any waiting, so a caller already in the queue is taken without the notice
        // being shown. The call returns at once when nobody is there.
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            TuneCallerSocket(fd);
            // One call is all this link takes: closing the listener turns later callers away, and
            // -1 keeps the destructor from closing the number again.
            close(listenFd_);
            listenFd_ = -1;
            if (shown) ShowWhere(false);
            Connect(fd, fd, Ownership::Own);
            return;
        }
        // These errors mean nobody is there now, or that a caller gave up before being accepted,
        // so the wait goes on; others end it.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            break;
        }
        if (!shown) {
            shown = true;
            ShowWhere(true);
        }
        // No caller yet: the door waits here as a modem waits for the telephone to ring.
        if (WaitForHost(listenFd_, POLLIN, kNever) != HostWait::Ready) break;
    }
    if (shown) ShowWhere(false);
}

// ---- dialling -----------------------------------------------------------------------------------

void TcpConnectLink::FirstDtr() {
    // Keeps the latest failure for the message at the end; this first text survives when the list
    // is empty.
    std::string why = "no address";
    for (const SocketAddress& a : addresses_) {
        const int fd = socket(a.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int error = 0;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                // The limit applies to each address: two that never answer hold the door for up to
                // 60 seconds.
                const HostWait w = WaitForHost(fd, POLLOUT, kConnectTimeoutUs);
                if (w == HostWait::Signalled) {
                    close(fd);
                    return;  // the program ends at its next instruction
                }
                // A writable socket says that the attempt is over, not that it succeeded; SO_ERROR
                // gives the outcome, 0 for a connection made.
                socklen_t length = sizeof error;
                if (w != HostWait::Ready) {
                    error = ETIMEDOUT;
                } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                    error = errno;
                }
            }
        }
        if (error == 0) {
            TuneCallerSocket(fd);
            Connect(fd, fd, Ownership::Own);
            return;
        }
        why = std::strerror(error);
        // Closed before the next address is tried, as each attempt opens a socket of its own
        // family.
        close(fd);
    }
    std::fprintf(stderr, "tinselqz: %s: cannot connect to %s: %s (no carrier)\n", variable_.c_str(),
                 target_.c_str(), why.c_str());
}

}  // namespace pc
