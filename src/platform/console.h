// The PC's 80x25 text screen as a cell model, with the console services the door uses: a window,
// a cursor relative to it, the current text attribute, DOS character output and console lines.
// The model is the truth; what the sysop sees is a rendering of it (see host.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;  // bits 0-3 foreground, 4-6 background, 7 blink
    bool operator==(const Cell&) const = default;
};

struct Screen {
    std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells{};  // [row][column], 0-based
    // Window corners in screen coordinates, 1-based and inclusive.
    int winLeft = 1, winTop = 1, winRight = kScreenColumns, winBottom = kScreenRows;
    int cursorX = 1, cursorY = 1;  // screen coordinates, 1-based
    uint8_t attr = 0x07;
    uint8_t startAttr = 0x07;  // the attribute found at start-up, for RestoreAttribute
    uint64_t version = 0;      // bumped on every change, for renderers
    bool bell = false;         // a BEL was written since the renderer last looked
};

// The screen, and its reset to power-on: blank, light grey on black, whole-screen window, nothing
// in the transcript (which goes on recording if it was).
Screen& TheScreen();
void ResetScreen();

// Window and cursor. SetWindow takes screen coordinates and homes the cursor; an invalid window
// is ignored. MoveCursor, CursorColumn and CursorRow are relative to the window; a move outside
// it is ignored.
void SetWindow(int x1, int y1, int x2, int y2);
void MoveCursor(int x, int y);
int CursorColumn();
int CursorRow();
void ClearWindow();  // blanks the window in the current attribute and homes the cursor

// Attribute.
void SetForeground(int color);  // 0-15; above 15 also sets the blink bit
void SetBackground(int color);  // 0-7
void SetBright();               // sets bit 3 of the foreground
void RestoreAttribute();        // back to the start-up attribute
uint8_t CurrentAttribute();

// DOS function 02h: one character at the cursor in the current attribute. CR, LF, BS, BEL and TAB
// act as DOS makes them act; an ANSI escape sequence is consumed and not shown.
void DosCall02(uint8_t ch);

// Console output through the runtime (not through DOS): the text at the cursor, control
// characters acting as in DosCall02 but without ANSI processing; WriteLine adds CR LF.
void WriteText(std::string_view text);
void WriteLine(std::string_view text = {});

// Screen memory written directly, as a program that stores into the PC's text buffer does: each
// byte of the text is a glyph at the cursor in the current attribute, controls included (a
// backspace shows as its glyph and never moves the cursor back). The cursor moves on and wraps
// in the window as in WriteText.
void WriteGlyphs(std::string_view text);

// The console's Ctrl-Break check. Ctrl-C is always the character 3 here, never a break, so there
// is nothing to switch; the call is there for the program that switches it.
void SetBreakCheck(bool on);

// Whether anyone sees the screen: false when the host runs the program headless. A simulation
// counts as seen (its test reads the screen).
bool ScreenSeen();
void SetScreenSeen(bool seen);

// One line for whoever started the program, apart from the screen (the host's standard error).
void HostNotice(std::string_view line);
// Sends the notices into `lines` instead, until called again with nullptr: a harness that runs
// the door many times over keeps them for its checks. Not part of the machine: power-on keeps it.
void CollectHostNotices(std::vector<std::string>* lines);
// While the host's terminal shows the screen and is standard error too, a notice would be drawn
// over the screen: they are held, and written in order once holding ends.
void HoldHostNotices(bool hold);

// Every byte written to the console since the last reset, escape sequences included (for tests
// that read what scrolled away). Kept only while switched on; the simulation harness does.
const std::string& ConsoleTranscript();
void SetConsoleTranscript(bool on);

// Test helpers: a row as text (CP437 bytes, 1-based row), and one cell (1-based).
std::string RowText(int row);
Cell CellAt(int column, int row);

}  // namespace pc
