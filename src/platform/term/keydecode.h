// Decoding the bytes a host terminal sends into PC keys: ordinary characters as themselves and
// the terminal's escape sequences for function, cursor and editing keys as extended keys (0 then
// the PC scan code). Pure: time comes in as an argument, so the lone-Esc time-out is testable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc::term {

// How long the rest of an escape sequence may take to arrive after its last byte. A lone ESC
// is the Esc key once this has passed; an unfinished sequence is then dropped.
constexpr uint64_t kEscTimeoutUs = 50'000;

struct PcKey {
    uint8_t code = 0;       // the character, or the scan code of an extended key
    bool extended = false;  // true: the program reads 0 and then `code`
    bool operator==(const PcKey&) const = default;
};

class KeyDecoder {
  public:
    // One byte from the terminal, received at nowUs. Finished keys are appended to `keys`.
    void Feed(uint8_t byte, uint64_t nowUs, std::vector<PcKey>& keys);
    // Time passes: a lone ESC whose time-out ran out becomes the Esc key (27); an unfinished
    // sequence or character is dropped.
    void Expire(uint64_t nowUs, std::vector<PcKey>& keys);
    // When Expire has something to do, or UINT64_MAX when nothing is pending.
    uint64_t DeadlineUs() const;
    bool Pending() const { return state_ != State::Ground; }

  private:
    enum class State : uint8_t { Ground, Esc, Csi, Ss3, LinuxFn, Utf8 };
    void Ground(uint8_t byte, uint64_t nowUs, std::vector<PcKey>& keys);
    void Finish(uint8_t final, std::vector<PcKey>& keys);

    State state_ = State::Ground;
    uint64_t lastByteUs_ = 0;
    std::string params_;     // parameter bytes of the sequence (capped)
    bool unknown_ = false;   // an intermediate byte or too many parameters: swallow it
    char32_t utf8Code_ = 0;  // a multi-byte character being collected
    int utf8Left_ = 0;
    int utf8Length_ = 0;
};

}  // namespace pc::term
