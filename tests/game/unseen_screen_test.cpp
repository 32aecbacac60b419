// A run whose screen nobody sees (the host is headless): local play is refused once the door's
// files are read, every message and exit code before that point stays, and a caller's game goes
// on as usual.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/driver.h"
#include "game/gamestate.h"
#include "platform/console.h"
#include "support/world.h"

namespace {

using tqtest::Count;

TEST(UnseenScreen, LocalPlayIsRefusedAfterTheFilesAreRead) {
    auto localDoorFile = [] {
        auto lines = tqtest::TypicalDoorLines();
        lines[4] = "0";  // no connect speed: local play
        return tqtest::DoorFileText(lines);
    };
    struct Case {
        const char* what;
        bool bank;
        std::string doorFile;  // "" for none
        std::vector<std::string> args;
        std::string shown;  // the one message on the screen, "" for none
    };
    const Case cases[] = {
        {"/L", true, "", {"/L"}, ""},
        {"door file without a connect speed", true, localDoorFile(), {}, ""},
        {"bank missing first", false, "", {"/L"}, "Tinselquiz data file not found!\r\n"},
        {"door file missing without /L", true, "", {}, "VLDOORS.DAT not found!\r\n"},
    };
    for (const Case& c : cases) {
        tqtest::World world;
        pc::SetScreenSeen(false);
        if (c.bank) world.sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(3));
        if (!c.doorFile.empty()) world.sim.WriteFile("VLDOORS.DAT", c.doorFile);
        EXPECT_EQ(world.RunDoor(c.args), 1) << c.what;
        const std::string& shown = pc::ConsoleTranscript();
        if (c.shown.empty()) {
            EXPECT_EQ(shown, "") << c.what << ": nothing is drawn";
        } else {
            EXPECT_EQ(Count(shown, c.shown), 1u) << c.what << ": " << shown;
            EXPECT_EQ(Count(shown, "QUESTION:"), 0u) << c.what;
        }
    }
}

}  // namespace

namespace tqtest {
namespace {

TEST_F(CallerOnLine, CallersGameGoesOnWithNobodyAtTheScreen) {
    pc::SetScreenSeen(false);
    CallerTypes("N");
    CallerTypes("1");
    CallerTypes("Q");
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_EQ(Game.RightCount, 1);
    EXPECT_EQ(tqtest::Count(Caller().Sent(), "Thank you for playing Tinselquiz!"), 1u);
    ExpectPortAsFound();
}

}  // namespace
}  // namespace tqtest
