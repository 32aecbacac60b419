// tinselqz-demo: the emulated PC on the sysop's terminal. A status row in white on blue, every
// foreground colour, a blinking line and CP437 box characters written through DOS, then every
// key pressed shown with its code until Esc or Q.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/keyboard.h"

namespace {

// Sends one character per call; the cast keeps bytes from 0x80 up, such as the box characters,
// from turning negative where char is signed.
void Dos(std::string_view text) {
    for (const char c : text) pc::DosCall02(static_cast<uint8_t>(c));
}

void DosLine(std::string_view text = {}) {
    Dos(text);
    Dos("\r\n");
}

// The name of an extended key, by its scan code ("" when it has none here).
std::string ExtendedName(uint8_t scan) {
    // Each run of ten scan codes maps to keys 1 to 10: 59 gives F1 and 68 gives F10. F11 and F12
    // lie outside these runs and are handled in the switch.
    if (scan >= 59 && scan <= 68) return "F" + std::to_string(scan - 58);
    if (scan >= 84 && scan <= 93) return "Shift-F" + std::to_string(scan - 83);
    if (scan >= 94 && scan <= 103) return "Ctrl-F" + std::to_string(scan - 93);
    if (scan >= 104 && scan <= 113) return "Alt-F" + std::to_string(scan - 103);
    switch (scan) {
        case 3:
            return "Ctrl-@";
        case 15:
            return "Shift-Tab";
        case 71:
            return "Home";
        case 72:
            return "Up";
        case 73:
            return "PgUp";
        case 75:
            return "Left";
        case 77:
            return "Right";
        case 79:
            return "End";
        case 80:
            return "Down";
        case 81:
            return "PgDn";
        case 82:
            return "Ins";
        case 83:
            return "Del";
        case 133:
            return "F11";
        case 134:
            return "F12";
        case 135:
            return "Shift-F11";
        case 136:
            return "Shift-F12";
        default:
            return "";
    }
}

// The named keys come first because 8, 9, 13 and 27 are also below 32 and would otherwise read as
// Ctrl-H, Ctrl-I, Ctrl-M and Ctrl-[.
std::string OrdinaryName(uint8_t ch) {
    switch (ch) {
        case 8:
            return "Backspace";
        case 9:
            return "Tab";
        case 13:
            return "Enter";
        case 27:
            return "Esc";
        default:
            break;
    }
    // Adding the code to '@' gives the letter: 1 becomes Ctrl-A, 26 becomes Ctrl-Z.
    if (ch < 32) return "Ctrl-" + std::string(1, static_cast<char>('@' + ch));
    if (ch == 127) return "Ctrl-Backspace";
    return std::string("'") + static_cast<char>(ch) + "'";
}

void StatusLine() {
    pc::SetWindow(1, 25, 80, 25);
    pc::SetForeground(15);
    pc::SetBackground(1);
    pc::ClearWindow();
    Dos(" tinselqz-demo   keys are shown with their codes   Esc or Q ends");
    // From here on output is confined to rows 1 to 24, so the key lines that scroll by leave the
    // status row alone.
    pc::SetWindow(1, 1, 80, 24);
    pc::RestoreAttribute();
}

void Body() {
    StatusLine();
    pc::ClearWindow();
    static const char* const kNames[16] = {
        "black",     "blue",          "green",     "cyan",       "red",         "magenta",
        "brown",     "light grey",    "dark grey", "light blue", "light green", "light cyan",
        "light red", "light magenta", "yellow",    "white"};
    pc::SetForeground(14);
    DosLine("\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
    Dos("\xBA");
    pc::SetForeground(15);
    Dos(" Tinselquiz demo  ");
    pc::SetForeground(14);
    DosLine("\xBA");
    DosLine("\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC");
    for (int colour = 0; colour < 16; ++colour) {
        pc::SetForeground(colour);
        // Black would vanish on black, so this entry alone gets a light grey background; it is
        // reset before the gap is written.
        if (colour == 0) pc::SetBackground(7);
        std::string entry =
            (colour < 10 ? " " : "") + std::to_string(colour) + " " + kNames[colour];
        // The longest entry, "13 light magenta", takes 16 characters. Four columns of 17 with
        // three gaps of 2 make 74, which fits the 80-column window.
        entry.resize(17, ' ');
        Dos(entry);
        pc::SetBackground(0);
        Dos(colour % 4 == 3 ? "\r\n" : "  ");
    }
    pc::SetForeground(12 + 16);  // above 15: blinking
    DosLine("This line blinks.");
    pc::RestoreAttribute();
    DosLine("Press keys (Esc or Q ends).");
    for (;;) {
        const auto ch = static_cast<uint8_t>(pc::TakeKey());
        // A zero announces an extended key, and its scan code must be taken at once. Read as an
        // ordinary key, the 81 of PgDn would be 'Q' and end the demo.
        if (ch == 0) {
            const auto scan = static_cast<uint8_t>(pc::TakeKey());
            const std::string name = ExtendedName(scan);
            DosLine("Key: 0 + scan " + std::to_string(scan) + (name.empty() ? "" : " " + name));
            continue;
        }
        DosLine("Key: " + std::to_string(ch) + " " + OrdinaryName(ch));
        // Tested after the line is written, so the key that ends the demo is shown too.
        if (ch == 27 || ch == 'q' || ch == 'Q') break;
    }
}

}  // namespace

int main(int argc, char** argv) { return pc::RunHosted(Body, argc, argv); }
