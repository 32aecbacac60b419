// The last picture as text: rows between the first and the last that hold anything, trailing
// blanks cut, the PC's glyphs as UTF-8 or as ASCII stand-ins, the same bytes through a
// descriptor as in memory.
#include "platform/term/screentext.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// Row numbers count from 1, as on the PC, and each string holds raw code page 437 bytes, one per
// cell from the left. Nothing here checks the length, so a text must fit its row.
pc::Screen ScreenWith(std::initializer_list<std::pair<int, std::string>> rows) {
    pc::Screen s;
    // Resets each cell first, so rows and columns the case does not name hold the same default
    // cell.
    for (auto& row : s.cells) row.fill(pc::Cell{});
    for (const auto& [row, text] : rows) {
        for (std::size_t i = 0; i < text.size(); ++i)
            s.cells[static_cast<std::size_t>(row - 1)][i].ch = static_cast<uint8_t>(text[i]);
    }
    return s;
}

TEST(ScreenText, RowsBetweenTheFirstAndLastNonBlankOne) {
    struct Case {
        const char* what;
        pc::Screen screen;
        bool utf8;
        std::string text;
    };
    const Case cases[] = {
        {"blank screen", ScreenWith({}), true, ""},
        {"messages at the top", ScreenWith({{1, "VLDOORS.DAT not found!"}, {2, "Halting!!!"}}),
         true, "VLDOORS.DAT not found!\nHalting!!!\n"},
        {"blank rows inside kept, around dropped",
         ScreenWith({{3, "  one  "}, {5, "two"}, {25, std::string(80, ' ')}}), true,
         "  one\n\ntwo\n"},
        {"NUL and 255 are blanks", ScreenWith({{1, std::string("a\0\xFF", 3)}}), true, "a\n"},
        {"box in UTF-8", ScreenWith({{1, "\xC9\xCD\xBB"}, {2, "\xBA\x03\xBA"}}), true,
         "\u2554\u2550\u2557\n\u2551\u2665\u2551\n"},
        {"box in ASCII", ScreenWith({{1, "\xC9\xCD\xBB"}, {2, "\xBA\x03\xBA"}}), false,
         "+=+\n|*|\n"},
        {"a full row", ScreenWith({{24, std::string(80, 'x')}}), true, std::string(80, 'x') + "\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pc::term::ScreenText(c.screen, c.utf8, "\n"), c.text) << c.what;
        // The whole text is written before anything is read, so it must fit in the pipe's buffer;
        // the longest case is 81 bytes.
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pc::term::WriteScreenText(pipeFds[1], c.screen, c.utf8, "\n");
        // The write end must be closed before the loop below: read returns 0 only once no writer
        // is left, and would otherwise block for ever.
        close(pipeFds[1]);
        std::string written;
        char buffer[4096];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            written.append(buffer, static_cast<std::size_t>(n));
        close(pipeFds[0]);
        EXPECT_EQ(written, c.text) << c.what;
    }
}

TEST(ScreenText, EveryRowOfGlyphsFitsTheRowBuffer) {
    pc::Screen s;
    for (auto& row : s.cells) row.fill(pc::Cell{0xC9, 7});  // a three-byte glyph in every cell
    char row[pc::term::kRowTextMax];
    // Byte 0xC9 becomes U+2554, three bytes in UTF-8, so 80 cells give 240 bytes, which must fill
    // the buffer exactly.
    EXPECT_EQ(pc::term::RowText(s, 25, true, row), pc::term::kRowTextMax);
    // The ASCII form takes one byte per cell.
    EXPECT_EQ(pc::term::RowText(s, 1, false, row), 80u);
}

}  // namespace
