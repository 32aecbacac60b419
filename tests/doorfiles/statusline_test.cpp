// The status line on row 25: its columns and colours, and the window it leaves behind.
#include "door/statusline.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/program.h"
#include "support/world.h"

namespace {

constexpr uint8_t kLabel = 0x1F;      // white on blue
constexpr uint8_t kValue = 0x1E;      // yellow on blue
constexpr uint8_t kGreyValue = 0x17;  // light grey on blue

// Row 25 as it should read: blanks with the texts placed at their columns (1-based).
std::string RowWith(std::initializer_list<std::pair<int, std::string>> texts) {
    std::string row(80, ' ');
    for (const auto& [column, text] : texts)
        row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    return row;
}

class StatusLineTest : public tqtest::WorldTest {};

TEST_F(StatusLineTest, ColumnsAndColours) {
    struct Case {
        const char* label;
        std::string name;
        int16_t level;
        int32_t baud;
        bool local;
        bool colour;
        std::string row;
    };
    const Case cases[] = {
        {"caller at 2400", "Jo Smith", 10, 2400, false, true,
         RowWith({{1, "User:"},
                  {7, "Jo Smith"},
                  {40, "Security:"},
                  {50, "10"},
                  {60, "Baud:"},
                  {66, "2400"}})},
        {"local play", "Local Usage", 10, 2400, true, true,
         RowWith({{1, "User:"},
                  {7, "Local Usage"},
                  {40, "Security:"},
                  {50, "10"},
                  {60, "Baud:"},
                  {66, "N/A"}})},
        {"negative level", "X", -5, 115200, false, false,
         RowWith({{1, "User:"},
                  {7, "X"},
                  {40, "Security:"},
                  {50, "-5"},
                  {60, "Baud:"},
                  {66, "115200"}})},
        {"name over the label", std::string(40, 'A'), 10, 2400, false, true,
         RowWith({{1, "User:"},
                  {40, "Security:"},
                  {7, std::string(40, 'A')},
                  {50, "10"},
                  {60, "Baud:"},
                  {66, "2400"}})},
    };
    for (const Case& c : cases) {
        Restart();
        pc::SetAdapterDetected(c.colour);
        Game.UserName = c.name;
        Game.SecurityLevel = c.level;
        Game.ConnectBaud = c.baud;
        Game.LocalMode = c.local;
        Run([] { DrawStatusLine(); });
        EXPECT_EQ(sim.Row(25), c.row) << c.label;
        const uint8_t value = c.colour ? kValue : kGreyValue;
        EXPECT_EQ(sim.Attr(1, 25), kLabel) << c.label;
        EXPECT_EQ(sim.Attr(60, 25), kLabel) << c.label;
        EXPECT_EQ(sim.Attr(80, 25), kLabel) << c.label << ": the rest of the row is blue";
        EXPECT_EQ(sim.Attr(7, 25), value) << c.label;
        EXPECT_EQ(sim.Attr(50, 25), value) << c.label;
        EXPECT_EQ(sim.Attr(66, 25), value) << c.label;
        const pc::Screen& s = pc::TheScreen();
        EXPECT_EQ(s.winTop, 1);
        EXPECT_EQ(s.winBottom, 24) << c.label;
        EXPECT_EQ(s.attr, 0x07) << c.label << ": light grey on black left behind";
    }
}

TEST_F(StatusLineTest, NameThatReachesColumn80WrapsInItsRow) {
    Game.UserName = std::string(74, 'A') + "BCDEFG";  // columns 7 to 86
    Run([] { DrawStatusLine(); });
    // The row scrolled clear when the name passed column 80; the rest starts again at column 1.
    EXPECT_EQ(sim.Row(25), RowWith({{1, "BCDEFG"}, {50, "0"}, {66, "2400"}}));
    EXPECT_EQ(pc::TheScreen().winBottom, 24);
}

TEST_F(StatusLineTest, CallerWithAnsiKeepsTheValueColour) {
    Game.AnsiEnabled = true;
    Run([] { DrawStatusLine(); });
    EXPECT_EQ(pc::TheScreen().attr, 0x0E);  // yellow on black
}

TEST_F(StatusLineTest, CursorComesBackOneRowUp) {
    struct Case {
        int column, row;
        int endColumn, endRow;
    };
    const Case cases[] = {{12, 25, 12, 24}, {5, 10, 5, 9}, {30, 1, 1, 1}};
    for (const Case& c : cases) {
        pc::ResetScreen();
        Run([&c] {
            pc::MoveCursor(c.column, c.row);
            DrawStatusLine();
        });
        EXPECT_EQ(pc::CursorColumn(), c.endColumn) << c.column << "," << c.row;
        EXPECT_EQ(pc::CursorRow(), c.endRow) << c.column << "," << c.row;
    }
}

TEST_F(StatusLineTest, NegativeSwitchDrawsNothing) {
    Game.StatusLineSwitch = -1;
    Game.UserName = "Jo Smith";
    Run([] {
        pc::MoveCursor(1, 25);
        pc::WriteText("row 25 as it was");
        pc::MoveCursor(3, 4);
        DrawStatusLine();
    });
    EXPECT_EQ(sim.Row(25), RowWith({{1, "row 25 as it was"}}));
    EXPECT_EQ(sim.Attr(1, 25), 0x07);
    EXPECT_EQ(pc::TheScreen().winBottom, 25);
    EXPECT_EQ(pc::CursorColumn(), 3);
    EXPECT_EQ(pc::CursorRow(), 4);
    EXPECT_EQ(pc::TheScreen().attr, 0x07);
}

}  // namespace

namespace {

// The name comes from the door information file: its control bytes are the PC's glyphs on the
// row, as screen memory shows them, and never move the cursor over the name or the labels.
TEST_F(StatusLineTest, ControlBytesInTheNameShowAsGlyphs) {
    Game.UserName = std::string("Jo\b\b\x1b[2Jx\r\n\a\tZ");
    Game.SecurityLevel = 10;
    Run([] { DrawStatusLine(); });
    EXPECT_EQ(sim.Row(25), RowWith({{1, "User:"},
                                    {7, Game.UserName},
                                    {40, "Security:"},
                                    {50, "10"},
                                    {60, "Baud:"},
                                    {66, "2400"}}));
    EXPECT_EQ(sim.Attr(9, 25), kValue);  // the first backspace, in the name's colour
    EXPECT_EQ(pc::TheScreen().winBottom, 24);
    EXPECT_FALSE(pc::TheScreen().bell);
}

}  // namespace
