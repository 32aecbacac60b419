/*
 * Drives a host serial device as the door's UART would drive its line. Divisor and LCR values
 * become termios settings, always built from the settings found at opening, and those go back to
 * the device when the link ends. Modem lines are sampled through a short-lived cache, and a change
 * is passed to the listener. The first modem-line ioctl that fails switches the link for good to
 * the line state of its base class.
 */
#include "platform/link/tty.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/machine_internal.h"

namespace pc {
namespace {

struct SpeedEntry {
    uint32_t bps;
    speed_t code;
};
constexpr std::array<SpeedEntry, 17> kSpeeds{{{50, B50},
                                              {75, B75},
                                              {110, B110},
                                              {134, B134},
                                              {150, B150},
                                              {200, B200},
                                              {300, B300},
                                              {600, B600},
                                              {1200, B1200},
                                              {1800, B1800},
                                              {2400, B2400},
                                              {4800, B4800},
                                              {9600, B9600},
                                              {19200, B19200},
                                              {38400, B38400},
                                              {57600, B57600},
                                              {115200, B115200}}};

}  // namespace

// A divisor of 0 counts as 65536, as on the UART. Divisor 12 gives 9600 exactly; 5 gives 23040,
// which is 3840 from 19200 and 15360 from 38400, so B19200 is chosen. On a tie the slower speed
// wins, because the table ascends and the comparison is strict.
speed_t NearestSpeed(uint32_t divisor) {
    const uint64_t d = divisor != 0 ? divisor : 65536;
    const uint64_t bps = 115200 / d;
    // The larger value comes first because the subtraction is unsigned and would wrap.
    auto off = [bps](const SpeedEntry& e) { return bps > e.bps ? bps - e.bps : e.bps - bps; };
    const SpeedEntry* best = &kSpeeds[0];
    for (const SpeedEntry& e : kSpeeds) {
        if (off(e) < off(*best)) best = &e;
    }
    return best->code;
}

termios TtySettings(const termios& base, const LineSettings& settings) {
    termios t = base;
    cfmakeraw(&t);
    // cfmakeraw leaves CS8 set, and the sizes share bits, so adding CS7 without clearing CSIZE
    // would still mean 8 bits.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL;
    static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
    // For example, LCR 0x1A selects 7 data bits (low bits 2), one stop bit, and even parity (bits
    // 3 and 4 set).
    t.c_cflag |= kSizes[settings.lcr & 0x03];
    if (settings.lcr & 0x04) t.c_cflag |= CSTOPB;
    if (settings.lcr & 0x08) {
        t.c_cflag |= PARENB;
        if ((settings.lcr & 0x10) == 0) t.c_cflag |= PARODD;  // bit 4: even parity
        if (settings.lcr & 0x20) t.c_cflag |= CMSPAR;         // bit 5: stick (mark or space)
    }
    // With VMIN at 0 an idle line could read as zero bytes, which looks like end of file.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const speed_t speed = NearestSpeed(settings.divisor);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return t;
}

OpenedTty OpenTty(const std::string& device) {
    OpenedTty result;
    // O_NONBLOCK also keeps open from waiting for carrier on a device whose modem is idle.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = "cannot open " + device + ": " + std::strerror(errno);
        return result;
    }
    if (!isatty(fd) || tcgetattr(fd, &result.found) != 0) {
        close(fd);
        result.error = device + " is not a terminal device";
        return result;
    }
    result.fd = fd;
    return result;
}

TtyLink::TtyLink(int fd, const termios& found) : fd_(fd), found_(found) {
    current_ = TtySettings(found, LineSettings{});
    // Set before Connect, so the link starts on a raw line.
    tcsetattr(fd_, TCSANOW, &current_);
    Connect(fd, fd, Ownership::Own);
}

TtyLink::~TtyLink() {
    // Bytes still held in the link go to the device first, so that the wait in RestoreSettings
    // covers them.
    DrainOutput();
    RestoreSettings();
}

void TtyLink::RestoreSettings() {
    if (!Connected()) return;
    // What the device still holds leaves at the door's speed before the settings go back.
    const uint64_t until = HostMonotonicUs() + kFinalDrainUs;
    // Polled with a deadline because tcdrain has none and could hang on a stalled device. A
    // failing ioctl ends the wait as well.
    int queued = 0;
    while (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 && HostMonotonicUs() < until) {
        usleep(5000);
    }
    tcsetattr(fd_, TCSANOW, &found_);
}

void TtyLink::SetLineSettings(const LineSettings& settings) {
    // The divisor is written in two halves with DLAB set: only the finished value counts.
    if (!Connected() || (settings.lcr & 0x80) != 0) return;
    const termios t = TtySettings(found_, settings);
    // A program that rewrites the same values causes no call to the device.
    if (std::memcmp(&t, &current_, sizeof t) != 0) {
        current_ = t;
        tcsetattr(fd_, TCSANOW, &current_);
    }
    // Break is a level, not a pulse: TIOCSBRK holds it until TIOCCBRK, so only a change of LCR bit
    // 6 is sent.
    const bool breakOn = (settings.lcr & 0x40) != 0;
    if (breakOn != breakOn_) {
        breakOn_ = breakOn;
        ioctl(fd_, breakOn ? TIOCSBRK : TIOCCBRK);
    }
}

void TtyLink::Control(int line, bool on) {
    if (!hasModemLines_ || !Connected()) return;
    if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) != 0) hasModemLines_ = false;
}

void TtyLink::SetControlLines(bool dtr, bool rts) {
    Control(TIOCM_DTR, dtr);
    Control(TIOCM_RTS, rts);
    FdLink::SetControlLines(dtr, rts);
}

void TtyLink::RefreshLines(uint64_t nowUs) const {
    if (!hasModemLines_ || !Connected()) return;
    // A reading taken at 50,000 serves until 59,999 and is renewed at 60,000. A time before the
    // last reading wraps to a huge difference and also forces a new one.
    if (linesRead_ && nowUs - linesReadUs_ < kLinesRefreshUs) return;
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) {
        hasModemLines_ = false;  // a pty: the lines count as fixed from now on
        return;
    }
    const ModemLines lines{(bits & TIOCM_CAR) != 0, (bits & TIOCM_CTS) != 0,
                           (bits & TIOCM_DSR) != 0, (bits & TIOCM_RNG) != 0};
    // The first reading has nothing to be compared with, so it reports no change.
    const bool changed = linesRead_ && !(lines == lines_);
    lines_ = lines;
    linesRead_ = true;
    linesReadUs_ = nowUs;
    // Comes last so that a listener calling Lines finds the new values and a fresh time stamp, not
    // another reading and another notice.
    if (changed) NotifyListener();
}

ModemLines TtyLink::Lines() const {
    // Must precede both tests: it may find that the device has no modem lines, and the listener it
    // notifies may act on the link.
    RefreshLines(BoundaryUs());
    if (!Connected()) return {};
    if (!hasModemLines_) return FdLink::Lines();
    return lines_;
}

void TtyLink::Advance(uint64_t nowUs) {
    FdLink::Advance(nowUs);
    RefreshLines(nowUs);
}

void TtyLink::Disconnect() {
    // DTR has to fall while the descriptor is still open, and RestoreSettings does nothing once
    // the link is no longer connected, so the base class comes last.
    Control(TIOCM_DTR, false);
    RestoreSettings();
    FdLink::Disconnect();
}

}  // namespace pc
