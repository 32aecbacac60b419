// The in-memory line back-end, for tests and scripted callers. On its own it is the far side of a
// UART: it holds what the peer sends until the UART takes it, lets the peer set the modem lines
// and stop taking data. Put in front of another back-end (a modem stand-in, say) it is a tap:
// everything passes through to that one, and input, modem lines and room come from it. Either way
// it records what the UART sent, with the machine time of each byte, and every change of DTR.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hw/line.h"

namespace pc {

class MemLine : public LineBackend, private LineListener {
  public:
    // DCD, CTS and DSR on: a connected caller.
    static ModemLines Connected() { return {true, true, true, false}; }

    explicit MemLine(ModemLines lines = Connected()) : lines_(lines) {}
    // A tap in front of `inner`.
    explicit MemLine(std::unique_ptr<LineBackend> inner);
    ~MemLine() override;

    // ---- the peer (a line of its own; a tap has none and throws std::logic_error)
    // Bytes towards the UART. onWire: sent at line speed without waiting for the receiver's room.
    void Push(std::string_view bytes, bool onWire = false);
    void PushChar(uint8_t byte, uint8_t errors = 0, bool onWire = false);
    std::size_t Pending() const { return input_.size(); }  // not yet taken by the UART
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
    LineBackend* Inner() { return inner_.get(); }  // what a tap is in front of; nullptr otherwise

    // ---- LineBackend
    bool CanSend() const override;
    void Send(uint8_t byte) override;
    const LineChar* PeekInput() const override;
    void PopInput() override;
    ModemLines Lines() const override;
    bool ReportsLineChanges() const override {
        return inner_ ? inner_->ReportsLineChanges() : true;
    }
    void SetControlLines(bool dtr, bool rts) override;
    void SetLineSettings(const LineSettings& settings) override;
    // The far side hangs up: DCD drops (a tap passes it on).
    void Disconnect() override;
    TimedDevice* Timed() override;

  private:
    void LineChanged() override;  // from the inner back-end
    void PeerChanged();
    void FarSideOnly() const;

    std::unique_ptr<LineBackend> inner_;
    std::deque<LineChar> input_;
    std::string sent_;
    std::vector<uint64_t> sentAtUs_;
    std::vector<DtrChange> dtrChanges_;
    ModemLines lines_;
    LineSettings settings_;
    uint64_t taken_ = 0;
    bool dtr_ = false;
    bool rts_ = false;
    bool holdReading_ = false;
    bool keepTimes_ = true;
    int disconnects_ = 0;
};

}  // namespace pc
