#include "platform/link/pacer.h"

#include <algorithm>

namespace pc {

namespace {
constexpr uint8_t kLcrDlab = 0x80;
}  // namespace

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
