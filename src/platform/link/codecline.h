// A filter that recodes what passes between the UART and the link beneath it: the telnet, web and
// character-set codecs. What the codec makes for the far side waits in Out() until the link
// beneath has room; what it decodes for the door waits as keys until the UART takes them. Each
// filter says how it takes the link's input (Pump) and how much of the door's output it holds
// (CanSend).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/hw/line.h"

namespace pc {

class CodecLine : public ForwardingLine {
  public:
    using ForwardingLine::ForwardingLine;

    const LineChar* PeekInput() const final { return keys_.empty() ? nullptr : &keys_.front(); }
    // Taking the last key that waits looks for more in the link beneath.
    void PopInput() final;

  protected:
    // Takes the link's input through the codec while RoomForKeys(): only a few keys ahead of the
    // UART, so that a flood stays where the link beneath holds it back.
    virtual void Pump() = 0;

    bool RoomForKeys() const { return keys_.size() < kKeysAhead; }
    void AddKey(const LineChar& key) { keys_.push_back(key); }
    void AddKeys(std::string_view keys, uint8_t errors = 0);

    std::string& Out() { return out_; }  // bytes for the link beneath
    std::size_t OutWaiting() const { return out_.size() - outHead_; }
    // Hands what waits in Out() on while the link beneath has room.
    void Drain();

  private:
    static constexpr std::size_t kKeysAhead = 16;

    std::string out_;
    std::size_t outHead_ = 0;
    std::deque<LineChar> keys_;
};

}  // namespace pc
