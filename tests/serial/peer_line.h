// The far end of a serial line for tests: it keeps what the door sent with the time of each byte,
// gives the door scripted characters, holds DCD and CTS as the test sets them, records every DTR
// change, and can react to what it receives (a modem answering its escape, say).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hw/line.h"
#include "platform/machine.h"

// What a line received from its UART, with the virtual time of each byte.
struct SentRecord {
    void Record(uint8_t byte) {
        sent += static_cast<char>(byte);
        sentAtUs.push_back(pc::NowUs());
    }
    // The virtual second at which the byte at `index` of `sent` went out.
    double SecondsAt(std::size_t index) const {
        return static_cast<double>(sentAtUs.at(index)) / 1e6;
    }

    std::string sent;
    std::vector<uint64_t> sentAtUs;
};

class PeerLine : public pc::LineBackend, public SentRecord {
  public:
    bool CanSend() const override { return true; }
    void Send(uint8_t byte) override {
        Record(byte);
        if (onByte) onByte(byte);
    }
    const pc::LineChar* PeekInput() const override {
        return input.empty() ? nullptr : &input.front();
    }
    void PopInput() override {
        input.pop_front();
        ++taken;
    }
    pc::ModemLines Lines() const override { return lines; }
    void SetControlLines(bool dtr, bool rts) override {
        if (dtr != dtr_) dtrChangesUs.push_back({dtr, pc::NowUs()});
        dtr_ = dtr;
        rts_ = rts;
    }

    // The caller (or the modem) sends text.
    void Type(std::string_view text) {
        for (char c : text) input.push_back({static_cast<uint8_t>(c), 0, false});
        Changed();
    }
    void SetCarrier(bool on) {
        lines.dcd = on;
        Changed();
    }
    void SetCts(bool on) {
        lines.cts = on;
        Changed();
    }
    void Changed() {
        pc::NoteActivity();
        NotifyListener();
    }
    bool Dtr() const { return dtr_; }
    bool Rts() const { return rts_; }

    struct DtrChange {
        bool on;
        uint64_t atUs;
    };
    std::vector<DtrChange> dtrChangesUs;
    std::deque<pc::LineChar> input;
    uint64_t taken = 0;
    pc::ModemLines lines{true, true, true, false};
    std::function<void(uint8_t)> onByte;

  private:
    bool dtr_ = false;
    bool rts_ = false;
};
