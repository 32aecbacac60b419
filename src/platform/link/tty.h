// A host serial device with a real modem on it: the speed and character format the door programs
// into the divisor latch and LCR go to the device through termios, DTR and RTS from the MCR to its
// control lines, and DCD, CTS, DSR and RI come from it. A device without modem lines (a pty, a
// USB adapter without them) counts as carrier up until it closes, as a three-wire cable would.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "platform/link/fdlink.h"

namespace pc {

// Opens the device for a link: the descriptor (non-blocking, not the controlling terminal) and
// the settings as found, or error.
struct OpenedTty {
    int fd = -1;
    termios found{};
    std::string error;
};
OpenedTty OpenTty(const std::string& device);

// termios for the divisor and LCR the program wrote (raw, receiver on, modem lines ignored by the
// host driver, since the link reads DCD itself). Pure, for tests.
termios TtySettings(const termios& base, const LineSettings& settings);
// The standard host speed nearest to 115200 / divisor.
speed_t NearestSpeed(uint32_t divisor);

class TtyLink final : public FdLink {
  public:
    static constexpr uint64_t kLinesRefreshUs = 10'000;  // how stale DCD may be while polled

    TtyLink(int fd, const termios& found);
    ~TtyLink() override;

    bool HasModemLines() const { return hasModemLines_; }

    ModemLines Lines() const override;
    void SetControlLines(bool dtr, bool rts) override;
    void SetLineSettings(const LineSettings& settings) override;
    // The modem stand-in in front of a tty hangs up by dropping DTR, then the device is let go.
    void Disconnect() override;
    void Advance(uint64_t nowUs) override;

  private:
    void RefreshLines(uint64_t nowUs) const;
    void RestoreSettings();
    void Control(int line, bool on);

    int fd_;
    termios found_;
    termios current_;
    bool breakOn_ = false;
    mutable bool hasModemLines_ = true;  // until the device says it has none
    mutable ModemLines lines_;
    mutable uint64_t linesReadUs_ = 0;
    mutable bool linesRead_ = false;
};

}  // namespace pc
