// The character set on a link: the door's CP437 bytes as they are, or converted to UTF-8 for a
// caller whose terminal shows Unicode. The conversion happens between the modem stand-in and the
// host link, so the emulated PC, its UART and the door only ever see CP437.
//
// Towards the caller every byte becomes the UTF-8 form of its glyph on the PC's screen, except
// what a terminal takes as control: NUL, BEL, BS, TAB, LF, CR and ESC pass as they are, and so
// does every byte of an ANSI sequence (ESC [ parameters final). From the caller, UTF-8 becomes
// CP437 where the character has a CP437 form; anything else (a character with no such form, a
// malformed or overlong sequence, a glyph of the PC's control range) is dropped, so no encoding
// trick turns into a control key for the door.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hw/line.h"
#include "platform/link/codecline.h"
#include "platform/link/setting.h"
#include "platform/machine.h"

namespace pc {

// Terminal types (as telnet's TTYPE reports them) that show UTF-8: xterm, screen, tmux,
// rxvt-unicode, linux, alacritty, foot, kitty, wezterm, vte, gnome, konsole, st, contour, each
// alone or followed by "-" or "." and more ("xterm-256color", "screen.xterm-256color"), letters
// in any case. BBS terminal programs report other names ("ANSI", "ANSI-BBS", "PCANSI", "VT100")
// and keep CP437.
bool IsUtf8Terminal(std::string_view terminalType);

// The door's bytes as UTF-8, one byte at a time (an ANSI sequence may be split anywhere).
class Utf8Encoder {
  public:
    void Encode(uint8_t byte, std::string& out);

  private:
    enum class State : uint8_t { Text, Escape, Sequence };
    State state_ = State::Text;
};

// The caller's UTF-8 as CP437, one byte at a time (a character may be split anywhere).
class Utf8Decoder {
  public:
    // Appends the CP437 byte when `byte` completes a character that has one.
    void Decode(uint8_t byte, std::string& out);

  private:
    void Finish(std::string& out);

    char32_t code_ = 0;
    uint8_t need_ = 0;      // continuation bytes still to come
    char32_t minimum_ = 0;  // the least code point the sequence's length may carry
};

// The conversion in front of a link. With `Auto`, the decider says which set the caller's
// terminal takes (nullopt while not yet known); until it knows, or kDecideUs after the carrier
// came up, the door's output waits here and the caller's input waits in the inner link. Not
// known by then: CP437.
class CharsetLink final : public CodecLine {
  public:
    using Decider = std::function<std::optional<bool>()>;
    static constexpr std::size_t kPendingMax = 4096;  // converted bytes waiting for the inner link
    static constexpr uint64_t kDecideUs = 1'000'000;

    CharsetLink(std::unique_ptr<LineBackend> link, Charset charset, Decider decider = {});
    ~CharsetLink() override;

    // What the link settled on: Cp437, Utf8, or Auto while still undecided.
    Charset Chosen() const { return chosen_; }

    // ---- LineBackend
    bool CanSend() const override;
    void Send(uint8_t byte) override;
    void Disconnect() override;
    TimedDevice* Timed() override { return this; }

    // ---- TimedDevice (the inner link's included)
    void Advance(uint64_t nowUs) override;
    uint64_t NextDeadlineUs() const override;

  private:
    void LineChanged() override;
    void Decide(bool force);  // settles Auto when the decider knows (or force: CP437)
    void Settled(Charset charset);
    void Pump() override;  // the inner link's input, decoded

    Decider decider_;
    Charset chosen_;
    Utf8Encoder encoder_;
    Utf8Decoder decoder_;
    std::string held_;  // the door's bytes while Auto is undecided, not yet converted
    std::string scratch_;
    uint64_t decideByUs_ = kNever;
};

}  // namespace pc
