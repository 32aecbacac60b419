// Caller output and input on the local side: colours, the character pump's line copy and
// abort keys, the row-24 rule, the sysop's keys, the More prompt and the idle caller.
#include <gtest/gtest.h>

#include <string>

#include "door/input.h"
#include "door/output.h"
#include "game/gamestate.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/sim.h"
#include "support/world.h"

namespace {

const std::string kEsc = "\x1b";
const std::string kReset = kEsc + "[00;40m";

class CallerIo : public tqtest::WorldTest {};

TEST_F(CallerIo, ColourTableWithAnsiOnAndOff) {
    struct Case {
        bool ansi;
        uint8_t code;
        // Blink sets bit 0x80 of the screen attribute and adds nothing to the bytes sent: code 1
        // sends the same sequence either way, yet gives 0x01 or 0x81.
        bool blink;
        std::string sent;  // bytes written, the caller's sequences included
        uint8_t attr;      // of the text on the screen; it starts as green on blue (0x12)
    };
    // With ANSI on, codes 1 to 7 replace both halves of the attribute and wrap the text in a
    // colour sequence and a reset. Codes 0 and 8 send the bare text and change one half only. With
    // ANSI off the code and the blink flag have no effect: the text gets light grey on the
    // background already set, 0x17.
    const Case cases[] = {
        {true, 1, false, kEsc + "[34;40;1mHi" + kReset, 0x01},
        {true, 1, true, kEsc + "[34;40;1mHi" + kReset, 0x81},
        {true, 2, false, kEsc + "[32;40;1mHi" + kReset, 0x02},
        {true, 3, true, kEsc + "[36;40;1mHi" + kReset, 0x83},
        {true, 4, false, kEsc + "[31;40;1mHi" + kReset, 0x04},
        {true, 4, true, kEsc + "[31;40;1mHi" + kReset, 0x84},
        {true, 5, false, kEsc + "[35;40;1mHi" + kReset, 0x05},
        {true, 6, false, kEsc + "[33;40;1mHi" + kReset, 0x0E},
        {true, 7, true, kEsc + "[37;40;1mHi" + kReset, 0x8F},
        {true, 0, true, "Hi", 0x17},   // light grey, background kept
        {true, 8, false, "Hi", 0x02},  // black background, foreground kept
        {false, 4, true, "Hi", 0x17},
        {false, 7, false, "Hi", 0x17},
    };
    for (const auto& c : cases) {
        Restart();
        ASSERT_EQ(sim.Run([&] {
            pc::ResetScreen();
            // Start colours unlike any result for codes 1 to 7, so that a half left alone can be
            // seen: from 0x12, code 0 keeps the blue background (0x17) and code 8 keeps the green
            // foreground (0x02).
            pc::SetForeground(2);
            pc::SetBackground(1);
            Game.AnsiEnabled = c.ansi;
            WriteColor("Hi", c.code, c.blink);
        }),
                  0);
        const std::string what =
            std::to_string(c.ansi) + "/" + std::to_string(c.code) + "/" + std::to_string(c.blink);
        EXPECT_EQ(pc::ConsoleTranscript(), c.sent) << what;
        // The blank in column 3 proves that the escape sequences, though in the transcript, take
        // up no cells on the screen.
        EXPECT_EQ(sim.Row(1).substr(0, 3), "Hi ") << what;
        EXPECT_EQ(sim.Attr(1, 1), c.attr) << what;
        EXPECT_EQ(sim.Attr(2, 1), c.attr) << what;
    }
}

TEST_F(CallerIo, ComposedTextIsCutAt255) {
    struct Case {
        std::string text;
        bool lineEnd;
        std::string sent;
    };
    // The colour sequence takes 10 bytes and the reset 8. With 240 characters of text, 10 + 240
    // leaves room for 5 bytes of the reset; with 254, only 245 characters fit, and the line end
    // and the whole reset are lost.
    const std::string long240(240, 'x');
    const std::string long254(254, 'y');
    const Case cases[] = {
        {"ab", true, kEsc + "[34;40;1mab\r\n" + kReset},
        {"", false, kEsc + "[34;40;1m" + kReset},
        {long240, false, kEsc + "[34;40;1m" + long240 + kReset.substr(0, 5)},
        {long254, true, kEsc + "[34;40;1m" + long254.substr(0, 245)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(sim.Run([&] {
            pc::ResetScreen();
            Game.AnsiEnabled = true;
            if (c.lineEnd) {
                // The line end belongs to the composed string and comes before the reset, so it
                // counts towards the 255 as well.
                WriteLnColor(c.text, 1, false);
            } else {
                WriteColor(c.text, 1, false);
            }
        }),
                  0);
        EXPECT_EQ(pc::ConsoleTranscript(), c.sent) << c.text.size();
    }
}

TEST_F(CallerIo, CurrentLineAndLineCount) {
    sim.Run([] {
        // The carriage return empties the copy of the line, but the line feed after it is stored,
        // so the copy begins with "\n".
        SendText("abc\r\nde");
        EXPECT_EQ(Game.CurrentLine, "\nde");
        // Traced: "\nde" loses its "e" and gains "X", giving "\ndX". Three of the four backspaces
        // empty it and the fourth finds nothing to remove, so "Z" stands alone.
        SendText("\bX\b\b\b\bZ");  // backspaces never go past the start
        EXPECT_EQ(Game.CurrentLine, "Z");
        Game.LineCount = 0;
        for (int i = 0; i < 22; ++i) NewLine();
        EXPECT_EQ(Game.LineCount, 22);
        NewLine();  // the 23rd resets the count even without paging
        EXPECT_EQ(Game.LineCount, 0);
    });
}

TEST_F(CallerIo, AbortKeyStopsOutputUntilTheNextFlush) {
    struct Case {
        uint8_t key;
        bool aborts;
    };
    const Case cases[] = {{' ', true}, {3, true}, {11, true}, {'x', false}};
    for (const auto& c : cases) {
        Restart();
        sim.Run([&] {
            pc::ResetScreen();
            // The key is waiting before any output starts, so an abort key suppresses even the
            // first character of "one".
            pc::PushKey(c.key);
            SendText("one");
            EXPECT_FALSE(pc::KeyWaiting()) << int(c.key);  // taken, and lost unless it aborts
            EXPECT_EQ(Game.AbortOutput, c.aborts) << int(c.key);
            // The flush clears the abort flag; without it "two" would be dropped too. The flag
            // must therefore be checked before this call.
            FlushInput();
            SendText("two");
        });
        EXPECT_EQ(pc::ConsoleTranscript(), c.aborts ? "two" : "onetwo") << int(c.key);
    }
}

TEST_F(CallerIo, LineFeedOnRow24ScrollsOnlyTheWindowAboveTheStatusLine) {
    sim.Run([] {
        pc::SetWindow(1, 25, 80, 25);
        pc::WriteText("STATUS");
        pc::SetWindow(1, 1, 80, 24);
        SendText("first");
        pc::MoveCursor(1, 24);
        // The cursor is on the window's last row, so the line feed scrolls rows 1 to 24: "last"
        // moves up to row 23 and "next" takes row 24, while row 25 lies outside the window and
        // stays.
        SendText("last\r\nnext");
        EXPECT_EQ(pc::CursorRow(), 24);
    });
    EXPECT_EQ(sim.Row(25).substr(0, 7), "STATUS ");
    EXPECT_EQ(sim.Row(24).substr(0, 5), "next ");
    EXPECT_EQ(sim.Row(23).substr(0, 5), "last ");
    EXPECT_NE(sim.Row(1).substr(0, 5), "first");  // scrolled up by one
}

TEST_F(CallerIo, LineFeedOnRow24WithTheWholeScreenGoesOnToRow25) {
    sim.Run([] {
        pc::MoveCursor(1, 24);
        // No window is set here, so row 24 is not the last one and the line feed moves the cursor
        // down without scrolling.
        SendText("last\r\nnext");
        EXPECT_EQ(pc::CursorRow(), 25);
    });
    EXPECT_EQ(sim.Row(24).substr(0, 5), "last ");
    EXPECT_EQ(sim.Row(25).substr(0, 5), "next ");
}

TEST_F(CallerIo, SysopKeysInLocalPlay) {
    struct Case {
        uint8_t scanCode;
        int exitCode;
    };
    // Only Shift-F1 ends a local run. Shift-F9, like keys without a sysop function, just makes the
    // wait return 0.
    const Case cases[] = {
        {pc::scan::ShiftF1, 1}, {pc::scan::ShiftF9, 0}, {pc::scan::Up, 0}, {pc::scan::F1, 0}};
    for (const auto& c : cases) {
        Restart();
        // A start value other than 0, so that the check below shows WaitKey really returned 0.
        char got = 'x';
        sim.ExtendedKeyAt(0.5, c.scanCode);
        EXPECT_EQ(sim.Run([&] { got = WaitKey(); }), c.exitCode) << int(c.scanCode);
        if (c.exitCode == 0) {
            EXPECT_EQ(got, 0) << int(c.scanCode);
        }
        EXPECT_EQ(pc::ConsoleTranscript(), "") << int(c.scanCode);
    }
}

TEST_F(CallerIo, PollKeyNeverWaits) {
    sim.Run([] {
        // A stale key, to show that a poll finding nothing overwrites LastKey with 0 instead of
        // leaving it.
        Game.LastKey = 'z';
        EXPECT_EQ(PollKey(), 0);
        EXPECT_EQ(Game.LastKey, 0);
        pc::PushKey('a');
        EXPECT_EQ(PollKey(), 'a');  // returned unchanged, not upper-cased
        EXPECT_EQ(Game.LastKey, 'a');
    });
}

const std::string kWarning =
    "\r\nYou have another minute to do\r\nsomething or you will be logged off!\r\n";

TEST_F(CallerIo, IdleLocalPlayerIsWarnedThenLoggedOff) {
    struct Case {
        int hour, minute, second;
    };
    const Case cases[] = {{12, 0, 0}, {23, 59, 0}};  // the second waits across midnight
    for (const auto& c : cases) {
        Restart();
        sim.SetClock(2026, 12, 31, c.hour, c.minute, c.second);
        const int code = sim.Run([] {
            // An unfinished line, which must be shown again after the warning so that the player
            // still sees what is being asked.
            SendText("Half a line");
            WaitKey();
        });
        EXPECT_EQ(code, 1) << c.hour;
        // The log-off falls three minutes after the wait began; from 23:59:00 that is 00:02:00, so
        // a plain difference of clock times would turn negative.
        EXPECT_GE(sim.ElapsedSeconds(), 180.0) << c.hour;
        EXPECT_LT(sim.ElapsedSeconds(), 182.0) << c.hour;
        EXPECT_EQ(pc::ConsoleTranscript(), "Half a line" + kWarning + "Half a line\r\n") << c.hour;
    }
}

TEST_F(CallerIo, KeyAfterTheWarningEndsTheWait) {
    char got = 0;
    // At 150 seconds the warning is already out but the log-off at 180 is still to come.
    sim.KeyAt(150, 'k');
    EXPECT_EQ(sim.Run([&] {
        SendText("Pick: ");
        got = WaitKey();
    }),
              0);
    EXPECT_EQ(got, 'k');
    EXPECT_EQ(pc::ConsoleTranscript(), "Pick: " + kWarning + "Pick: ");
}

const std::string kMore = "More - <S>top, <N>onstop, < ENTER > to continue? ";

// Exactly 23 line ends: the last one brings the line count to its limit and so raises the More
// prompt.
std::string Page() {
    std::string page;
    for (int i = 1; i <= 23; ++i) page += "line " + std::to_string(i) + "\r\n";
    return page;
}

TEST_F(CallerIo, MorePromptKeys) {
    struct Case {
        std::string keys;
        bool aborts;
    };
    // Keys the prompt doesn't know (a, x, z) are passed over and the wait goes on; the answer
    // counts in either case.
    const Case cases[] = {{"a\r", false}, {"xN", false}, {" ", false}, {"zS", true}, {"s", true}};
    for (const auto& c : cases) {
        Restart();
        sim.TypeWhenWaiting(c.keys);
        ASSERT_EQ(sim.Run([] {
            Game.MorePrompt = true;
            SendText(Page() + "tail");
            SendText("after");
        }),
                  0);
        // The 49 spaces are the length of kMore. They overwrite the prompt from column 1, and the
        // last carriage return puts the following text there.
        const std::string erase = " \b\r" + std::string(49, ' ') + "\r";
        // A stop leaves the prompt in place and lets the rest of the current SendText through; the
        // abort takes effect from the next call, so "after" is missing.
        const std::string want = Page() + kMore + (c.aborts ? "tail" : erase + "tail" + "after");
        EXPECT_EQ(pc::ConsoleTranscript(), want) << c.keys;
        EXPECT_EQ(Game.AbortOutput, c.aborts) << c.keys;
    }
}

TEST_F(CallerIo, IdleAtTheMorePromptShowsThePromptAgainThenLogsOff) {
    EXPECT_EQ(sim.Run([] {
        Game.MorePrompt = true;
        SendText(Page());
    }),
              1);
    // The copy of the line holds the line feed before the prompt as well.
    EXPECT_EQ(pc::ConsoleTranscript(), Page() + kMore + kWarning + "\n" + kMore + "\r\n");
}

}  // namespace
