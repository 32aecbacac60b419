#include "platform/hw/memline.h"

namespace pc {

void MemLine::Push(std::string_view bytes, bool onWire) {
    for (char c : bytes) input_.push_back({static_cast<uint8_t>(c), 0, onWire});
    NotifyListener();
}

void MemLine::PushChar(uint8_t byte, uint8_t errors, bool onWire) {
    input_.push_back({byte, errors, onWire});
    NotifyListener();
}

std::string MemLine::TakeSent() {
    std::string out;
    out.swap(sent_);
    return out;
}

void MemLine::SetLines(const ModemLines& lines) {
    lines_ = lines;
    NotifyListener();
}

void MemLine::HoldReading(bool hold) {
    holdReading_ = hold;
    if (!hold) NotifyListener();  // room again
}

void MemLine::Send(uint8_t byte) {
    sent_.push_back(static_cast<char>(byte));
    if (onSend) onSend(byte);
}

const LineChar* MemLine::PeekInput() const { return input_.empty() ? nullptr : &input_.front(); }

void MemLine::PopInput() {
    if (!input_.empty()) input_.pop_front();
}

void MemLine::SetControlLines(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
}

void MemLine::Disconnect() {
    ++disconnects_;
    lines_.dcd = false;
    NotifyListener();
}

}  // namespace pc
