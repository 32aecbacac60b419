// The stand-alone game's question to its caller before the door starts: a name for the top ten
// and whether the caller's terminal shows colour. Pure: keys in, text for the caller out, so that
// every way a caller types is tested by a table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tq::drop {

class GuestDialog {
  public:
    // The top ten shows the first 25 characters of a name.
    static constexpr std::size_t kNameMax = 25;

    // The greeting and the name prompt.
    std::string Start() const;
    // One key from the caller (telnet already decoded); what the caller is sent back.
    std::string Key(uint8_t key);

    bool Done() const { return state_ == State::Done; }
    const std::string& Name() const { return name_; }
    bool Ansi() const { return ansi_; }

  private:
    enum class State : uint8_t { Name, Colour, Done };
    // Where a terminal's escape sequence (an arrow key, a function key) stands: skipped whole, so
    // that none of it becomes part of the name.
    enum class Escape : uint8_t { None, Start, Sequence };

    std::string NameKey(uint8_t key);
    std::string ColourKey(uint8_t key);

    State state_ = State::Name;
    Escape escape_ = Escape::None;
    bool afterCr_ = false;  // a LF straight after a CR is the same line end
    std::string name_;
    bool ansi_ = false;
};

}  // namespace tq::drop
