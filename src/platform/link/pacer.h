// The caller's bytes at line speed: a filter in front of a host link that lets a character
// through no sooner than one character time (of the settings the program chose) after the one
// before, as a modem's line would. A caller who floods the door is held back behind it, in the
// link and then in the host's own buffers, instead of costing the door a character per look.
// What the door sends, the modem lines and a hang-up pass at once.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/hw/line.h"

namespace pc {

class InputPacer final : public ForwardingLine {
  public:
    // A flood is handed on in batches of the characters that fell due meanwhile, so that it
    // wakes the machine once a batch rather than once a character: up to kBatchMax characters,
    // and no more than kBatchUs of them, so that a few keys in a row are not held back for long.
    static constexpr uint64_t kBatchMax = 16;
    static constexpr uint64_t kBatchUs = 8000;

    explicit InputPacer(std::unique_ptr<LineBackend> link);

    uint64_t CharTimeUs() const { return charTimeUs_; }

    // ---- LineBackend
    const LineChar* PeekInput() const override;
    void PopInput() override;
    void SetLineSettings(const LineSettings& settings) override;
    TimedDevice* Timed() override { return this; }

    // ---- TimedDevice (the link's included). It keeps no deadline: it is asked at every boundary,
    // as what it waits for moves whenever the link beneath takes a byte in.
    void Advance(uint64_t nowUs) override;
    uint64_t NextDeadlineUs() const override;

  private:
    bool Waiting() const { return Link().PeekInput() != nullptr; }
    uint64_t BatchChars() const;

    uint64_t charTimeUs_;
    uint64_t nextDueUs_ = 0;     // the earliest time the next character may pass
    bool dueAnnounced_ = false;  // the listener was told that the waiting character may pass
};

}  // namespace pc
