// The small routines of the game: padding, numbers as text, and time across midnight.
#include <gtest/gtest.h>

#include "door/input.h"
#include "game/gamestate.h"
#include "game/questions.h"
#include "support/world.h"

namespace {

// A text of at most n characters comes out n + 1 long: "RIGHT: 7" has 8, so n = 35 adds 28 blanks
// to make 36. At n = 255 the result stops at 255 instead of 256.
TEST(PadRight, PadsToOneMoreThanNAndLeavesLongerTextAlone) {
    struct Case {
        std::string text;
        uint8_t n;
        std::string want;
    };
    const Case cases[] = {
        {"", 3, "    "},
        {"ab", 3, "ab  "},
        {"abc", 3, "abc "},
        {"abcd", 3, "abcd"},
        {"abcde", 3, "abcde"},
        {"RIGHT: 7", 35, "RIGHT: 7" + std::string(28, ' ')},
        {std::string(34, 'x'), 35, std::string(34, 'x') + "  "},
        {"x", 255, "x" + std::string(254, ' ')},  // never past the 255 a string holds
    };
    for (const auto& c : cases)
        EXPECT_EQ(PadRight(c.text, c.n), c.want) << c.text << "/" << int(c.n);
}

TEST(IntToStr, DigitsWithSignAndNoPadding) {
    // The lowest value is written as a subtraction because 2147483648 by itself does not fit an
    // int.
    const std::pair<int32_t, std::string> cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {120, "120"},
        {2147483647, "2147483647"},
        {-2147483647 - 1, "-2147483648"},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(IntToStr(value), want);
}

// Times are seconds since midnight, so a now below start means that a day of 86400 seconds has to
// be added: 120 - 86340 + 86400 = 180.
TEST(ElapsedSeconds, CountsOnAcrossMidnight) {
    struct Case {
        int32_t start, now, want;
    };
    const Case cases[] = {
        {100, 100, 0},     {100, 220, 120},
        {86399, 0, 1},     {86340, 120, 180},  // 23:59:00 to 00:02:00
        {0, 86399, 86399},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ElapsedSeconds(c.start, c.now), c.want) << c.start << " -> " << c.now;
}

// Seconds are cut to whole minutes before they are taken off: from 86310 to 90 is 180 seconds, so
// 20 - 3 = 17.
TEST(MinutesLeft, WholeMinutesPlayedAreTakenOffAlsoAcrossMidnight) {
    struct Case {
        int hour, minute, second;
        int32_t start;
        int16_t playMinutes, want;
    };
    const Case cases[] = {
        {12, 0, 0, 12 * 3600, 10, 10},
        {12, 0, 59, 12 * 3600, 10, 10},  // 59 seconds are no minute yet
        {12, 1, 0, 12 * 3600, 10, 9},
        {12, 30, 0, 12 * 3600, 10, -20},  // over time gives a negative count
        {0, 1, 30, 86400 - 90, 20, 17},   // started 23:58:30, three minutes played
        {0, 0, 0, 86399, 5, 5},
    };
    for (const auto& c : cases) {
        tqtest::World world;
        world.sim.SetClock(2026, 12, 24, c.hour, c.minute, c.second);
        Game.StartTime = c.start;
        Game.PlayMinutes = c.playMinutes;
        int16_t left = 0;
        // MinutesLeft takes no arguments but works from the clock and the two Game fields, so it
        // is called inside the simulated PC and its result comes out through the captured
        // variable.
        world.Run([&] { left = MinutesLeft(); });
        EXPECT_EQ(left, c.want) << c.hour << ":" << c.minute << ":" << c.second;
    }
}

}  // namespace
