#include "platform/link/pacer.h"

#include <algorithm>

namespace pc {

namespace {
constexpr uint64_t kClockHz = 115200;  // the UART's divisor counts this
constexpr uint8_t kLcrDlab = 0x80;
}  // namespace

uint64_t CharTimeUs(const LineSettings& settings) {
    // Start bit, 5 to 8 data bits, parity, 1, 1.5 or 2 stop bits, counted in half bits.
    const uint8_t lcr = settings.lcr;
    uint64_t halfBits = 2 * (1 + 5 + static_cast<uint64_t>(lcr & 0x03));
    if (lcr & 0x08) halfBits += 2;
    if (lcr & 0x04) {
        halfBits += (lcr & 0x03) == 0 ? 3 : 4;
    } else {
        halfBits += 2;
    }
    const uint64_t divisor = settings.divisor != 0 ? settings.divisor : 65536;
    const uint64_t us = (halfBits * divisor * 1'000'000 + kClockHz) / (2 * kClockHz);
    return std::max<uint64_t>(us, 1);
}

InputPacer::InputPacer(std::unique_ptr<LineBackend> link)
    : ForwardingLine(std::move(link)), charTimeUs_(pc::CharTimeUs(LineSettings{})) {}

const LineChar* InputPacer::PeekInput() const {
    if (NowUs() < nextDueUs_) return nullptr;
    return Link().PeekInput();
}

void InputPacer::PopInput() {
    const uint64_t now = NowUs();
    if (now < nextDueUs_ || Link().PeekInput() == nullptr) return;
    Link().PopInput();
    // Characters in a row follow each other at line speed, those of a batch that fell due
    // together at once; after a quiet spell the line starts afresh from the character just taken.
    const bool quiet = now >= nextDueUs_ + BatchChars() * charTimeUs_;
    nextDueUs_ = (quiet ? now : nextDueUs_) + charTimeUs_;
    dueAnnounced_ = false;
}

uint64_t InputPacer::BatchChars() const {
    return std::clamp<uint64_t>(kBatchUs / charTimeUs_, 1, kBatchMax);
}

void InputPacer::SetLineSettings(const LineSettings& settings) {
    // The divisor is written in two halves with DLAB set: only the finished value counts.
    if ((settings.lcr & kLcrDlab) == 0) charTimeUs_ = pc::CharTimeUs(settings);
    ForwardingLine::SetLineSettings(settings);
}

void InputPacer::Advance(uint64_t nowUs) {
    ForwardingLine::Advance(nowUs);
    if (!dueAnnounced_ && nextDueUs_ + (BatchChars() - 1) * charTimeUs_ <= nowUs && Waiting()) {
        dueAnnounced_ = true;
        NotifyListener();
    }
}

uint64_t InputPacer::NextDeadlineUs() const {
    const uint64_t link = ForwardingLine::NextDeadlineUs();
    // Due until the listener has been told, even at the very moment it falls due.
    if (dueAnnounced_ || !Waiting()) return link;
    return std::min(link, nextDueUs_ + (BatchChars() - 1) * charTimeUs_);
}

}  // namespace pc
