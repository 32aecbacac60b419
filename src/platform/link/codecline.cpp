#include "platform/link/codecline.h"

namespace pc {

void CodecLine::PopInput() {
    if (!keys_.empty()) keys_.pop_front();
    if (keys_.empty()) {
        Pump();
        Drain();
    }
}

void CodecLine::AddKeys(std::string_view keys, uint8_t errors) {
    for (char k : keys) keys_.push_back({static_cast<uint8_t>(k), errors, false});
}

void CodecLine::Drain() {
    // The inner link's Send may report room coming back, which calls LineChanged and so Drain
    // again: the copy below protects this pass.
    std::size_t head = outHead_;
    while (head < out_.size() && Link().CanSend()) {
        const uint8_t b = static_cast<uint8_t>(out_[head++]);
        outHead_ = head;
        Link().Send(b);
        head = outHead_;
    }
    if (outHead_ >= out_.size()) {
        out_.clear();
        outHead_ = 0;
    }
}

}  // namespace pc
