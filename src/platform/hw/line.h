// The far side of a UART: a line back-end. The UART sends bytes into it as its shift register
// empties, takes received characters from it while its receiver has room, drives DTR and RTS into
// it and reads DCD, CTS, DSR and RI from it. A back-end tells the UART, through its listener, when
// input arrived, a modem line moved or room to send came back.
//
// Each kind of far side is a back-end of its own (in-memory, modem stand-in, and host links such
// as a socket, a descriptor or a tty); one may sit in front of another, as the modem stand-in sits
// in front of its link (a ForwardingLine). A back-end that keeps time or waits on host descriptors
// also is a TimedDevice and returns itself from Timed(); whoever installs it registers that with
// the machine.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/machine.h"

namespace pc {

// Line errors a received character can carry, as the LSR bits they set.
inline constexpr uint8_t kLineOverrun = 0x02;
inline constexpr uint8_t kLineParity = 0x04;
inline constexpr uint8_t kLineFraming = 0x08;
inline constexpr uint8_t kLineBreak = 0x10;

struct LineChar {
    uint8_t byte = 0;
    uint8_t errors = 0;  // kLine* bits
    // A character already on its way down the wire at line speed (a remote that does not wait):
    // it arrives one character time after the previous one whether or not the receiver has room,
    // so it overruns a receiver the program has left full. Other characters wait on the far side
    // until the receiver has room.
    bool onWire = false;
};

// The modem-control inputs as the UART's MSR sees them.
struct ModemLines {
    bool dcd = false;
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool operator==(const ModemLines&) const = default;
};

// The line settings the program chose, for back-ends that care (a host tty, pacing).
struct LineSettings {
    uint32_t divisor = 12;  // bits per second = 115200 / divisor (0 counts as 65536)
    uint8_t lcr = 0x03;     // data bits, stop bits, parity and break as in the LCR
    bool operator==(const LineSettings&) const = default;
};

// One character's time on the line with these settings, in microseconds (at least 1).
uint64_t CharTimeUs(const LineSettings& settings);

class LineListener {
  public:
    // Something on the line changed: input arrived, a modem line moved, room to send came back.
    virtual void LineChanged() = 0;

  protected:
    ~LineListener() = default;
};

class LineBackend {
  public:
    virtual ~LineBackend() = default;
    LineBackend() = default;
    LineBackend(const LineBackend&) = delete;
    LineBackend& operator=(const LineBackend&) = delete;

    void SetListener(LineListener* listener) { listener_ = listener; }

    // ---- towards the far side
    virtual bool CanSend() const = 0;  // room for one more byte now
    virtual void Send(uint8_t byte) = 0;

    // ---- from the far side
    virtual const LineChar* PeekInput() const = 0;  // the next character, or nullptr
    virtual void PopInput() = 0;                    // takes the character PeekInput showed
    virtual ModemLines Lines() const = 0;
    // True for a back-end whose Lines() changes only where it tells its listener: the UART then
    // keeps what it last read instead of asking at every look. False: asked every time (a host
    // tty whose modem lines are read when looked at).
    virtual bool ReportsLineChanges() const { return false; }

    // ---- the UART's outputs
    virtual void SetControlLines(bool dtr, bool rts) {
        (void)dtr;
        (void)rts;
    }
    virtual void SetLineSettings(const LineSettings& settings) { (void)settings; }
    // Drops the connection (a modem going on hook, a socket closed): the carrier goes.
    virtual void Disconnect() {}

    // The back-end's own timing, or nullptr.
    virtual TimedDevice* Timed() { return nullptr; }

  protected:
    void NotifyListener() const {
        if (listener_ != nullptr) listener_->LineChanged();
    }

  private:
    LineListener* listener_ = nullptr;
};

// A back-end in front of another, its link: every call goes on to the link, and every change the
// link reports goes on to this line's listener, so that a filter overrides only what it changes.
// Its timing is the link's: a filter with deadlines of its own returns itself from Timed() and
// calls these Advance, NextDeadlineUs and AddPollFds for the link's part.
class ForwardingLine : public LineBackend, public TimedDevice, private LineListener {
  public:
    explicit ForwardingLine(std::unique_ptr<LineBackend> link)
        : link_(std::move(link)), linkTimed_(link_->Timed()) {
        link_->SetListener(this);
    }
    ~ForwardingLine() override { link_->SetListener(nullptr); }

    LineBackend& Link() { return *link_; }
    const LineBackend& Link() const { return *link_; }

    // ---- LineBackend
    bool CanSend() const override { return link_->CanSend(); }
    void Send(uint8_t byte) override { link_->Send(byte); }
    const LineChar* PeekInput() const override { return link_->PeekInput(); }
    void PopInput() override { link_->PopInput(); }
    ModemLines Lines() const override { return link_->Lines(); }
    bool ReportsLineChanges() const override { return link_->ReportsLineChanges(); }
    void SetControlLines(bool dtr, bool rts) override { link_->SetControlLines(dtr, rts); }
    void SetLineSettings(const LineSettings& settings) override {
        link_->SetLineSettings(settings);
    }
    void Disconnect() override { link_->Disconnect(); }
    TimedDevice* Timed() override { return linkTimed_; }

    // ---- TimedDevice: the link's
    void Advance(uint64_t nowUs) override {
        if (linkTimed_ != nullptr) linkTimed_->Advance(nowUs);
    }
    uint64_t NextDeadlineUs() const override {
        return linkTimed_ != nullptr ? linkTimed_->NextDeadlineUs() : kNever;
    }
    void AddPollFds(std::vector<pollfd>& fds) const override {
        if (linkTimed_ != nullptr) linkTimed_->AddPollFds(fds);
    }

  protected:
    // The link reported a change: passed on.
    void LineChanged() override { NotifyListener(); }

  private:
    std::unique_ptr<LineBackend> link_;
    TimedDevice* linkTimed_;  // the link's own timing, or nullptr
};

}  // namespace pc
