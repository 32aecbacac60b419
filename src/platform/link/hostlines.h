// The far sides of COM1 to COM4 on a real run, from TINSELQZ_COM1..4: each value checked and what
// it names opened (a listening socket, a device, an inherited descriptor) before anything is
// drawn, then assembled as UART <- input pacer <- modem stand-in <- telnet <- link (the pacer
// only where the UART does not pace itself).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/hw/line.h"
#include "platform/hw/serialhw.h"
#include "platform/link/setting.h"
#include "platform/link/web.h"

namespace pc {

struct HostLines {
    SerialHardwareConfig hardware;                                 // each port's UART and pacing
    std::array<std::unique_ptr<LineBackend>, kSerialPorts> lines;  // nullptr: nothing attached
    // A web port's one connection fetched the page and ended without a WebSocket: there is no
    // caller, and the door ends with exit code 0 before it reads any of its files.
    bool pageServed = false;
};

// Looks up a variable (std::getenv on a real run).
using Environment = std::function<const char*(const char*)>;

// Every port's setting, checked and opened. On the first value that cannot be used: one line on
// standard error naming the variable, and nullopt (whatever was opened is closed again). A
// tcp-listen port 0 prints the port it got.
std::optional<HostLines> OpenHostLines(const Environment& environment);

// The line stack that a value names around an opened link (for tests of the assembly): UART <-
// modem stand-in <- character set <- telnet or web <- link. A web link's WebSocket codec comes
// from `web`.
std::unique_ptr<LineBackend> StackLine(const LinkSetting& setting,
                                       std::unique_ptr<LineBackend> link, WebLink::Source web = {});

// The far side of a port the sysop has not set up: no carrier, nothing in, nothing out. When the
// program raises DTR on it, one line on standard error says which setting would connect it.
std::unique_ptr<LineBackend> UnattachedLine(int port);

// Installs the serial hardware with each port's UART and its line (or an unattached one).
void InstallHostLines(HostLines lines);

}  // namespace pc
