/*
 * Carries bytes both ways between CP437 and UTF-8 and holds traffic back until the set is chosen.
 * Output enters through Send, waits in held_ or passes the encoder into Out(), and Drain moves it
 * on; input is pulled by Pump through the decoder into the key queue. Both paths branch on
 * chosen_, which leaves Auto once, in Settled, and never returns to it. Encoder and decoder keep
 * state between calls, so bytes must reach them once each and in stream order.
 */
#include "platform/link/charset.h"

#include <algorithm>
#include <array>

#include "platform/term/cp437.h"

namespace pc {
namespace {

constexpr uint8_t kEsc = 0x1B;

// The bytes a terminal takes as control, not as a glyph.
constexpr bool IsTerminalControl(uint8_t byte) {
    return byte == 0x00 || byte == 0x07 || byte == 0x08 || byte == 0x09 || byte == 0x0A ||
           byte == 0x0D || byte == kEsc;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only type is folded, so family must be given in lower case. The character after the prefix must
// be '-' or '.', so "st-256color" matches "st" but "stx" does not.
bool StartsWithFamily(std::string_view type, std::string_view family) {
    if (type.size() < family.size()) return false;
    for (std::size_t i = 0; i < family.size(); ++i) {
        if (Lower(type[i]) != family[i]) return false;
    }
    return type.size() == family.size() || type[family.size()] == '-' || type[family.size()] == '.';
}

}  // namespace

bool IsUtf8Terminal(std::string_view terminalType) {
    static constexpr std::array<std::string_view, 14> kFamilies = {
        "xterm", "screen",  "tmux", "rxvt-unicode", "linux",   "alacritty", "foot",
        "kitty", "wezterm", "vte",  "gnome",        "konsole", "st",        "contour",
    };
    return std::any_of(kFamilies.begin(), kFamilies.end(), [&](std::string_view family) {
        return StartsWithFamily(terminalType, family);
    });
}

// ---- the door's side ----------------------------------------------------------------------------

void Utf8Encoder::Encode(uint8_t byte, std::string& out) {
    switch (state_) {
        case State::Escape:
            if (byte == '[') {
                state_ = State::Sequence;
                out.push_back(static_cast<char>(byte));
                return;
            }
            // ESC without '[' opens no sequence, so this byte is treated as text; a second ESC
            // re-enters Escape below.
            state_ = State::Text;
            break;
        case State::Sequence:
            if (byte >= 0x20 && byte <= 0x3F) {  // parameters and intermediates
                out.push_back(static_cast<char>(byte));
                return;
            }
            state_ = State::Text;
            if (byte >= 0x40 && byte <= 0x7E) {  // the final byte
                out.push_back(static_cast<char>(byte));
                return;
            }
            break;  // a sequence cut short: the byte is text
        case State::Text:
            break;
    }
    if (byte == kEsc) state_ = State::Escape;
    if (IsTerminalControl(byte) || (byte >= 0x20 && byte < 0x7F)) {
        out.push_back(static_cast<char>(byte));
    } else {
        // Control bytes outside the list, such as 0x01, and 0x7F also land here and go out as
        // glyphs.
        out.append(term::Cp437ToUtf8(byte));
    }
}

// ---- the caller's side --------------------------------------------------------------------------

void Utf8Decoder::Decode(uint8_t byte, std::string& out) {
    if (need_ > 0) {
        if ((byte & 0xC0) == 0x80) {
            // Each continuation byte adds six bits: E2 94 80 gives 0x02, then 0x94, then 0x2500,
            // where need_ reaches 0 and Finish runs.
            code_ = code_ << 6 | (byte & 0x3Fu);
            if (--need_ == 0) Finish(out);
            return;
        }
        need_ = 0;  // a sequence cut short is dropped; this byte starts afresh
    }
    if (byte < 0x80) {
        out.push_back(static_cast<char>(byte));
    } else if ((byte & 0xE0) == 0xC0) {
        code_ = byte & 0x1Fu;
        need_ = 1;
        minimum_ = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
        code_ = byte & 0x0Fu;
        need_ = 2;
        minimum_ = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
        code_ = byte & 0x07u;
        need_ = 3;
        minimum_ = 0x10000;
    }
    // A stray continuation byte or 0xF8-0xFF: dropped.
}

void Utf8Decoder::Finish(std::string& out) {
    // Overlong forms (an ASCII control dressed up as two bytes) and the ASCII range's glyphs are
    // never keys: only the upper half of CP437 comes from a multi-byte character.
    if (code_ < minimum_) return;
    const int cp437 = term::UnicodeToCp437(code_);
    if (cp437 >= 0x80) out.push_back(static_cast<char>(cp437));
}

// ---- the link -----------------------------------------------------------------------------------

CharsetLink::CharsetLink(std::unique_ptr<LineBackend> link, Charset charset, Decider decider)
    : CodecLine(std::move(link)),
      decider_(std::move(decider)),
      chosen_(charset == Charset::Auto && !decider_ ? Charset::Cp437 : charset) {
    // With the carrier already up the wait starts here; otherwise LineChanged starts it.
    if (chosen_ == Charset::Auto && Link().Lines().dcd) decideByUs_ = BoundaryUs() + kDecideUs;
    Decide(false);
}

// Forcing the choice converts what is still in held_, so that Drain has it to pass on.
CharsetLink::~CharsetLink() {
    Decide(true);
    Drain();
}

// Room is tested before conversion, and one byte may become three, so the limit can be overshot.
bool CharsetLink::CanSend() const { return held_.size() + OutWaiting() < kPendingMax; }

void CharsetLink::Send(uint8_t byte) {
    if (chosen_ == Charset::Auto) {
        held_.push_back(static_cast<char>(byte));
        return;
    }
    if (chosen_ == Charset::Utf8) {
        encoder_.Encode(byte, Out());
    } else {
        Out().push_back(static_cast<char>(byte));
    }
    Drain();
}

void CharsetLink::Disconnect() {
    Decide(true);
    Drain();
    Link().Disconnect();
}

void CharsetLink::LineChanged() {
    // kNever means the wait has not begun, so later line changes do not extend it.
    if (chosen_ == Charset::Auto && decideByUs_ == kNever && Link().Lines().dcd) {
        decideByUs_ = BoundaryUs() + kDecideUs;
        DeadlineChanged();
    }
    Decide(false);
    Pump();
    Drain();
    NotifyListener();
}

void CharsetLink::Decide(bool force) {
    if (chosen_ != Charset::Auto) return;
    // The decider is never empty here: the constructor turns Auto without one into Cp437.
    const std::optional<bool> utf8 = decider_();
    if (utf8) {
        Settled(*utf8 ? Charset::Utf8 : Charset::Cp437);
    } else if (force) {
        Settled(Charset::Cp437);
    }
}

void CharsetLink::Settled(Charset charset) {
    // Set before the calls below, because Pump returns at once while the choice is Auto.
    chosen_ = charset;
    decideByUs_ = kNever;
    // Held bytes pass through the same encoder as later ones, so an ANSI sequence begun in held_
    // continues correctly in the next Send.
    const std::string held = std::move(held_);
    held_.clear();
    for (char c : held) {
        if (charset == Charset::Utf8) {
            encoder_.Encode(static_cast<uint8_t>(c), Out());
        } else {
            Out().push_back(c);
        }
    }
    Drain();
    Pump();
}

void CharsetLink::Pump() {
    // The caller's bytes wait in the inner link until the set is known, and are taken only a few
    // at a time, so that a flood stays where the inner link holds it back.
    if (chosen_ == Charset::Auto) return;
    while (RoomForKeys()) {
        const LineChar* c = Link().PeekInput();
        if (c == nullptr) return;
        // Copied because the pointer may not outlive PopInput.
        const LineChar taken = *c;
        Link().PopInput();
        if (chosen_ == Charset::Cp437) {
            AddKey(taken);
            continue;
        }
        scratch_.clear();
        decoder_.Decode(taken.byte, scratch_);
        AddKeys(scratch_, taken.errors);
    }
}

void CharsetLink::Advance(uint64_t nowUs) {
    ForwardingLine::Advance(nowUs);
    if (decideByUs_ <= nowUs) {
        // The decider gets one last chance before CP437; Settled then resets the deadline, so this
        // runs once.
        Decide(true);
        NotifyListener();
    }
}

uint64_t CharsetLink::NextDeadlineUs() const {
    return std::min(decideByUs_, ForwardingLine::NextDeadlineUs());
}

}  // namespace pc
