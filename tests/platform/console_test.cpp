/*
 * Checks cells, colours and cursor after output by two routes: DOS output, which ignores the
 * window, and WriteText and WriteLine, which wrap and scroll inside it. MoveCursor counts from the
 * window's top left corner, while the simulation's Row and Attr count from the screen's. Screen,
 * window and colours are state shared by the free functions, so each test starts with a Simulation
 * of its own.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include "platform/sim.h"

namespace {

using pc::sim::Simulation;

void Dos(std::string_view text) {
    for (char c : text) pc::DosCall02(static_cast<uint8_t>(c));
}

TEST(Console, DosOutputHandlesControlCharactersAndHidesAnsi) {
    Simulation sim;
    pc::SetForeground(4);
    // The backspace puts C over B, and the tab goes from column 3 to column 9, where D lands. The
    // escape sequences take up no cells, which leaves "xyz" on row 2.
    Dos("AB\bC\tD\r\nx\x1b[31;40;1my\x1b[00;40mz\a");
    EXPECT_EQ(sim.Row(1).substr(0, 10), "AC      D ");
    EXPECT_EQ(sim.Row(2).substr(0, 4), "xyz ");
    EXPECT_EQ(sim.Attr(1, 1), 0x04);
    EXPECT_TRUE(pc::TheScreen().bell);
    // The transcript keeps the bytes as sent, escape sequences included.
    EXPECT_EQ(pc::ConsoleTranscript(), "AB\bC\tD\r\nx\x1b[31;40;1my\x1b[00;40mz\a");
}

TEST(Console, DosLineFeedOnLastScreenRowScrollsWholeScreen) {
    Simulation sim;
    pc::SetWindow(1, 1, 80, 24);
    pc::MoveCursor(1, 24);
    Dos("top?");
    pc::MoveCursor(1, 1);
    Dos("first");
    pc::MoveCursor(1, 24);
    Dos("\n");  // DOS knows nothing of the window: row 25, no scroll
    EXPECT_EQ(pc::TheScreen().cursorY, 25);
    EXPECT_EQ(sim.Row(1).substr(0, 5), "first");
    Dos("\n");  // now at the bottom of the screen: everything moves up
    EXPECT_EQ(sim.Row(1).substr(0, 5), "     ");
    EXPECT_EQ(sim.Row(23).substr(0, 4), "top?");
}

TEST(Console, WindowOutputWrapsAndScrollsInsideTheWindow) {
    Simulation sim;
    pc::MoveCursor(1, 25);
    pc::WriteText("status");
    pc::SetWindow(1, 1, 80, 24);
    pc::MoveCursor(1, 24);
    pc::WriteText("line24");
    // On the window's last row this scrolls rows 1 to 24 only: "line24" moves to row 23, the
    // cursor stays and row 25 is untouched.
    pc::WriteLine();
    EXPECT_EQ(pc::CursorRow(), 24);
    EXPECT_EQ(sim.Row(23).substr(0, 6), "line24");
    EXPECT_EQ(sim.Row(25).substr(0, 6), "status");
    // A one-row window: writing past column 80 wraps and scrolls the row clear.
    pc::SetWindow(1, 25, 80, 25);
    pc::MoveCursor(75, 1);
    // Columns 75 to 80 take "123456"; the wrap then clears the only row and "789" starts at column
    // 1.
    pc::WriteText("123456789");
    EXPECT_EQ(sim.Row(25).substr(0, 4), "789 ");
}

TEST(Console, WindowAndCursorRules) {
    Simulation sim;
    // Eleven columns by two rows, so column 12 is the first one outside.
    pc::SetWindow(10, 5, 20, 6);
    EXPECT_EQ(pc::CursorColumn(), 1);
    EXPECT_EQ(pc::CursorRow(), 1);
    pc::MoveCursor(5, 2);
    pc::MoveCursor(12, 1);  // outside: ignored
    pc::MoveCursor(1, 0);   // outside: ignored
    EXPECT_EQ(pc::CursorColumn(), 5);
    EXPECT_EQ(pc::CursorRow(), 2);
    pc::SetWindow(0, 1, 80, 25);  // invalid: ignored
    EXPECT_EQ(pc::TheScreen().winLeft, 10);
    pc::SetBackground(1);
    pc::ClearWindow();
    // Background 1 is the high digit and foreground 7 the low one. Columns 9 and 21 lie just
    // outside the window and keep 0x07.
    EXPECT_EQ(sim.Attr(10, 5), 0x17);
    EXPECT_EQ(sim.Attr(9, 5), 0x07);
    EXPECT_EQ(sim.Attr(21, 6), 0x07);
}

TEST(Console, AttributeSetters) {
    struct Case {
        int fg;
        uint8_t expect;
    };
    // Foregrounds above 15 set the blink bit 0x80 and keep their low four bits: 20 is 0x14, so
    // with background 1 it gives 0x80 + 0x10 + 4 = 0x94.
    const Case cases[] = {{7, 0x17}, {14, 0x1E}, {129, 0x91}, {142, 0x9E}, {20, 0x94}};
    for (const Case& c : cases) {
        Simulation sim;
        pc::SetBackground(1);
        pc::SetForeground(c.fg);
        EXPECT_EQ(pc::CurrentAttribute(), c.expect) << "foreground " << c.fg;
        pc::SetForeground(7);
        pc::SetBright();
        EXPECT_EQ(pc::CurrentAttribute(), 0x1F);
        // This drops the background as well as the bright bit.
        pc::RestoreAttribute();
        EXPECT_EQ(pc::CurrentAttribute(), 0x07);
    }
}

}  // namespace
