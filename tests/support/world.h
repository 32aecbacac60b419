// The simulated PC of support/harness.h as GoogleTest fixtures, with the assertions over it:
//
//   class MyTest : public tqtest::WorldTest {};      TEST_F(MyTest, ...) { sim.WriteFile(...); }
//   TEST(Suite, Name) { tqtest::World world; ... }   the same, inside a plain test
#pragma once

#include <gtest/gtest.h>

#include "serial/comstate.h"
#include "support/harness.h"

namespace tqtest {

// The world as a GoogleTest fixture.
class WorldTest : public ::testing::Test, public World {
  protected:
    explicit WorldTest(const WorldOptions& options = {}) : World(options) {}
    using World::Run;

    // The door gave COM1, the 8259 and the vector back as found, with DTR up all along.
    void ExpectPortAsFound() {
        EXPECT_EQ(Com1State(), AsFound());
        EXPECT_FALSE(Com.HandlerInstalled);
        EXPECT_TRUE(Caller().Dtr());
        EXPECT_EQ(Tap().DtrDrops(), 0);
    }
};

// ---- a caller on line ---------------------------------------------------------------------------

// The world with FarSide::BbsCaller, the door information file of that caller (ANSI, 30 minutes)
// and a bank of three questions.
class CallerOnLine : public WorldTest {
  protected:
    CallerOnLine() : WorldTest(Options()) {}
    void SetUp() override {
        sim.WriteFile("VLDOORS.DAT", DoorFile(true, 30));
        sim.WriteFile("TINSELQZ.DAT", SimpleBank(3));
    }

  private:
    static WorldOptions Options() {
        WorldOptions options;
        options.farSide = FarSide::BbsCaller;
        return options;
    }
};

}  // namespace tqtest
