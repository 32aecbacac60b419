// What a TINSELQZ_COMn value asks for: the kind of host link on the far side of the port, where
// it goes, and its options. The parser is pure: it opens nothing and asks the host nothing, so
// every value a sysop may write is tested by a table and fuzzed.
//
//   tcp-listen:HOST:PORT   wait for one caller when the door first raises DTR (PORT 0: any)
//   tcp:HOST:PORT          connect out when the door first raises DTR
//   fd:N                   a connected socket, pipe pair end or tty inherited as descriptor N
//   stdio                  the caller on standard input and output
//   tty:DEVICE             a host serial device
// then options after commas: telnet | raw | web, modem | nomodem, pace,
// uart=8250|16450|16550|16550a, charset=cp437|utf8|auto. web (HTTP for the page, a WebSocket for
// the caller) is for tcp-listen, fd and stdio; charset=auto (by the caller's terminal type) for
// telnet.
// An IPv6 address goes in brackets: tcp:[::1]:23.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hw/uart.h"

namespace pc {

enum class LinkKind : uint8_t { TcpListen, Tcp, Fd, Stdio, Tty };

// The character set the caller's terminal takes: the door's own CP437, UTF-8 (converted on the
// link), or chosen by the terminal type the caller's telnet reports.
enum class Charset : uint8_t { Cp437, Utf8, Auto };

struct LinkSetting {
    LinkKind kind = LinkKind::Stdio;
    std::string host;     // tcp-listen and tcp, without brackets
    uint16_t port = 0;    // tcp-listen (0: any free port) and tcp (1 to 65535)
    int fd = -1;          // fd
    std::string device;   // tty
    bool telnet = false;  // default: telnet for tcp-listen and tcp, raw otherwise
    bool web = false;     // the web protocol instead (then telnet is false)
    bool modem = true;    // default: the modem stand-in, except on a tty
    bool pace = false;
    UartType uart = UartType::k16550A;
    Charset charset = Charset::Cp437;  // default: utf8 on web, auto on telnet, cp437 otherwise
    bool operator==(const LinkSetting&) const = default;
};

struct LinkSettingResult {
    std::optional<LinkSetting> setting;  // set when the value is good
    std::string error;                   // otherwise why not, one short clause
};

LinkSettingResult ParseLinkSetting(std::string_view value);

// The value as it may be shown in a message: bytes outside printable ASCII as \xNN.
std::string PrintableValue(std::string_view value);

}  // namespace pc
