// Caller output: the character pump that feeds the local screen and the caller together, the
// colour table, the copy of the current line and the More prompt.
#include "door/output.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "door/carrier.h"
#include "door/input.h"
#include "game/gamestate.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/program.h"
#include "serial/serial.h"

namespace {

struct ColorEntry {
    std::string_view ansi;  // sent to the caller, 10 characters
    int local;              // foreground attribute on the local screen
};

// Codes 1 to 5 are the dark colours locally while the caller is asked for the bold form.
constexpr std::array<ColorEntry, 8> kColors{{
    {"", 7},
    {"\x1b[34;40;1m", 1},
    {"\x1b[32;40;1m", 2},
    {"\x1b[36;40;1m", 3},
    {"\x1b[31;40;1m", 4},
    {"\x1b[35;40;1m", 5},
    {"\x1b[33;40;1m", 14},
    {"\x1b[37;40;1m", 15},
}};
constexpr std::string_view kAnsiReset = "\x1b[00;40m";
constexpr int kBlinkBit = 128;
constexpr std::size_t kTextMax = 255;
constexpr uint8_t kLinesPerPage = 23;

// A text of at most 255 characters, held in place: what a length-prefixed string of that
// capacity keeps of the pieces added to it. The pump makes one for each text it sends.
class ShortText {
  public:
    ShortText() = default;
    explicit ShortText(std::string_view text) { *this += text; }
    ShortText& operator+=(std::string_view text) {
        const std::size_t n = std::min(text.size(), kTextMax - size_);
        if (n == 0) return *this;  // an empty view may have no characters behind it at all
        std::memcpy(chars_.data() + size_, text.data(), n);
        size_ += n;
        return *this;
    }
    operator std::string_view() const { return {chars_.data(), size_}; }

  private:
    std::array<char, kTextMax> chars_;
    std::size_t size_ = 0;
};

// The text with CR LF after it, cut as one.
ShortText LineOf(std::string_view text) {
    ShortText line(text);
    line += "\r\n";
    return line;
}

constexpr std::string_view kMoreText = "More - <S>top, <N>onstop, < ENTER > to continue? ";

void MorePromptWait() {
    FlushInput();
    SendText(kMoreText);
    for (;;) {
        const char key = pc::UpCase(WaitKey());
        if (key == 'S') {
            Game.AbortOutput = true;
            break;
        }
        if (key == 'N' || key == '\r' || key == ' ') break;
        CarrierOk();
    }
    // Blank the prompt out; after S nothing is written and the prompt stays.
    SendText(" \b");
    SendText("\r");
    for (std::size_t i = 0; i < kMoreText.size(); ++i) SendText(" ");
    SendText("\r");
}

void RecordInCurrentLine(char c) {
    std::string& line = Game.CurrentLine;
    if (c == '\b') {
        if (!line.empty()) line.pop_back();
        return;
    }
    if (line.size() < kTextMax) line.push_back(c);
    if (c == '\r') line.clear();
}

}  // namespace

void WriteColor(std::string_view text, uint8_t code, bool blink) {
    if (Game.AnsiEnabled && code != 0) {
        pc::SetBackground(0);
        ShortText composed;
        if (code < kColors.size()) {
            const ColorEntry& entry = kColors[code];
            composed += entry.ansi;
            composed += text;
            composed += kAnsiReset;
            // Only the local screen blinks: a blink sequence would upset many callers' colours.
            pc::SetForeground(blink ? entry.local + kBlinkBit : entry.local);
        } else {
            composed += text;
        }
        SendText(composed);
    } else {
        pc::SetForeground(7);
        SendText(text);
    }
}

void WriteLnColor(std::string_view text, uint8_t code, bool blink) {
    WriteColor(LineOf(text), code, blink);
}

void SendText(std::string_view textIn) {
    // A copy: the text may be CurrentLine itself, which the pump changes as it goes.
    const ShortText held(textIn);
    const std::string_view text = held;
    CheckAbort();
    if (Game.AbortOutput) return;
    for (const char c : text) {
        if (Game.RemoteActive && CarrierOk()) EchoRemoteChar(c);
        WriteLocalChar(c);
        RecordInCurrentLine(c);
        if (c == '\n') ++Game.LineCount;
        if (Game.LineCount >= kLinesPerPage) {
            Game.LineCount = 0;
            if (Game.MorePrompt) MorePromptWait();
        }
    }
}

void SendLine(std::string_view text) { SendText(LineOf(text)); }

void NewLine() { SendLine(""); }

void WriteLocalChar(char c) {
    // With the status line on row 25 the window ends at row 24: a line feed there scrolls the
    // window alone, and the cursor is put back so that DOS's own line feed lands on row 24.
    // A window over all 25 rows lets DOS scroll as usual.
    if (c == '\n' && pc::TheScreen().winBottom == 24 && pc::CursorRow() == 24) {
        pc::WriteLine();
        pc::MoveCursor(pc::CursorColumn(), 23);
    }
    pc::DosCall02(static_cast<uint8_t>(c));
}

void EchoRemoteChar(char c) {
    if (Game.RemoteActive) ComSendString(std::string_view(&c, 1));
}

void CheckAbort() {
    char key;
    if (Game.RemoteActive && ComCharReady()) {
        key = WaitKey();
    } else if (pc::KeyWaiting()) {
        key = pc::TakeKey();
    } else {
        return;
    }
    if (key == 3 || key == 11 || key == ' ') Game.AbortOutput = true;
}
