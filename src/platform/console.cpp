#include "platform/console.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/machine.h"
#include "platform/power_internal.h"

namespace pc {
namespace {

// Everything the console holds, each at its power-on value: a reset assigns a fresh one.
struct ConsoleState {
    Screen screen;
    std::string transcript;
    // DOS output's escape-sequence filter: 0 plain, 1 after ESC, 2 inside "ESC [".
    int escState = 0;
    bool recordTranscript = false;  // simulations only: a real door keeps no copy of its output
    bool seen = true;               // false: the host shows the screen to nobody
};

// At namespace scope, not inside TheConsole(): every character reaches it several times, and a
// function's own static would be looked at for its first use each time.
ConsoleState g_console;

inline ConsoleState& TheConsole() { return g_console; }

constexpr std::size_t kTranscriptLimit = 4u << 20;

void Record(uint8_t ch) {
    if (!TheConsole().recordTranscript) return;
    std::string& t = TheConsole().transcript;
    if (t.size() >= kTranscriptLimit) t.erase(0, kTranscriptLimit / 2);
    t.push_back(static_cast<char>(ch));
}

void Touch() { ++TheConsole().screen.version; }

// Scrolls rows top..bottom, columns left..right (1-based, inclusive) up by one, blanking the
// bottom row in the current attribute.
void ScrollUp(int left, int top, int right, int bottom) {
    Screen& s = TheConsole().screen;
    if (left == 1 && right == kScreenColumns) {
        // Whole rows lie one after another: one move.
        static_assert(std::is_trivially_copyable_v<Cell>);
        std::memmove(s.cells[static_cast<std::size_t>(top - 1)].data(),
                     s.cells[static_cast<std::size_t>(top)].data(),
                     sizeof s.cells[0] * static_cast<std::size_t>(bottom - top));
    } else {
        for (int r = top; r < bottom; ++r) {
            for (int c = left; c <= right; ++c) s.cells[r - 1][c - 1] = s.cells[r][c - 1];
        }
    }
    for (int c = left; c <= right; ++c) s.cells[bottom - 1][c - 1] = Cell{' ', s.attr};
    Touch();
}

// A text area: where lines wrap and scroll. DOS output knows only the whole screen (it goes
// through the BIOS); the runtime's console output keeps to the window.
struct Area {
    int left, top, right, bottom;
};

Area WholeScreen() { return {1, 1, kScreenColumns, kScreenRows}; }

Area Window() {
    const Screen& s = TheConsole().screen;
    return {s.winLeft, s.winTop, s.winRight, s.winBottom};
}

void LineFeed(const Area& a) {
    Screen& s = TheConsole().screen;
    if (s.cursorY == a.bottom) {
        ScrollUp(a.left, a.top, a.right, a.bottom);
    } else if (s.cursorY < kScreenRows) {
        ++s.cursorY;
    }
}

void PutGlyph(const Area& a, uint8_t ch) {
    Screen& s = TheConsole().screen;
    if (s.cursorX >= 1 && s.cursorX <= kScreenColumns && s.cursorY >= 1 &&
        s.cursorY <= kScreenRows) {
        s.cells[s.cursorY - 1][s.cursorX - 1] = Cell{ch, s.attr};
    }
    Touch();
    if (++s.cursorX > a.right) {
        s.cursorX = a.left;
        LineFeed(a);
    }
}

// One character with the control characters both kinds of output share.
void PutChar(const Area& a, uint8_t ch, bool expandTab) {
    Screen& s = TheConsole().screen;
    switch (ch) {
        case 13:
            s.cursorX = a.left;
            break;
        case 10:
            LineFeed(a);
            break;
        case 8:
            if (s.cursorX > a.left) --s.cursorX;
            break;
        case 7:
            s.bell = true;
            break;
        case 9:
            if (expandTab) {
                do {
                    PutGlyph(a, ' ');
                } while ((s.cursorX - a.left) % 8 != 0 && s.cursorX != a.left);
                return;
            }
            PutGlyph(a, ch);
            return;
        default:
            PutGlyph(a, ch);
            return;
    }
    Touch();
}

// A fresh console; the screen's version still moves on, so that a renderer sees the change.
void FreshConsole(bool recordTranscript) {
    ConsoleState& c = TheConsole();
    const uint64_t version = c.screen.version;
    c = ConsoleState{};
    c.screen.version = version + 1;
    c.recordTranscript = recordTranscript;
}

}  // namespace

Screen& TheScreen() { return TheConsole().screen; }

void ResetScreen() { FreshConsole(TheConsole().recordTranscript); }

void ResetConsole() { FreshConsole(false); }

void SetWindow(int x1, int y1, int x2, int y2) {
    if (x1 < 1 || y1 < 1 || x2 > kScreenColumns || y2 > kScreenRows || x1 > x2 || y1 > y2) return;
    Screen& s = TheConsole().screen;
    s.winLeft = x1;
    s.winTop = y1;
    s.winRight = x2;
    s.winBottom = y2;
    s.cursorX = x1;
    s.cursorY = y1;
    Touch();
}

void MoveCursor(int x, int y) {
    Screen& s = TheConsole().screen;
    if (x < 1 || y < 1 || x > s.winRight - s.winLeft + 1 || y > s.winBottom - s.winTop + 1) return;
    s.cursorX = s.winLeft + x - 1;
    s.cursorY = s.winTop + y - 1;
    Touch();
}

int CursorColumn() { return TheConsole().screen.cursorX - TheConsole().screen.winLeft + 1; }

int CursorRow() { return TheConsole().screen.cursorY - TheConsole().screen.winTop + 1; }

void ClearWindow() {
    Screen& s = TheConsole().screen;
    for (int r = s.winTop; r <= s.winBottom; ++r) {
        for (int c = s.winLeft; c <= s.winRight; ++c) s.cells[r - 1][c - 1] = Cell{' ', s.attr};
    }
    s.cursorX = s.winLeft;
    s.cursorY = s.winTop;
    Touch();
}

void SetForeground(int color) {
    Screen& s = TheConsole().screen;
    int value = color & 0x8F;
    if (color > 15) value = (color & 0x0F) | 0x80;
    s.attr = static_cast<uint8_t>((s.attr & 0x70) | value);
    NoteActivity();  // choosing a colour is output: a program passing text over is not waiting
}

void SetBackground(int color) {
    Screen& s = TheConsole().screen;
    s.attr = static_cast<uint8_t>((s.attr & 0x8F) | ((color & 0x07) << 4));
    NoteActivity();  // as SetForeground
}

void SetBright() { TheConsole().screen.attr |= 0x08; }

void RestoreAttribute() { TheConsole().screen.attr = TheConsole().screen.startAttr; }

uint8_t CurrentAttribute() { return TheConsole().screen.attr; }

void DosCall02(uint8_t ch) {
    ConsoleState& c = TheConsole();
    Record(ch);
    switch (c.escState) {
        case 1:
            c.escState = ch == '[' ? 2 : 0;
            break;
        case 2:
            if (ch >= 0x40 && ch <= 0x7E) c.escState = 0;
            break;
        default:
            if (ch == 27) {
                c.escState = 1;
            } else {
                PutChar(WholeScreen(), ch, true);
            }
            break;
    }
    InstructionBoundary(Boundary::Action);
}

void WriteText(std::string_view text) {
    const Area a = Window();
    for (char ch : text) {
        Record(static_cast<uint8_t>(ch));
        PutChar(a, static_cast<uint8_t>(ch), false);
    }
    InstructionBoundary(Boundary::Action);
}

void WriteGlyphs(std::string_view text) {
    const Area a = Window();
    for (char ch : text) {
        Record(static_cast<uint8_t>(ch));
        PutGlyph(a, static_cast<uint8_t>(ch));
    }
    InstructionBoundary(Boundary::Action);
}

void WriteLine(std::string_view text) {
    WriteText(text);
    WriteText("\r\n");
}

void SetBreakCheck(bool) {}

bool ScreenSeen() { return TheConsole().seen; }

void SetScreenSeen(bool seen) { TheConsole().seen = seen; }

namespace {

// Where host notices go: not part of the machine, so power-on leaves it.
struct NoticeRoute {
    std::vector<std::string>* sink = nullptr;  // a harness's list
    bool holding = false;                      // the terminal shows the screen meanwhile
    std::vector<std::string> held;
};

NoticeRoute& Notices() {
    static NoticeRoute route;
    return route;
}

void PrintNotice(std::string_view line) {
    std::fprintf(stderr, "tinselqz: %.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

}  // namespace

void CollectHostNotices(std::vector<std::string>* lines) { Notices().sink = lines; }

void HoldHostNotices(bool hold) {
    NoticeRoute& route = Notices();
    route.holding = hold;
    if (hold) return;
    for (const std::string& line : route.held) PrintNotice(line);
    route.held.clear();
}

void HostNotice(std::string_view line) {
    NoticeRoute& route = Notices();
    if (route.sink != nullptr) {
        route.sink->emplace_back(line);
    } else if (route.holding) {
        route.held.emplace_back(line);
    } else {
        PrintNotice(line);
    }
}

const std::string& ConsoleTranscript() { return TheConsole().transcript; }

void SetConsoleTranscript(bool on) {
    TheConsole().recordTranscript = on;
    TheConsole().transcript.clear();
}

std::string RowText(int row) {
    std::string text;
    if (row < 1 || row > kScreenRows) return text;
    for (const Cell& cell : TheConsole().screen.cells[row - 1])
        text.push_back(static_cast<char>(cell.ch));
    return text;
}

Cell CellAt(int column, int row) {
    if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return Cell{};
    return TheConsole().screen.cells[row - 1][column - 1];
}

}  // namespace pc
