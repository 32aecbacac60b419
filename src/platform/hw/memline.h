// The in-memory line back-end: the far side of a UART played by a test or a scripted caller. It
// holds what the peer sends until the UART takes it, records what the UART sent, and lets the
// peer set the modem lines, inject line errors and stop taking data.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "platform/hw/line.h"

namespace pc {

class MemLine : public LineBackend {
  public:
    // DCD, CTS and DSR on: a connected caller.
    static ModemLines Connected() { return {true, true, true, false}; }

    explicit MemLine(ModemLines lines = Connected()) : lines_(lines) {}

    // ---- the peer
    // Bytes towards the UART. onWire: sent at line speed without waiting for the receiver's room.
    void Push(std::string_view bytes, bool onWire = false);
    void PushChar(uint8_t byte, uint8_t errors = 0, bool onWire = false);
    std::size_t Pending() const { return input_.size(); }  // not yet taken by the UART

    const std::string& Sent() const { return sent_; }
    std::string TakeSent();
    // Called with each byte the UART sends, after it is recorded.
    std::function<void(uint8_t)> onSend;

    void SetLines(const ModemLines& lines);
    bool Dtr() const { return dtr_; }
    bool Rts() const { return rts_; }
    const LineSettings& Settings() const { return settings_; }

    // The peer stops taking data: the UART's transmitter waits with the byte in its shift register.
    void HoldReading(bool hold);
    int Disconnects() const { return disconnects_; }

    // ---- LineBackend
    bool CanSend() const override { return !holdReading_; }
    void Send(uint8_t byte) override;
    const LineChar* PeekInput() const override;
    void PopInput() override;
    ModemLines Lines() const override { return lines_; }
    void SetControlLines(bool dtr, bool rts) override;
    void SetLineSettings(const LineSettings& settings) override { settings_ = settings; }
    // The far side hangs up: DCD drops.
    void Disconnect() override;

  private:
    std::deque<LineChar> input_;
    std::string sent_;
    ModemLines lines_;
    LineSettings settings_;
    bool dtr_ = false;
    bool rts_ = false;
    bool holdReading_ = false;
    int disconnects_ = 0;
};

}  // namespace pc
