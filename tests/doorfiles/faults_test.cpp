// A whole local game that qualifies for the top ten, with the disk failing at each step in turn:
// whatever fails, the old bulletins survive whole (or are replaced whole), nothing is left behind,
// and the door ends as it must.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "game/driver.h"
#include "game/topten.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "support/lock_holder.h"
#include "support/world.h"

namespace {

using tqtest::JoinLines;

const std::string kCongratulations = "CONGRATULATIONS... You have entered the TOP TEN WINNERS!";

class DiskFaults : public tqtest::WorldTest {
  protected:
    static std::string Entry(int percent, const std::string& name, const std::string& date) {
        return TopTenEntry(static_cast<int16_t>(percent), name, date);
    }
    static std::vector<std::string> List(const std::vector<std::string>& entries) {
        std::vector<std::string> lines = {tqtest::kTitleLine, std::string(kTopTenHeader)};
        lines.insert(lines.end(), entries.begin(), entries.end());
        while (lines.size() < 12) lines.emplace_back(kDefaultTopEntry);
        return lines;
    }
    static std::string Colour(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += ColorLine(line, 33) + "\r\n";
        return text;
    }
    // The colour bulletin's texts, or nothing when a line is not wrapped as it should be.
    static std::vector<std::string> Unwrapped(const std::string& colour) {
        std::vector<std::string> texts;
        std::vector<std::string> lines = tqtest::Lines(colour);
        if (lines.back() != "") return {};
        lines.pop_back();
        for (const std::string& line : lines) {
            const auto text = tqtest::ColourLineText(line);
            if (!text) return {};
            texts.push_back(*text);
        }
        return texts;
    }

    // The bulletins before the game, and as the game's entry leaves them.
    const std::vector<std::string> old_ =
        List({Entry(90, "alpha", "12-01-26"), Entry(50, "bravo", "12-01-26")});
    const std::vector<std::string> new_ =
        List({Entry(100, "Local Usage", "12-22-26"), Entry(90, "alpha", "12-01-26"),
              Entry(50, "bravo", "12-01-26")});

    // A local game of twenty right answers; its exit code.
    int Play() {
        sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(30));
        sim.WriteFile("TINSELQZ.TOP", JoinLines(old_));
        sim.WriteFile("TINSELQZ.CLR", Colour(old_));
        sim.TypeWhenWaiting("N" + std::string(20, '1') + "Q\r");
        return RunDoor({"/L"});
    }
};

TEST_F(DiskFaults, OldBulletinsSurviveWhateverFails) {
    struct Kind {
        const char* label;
        pc::DosFaults (*at)(uint32_t n);
        uint32_t calls;         // enough to reach every call of the kind in the game
        std::set<int> endings;  // the exit codes the Parts give for a failure of this kind
    };
    const Kind kinds[] = {
        {"open refused", [](uint32_t n) { return pc::DosFaults{.openFailsAt = n}; }, 10, {0, 1}},
        {"open, sharing violation",
         [](uint32_t n) { return pc::DosFaults{.openFailsAt = n, .openError = 32}; },
         10,
         {0, 1}},
        {"read fault", [](uint32_t n) { return pc::DosFaults{.readFailsAt = n}; }, 50, {0, 30}},
        {"disk full", [](uint32_t n) { return pc::DosFaults{.writeFullAt = n}; }, 3, {0}},
        {"rename refused", [](uint32_t n) { return pc::DosFaults{.renameFailsAt = n}; }, 3, {0}},
        {"lock held", [](uint32_t n) { return pc::DosFaults{.lockTimesOutAt = n}; }, 2, {0}},
    };
    for (const Kind& kind : kinds) {
        int kept = 0;  // runs in which the fault kept the old plain bulletin
        for (uint32_t n = 1; n <= kind.calls; ++n) {
            Restart();  // the DOS state, faults and all, powers on afresh
            pc::SetDosFaults(kind.at(n));
            const int code = Play();
            const std::string what = std::string(kind.label) + " at call " + std::to_string(n);
            const std::string& shown = pc::ConsoleTranscript();

            EXPECT_TRUE(kind.endings.count(code)) << what << ": exit code " << code;
            if (code >= 2) {
                EXPECT_NE(shown.find("Runtime error " + std::to_string(code) + "."),
                          std::string::npos)
                    << what;
            }
            const std::string plain = sim.ReadFile("TINSELQZ.TOP");
            const std::string colour = sim.ReadFile("TINSELQZ.CLR");
            const bool plainOld = plain == JoinLines(old_);
            const bool colourOld = colour == Colour(old_);
            EXPECT_TRUE(plainOld || plain == JoinLines(new_)) << what << ":\n" << plain;
            EXPECT_TRUE(colourOld || Unwrapped(colour) == new_) << what << ":\n" << colour;
            EXPECT_FALSE(plainOld && !colourOld) << what << ": colour written, plain not";
            if (plainOld) ++kept;
            // The caller hears of an entry exactly when the plain bulletin holds it.
            EXPECT_EQ(shown.find(kCongratulations) != std::string::npos, !plainOld) << what;

            std::set<std::string> left;
            for (const auto& e : std::filesystem::directory_iterator(sim.Dir()))
                left.insert(e.path().filename());
            left.erase("TINSELQZ.LCK");
            EXPECT_EQ(left, (std::set<std::string>{"TINSELQZ.DAT", "TINSELQZ.TOP", "TINSELQZ.CLR"}))
                << what;
            EXPECT_TRUE(tqtest::LockIsFree(sim.Dir() / "TINSELQZ.LCK")) << what;
        }
        EXPECT_GT(kept, 0) << kind.label << ": the fault never reached the bulletins";
    }
}

// A node that keeps the lock past the wait: the update is given up, the caller is not told of an
// entry that is not there, and the visit goes on to its closing.
TEST_F(DiskFaults, UpdateGivenUpWhenTheLockIsNotHadInTime) {
    pc::SetDosFaults({.lockTimesOutAt = 1});
    EXPECT_EQ(Play(), 0);
    EXPECT_EQ(sim.ReadFile("TINSELQZ.TOP"), JoinLines(old_));
    EXPECT_EQ(sim.ReadFile("TINSELQZ.CLR"), Colour(old_));
    const std::string& shown = pc::ConsoleTranscript();
    EXPECT_EQ(shown.find(kCongratulations), std::string::npos);
    EXPECT_EQ(shown.find("Press your ENTER key"), std::string::npos);
    // The list as it stands, asked about as after a game that does not qualify; then the closing.
    EXPECT_EQ(tqtest::Count(shown, "be eligible to be a top ten winner!"), 2u);
    EXPECT_NE(shown.find("Thank you for playing Tinselquiz!"), std::string::npos);
    EXPECT_GE(sim.ElapsedSeconds(), 5.0) << "the wait ran to its bound";
}

// A bank larger than 4 GiB (sparse: its first records real, the rest holes) is no missing bank:
// its first 32768 records are played like those of any large bank.
TEST_F(DiskFaults, BankOver4GiBPlaysItsFirstRecords) {
    sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(3));
    ASSERT_EQ(truncate((sim.Dir() / "TINSELQZ.DAT").c_str(), (off_t{1} << 32) + 100), 0);
    sim.TypeWhenWaiting("NQ");
    EXPECT_EQ(RunDoor({"/L"}), 0);
    EXPECT_EQ(Game.LastRecord, 32767);
    const std::string& shown = pc::ConsoleTranscript();
    EXPECT_EQ(shown.find("Tinselquiz data file not found!"), std::string::npos);
    EXPECT_NE(shown.find("QUESTION:"), std::string::npos);
}

}  // namespace
