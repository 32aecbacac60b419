// The in-memory line back-end, for tests and scripted callers. On its own it is the far side of a
// UART: it holds what the peer sends until the UART takes it, lets the peer set the modem lines
// and stop taking data. Put in front of another back-end (a modem stand-in, say) it is a tap:
// everything passes through to that one, and input, modem lines and room come from it. Either way
// it records what the UART sent, with the machine time of each byte, and every change of DTR. On
// its own it sits in front of a peer line it owns, as a tap sits in front of its link.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hw/line.h"

namespace pc {

class MemPeer;

class MemLine : public ForwardingLine {
  public:
    // DCD, CTS and DSR on: a connected caller.
    static ModemLines Connected() { return {true, true, true, false}; }

    explicit MemLine(ModemLines lines = Connected());
    // A tap in front of `inner`.
    explicit MemLine(std::unique_ptr<LineBackend> inner);
    ~MemLine() override;

    // ---- the peer (a line of its own; a tap has none and throws std::logic_error)
    // Bytes towards the UART. onWire: sent at line speed without waiting for the receiver's room.
    void Push(std::string_view bytes, bool onWire = false);
    void PushChar(uint8_t byte, uint8_t errors = 0, bool onWire = false);
    std::size_t Pending() const;  // not yet taken by the UART
    void SetLines(const ModemLines& lines);
    void SetCarrier(bool on);
    // The peer stops taking data: the UART's transmitter waits with the byte in its shift register.
    void HoldReading(bool hold);

    // ---- what the UART did
    const std::string& Sent() const { return sent_; }
    const std::vector<uint64_t>& SentAtUs() const { return sentAtUs_; }  // one per byte of Sent()
    // Whether the times are kept (they are unless said otherwise; without them SentAtUs() stays
    // empty).
    void KeepSendTimes(bool keep) { keepTimes_ = keep; }
    double SecondsAt(std::size_t index) const;  // the machine second the byte went out
    std::string TakeSent();                     // Sent(), and forgets it with its times
    // Called with each byte the UART sends, after it is recorded.
    std::function<void(uint8_t)> onSend;

    uint64_t Taken() const { return taken_; }  // characters the UART took
    bool Dtr() const { return dtr_; }
    bool Rts() const { return rts_; }
    struct DtrChange {
        bool on;
        uint64_t atUs;
    };
    const std::vector<DtrChange>& DtrChanges() const { return dtrChanges_; }
    void ClearDtrChanges() { dtrChanges_.clear(); }
    int DtrDrops() const;
    const LineSettings& Settings() const { return settings_; }
    int Disconnects() const { return disconnects_; }
    // What a tap is in front of; nullptr for a line with a peer of its own.
    LineBackend* Inner() { return peer_ != nullptr ? nullptr : &Link(); }

    // ---- LineBackend: recorded, then passed on
    void Send(uint8_t byte) override;
    void PopInput() override;
    void SetControlLines(bool dtr, bool rts) override;
    void SetLineSettings(const LineSettings& settings) override;
    // The far side hangs up: DCD drops (a tap passes it on).
    void Disconnect() override;

  private:
    MemLine(std::unique_ptr<MemPeer> peer);
    MemPeer& Peer() const;  // throws std::logic_error for a tap

    MemPeer* peer_ = nullptr;  // the far side of its own, owned as the link; nullptr for a tap
    std::string sent_;
    std::vector<uint64_t> sentAtUs_;
    std::vector<DtrChange> dtrChanges_;
    LineSettings settings_;
    uint64_t taken_ = 0;
    bool dtr_ = false;
    bool rts_ = false;
    bool keepTimes_ = true;
    int disconnects_ = 0;
};

}  // namespace pc
