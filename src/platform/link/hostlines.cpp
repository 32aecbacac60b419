#include "platform/link/hostlines.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/hw/modem.h"
#include "platform/link/charset.h"
#include "platform/link/fdlink.h"
#include "platform/link/pacer.h"
#include "platform/link/socket.h"
#include "platform/link/telnet.h"
#include "platform/link/tty.h"
#include "platform/link/web.h"
#include "platform/link/webserve.h"

namespace pc {
namespace {

// Takes every byte and discards it, so a program that writes to the port is not held up waiting
// for room.
class Unattached final : public LineBackend {
  public:
    explicit Unattached(int port) : port_(port) {}
    bool CanSend() const override { return true; }
    void Send(uint8_t) override {}
    const LineChar* PeekInput() const override { return nullptr; }
    void PopInput() override {}
    ModemLines Lines() const override { return {}; }
    bool ReportsLineChanges() const override { return true; }
    void SetControlLines(bool dtr, bool) override {
        // DTR may go up and down many times; told_ keeps the hint to one line for the life of this
        // object.
        if (dtr && !told_) {
            told_ = true;
            std::fprintf(stderr,
                         "tinselqz: nothing is attached to COM%d (no carrier); set TINSELQZ_COM%d "
                         "to reach the caller\n",
                         port_, port_);
        }
    }

  private:
    int port_;
    bool told_ = false;
};

// What one port's value opened, kept to find a second port naming the same thing.
struct Opened {
    // The kind says which field counts: fd stays -1 and device 0 where they do not apply, and a
    // stdio entry has the kind alone. The TCP kinds add no entry.
    LinkKind kind;
    int fd = -1;       // fd:N
    dev_t device = 0;  // tty
};

// A colon in the host can only mean an IPv6 address here, since the setting keeps it without
// brackets: "::1" and 23 give "[::1]:23", "localhost" and 23 give "localhost:23".
std::string HostPort(const std::string& host, uint16_t port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The access mode is a small field, not a set of independent bits, so it is masked with O_ACCMODE
// and compared whole.
bool Readable(int flags) {
    return (flags & O_ACCMODE) == O_RDONLY || (flags & O_ACCMODE) == O_RDWR;
}
bool Writable(int flags) {
    return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
}

// Why fd cannot carry a caller, as the rest of a sentence about it; "" when it can: a connected
// stream socket (or socket pair end), a terminal or serial line, or (where `pipeOk`) a pipe. A
// file, /dev/null, a listening or unconnected socket would read as a caller who hung up at once,
// or take the door's screen for nobody.
std::string NoCallerOn(int fd, bool pipeOk) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return "cannot be examined";
    if (S_ISCHR(st.st_mode)) {
        return isatty(fd) ? "" : "is a device that is not a terminal or serial line";
    }
    if (S_ISFIFO(st.st_mode)) return pipeOk ? "" : "is a pipe, which carries one way only";
    if (S_ISREG(st.st_mode)) return "is a file, not a caller's connection";
    if (!S_ISSOCK(st.st_mode)) return "is not a caller's connection";
    int type = 0;
    int listening = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        return "is not a stream socket";
    }
    length = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0) {
        return "is a listening socket, not a caller (a socket unit needs Accept=yes)";
    }
    sockaddr_storage peer{};
    length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return "is a socket with no caller connected";
    }
    return "";
}

// A descriptor-based link on fd, owned: a terminal in raw mode with its modem lines, otherwise
// a socket or a pipe pair end as it is.
std::unique_ptr<LineBackend> InheritedLink(int fd) {
    termios found{};
    // The terminal settings as found go to the link along with the descriptor. If they cannot be
    // read, the descriptor falls through to the plain link below.
    if (isatty(fd) && tcgetattr(fd, &found) == 0) return std::make_unique<TtyLink>(fd, found);
    if (IsSocket(fd)) TuneCallerSocket(fd);
    auto link = std::make_unique<FdLink>();
    // One descriptor serves both directions, which is why OpenLink insists on O_RDWR before it
    // calls this.
    link->Connect(fd, fd, FdLink::Ownership::Own);
    return link;
}

// One port's value being opened: what it says, and what the openers before it opened.
struct Opening {
    const LinkSetting& setting;
    const std::string& variable;  // TINSELQZ_COMn
    std::vector<Opened>& opened;
    const Environment& environment;
    std::string error;  // why the opener returned nullptr
    // A web link: where its WebSocket's codec comes from, and whether a connection that only
    // fetched the page has been served (the door then ends at once).
    WebLink::Source web;
    bool pageOnly = false;
};

// The page's files for a web link; nullptr with the error set.
std::shared_ptr<const WebFiles> PageFor(Opening& o) {
    WebPage page = LoadWebPage(o.environment("TINSELQZ_WEB"));
    if (!page.files) o.error = page.error;
    return page.files;
}

// One connection on descriptors served until its WebSocket opens: the link on them for the
// caller, or nullptr when it only fetched the page (pageOnly) or the page cannot be served.
std::unique_ptr<LineBackend> ServedLink(Opening& o, int inFd, int outFd,
                                        FdLink::Ownership ownership) {
    std::shared_ptr<const WebFiles> files = PageFor(o);
    if (!files) return nullptr;
    auto upgraded = std::make_shared<WebLink::Upgraded>(ServeWebConnection(inFd, outFd, files));
    if (!upgraded->codec) {
        o.pageOnly = true;
        return nullptr;
    }
    if (IsSocket(outFd)) TuneCallerSocket(outFd);
    o.web = [upgraded] { return std::move(*upgraded); };
    auto link = std::make_unique<FdLink>();
    link->Connect(inFd, outFd, ownership);
    return link;
}

// Each opener opens what its kind of value names: the link, or nullptr with the error set.
using Opener = std::unique_ptr<LineBackend> (*)(Opening& o);

std::unique_ptr<LineBackend> OpenTcpListen(Opening& o) {
    const LinkSetting& setting = o.setting;
    const Resolved r = ResolveTcp(setting.host, setting.port, true);
    if (!r.error.empty()) {
        o.error = r.error;
        return nullptr;
    }
    const Listening l = ListenTcp(r.addresses);
    if (l.fd < 0) {
        o.error = "cannot listen on " + HostPort(setting.host, setting.port) + ": " + l.error;
        return nullptr;
    }
    // Said for every port, so that the sysop's journal keeps where the door waits.
    const std::string where = o.variable + " listens on " + HostPort(setting.host, l.port);
    if (setting.web) {
        std::shared_ptr<const WebFiles> files = PageFor(o);
        if (!files) {
            close(l.fd);
            return nullptr;
        }
        auto link = std::make_unique<WebListenLink>(l.fd, std::move(files));
        WebListenLink* listener = link.get();
        o.web = [listener] { return listener->TakeCodec(); };
        std::fprintf(stderr, "tinselqz: %s\n", where.c_str());
        return link;
    }
    std::fprintf(stderr, "tinselqz: %s\n", where.c_str());
    return std::make_unique<TcpListenLink>(l.fd, where);
}

std::unique_ptr<LineBackend> OpenTcp(Opening& o) {
    const LinkSetting& setting = o.setting;
    Resolved r = ResolveTcp(setting.host, setting.port, false);
    if (!r.error.empty()) {
        o.error = r.error;
        return nullptr;
    }
    return std::make_unique<TcpConnectLink>(std::move(r.addresses), o.variable,
                                            HostPort(setting.host, setting.port));
}

std::unique_ptr<LineBackend> OpenFd(Opening& o) {
    const int fd = o.setting.fd;
    for (const Opened& p : o.opened) {
        if ((p.kind == LinkKind::Fd && p.fd == fd) ||
            (p.kind == LinkKind::Stdio && fd <= STDOUT_FILENO)) {
            o.error = "descriptor " + std::to_string(fd) + " is taken by another port";
            return nullptr;
        }
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        o.error = "descriptor " + std::to_string(fd) + " is not open";
        return nullptr;
    }
    if ((flags & O_ACCMODE) != O_RDWR) {
        o.error = "descriptor " + std::to_string(fd) + " is not open for both reading and writing";
        return nullptr;
    }
    const std::string why = NoCallerOn(fd, false);
    if (!why.empty()) {
        o.error = "descriptor " + std::to_string(fd) + " " + why;
        return nullptr;
    }
    o.opened.push_back({LinkKind::Fd, fd});
    if (o.setting.web) return ServedLink(o, fd, fd, FdLink::Ownership::Own);
    return InheritedLink(fd);
}

std::unique_ptr<LineBackend> OpenStdio(Opening& o) {
    for (const Opened& p : o.opened) {
        if (p.kind == LinkKind::Stdio || (p.kind == LinkKind::Fd && p.fd <= STDOUT_FILENO)) {
            o.error = "standard input and output are taken by another port";
            return nullptr;
        }
    }
    const int in = fcntl(STDIN_FILENO, F_GETFL);
    const int out = fcntl(STDOUT_FILENO, F_GETFL);
    if (in < 0 || !Readable(in)) {
        o.error = "standard input is not open for reading";
        return nullptr;
    }
    if (out < 0 || !Writable(out)) {
        o.error = "standard output is not open for writing";
        return nullptr;
    }
    for (const auto& [fd, name] :
         {std::pair{STDIN_FILENO, "standard input"}, std::pair{STDOUT_FILENO, "standard output"}}) {
        const std::string why = NoCallerOn(fd, true);
        if (!why.empty()) {
            o.error = std::string(name) + " " + why;
            return nullptr;
        }
    }
    o.opened.push_back({LinkKind::Stdio});
    if (o.setting.web) {
        return ServedLink(o, STDIN_FILENO, STDOUT_FILENO, FdLink::Ownership::Borrow);
    }
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        // A caller at this terminal: raw mode on a copy, put back at the end.
        const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        termios found{};
        if (fd >= 0 && tcgetattr(fd, &found) == 0) return std::make_unique<TtyLink>(fd, found);
        if (fd >= 0) close(fd);
    }
    auto link = std::make_unique<FdLink>();
    link->Connect(STDIN_FILENO, STDOUT_FILENO, FdLink::Ownership::Borrow);
    return link;
}

std::unique_ptr<LineBackend> OpenTtyDevice(Opening& o) {
    OpenedTty t = OpenTty(o.setting.device);
    if (t.fd < 0) {
        o.error = t.error;
        return nullptr;
    }
    struct stat st {};
    fstat(t.fd, &st);
    for (const Opened& p : o.opened) {
        if (p.kind == LinkKind::Tty && p.device == st.st_rdev) {
            close(t.fd);
            o.error = o.setting.device + " is taken by another port";
            return nullptr;
        }
    }
    o.opened.push_back({LinkKind::Tty, -1, st.st_rdev});
    return std::make_unique<TtyLink>(t.fd, t.found);
}

struct KindOpener {
    LinkKind kind;
    Opener open;
};

constexpr KindOpener kOpeners[] = {
    {LinkKind::TcpListen, OpenTcpListen}, {LinkKind::Tcp, OpenTcp},       {LinkKind::Fd, OpenFd},
    {LinkKind::Stdio, OpenStdio},         {LinkKind::Tty, OpenTtyDevice},
};

// Opens what o.setting names; the link, or nullptr with o.error (or o.pageOnly) set.
std::unique_ptr<LineBackend> OpenLink(Opening& o) {
    for (const KindOpener& k : kOpeners) {
        if (k.kind == o.setting.kind) return k.open(o);
    }
    o.error = "unknown kind";
    return nullptr;
}

// Terminal types come from the telnet link under the charset link.
std::optional<bool> TerminalTakesUtf8(const TelnetCodec& codec) {
    if (!codec.TerminalType().empty()) return IsUtf8Terminal(codec.TerminalType());
    if (codec.TerminalTypeRefused()) return false;
    return std::nullopt;
}

}  // namespace

std::unique_ptr<LineBackend> StackLine(const LinkSetting& setting,
                                       std::unique_ptr<LineBackend> link, WebLink::Source web) {
    const TelnetCodec* telnet = nullptr;
    if (setting.telnet) {
        auto t = std::make_unique<TelnetLink>(std::move(link));
        telnet = &t->Codec();
        link = std::move(t);
    }
    if (setting.web) link = std::make_unique<WebLink>(std::move(link), std::move(web));
    if (setting.charset == Charset::Utf8 || (setting.charset == Charset::Auto && telnet)) {
        CharsetLink::Decider decider;
        if (telnet != nullptr) decider = [telnet] { return TerminalTakesUtf8(*telnet); };
        link = std::make_unique<CharsetLink>(std::move(link), setting.charset, std::move(decider));
    }
    if (setting.modem) link = std::make_unique<Modem>(std::move(link));
    // A paced UART takes the caller's bytes at line speed itself.
    if (!setting.pace) link = std::make_unique<InputPacer>(std::move(link));
    return link;
}

std::unique_ptr<LineBackend> UnattachedLine(int port) { return std::make_unique<Unattached>(port); }

std::optional<HostLines> OpenHostLines(const Environment& environment) {
    HostLines result;
    std::vector<Opened> opened;
    for (int port = 1; port <= kSerialPorts; ++port) {
        const std::string variable = "TINSELQZ_COM" + std::to_string(port);
        const char* raw = environment(variable.c_str());
        if (raw == nullptr || *raw == '\0') continue;
        const std::string value = raw;
        const LinkSettingResult parsed = ParseLinkSetting(value);
        std::string error = parsed.error;
        std::unique_ptr<LineBackend> link;
        WebLink::Source web;
        if (parsed.setting) {
            Opening o{*parsed.setting, variable, opened, environment, {}, {}, false};
            link = OpenLink(o);
            if (o.pageOnly) {
                HostLines served;
                served.pageServed = true;
                return served;
            }
            error = std::move(o.error);
            web = std::move(o.web);
        }
        if (!link) {
            std::fprintf(stderr, "tinselqz: %s=%s: %s\n", variable.c_str(),
                         PrintableValue(value).c_str(), PrintableValue(error).c_str());
            return std::nullopt;
        }
        const auto i = static_cast<std::size_t>(port - 1);
        result.hardware.ports[i].type = parsed.setting->uart;
        result.hardware.ports[i].paced = parsed.setting->pace;
        result.lines[i] = StackLine(*parsed.setting, std::move(link), std::move(web));
    }
    return result;
}

void InstallHostLines(HostLines lines) {
    // The hardware must be installed first, as the lines are attached to the object this returns.
    SerialHardware& serial = InstallSerialHardware(lines.hardware);
    for (int port = 1; port <= kSerialPorts; ++port) {
        auto& line = lines.lines[static_cast<std::size_t>(port - 1)];
        // The line is moved out only when there is one; a null entry gets the unattached line, so
        // Attach is not handed a null here.
        serial.Attach(port, line ? std::move(line) : UnattachedLine(port));
    }
}

}  // namespace pc
