// The play-time table: which lines count, and the first valid one for the level winning.
#include "game/playlimit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sharedfile/sharedfile.h"
#include "support/world.h"

namespace {

using tqtest::JoinLines;

TEST(LimitFromLineTest, LinesForLevelTen) {
    struct Case {
        std::string line;
        std::optional<int16_t> minutes;
    };
    const Case cases[] = {
        {"10,30", 30},
        {"   10,30   ", 30},
        {"10, 30", 30},            // blanks before a number are allowed
        {"10 ,30", std::nullopt},  // but none after one
        {"10,30 min", std::nullopt},
        {"10,0", 0},
        {"10,-5", -5},
        {"+10,+7", 7},
        {"$A,25", 25},
        {"$a,$1E", 30},
        {"10,$", std::nullopt},
        {"10", std::nullopt},  // no comma
        {"1030", std::nullopt},
        {",30", std::nullopt},
        {"10,", std::nullopt},
        {"11,30", std::nullopt},
        {"10,30,40", std::nullopt},  // the minutes run to the end of the line
        {"\t10,30", std::nullopt},   // a tab is not a blank
        {"10,30\t", std::nullopt},
        {"10,32767", 32767},
        {"10,-32768", -32768},
        {"10,32768", std::nullopt},  // out of 16-bit range
        {"10,99999999999", std::nullopt},
        {"65546,30", std::nullopt},  // would be 10 in its low 16 bits
        {"10,$FFFF", std::nullopt},
        {"", std::nullopt},
        {std::string("10,3\0", 5), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LimitFromLine(c.line, 10), c.minutes) << '"' << c.line << '"';
    }
}

class PlayLimitTest : public tqtest::WorldTest {
  protected:
    void ReadWith(int16_t level, int16_t minutes) {
        Game.SecurityLevel = level;
        Game.PlayMinutes = minutes;
        Run([] {
            AssignShared(Game.LimitFile, "TINSELQZ.LMT");
            ReadPlayLimit();
        });
    }
};

TEST_F(PlayLimitTest, FirstValidLineForTheLevelWins) {
    sim.WriteFile("TINSELQZ.LMT", JoinLines({"5,99", "10,lots", "junk", std::string(2000, '1'),
                                             "  10,30  ", "10,40"}));
    ReadWith(10, 45);
    EXPECT_EQ(Game.PlayMinutes, 30);
    ReadWith(5, 45);
    EXPECT_EQ(Game.PlayMinutes, 99);
    ReadWith(7, 45);
    EXPECT_EQ(Game.PlayMinutes, 45) << "no line for the level keeps the value";
}

TEST_F(PlayLimitTest, LastLineWithoutLineEnd) {
    sim.WriteFile("TINSELQZ.LMT", "1,2\r\n10,0");
    ReadWith(10, 45);
    EXPECT_EQ(Game.PlayMinutes, 0);
}

TEST_F(PlayLimitTest, NoFileKeepsThePlayTime) {
    ReadWith(10, 45);
    EXPECT_EQ(Game.PlayMinutes, 45);
}

}  // namespace
