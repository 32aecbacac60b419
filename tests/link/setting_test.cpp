// The TINSELQZ_COMn values a sysop may write: each good one with what it asks for, each bad one
// with the clause its message gives.
#include "platform/link/setting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::Charset;
using pc::LinkKind;
using pc::LinkSetting;
using pc::UartType;

// Feeds tables of setting strings to pc::ParseLinkSetting and checks either the whole LinkSetting
// that comes back or the whole error text. The small builders give the setting expected for a bare
// kind of link, and With() lays an option's changes over it, so a case shows just what its options
// alter. Fields that a builder leaves alone keep the defaults of LinkSetting itself, which makes
// those defaults part of what is tested. A good value must give a setting and an empty error; a
// bad one must give no setting and its exact message.
LinkSetting Tcp(LinkKind kind, std::string host, uint16_t port) {
    LinkSetting s;
    s.kind = kind;
    s.host = std::move(host);
    s.port = port;
    // Both TCP kinds speak telnet unless told otherwise, and with telnet comes the Auto character
    // set. Cases that turn telnet off therefore have to replace both fields.
    s.telnet = true;
    s.charset = Charset::Auto;
    return s;
}
LinkSetting Fd(int fd) {
    LinkSetting s;
    s.kind = LinkKind::Fd;
    s.fd = fd;
    return s;
}
// A plain "stdio" must parse to a default-constructed LinkSetting, so changing a default in the
// struct changes what this case and the ones built on it expect.
LinkSetting Stdio() { return LinkSetting{}; }
LinkSetting Tty(std::string device) {
    LinkSetting s;
    s.kind = LinkKind::Tty;
    s.device = std::move(device);
    // A tty starts with modem off, unlike the other kinds here: "tty:/dev/ttyS1,modem" has to turn
    // it on, while "fd:3,nomodem" has to turn it off.
    s.modem = false;
    return s;
}
// The setting comes in by value, so the change works on a copy that is then returned. The lambda
// must take LinkSetting&; one taking it by value would still compile but its changes would be
// lost.
template <typename F>
LinkSetting With(LinkSetting s, F change) {
    change(s);
    return s;
}

struct Good {
    const char* value;
    // Holds the complete expected result, not just the fields that the value mentions.
    LinkSetting setting;
};

// Some cases pin down how the text is split. Brackets are taken off an IPv6 host, so "[::1]:23"
// gives host "::1" and port 23, while a tty device keeps its own colons, as in "usb-FTDI:1". Port
// 0 is good for tcp-listen, though the bad table refuses it for tcp. Giving the same option twice,
// as in "raw,raw,pace,pace", counts as giving it once.
TEST(LinkSettingParser, GoodValues) {
    const std::vector<Good> cases = {
        {"tcp-listen:0.0.0.0:2323", Tcp(LinkKind::TcpListen, "0.0.0.0", 2323)},
        {"tcp-listen:127.0.0.1:0", Tcp(LinkKind::TcpListen, "127.0.0.1", 0)},
        {"tcp-listen:[::1]:23", Tcp(LinkKind::TcpListen, "::1", 23)},
        {"tcp:bbs.example.org:23", Tcp(LinkKind::Tcp, "bbs.example.org", 23)},
        {"tcp:localhost:65535", Tcp(LinkKind::Tcp, "localhost", 65535)},
        {"tcp:[fe80::1%eth0]:2323", Tcp(LinkKind::Tcp, "fe80::1%eth0", 2323)},
        {"fd:0", Fd(0)},
        {"fd:17", Fd(17)},
        {"stdio", Stdio()},
        {"tty:/dev/ttyS0", Tty("/dev/ttyS0")},
        {"tty:/dev/serial/by-id/usb-FTDI:1", Tty("/dev/serial/by-id/usb-FTDI:1")},
        // Options and their defaults.
        {"tcp:h:23,raw", With(Tcp(LinkKind::Tcp, "h", 23),
                              [](LinkSetting& s) {
                                  s.telnet = false;
                                  // Auto goes by the caller's terminal type and is refused without
                                  // telnet, so dropping telnet must also bring the character set
                                  // back to Cp437.
                                  s.charset = Charset::Cp437;
                              })},
        {"stdio,telnet", With(Stdio(),
                              [](LinkSetting& s) {
                                  s.telnet = true;
                                  // Asking for telnet brings Auto with it on stdio as well, the
                                  // same pairing that the TCP kinds have from the start.
                                  s.charset = Charset::Auto;
                              })},
        // The web protocol and the character sets: utf8 by default on web.
        {"tcp-listen:127.0.0.1:8080,web", With(Tcp(LinkKind::TcpListen, "127.0.0.1", 8080),
                                               [](LinkSetting& s) {
                                                   // The builder for TCP has telnet on, and web takes
                                                   // its place: the two exclude each other, as
                                                   // "stdio,web,telnet" in the bad table shows.
                                                   s.telnet = false;
                                                   s.web = true;
                                                   s.charset = Charset::Utf8;
                                               })},
        {"fd:3,web,charset=cp437", With(Fd(3), [](LinkSetting& s) { s.web = true; })},
        {"stdio,web", With(Stdio(),
                           [](LinkSetting& s) {
                               s.web = true;
                               // Web alone selects Utf8. The case above with charset=cp437 shows
                               // that a character set named outright wins over this default.
                               s.charset = Charset::Utf8;
                           })},
        {"stdio,charset=utf8", With(Stdio(), [](LinkSetting& s) { s.charset = Charset::Utf8; })},
        {"tcp:h:23,charset=cp437",
         With(Tcp(LinkKind::Tcp, "h", 23), [](LinkSetting& s) { s.charset = Charset::Cp437; })},
        {"stdio,telnet,charset=utf8,charset=utf8", With(Stdio(),
                                                        [](LinkSetting& s) {
                                                            s.telnet = true;
                                                            // Naming utf8 twice is accepted because both agree,
                                                            // and it wins over the Auto that telnet would
                                                            // otherwise bring. Two different sets are an error
                                                            // in the bad table.
                                                            s.charset = Charset::Utf8;
                                                        })},
        {"fd:3,nomodem", With(Fd(3), [](LinkSetting& s) { s.modem = false; })},
        {"tty:/dev/ttyS1,modem", With(Tty("/dev/ttyS1"), [](LinkSetting& s) { s.modem = true; })},
        {"stdio,pace", With(Stdio(), [](LinkSetting& s) { s.pace = true; })},
        {"stdio,uart=8250", With(Stdio(), [](LinkSetting& s) { s.uart = UartType::k8250; })},
        {"stdio,uart=16450", With(Stdio(), [](LinkSetting& s) { s.uart = UartType::k16450; })},
        {"stdio,uart=16550", With(Stdio(), [](LinkSetting& s) { s.uart = UartType::k16550; })},
        {"stdio,uart=16550A", Stdio()},
        {"stdio,raw,raw,pace,pace", With(Stdio(), [](LinkSetting& s) { s.pace = true; })},
        {"tcp-listen:h:1,raw,nomodem,pace,uart=16450", With(Tcp(LinkKind::TcpListen, "h", 1),
                                                            [](LinkSetting& s) {
                                                                s.telnet = false;
                                                                // The case never names a character set; this change
                                                                // follows from raw, just as in "tcp:h:23,raw".
                                                                s.charset = Charset::Cp437;
                                                                s.modem = false;
                                                                s.pace = true;
                                                                s.uart = UartType::k16450;
                                                            })},
    };
    for (const Good& c : cases) {
        const pc::LinkSettingResult r = pc::ParseLinkSetting(c.value);
        // This must be an ASSERT, since the next check dereferences the optional. It also ends the
        // test at the first good value that is refused, so later cases are not tried in that run.
        ASSERT_TRUE(r.setting.has_value()) << c.value << ": " << r.error;
        // Comparing whole settings also catches an option that disturbs a field it has no business
        // with.
        EXPECT_EQ(*r.setting, c.setting) << c.value;
        EXPECT_EQ(r.error, "") << c.value;
    }
}

struct Bad {
    const char* value;
    // The full message, compared exactly, so rewording one in the parser means changing it here
    // too.
    const char* error;
};

// The messages depend on more than the faulty piece. The port range follows the kind: "tcp:h:0" is
// told 1 to 65535, "tcp-listen:h:65536" is told 0 to 65535. Kinds and options are matched with
// their case, so "TCP" and "Telnet" are unknown. An escape byte in an option is quoted as the
// visible text \x1B, so the message cannot act on a terminal.
TEST(LinkSettingParser, BadValuesSayWhy) {
    const std::vector<Bad> cases = {
        {"", "unknown kind \"\" (tcp-listen, tcp, fd, stdio or tty)"},
        {"TCP:h:23", "unknown kind \"TCP\" (tcp-listen, tcp, fd, stdio or tty)"},
        {"serial:/dev/ttyS0", "unknown kind \"serial\" (tcp-listen, tcp, fd, stdio or tty)"},
        {"tcp", "tcp needs HOST:PORT"},
        {"tcp-listen:2323", "no \":PORT\" after the host"},
        {"tcp::23", "no host before the port"},
        {"tcp:h:", "port \"\" is not a number from 1 to 65535"},
        {"tcp:h:0", "port \"0\" is not a number from 1 to 65535"},
        {"tcp-listen:h:65536", "port \"65536\" is not a number from 0 to 65535"},
        {"tcp:h:+23", "port \"+23\" is not a number from 1 to 65535"},
        {"tcp:h:2 3", "port \"2 3\" is not a number from 1 to 65535"},
        {"tcp:h:99999999999", "port \"99999999999\" is not a number from 1 to 65535"},
        {"tcp:::1:23", "an IPv6 address goes in brackets, as [::1]:23"},
        {"tcp:[::1:23", "no \"]\" after the IPv6 address"},
        {"tcp:[::1]23", "no \":PORT\" after the address"},
        {"tcp:[host]:23", "bad IPv6 address \"host\""},
        {"tcp:bad host:23", "bad host \"bad host\""},
        {"tcp:h/x:23", "bad host \"h/x\""},
        {"fd", "descriptor \"\" is not a number"},
        {"fd:", "descriptor \"\" is not a number"},
        {"fd:-1", "descriptor \"-1\" is not a number"},
        {"fd:3x", "descriptor \"3x\" is not a number"},
        {"fd:99999999999", "descriptor \"99999999999\" is not a number"},
        {"stdio:x", "stdio takes nothing after it but options"},
        {"tty", "tty needs a device, as tty:/dev/ttyS0"},
        {"tty:", "tty needs a device, as tty:/dev/ttyS0"},
        {"stdio,", "an empty option (two commas, or one at the end)"},
        {"stdio,,pace", "an empty option (two commas, or one at the end)"},
        {"stdio,telnet,raw", "\"telnet\" and \"raw\" cannot both be given"},
        {"stdio,nomodem,modem", "\"nomodem\" and \"modem\" cannot both be given"},
        {"stdio,fast",
         "unknown option \"fast\" (telnet, raw, web, modem, nomodem, pace, uart=... or "
         "charset=...)"},
        {"stdio,Telnet",
         "unknown option \"Telnet\" (telnet, raw, web, modem, nomodem, pace, uart=... or "
         "charset=...)"},
        {"stdio,uart=16750", "unknown UART \"16750\" (8250, 16450, 16550 or 16550a)"},
        {"stdio,uart=", "unknown UART \"\" (8250, 16450, 16550 or 16550a)"},
        {"stdio,uart=8250,uart=16450", "two different UARTs given"},
        {"stdio,\x1b[2J",
         "unknown option \"\\x1B[2J\" (telnet, raw, web, modem, nomodem, pace, uart=... or "
         "charset=...)"},
        {"stdio,web,telnet", "\"web\" and \"telnet\" cannot both be given"},
        {"tcp:h:80,web", "web is for tcp-listen, fd and stdio (the browser calls the door)"},
        {"tty:/dev/ttyS0,web", "web is for tcp-listen, fd and stdio (the browser calls the door)"},
        {"stdio,charset=latin1", "unknown character set \"latin1\" (cp437, utf8 or auto)"},
        {"stdio,charset=utf8,charset=cp437",
         "\"charset=utf8\" and \"charset=cp437\" cannot both be given"},
        {"stdio,charset=auto", "charset=auto needs telnet (it goes by the caller's terminal type)"},
        {"tcp-listen:h:1,web,charset=auto",
         "charset=auto needs telnet (it goes by the caller's terminal type)"},
    };
    for (const Bad& c : cases) {
        const pc::LinkSettingResult r = pc::ParseLinkSetting(c.value);
        // Nothing is dereferenced here, so an EXPECT is enough and the remaining values are still
        // tried after a failure.
        EXPECT_FALSE(r.setting.has_value()) << c.value;
        EXPECT_EQ(r.error, c.error) << c.value;
    }
}

}  // namespace
