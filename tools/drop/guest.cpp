/*
 * Takes a caller's keys one at a time and returns the text to send back for each, first for the
 * name and then for the colour question. Key settles line ends, then hands the key to the method
 * for the current state, which moves only forward: Name, Colour, Done. Start's text is fixed and
 * changes no state, so it can be sent before the first key.
 */
#include "guest.h"

namespace tq::drop {
namespace {

constexpr std::string_view kGreeting =
    "\r\nWelcome to Tinselquiz, the holiday quiz!\r\n\r\nYour name for the top ten: ";
constexpr std::string_view kNameAgain = "\r\nA name, please (up to 25 characters): ";
// A word in six colours: a terminal without colour shows the word plain, or the escapes.
constexpr std::string_view kColourQuestion =
    "\r\n\r\nIs this word in colour:  \x1b[1;31mT\x1b[32mI\x1b[33mN\x1b[34mS\x1b[35mE\x1b[36mL"
    "\x1b[0m  ? (Y/N) ";

bool Printable(uint8_t key) { return (key >= 32 && key < 127) || (key >= 128 && key < 255); }

}  // namespace

std::string GuestDialog::Start() const { return std::string(kGreeting); }

std::string GuestDialog::Key(uint8_t key) {
    // The flag outlives a change of state: with CR LF after a name, the CR moves on to the colour
    // question and the LF is dropped here.
    const bool lfAfterCr = afterCr_ && key == '\n';
    afterCr_ = key == '\r';
    if (lfAfterCr || key == 0) return {};
    switch (state_) {
        case State::Name:
            return NameKey(key);
        case State::Colour:
            return ColourKey(key);
        case State::Done:
            break;
    }
    return {};
}

std::string GuestDialog::NameKey(uint8_t key) {
    // An up arrow arrives as ESC [ A: ESC sets Start, the bracket sets Sequence, and A (0x41) ends
    // it.
    switch (escape_) {
        case Escape::Start:
            escape_ = (key == '[' || key == 'O') ? Escape::Sequence : Escape::None;
            return {};
        case Escape::Sequence:
            if (key >= 0x40 && key <= 0x7E) escape_ = Escape::None;  // the final byte
            return {};
        case Escape::None:
            break;
    }
    if (key == 27) {
        escape_ = Escape::Start;
        return {};
    }
    if (key == '\r' || key == '\n') {
        while (!name_.empty() && name_.back() == ' ') name_.pop_back();
        if (name_.empty()) return std::string(kNameAgain);
        state_ = State::Colour;
        return std::string(kColourQuestion);
    }
    if (key == 8 || key == 127) {
        if (name_.empty()) return {};
        name_.pop_back();
        // Steps back, blanks the character and steps back again, since a backspace alone erases
        // nothing.
        return "\b \b";
    }
    if (!Printable(key) || name_.size() >= kNameMax) return {};
    if (key == ' ' && name_.empty()) return {};  // a name starts with its first letter
    name_ += static_cast<char>(key);
    return std::string(1, static_cast<char>(key));
}

std::string GuestDialog::ColourKey(uint8_t key) {
    if (key == 'Y' || key == 'y' || key == 'N' || key == 'n') {
        ansi_ = key == 'Y' || key == 'y';
        state_ = State::Done;
        return std::string(1, ansi_ ? 'Y' : 'N') + "\r\n\r\n";
    }
    return {};
}

}  // namespace tq::drop
