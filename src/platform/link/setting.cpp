/*
 * Turns one text value into a LinkSetting or a short error clause. ParseLinkSetting cuts the value
 * at the first comma: Kind reads the part before it and fills in the kind and its address,
 * descriptor or device, then a loop takes the options after it one at a time. Defaults that hang
 * on the kind are set before that loop, so that an option can override them, and the character
 * set's default after it. The helpers that fill the setting return an empty string for success,
 * and the first error ends the parse with no setting at all.
 */
#include "platform/link/setting.h"

#include <climits>
#include <cstdio>

namespace pc {
namespace {

std::string Quoted(std::string_view text) { return "\"" + PrintableValue(text) + "\""; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Decimal digits only, no sign, no blanks; nullopt when not a number or above max.
std::optional<long> Number(std::string_view text, long max) {
    // Ten digits are enough for INT_MAX (2147483647), and the cap bounds n at 9999999999 before it
    // is compared with max. Leading zeros count towards the ten: "0023" is 23, but eleven zeros
    // are refused.
    if (text.empty() || text.size() > 10) return std::nullopt;
    long n = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > max) return std::nullopt;
    return n;
}

// A host name or IPv4 address: letters, digits, dots, hyphens and underscores.
bool PlainHost(std::string_view host) {
    for (char c : host) {
        if (!IsAlnum(c) && c != '.' && c != '-' && c != '_') return false;
    }
    return !host.empty();
}

// Inside brackets: an IPv6 address, perhaps with a zone after "%".
bool BracketHost(std::string_view host) {
    // At least one colon is required, so a name in brackets such as [localhost]:23 is refused, and
    // so are empty brackets.
    if (host.find(':') == std::string_view::npos) return false;
    for (char c : host) {
        if (!IsAlnum(c) && c != ':' && c != '.' && c != '%' && c != '-' && c != '_') return false;
    }
    return true;
}

// "HOST:PORT" into setting; an error clause or "".
std::string HostAndPort(std::string_view rest, bool listening, LinkSetting& setting) {
    std::string_view host;
    std::string_view port;
    // With "[::1]:23" the bracket closes at index 4, the host is the three characters from index
    // 1, the colon must stand at index 5, and the port is "23" from index 6.
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return "no \"]\" after the IPv6 address";
        host = rest.substr(1, close - 1);
        // The length is tested first, so that "[::1]" with nothing after it is not read past its
        // end.
        if (close + 1 >= rest.size() || rest[close + 1] != ':') {
            return "no \":PORT\" after the address";
        }
        port = rest.substr(close + 2);
        if (!BracketHost(host)) return "bad IPv6 address " + Quoted(host);
    } else {
        // The last colon splits host from port: "::1:23" gives the host "::1", whose own colons
        // then bring the hint about brackets instead of a plain "bad host".
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) return "no \":PORT\" after the host";
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.empty()) return "no host before the port";
        if (host.find(':') != std::string_view::npos) {
            return "an IPv6 address goes in brackets, as [::1]:23";
        }
        if (!PlainHost(host)) return "bad host " + Quoted(host);
    }
    // An empty port fails in Number and gets the same message as one out of range. Port 0 passes
    // when listening, where the host picks a free port, but cannot be dialled.
    const std::optional<long> n = Number(port, 65535);
    if (!n || (!listening && *n == 0)) {
        return "port " + Quoted(port) + " is not a number from " + (listening ? "0" : "1") +
               " to 65535";
    }
    setting.host = std::string(host);
    setting.port = static_cast<uint16_t>(*n);
    return "";
}

// Reads the part before the first comma and returns an error clause or "". The setting may be half
// filled when an error comes back, so the caller must drop it then.
std::string Kind(std::string_view head, LinkSetting& setting) {
    const std::size_t colon = head.find(':');
    const std::string_view name = head.substr(0, colon);
    const std::string_view rest =
        colon == std::string_view::npos ? std::string_view() : head.substr(colon + 1);
    // Tells "stdio" from "stdio:", as rest is empty for both.
    const bool hasRest = colon != std::string_view::npos;
    if (name == "stdio") {
        if (hasRest) return "stdio takes nothing after it but options";
        setting.kind = LinkKind::Stdio;
        return "";
    }
    if (name == "tcp-listen" || name == "tcp") {
        // Set before HostAndPort is called, because the kind decides whether port 0 is allowed.
        setting.kind = name == "tcp" ? LinkKind::Tcp : LinkKind::TcpListen;
        if (!hasRest) return std::string(name) + " needs HOST:PORT";
        return HostAndPort(rest, setting.kind == LinkKind::TcpListen, setting);
    }
    if (name == "fd") {
        setting.kind = LinkKind::Fd;
        const std::optional<long> n = Number(rest, INT_MAX);
        // Both "fd" and "fd:" end here, since Number refuses empty text. Whether the descriptor is
        // open is not looked at.
        if (!hasRest || !n) return "descriptor " + Quoted(rest) + " is not a number";
        setting.fd = static_cast<int>(*n);
        return "";
    }
    if (name == "tty") {
        setting.kind = LinkKind::Tty;
        if (rest.empty()) return "tty needs a device, as tty:/dev/ttyS0";
        // Taken as written. It may hold further colons, as head was split at the first one, but no
        // comma, which would already have begun the options.
        setting.device = std::string(rest);
        return "";
    }
    return "unknown kind " + Quoted(name) + " (tcp-listen, tcp, fd, stdio or tty)";
}

// Remembers which option of an exclusive group was given. The view points into the text being
// parsed, so a Choice must not outlive it.
struct Choice {
    bool given = false;
    std::string_view as;
};

// One option of the pair (telnet/raw, modem/nomodem): the other one given too is a conflict.
std::string Either(Choice& choice, std::string_view option) {
    // The same option twice is accepted: "raw,raw" passes, "telnet,raw" is a conflict.
    if (choice.given && choice.as != option) {
        return Quoted(choice.as) + " and " + Quoted(option) + " cannot both be given";
    }
    choice = {true, option};
    return "";
}

// Matches whole names, so 16550 and 16550a stay two different types; nullopt leaves the error
// message to the caller.
std::optional<UartType> UartNamed(std::string_view name) {
    if (name == "8250") return UartType::k8250;
    if (name == "16450") return UartType::k16450;
    if (name == "16550") return UartType::k16550;
    if (name == "16550a" || name == "16550A") return UartType::k16550A;
    return std::nullopt;
}

std::optional<Charset> CharsetNamed(std::string_view name) {
    if (name == "cp437") return Charset::Cp437;
    if (name == "utf8" || name == "utf-8") return Charset::Utf8;
    if (name == "auto") return Charset::Auto;
    return std::nullopt;
}

}  // namespace

std::string PrintableValue(std::string_view value) {
    std::string out;
    for (char c : value) {
        // Where char is signed, a byte such as 0xE9 would be negative and print as FFFFFFE9; as
        // unsigned it gives \xE9.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out.push_back(c);
        } else {
            // Room for the backslash, the x, two hex digits and the closing null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

LinkSettingResult ParseLinkSetting(std::string_view value) {
    LinkSetting setting;
    const std::size_t comma = value.find(',');
    const std::string_view head = value.substr(0, comma);
    if (std::string error = Kind(head, setting); !error.empty()) return {std::nullopt, error};
    // Telnet and modem start from what the kind implies; the options below may change either.
    setting.telnet = setting.kind == LinkKind::TcpListen || setting.kind == LinkKind::Tcp;
    setting.modem = setting.kind != LinkKind::Tty;

    Choice protocol;
    Choice modem;
    Choice charset;
    bool uartGiven = false;
    std::string_view options =
        comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    // Follows the commas, not the text left over: "stdio," still runs the loop once, with an empty
    // option, and is refused for it.
    bool more = comma != std::string_view::npos;
    while (more) {
        const std::size_t next = options.find(',');
        const std::string_view option = options.substr(0, next);
        more = next != std::string_view::npos;
        options = more ? options.substr(next + 1) : std::string_view();
        std::string error;
        if (option.empty()) {
            error = "an empty option (two commas, or one at the end)";
        } else if (option == "telnet" || option == "raw" || option == "web") {
            // The fields are written even when Either reports a conflict; the test at the loop's
            // end then discards the whole setting.
            error = Either(protocol, option);
            // The three protocols share two flags: raw clears both, and web clears the telnet that
            // a tcp-listen link starts with.
            setting.telnet = option == "telnet";
            setting.web = option == "web";
        } else if (option == "modem" || option == "nomodem") {
            error = Either(modem, option);
            setting.modem = option == "modem";
        } else if (option == "pace") {
            setting.pace = true;
        } else if (option.substr(0, 8) == "charset=") {
            const std::optional<Charset> set = CharsetNamed(option.substr(8));
            if (!set) {
                error =
                    "unknown character set " + Quoted(option.substr(8)) + " (cp437, utf8 or auto)";
            } else {
                error = Either(charset, option);
                setting.charset = *set;
            }
        } else if (option.substr(0, 5) == "uart=") {
            const std::optional<UartType> type = UartNamed(option.substr(5));
            if (!type) {
                // Types are compared, not spellings, so 16550a and 16550A agree. uartGiven is
                // needed because setting.uart already holds a default, which would otherwise clash
                // with a first uart=8250.
                error =
                    "unknown UART " + Quoted(option.substr(5)) + " (8250, 16450, 16550 or 16550a)";
            } else if (uartGiven && *type != setting.uart) {
                error = "two different UARTs given";
            } else {
                setting.uart = *type;
                uartGiven = true;
            }
        } else {
            error = "unknown option " + Quoted(option) +
                    " (telnet, raw, web, modem, nomodem, pace, uart=... or charset=...)";
        }
        if (!error.empty()) return {std::nullopt, error};
    }
    if (setting.web && (setting.kind == LinkKind::Tcp || setting.kind == LinkKind::Tty)) {
        return {std::nullopt, "web is for tcp-listen, fd and stdio (the browser calls the door)"};
    }
    // Waits until every option is read, as the protocol may come after the charset. With none
    // given, "tcp:host:23" gets Auto and "tcp:host:23,raw" gets Cp437; "stdio,charset=auto" is
    // refused, while "stdio,charset=auto,telnet" is good.
    if (!charset.given) {
        setting.charset = setting.web      ? Charset::Utf8
                          : setting.telnet ? Charset::Auto
                                           : Charset::Cp437;
    } else if (setting.charset == Charset::Auto && !setting.telnet) {
        return {std::nullopt, "charset=auto needs telnet (it goes by the caller's terminal type)"};
    }
    return {setting, ""};
}

}  // namespace pc
