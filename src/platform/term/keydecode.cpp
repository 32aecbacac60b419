#include "platform/term/keydecode.h"

#include <optional>

#include "platform/term/cp437.h"

namespace pc::term {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr std::size_t kMaxParams = 16;

enum Modifier : int { kPlain = 1, kShift = 2, kAlt = 3, kCtrl = 5 };

// F1..F12 (index 0..11) with a modifier, as the PC's scan codes.
std::optional<uint8_t> FunctionKey(int index, int modifier) {
    if (index < 0 || index > 11) return std::nullopt;
    if (index < 10) {
        const int i = index;
        switch (modifier) {
            case kPlain:
                return static_cast<uint8_t>(59 + i);
            case kShift:
                return static_cast<uint8_t>(84 + i);
            case kCtrl:
                return static_cast<uint8_t>(94 + i);
            case kAlt:
                return static_cast<uint8_t>(104 + i);
            default:
                return std::nullopt;
        }
    }
    const int j = index - 10;
    switch (modifier) {
        case kPlain:
            return static_cast<uint8_t>(133 + j);
        case kShift:
            return static_cast<uint8_t>(135 + j);
        case kCtrl:
            return static_cast<uint8_t>(137 + j);
        case kAlt:
            return static_cast<uint8_t>(139 + j);
        default:
            return std::nullopt;
    }
}

// A cursor or editing key; Shift gives the same key, as on the PC's grey keys.
std::optional<uint8_t> EditingKey(uint8_t scanCode, int modifier) {
    if (modifier == kPlain || modifier == kShift) return scanCode;
    return std::nullopt;
}

// Parameters "n;m;..." as numbers; an empty field is 0 (the caller applies its default).
// Anything but digits and ';' (private markers such as '?', '<', sub-parameters with ':')
// makes the sequence one that is not a key.
std::optional<std::vector<int>> ParseParams(const std::string& params) {
    std::vector<int> numbers;
    if (params.empty()) return numbers;
    numbers.push_back(0);
    for (const char c : params) {
        if (c == ';') {
            numbers.push_back(0);
        } else if (c >= '0' && c <= '9') {
            int& n = numbers.back();
            if (n > 9999) return std::nullopt;
            n = n * 10 + (c - '0');
        } else {
            return std::nullopt;
        }
    }
    return numbers;
}

// ESC [ ... final, or ESC O ... final (ss3), as a key.
std::optional<PcKey> MapSequence(const std::vector<int>& p, uint8_t final, bool ss3) {
    auto ext = [](std::optional<uint8_t> scan) -> std::optional<PcKey> {
        if (!scan) return std::nullopt;
        return PcKey{*scan, true};
    };
    if (final == '~') {
        if (ss3 || p.empty() || p.size() > 2) return std::nullopt;
        const int n = p[0];
        const int modifier = p.size() == 2 ? (p[1] == 0 ? kPlain : p[1]) : kPlain;
        switch (n) {
            case 1:
            case 7:
                return ext(EditingKey(71, modifier));  // Home
            case 2:
                return ext(EditingKey(82, modifier));  // Ins
            case 3:
                return ext(EditingKey(83, modifier));  // Del
            case 4:
            case 8:
                return ext(EditingKey(79, modifier));  // End
            case 5:
                return ext(EditingKey(73, modifier));  // PgUp
            case 6:
                return ext(EditingKey(81, modifier));  // PgDn
            case 11:
            case 12:
            case 13:
            case 14:
            case 15:
                return ext(FunctionKey(n - 11, modifier));
            case 17:
            case 18:
            case 19:
            case 20:
            case 21:
                return ext(FunctionKey(n - 12, modifier));
            case 23:
            case 24:
                return ext(FunctionKey(n - 13, modifier));
            default:
                break;
        }
        // F13..F20 of the VT220 layout: the Linux console's Shift-F1..Shift-F8.
        if (modifier != kPlain) return std::nullopt;
        static constexpr int kShifted[] = {25, 26, 28, 29, 31, 32, 33, 34};
        for (int i = 0; i < 8; ++i) {
            if (kShifted[i] == n) return ext(FunctionKey(i, kShift));
        }
        return std::nullopt;
    }
    // A letter key: no parameters, "1;m", or for ESC O the modifier alone ("ESC O 2 P").
    int modifier = kPlain;
    if (p.size() == 2 && p[0] <= 1) {
        modifier = p[1] == 0 ? kPlain : p[1];
    } else if (p.size() == 1 && (p[0] <= 1 || ss3)) {
        modifier = p[0] == 0 ? kPlain : p[0];
    } else if (!p.empty()) {
        return std::nullopt;
    }
    switch (final) {
        case 'A':
            return ext(EditingKey(72, modifier));
        case 'B':
            return ext(EditingKey(80, modifier));
        case 'C':
            return ext(EditingKey(77, modifier));
        case 'D':
            return ext(EditingKey(75, modifier));
        case 'H':
            return ext(EditingKey(71, modifier));
        case 'F':
            return ext(EditingKey(79, modifier));
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return ext(FunctionKey(final - 'P', modifier));
        case 'Z':  // back-tab
            if (ss3 || modifier != kPlain) return std::nullopt;
            return PcKey{15, true};
        default:
            return std::nullopt;
    }
}

}  // namespace

void KeyDecoder::Feed(uint8_t byte, uint64_t nowUs, std::vector<PcKey>& keys) {
    Expire(nowUs, keys);
    const State was = state_;
    lastByteUs_ = nowUs;
    switch (was) {
        case State::Ground:
            Ground(byte, nowUs, keys);
            return;
        case State::Esc:
            if (byte == '[') {
                state_ = State::Csi;
                params_.clear();
                unknown_ = false;
            } else if (byte == 'O') {
                state_ = State::Ss3;
                params_.clear();
                unknown_ = false;
            } else {
                // ESC and then something else: the Esc key, then that byte on its own (ESC as an
                // Alt prefix gives both keys rather than losing one).
                keys.push_back({kEsc, false});
                state_ = State::Ground;
                Ground(byte, nowUs, keys);
            }
            return;
        case State::Csi:
        case State::Ss3:
            if (was == State::Csi && byte == '[' && params_.empty() && !unknown_) {
                state_ = State::LinuxFn;
            } else if (byte >= 0x30 && byte <= 0x3F) {
                if (params_.size() < kMaxParams) {
                    params_ += static_cast<char>(byte);
                } else {
                    unknown_ = true;
                }
            } else if (byte >= 0x20 && byte <= 0x2F) {
                unknown_ = true;
            } else if (byte >= 0x40 && byte <= 0x7E) {
                Finish(byte, keys);
            } else {
                // Not part of a sequence (a control or a high byte): the sequence so far is dropped
                // and the byte stands for itself.
                state_ = State::Ground;
                Ground(byte, nowUs, keys);
            }
            return;
        case State::LinuxFn:
            state_ = State::Ground;
            if (byte >= 'A' && byte <= 'E') {
                keys.push_back({static_cast<uint8_t>(59 + (byte - 'A')), true});
            } else if (!(byte >= 0x40 && byte <= 0x7E)) {
                Ground(byte, nowUs, keys);
            }
            return;
        case State::Utf8:
            if ((byte & 0xC0) != 0x80) {
                state_ = State::Ground;
                Ground(byte, nowUs, keys);
                return;
            }
            utf8Code_ = (utf8Code_ << 6) | (byte & 0x3Fu);
            if (--utf8Left_ > 0) return;
            state_ = State::Ground;
            {
                // Overlong forms and surrogates are not characters.
                static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
                if (utf8Code_ < kMinimum[utf8Length_] ||
                    (utf8Code_ >= 0xD800 && utf8Code_ <= 0xDFFF))
                    return;
                const int pcByte = UnicodeToCp437(utf8Code_);
                if (pcByte >= 0x80) keys.push_back({static_cast<uint8_t>(pcByte), false});
            }
            return;
    }
}

void KeyDecoder::Ground(uint8_t byte, uint64_t nowUs, std::vector<PcKey>& keys) {
    lastByteUs_ = nowUs;
    if (byte == kEsc) {
        state_ = State::Esc;
    } else if (byte == 0x7F) {
        keys.push_back({8, false});  // the terminal's Backspace is the PC's BS
    } else if (byte == 0x00) {
        keys.push_back({3, true});  // Ctrl-@: on the PC an extended key, never a bare 0
    } else if (byte < 0x80) {
        keys.push_back({byte, false});
    } else if (byte >= 0xC2 && byte <= 0xF4) {
        state_ = State::Utf8;
        utf8Length_ = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        utf8Left_ = utf8Length_ - 1;
        utf8Code_ = byte & (byte < 0xE0 ? 0x1Fu : byte < 0xF0 ? 0x0Fu : 0x07u);
    }
    // Other high bytes (stray continuation bytes, invalid leaders) are not characters.
}

void KeyDecoder::Finish(uint8_t final, std::vector<PcKey>& keys) {
    const bool ss3 = state_ == State::Ss3;
    state_ = State::Ground;
    if (unknown_) return;
    const auto params = ParseParams(params_);
    if (!params) return;
    if (const auto key = MapSequence(*params, final, ss3)) keys.push_back(*key);
}

void KeyDecoder::Expire(uint64_t nowUs, std::vector<PcKey>& keys) {
    if (state_ == State::Ground || nowUs < lastByteUs_ + kEscTimeoutUs) return;
    if (state_ == State::Esc) keys.push_back({kEsc, false});
    state_ = State::Ground;
}

uint64_t KeyDecoder::DeadlineUs() const {
    if (state_ == State::Ground) return UINT64_MAX;
    return lastByteUs_ + kEscTimeoutUs;
}

}  // namespace pc::term
