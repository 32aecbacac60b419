#include "platform/link/webserve.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/link/hostwait.h"
#include "platform/link/socket.h"
#include "platform/machine_internal.h"

namespace pc {
namespace {

struct PageFile {
    const char* name;
    const char* type;
};

constexpr PageFile kPageFiles[] = {
    {"index.html", "text/html; charset=utf-8"},  {"tinselqz.js", "text/javascript; charset=utf-8"},
    {"tinselqz.css", "text/css; charset=utf-8"}, {"xterm.js", "text/javascript; charset=utf-8"},
    {"xterm.css", "text/css; charset=utf-8"},    {"DejaVuSansMono.ttf", "font/ttf"},
};

constexpr std::size_t kConnectionsMax = 16;  // a browser opens a few at once
constexpr uint64_t kLingerUs = 1'000'000;    // after an answer, for the browser to close first
constexpr std::size_t kReadBytes = 4096;

bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Where the program itself lives (a build tree or an installation's bin/).
std::string ProgramDir() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, static_cast<std::size_t>(n));
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// One browser connection being served.
struct Connection {
    int in = -1;
    int out = -1;
    bool socket = false;
    bool own = false;  // accepted here: closed here
    std::unique_ptr<WebCodec> codec;
    std::string early;  // read after the upgrade request
    std::string answer;
    std::size_t sent = 0;
    bool lingering = false;  // answered and shut down: waiting for the browser to close
    uint64_t deadlineUs = 0;

    bool Writing() const { return sent < answer.size(); }
};

// Reads what there is; false when the connection is over (closed, failed, or answered and done).
bool ReadSome(Connection& c, uint64_t nowUs) {
    char buffer[kReadBytes];
    const ssize_t n = read(c.in, buffer, sizeof buffer);
    if (n < 0) return Transient(errno);
    if (n == 0) return false;
    if (c.lingering) return true;  // what a browser sends after its answer is not read
    std::string_view bytes(buffer, static_cast<std::size_t>(n));
    std::string keys;
    // A byte at a time while it is a request, so that what follows an upgrade is kept for the
    // WebSocket and what follows a plain request is left unread.
    while (!bytes.empty() && c.codec->State() == WebCodec::Phase::Request) {
        c.codec->Receive(bytes.substr(0, 1), keys, c.answer);
        bytes.remove_prefix(1);
    }
    if (c.codec->State() == WebCodec::Phase::Caller) c.early.append(bytes);
    if (c.Writing()) c.deadlineUs = nowUs + kWebRequestUs;
    return true;
}

// Writes what it can of the answer; false when the connection failed.
bool WriteSome(Connection& c, uint64_t nowUs) {
    const char* data = c.answer.data() + c.sent;
    const std::size_t size = c.answer.size() - c.sent;
    const ssize_t n =
        c.socket ? send(c.out, data, size, MSG_NOSIGNAL | MSG_DONTWAIT) : write(c.out, data, size);
    if (n < 0) return Transient(errno);
    c.sent += static_cast<std::size_t>(n);
    c.deadlineUs = nowUs + kWebRequestUs;
    return true;
}

// After a whole plain answer: the browser is told the answer is complete, and the connection
// lingers a moment for the browser to close first (closing with its bytes unread would reset
// the connection and could cut the answer short in the browser).
void Answered(Connection& c, uint64_t nowUs) {
    if (c.socket) shutdown(c.out, SHUT_WR);
    c.lingering = true;
    c.deadlineUs = nowUs + kLingerUs;
}

void Close(Connection& c) {
    if (c.own) {
        close(c.in);
        if (c.out != c.in) close(c.out);
    }
    c.in = c.out = -1;
}

enum class Step : uint8_t { Going, Over, Upgraded };

// What one connection's poll events do to it.
Step Serve(Connection& c, short revents, uint64_t nowUs) {
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !c.Writing()) {
        if (!ReadSome(c, nowUs)) return Step::Over;
    }
    if ((revents & POLLOUT) != 0 && c.Writing() && !WriteSome(c, nowUs)) return Step::Over;
    if (c.Writing()) return Step::Going;
    switch (c.codec->State()) {
        case WebCodec::Phase::Caller:
            return Step::Upgraded;
        case WebCodec::Phase::Closed:
            if (!c.lingering) Answered(c, nowUs);
            if (!c.socket) return Step::Over;
            return Step::Going;
        case WebCodec::Phase::Request:
            return Step::Going;
    }
    return Step::Going;
}

pollfd PollFor(const Connection& c) {
    if (c.Writing()) return {c.out, POLLOUT, 0};
    return {c.in, POLLIN, 0};
}

}  // namespace

WebPage LoadWebPageFrom(const std::string& dir) {
    auto files = std::make_shared<WebFiles>();
    for (const PageFile& f : kPageFiles) {
        const std::string path = dir + "/" + f.name;
        std::ifstream in(path, std::ios::binary);
        if (!in) return {nullptr, "the page's file " + path + " cannot be read"};
        std::ostringstream body;
        body << in.rdbuf();
        files->push_back({std::string("/") + f.name, f.type, body.str()});
    }
    return {files, ""};
}

WebPage LoadWebPage(const char* dir) {
    if (dir != nullptr && *dir != '\0') return LoadWebPageFrom(dir);
    const std::string program = ProgramDir();
    WebPage built = LoadWebPageFrom(program + "/web");
    if (built.files) return built;
    WebPage installed = LoadWebPageFrom(program + "/../share/tinselqz/web");
    if (installed.files) return installed;
    return {nullptr, "the page's files are neither in " + program + "/web nor in " + program +
                         "/../share/tinselqz/web (set TINSELQZ_WEB to their folder)"};
}

WebLink::Upgraded ServeWebConnection(int inFd, int outFd, std::shared_ptr<const WebFiles> files) {
    const int inFlags = fcntl(inFd, F_GETFL);
    const int outFlags = outFd != inFd ? fcntl(outFd, F_GETFL) : -1;
    if (inFlags >= 0) fcntl(inFd, F_SETFL, inFlags | O_NONBLOCK);
    if (outFlags >= 0) fcntl(outFd, F_SETFL, outFlags | O_NONBLOCK);

    Connection c;
    c.in = inFd;
    c.out = outFd;
    c.socket = IsSocket(outFd);
    c.codec = std::make_unique<WebCodec>(std::move(files));
    c.deadlineUs = HostMonotonicUs() + kWebRequestUs;
    Step step = Step::Going;
    short revents = 0;
    while (step == Step::Going) {
        step = Serve(c, revents, HostMonotonicUs());
        if (step != Step::Going) break;
        const uint64_t now = HostMonotonicUs();
        if (now >= c.deadlineUs) {
            step = Step::Over;
            break;
        }
        pollfd p = PollFor(c);
        if (WaitForHost(&p, 1, c.deadlineUs - now) != HostWait::Ready &&
            HostMonotonicUs() < c.deadlineUs) {
            step = Step::Over;  // a hang-up signal, or the descriptor failed
            break;
        }
        revents = p.revents;
    }

    if (inFlags >= 0) fcntl(inFd, F_SETFL, inFlags);
    if (outFlags >= 0) fcntl(outFd, F_SETFL, outFlags);
    if (step != Step::Upgraded) return {};
    return {std::move(c.codec), std::move(c.early)};
}

WebCaller ServeWebListener(int listenFd, std::shared_ptr<const WebFiles> files) {
    std::vector<Connection> connections;
    WebCaller caller;
    std::vector<pollfd> fds;
    for (;;) {
        const uint64_t now = HostMonotonicUs();
        // Connections that ran out of time or are over go; one that upgraded is the caller.
        for (std::size_t i = 0; i < connections.size();) {
            Connection& c = connections[i];
            if (now >= c.deadlineUs) {
                Close(c);
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        fds.clear();
        uint64_t until = kNever;
        for (const Connection& c : connections) {
            fds.push_back(PollFor(c));
            until = std::min(until, c.deadlineUs);
        }
        if (connections.size() < kConnectionsMax) fds.push_back({listenFd, POLLIN, 0});
        const HostWait w =
            WaitForHost(fds.data(), fds.size(), until == kNever ? kNever : until - now);
        if (w == HostWait::Signalled || w == HostWait::Failed) break;
        if (w == HostWait::TimedOut) continue;
        const uint64_t at = HostMonotonicUs();
        bool upgraded = false;
        for (std::size_t i = 0, k = 0; i < connections.size(); ++k) {
            const Step step = Serve(connections[i], fds[k].revents, at);
            if (step == Step::Upgraded) {
                caller.fd = connections[i].in;
                caller.upgraded = {std::move(connections[i].codec),
                                   std::move(connections[i].early)};
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
                upgraded = true;
                break;
            }
            if (step == Step::Over) {
                Close(connections[i]);
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        if (upgraded) break;
        if (connections.size() < kConnectionsMax && (fds.back().revents & POLLIN) != 0) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                Connection c;
                c.in = c.out = fd;
                c.socket = true;
                c.own = true;
                c.codec = std::make_unique<WebCodec>(files);
                c.deadlineUs = at + kWebRequestUs;
                connections.push_back(std::move(c));
            } else if (!Transient(errno) && errno != ECONNABORTED) {
                break;
            }
        }
    }
    for (Connection& c : connections) Close(c);
    return caller;
}

// ---- the link -----------------------------------------------------------------------------------

WebListenLink::~WebListenLink() {
    if (listenFd_ >= 0) close(listenFd_);
}

void WebListenLink::FirstDtr() {
    if (listenFd_ < 0) return;
    WebCaller caller = ServeWebListener(listenFd_, files_);
    close(listenFd_);
    listenFd_ = -1;
    if (caller.fd < 0) return;  // a hang-up signal: the program ends at its next instruction
    TuneCallerSocket(caller.fd);
    upgraded_ = std::move(caller.upgraded);
    Connect(caller.fd, caller.fd, Ownership::Own);
}

}  // namespace pc
