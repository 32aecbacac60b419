/*
 * Runs the clock and keyboard calls on a Simulation's virtual time and checks them against a set
 * date, a long busy wait and scripted keys. Virtual time moves on as the code delays, polls or
 * waits for a key, so minutes pass in a fraction of a real second. The pc calls take no object, so
 * a Simulation has to exist before they are used.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/sim.h"

namespace {

TEST(Clock, VirtualTimeOfDayAndDate) {
    pc::sim::Simulation sim;
    sim.SetClock(2005, 3, 4, 23, 59, 58);
    uint16_t y, mo, d, dow;
    pc::ClockDate(y, mo, d, dow);
    EXPECT_EQ(y, 2005);
    EXPECT_EQ(mo, 3);
    EXPECT_EQ(d, 4);
    EXPECT_EQ(dow, 5);  // a Friday
    EXPECT_EQ(pc::SecondsSinceMidnight(), 86398);
    // 23:59:58 and 2.5 s make 00:00:00.50 on the next day: the whole seconds read 0 and the
    // hundredths 50.
    pc::DelayMs(2500);
    EXPECT_EQ(pc::SecondsSinceMidnight(), 0);
    uint16_t h, mi, s, hs;
    pc::ClockTime(h, mi, s, hs);
    EXPECT_EQ((std::array<uint16_t, 4>{h, mi, s, hs}), (std::array<uint16_t, 4>{0, 0, 0, 50}));
    pc::ClockDate(y, mo, d, dow);
    EXPECT_EQ((std::array<uint16_t, 3>{y, mo, d}), (std::array<uint16_t, 3>{2005, 3, 5}));
}

TEST(Clock, ThreeMinuteBusyWaitIsFastAndRepeatable) {
    std::vector<double> ends;
    for (int run = 0; run < 2; ++run) {
        pc::sim::Simulation sim;
        const auto wallStart = std::chrono::steady_clock::now();
        const int32_t start = pc::SecondsSinceMidnight();
        // The empty body is enough because polling itself moves virtual time; no key is scripted,
        // so only the clock ends the loop.
        while (pc::SecondsSinceMidnight() - start < 180 && !pc::KeyWaiting()) {
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        EXPECT_LT(wall, 0.5);
        EXPECT_GE(sim.ElapsedSeconds(), 180.0);
        EXPECT_LT(sim.ElapsedSeconds(), 180.1);
        ends.push_back(sim.ElapsedSeconds());
    }
    // Exact equality is meant: the same calls have to add up to the same time.
    EXPECT_EQ(ends[0], ends[1]);
}

TEST(Keyboard, ScriptedKeysArriveAtTheirTimeAndExtendedKeysAsTwo) {
    pc::sim::Simulation sim;
    sim.KeyAt(2.0, 'a');
    sim.ExtendedKeyAt(3.0, 84);
    while (!pc::KeyWaiting()) {
    }
    EXPECT_NEAR(sim.ElapsedSeconds(), 2.0, 0.01);
    EXPECT_EQ(pc::TakeKey(), 'a');
    // An extended key is read as 0 and then its code; this first read carries the clock from 2.0
    // to 3.0.
    EXPECT_EQ(pc::TakeKey(), 0);  // waits for the next
    EXPECT_EQ(pc::TakeKey(), 84);
    EXPECT_NEAR(sim.ElapsedSeconds(), 3.0, 0.01);
    sim.TypeWhenWaiting("xy");
    EXPECT_EQ(pc::TakeKey(), 'x');
    EXPECT_EQ(pc::TakeKey(), 'y');
}

}  // namespace
