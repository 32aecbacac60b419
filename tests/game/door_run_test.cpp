// Whole runs of the door in local play: start-up, credits, the top-ten question, the game and
// the closing, and each way the program ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/driver.h"
#include "game/gamestate.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/sim.h"
#include "support/world.h"

namespace {

using tqtest::Count;
using tqtest::Lines;

class DoorRun : public tqtest::WorldTest {
  protected:
    // What the door wrote. Under the status line a line end on row 24 also passes through the
    // console's own line end ("\r\n" before DOS's "\n"); that pair is folded back here.
    std::string Shown() const {
        std::string text = pc::ConsoleTranscript();
        for (std::size_t at; (at = text.find("\r\r\n\n")) != std::string::npos;)
            text.replace(at, 4, "\r\n");
        return text;
    }
    // The lines written after the second credit box (the closing messages).
    std::vector<std::string> ClosingLines() const {
        const auto lines = Lines(Shown());
        const std::string bottom = "\xC8" + std::string(45, '\xCD') + "\xBC";
        auto last = std::find(lines.rbegin(), lines.rend(), bottom);
        if (last == lines.rend()) return {};
        return {last.base(), lines.end()};
    }
};

const std::vector<std::string> kCreditBox = {
    "\xC9" + std::string(45, '\xCD') + "\xBB",
    "\xBA           >>>>>>> TINSELQZ <<<<<<<          \xBA",
    "\xBA                 Release 1.0                 \xBA",
    "\xBA        Tinselquiz  For VELTRANE Doors       \xBA",
    "\xBA     Written by the Tinselquiz developers    \xBA",
    "\xBA          Questions from many lands          \xBA",
    "\xBA          Free to play and to share          \xBA",
    "\xBA               Happy holidays!               \xBA",
    "\xC8" + std::string(45, '\xCD') + "\xBC",
};

TEST_F(DoorRun, LocalGameAnsweredRightAndWrongThenQuit) {
    sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(3));
    sim.TypeWhenWaiting("N12Q");  // no colour, right, wrong, quit
    ASSERT_EQ(sim.Run(DoorMain, {"/L"}), 0);
    EXPECT_EQ(Game.UserName, "Local Usage");
    EXPECT_EQ(Game.RightCount, 1);
    EXPECT_EQ(Game.WrongCount, 1);
    const std::string shown = Shown();
    EXPECT_EQ(Count(shown, "QUESTION:"), 3u);

    std::string box;
    for (const auto& line : kCreditBox) {
        EXPECT_EQ(line.size(), 47u);
        box += line + "\r\n";
    }
    EXPECT_EQ(Count(shown, box), 2u) << shown;  // at the start and in the closing

    const std::vector<std::string> closing = {"Thank you for playing Tinselquiz!", "", ""};
    EXPECT_EQ(ClosingLines(), closing);
    // The exit procedure cleared the status row and gave the chain back.
    EXPECT_EQ(sim.Row(25), std::string(80, ' '));
    EXPECT_EQ(pc::ExitProc, nullptr);
}

TEST_F(DoorRun, ThirteenTimeOutsEndTheGame) {
    sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(5));
    sim.TypeWhenWaiting("N");
    ASSERT_EQ(sim.Run(DoorMain, {"/L"}), 0);
    EXPECT_EQ(Count(Shown(), "Timed Out!"), 13u);
    const std::vector<std::string> closing = {"Try again when you have time to play the game!",
                                              "Thank you for playing Tinselquiz!", "", ""};
    EXPECT_EQ(ClosingLines(), closing);
}

TEST_F(DoorRun, PlayTimeRunsOut) {
    // Five minutes per answer against twenty minutes of play: four questions, then the end.
    sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(5));
    sim.TypeWhenWaiting("N");
    ASSERT_EQ(sim.Run(DoorMain, {"/L", "/D300"}), 0);
    EXPECT_EQ(Count(Shown(), "Timed Out!"), 4u);
    const std::vector<std::string> closing = {"You have used all your allotted time!",
                                              "Thank you for playing Tinselquiz!", "", ""};
    EXPECT_EQ(ClosingLines(), closing);
}

TEST_F(DoorRun, ShiftF1SendsTheLocalPlayerBackWithCodeOne) {
    sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(3));
    sim.TypeWhenWaiting("N");
    sim.ExtendedKeyAt(5, pc::scan::ShiftF1);
    EXPECT_EQ(sim.Run(DoorMain, {"/L"}), 1);
    EXPECT_EQ(Count(Shown(), "QUESTION:"), 1u);
    EXPECT_EQ(Shown().find("Your Sysop"), std::string::npos);
    EXPECT_EQ(Shown().find("Thank you"), std::string::npos);
    EXPECT_EQ(sim.Row(25), std::string(80, ' '));
}

TEST_F(DoorRun, BankMissingOrWithoutOneWholeRecord) {
    struct Case {
        const char* what;
        bool present;
        std::string bank;
        std::vector<std::string> args;
        bool secondLine;
    };
    const Case cases[] = {
        {"missing, local", false, "", {"/L"}, false},
        {"missing", false, "", {}, true},
        {"empty", true, "", {"/L"}, false},
        {"short", true, std::string(kQuestionRecordSize - 1, 'x'), {}, true},
    };
    for (const auto& c : cases) {
        Restart();
        if (c.present) sim.WriteFile("TINSELQZ.DAT", c.bank);
        EXPECT_EQ(RunDoor(c.args), 1) << c.what;
        const std::string shown = pc::ConsoleTranscript();
        EXPECT_EQ(Count(shown, "Tinselquiz data file not found!\r\n"), 1u) << c.what;
        EXPECT_EQ(Count(shown, "Returning to VELTRANE!\r\n"), c.secondLine ? 1u : 0u) << c.what;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << c.what;
        const int row = tqtest::FindRow(sim, "Tinselquiz data file not found!");
        ASSERT_NE(row, 0) << c.what;
        EXPECT_EQ(sim.Attr(1, row), 0x07) << c.what;  // plain light grey, no blink
    }
}

TEST_F(DoorRun, TrailingPartialRecordIsNeverRead) {
    sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(2) + std::string(100, '\x07'));
    sim.TypeWhenWaiting("N111Q");
    ASSERT_EQ(sim.Run(DoorMain, {"/L"}), 0);
    EXPECT_EQ(Game.LastRecord, 1);
    EXPECT_EQ(Game.RightCount, 3);
    EXPECT_EQ(Count(Shown(), "QUESTION:"), 4u);
    EXPECT_EQ(Count(Shown(), "Question 1\r\n") + Count(Shown(), "Question 2\r\n"), 4u);
}

TEST_F(DoorRun, AnsiChosenAtTheTopTenColoursTheGame) {
    sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(2));
    sim.TypeWhenWaiting("Y1Q");
    ASSERT_EQ(sim.Run(DoorMain, {"/L"}), 0);
    EXPECT_TRUE(Game.AnsiEnabled);
    EXPECT_NE(Shown().find("\x1b[37;40;1mYou are right!\r\n\x1b[00;40m"), std::string::npos);
    EXPECT_NE(Shown().find("\x1b[34;40;1mThank you for playing Tinselquiz!\r\n\x1b[00;40m"),
              std::string::npos);
}

}  // namespace

namespace {

TEST(DoorRunTopTen, TwentyAnswersReachTheTopTenNineteenDoNot) {
    struct Case {
        int answers;
        bool entered;
    };
    const Case cases[] = {{19, false}, {20, true}};
    for (const auto& c : cases) {
        tqtest::World world;
        pc::sim::Simulation& sim = world.sim;
        sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(4));
        sim.TypeWhenWaiting("N" + std::string(static_cast<std::size_t>(c.answers), '1') + "Q\r");
        ASSERT_EQ(world.RunDoor({"/L"}), 0) << c.answers;
        EXPECT_EQ(Game.RightCount, c.answers);
        const std::string shown = pc::ConsoleTranscript();
        EXPECT_EQ(Count(shown, "CONGRATULATIONS"), c.entered ? 1u : 0u) << c.answers;
        EXPECT_EQ(sim.ReadFile("TINSELQZ.TOP").find("LOCAL USAGE") != std::string::npos, c.entered)
            << c.answers;
        EXPECT_NE(shown.find("Thank you for playing Tinselquiz!"), std::string::npos);
    }
}

}  // namespace

namespace {

// A door information file for a caller at security level 10 with no connect speed (local play)
// and no ANSI, giving `minutes` on line 14.
std::string LocalDoorFile(const std::string& minutes) {
    auto lines = tqtest::TypicalDoorLines();
    lines[4] = "0";
    lines[9] = "FALSE";
    lines[13] = minutes;
    return tqtest::DoorFileText(lines);
}

// The play time comes from the door information file, is replaced by a matching line of the
// limit table, and only then does a play time of 0 become ten minutes.
TEST(DoorRunPlayTime, DoorFileThenLimitTableThenTheTenMinuteDefault) {
    struct Case {
        const char* what;
        std::string lineFourteen;
        std::string limitFile;  // "" for none
        int minutes;
    };
    const Case cases[] = {
        {"door file", "45", "", 45},
        {"limit table", "45", "10,30\r\n", 30},
        {"limit table gives 0", "45", "10,0\r\n", 10},
        {"door file gives 0", "0", "", 10},
        {"other level only", "0", "5,30\r\n", 10},
    };
    for (const auto& c : cases) {
        tqtest::World world;
        pc::sim::Simulation& sim = world.sim;
        sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(2));
        sim.WriteFile("VLDOORS.DAT", LocalDoorFile(c.lineFourteen));
        if (!c.limitFile.empty()) sim.WriteFile("TINSELQZ.LMT", c.limitFile);
        sim.TypeWhenWaiting("NQ");
        ASSERT_EQ(world.RunDoor(), 0) << c.what;
        EXPECT_EQ(Game.PlayMinutes, c.minutes) << c.what;
        const std::string line =
            "You have been playing 0 minutes with " + std::to_string(c.minutes) + " remaining.";
        EXPECT_EQ(Count(pc::ConsoleTranscript(), line), 1u) << c.what;
    }
}

}  // namespace
