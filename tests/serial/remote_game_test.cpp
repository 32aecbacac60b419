// Whole door runs with a caller on COM1: what the caller receives, and the port given back as it
// was found with DTR up, after a normal end and after a lost carrier.
#include <gtest/gtest.h>

#include <string>

#include "game/driver.h"
#include "game/gamestate.h"
#include "platform/hw/memline.h"
#include "platform/hw/serialhw.h"
#include "platform/machine.h"
#include "serial/comstate.h"
#include "serial/serial.h"
#include "support/world.h"

namespace {

// Each test queues the sysop's keys, runs DoorMain to its end in the simulated world, then checks
// the caller's bytes and the port's registers; SetUp must first fetch the caller's line and write
// the door's two files.
class RemoteGame : public tqtest::WorldTest {
  protected:
    // DtrUpOnCom1 is static because it runs before the base class is constructed.
    RemoteGame() : WorldTest(DtrUpOnCom1()) {}
    void SetUp() override {
        caller = &Caller();
        sim.WriteFile("VLDOORS.DAT", tqtest::DoorFile(false, 30));
        sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(3));
    }
    void ExpectPortGivenBack() {
        pc::Uart& u = pc::Hardware().Port(1);
        EXPECT_EQ(u.Mcr(), 0x01);
        EXPECT_EQ(u.Ier(), 0x00);
        // COM1 uses IRQ 4: its vector is 8 + 4 = 0x0C, and its mask bit in the master 8259 is 1 <<
        // 4 = 0x10.
        EXPECT_EQ(pc::GetVector(0x0C), pc::DefaultVector(0x0C));
        EXPECT_NE(pc::Hardware().Pic().Master().imr & 0x10, 0);
        EXPECT_FALSE(Com.HandlerInstalled);
    }

    static tqtest::WorldOptions DtrUpOnCom1() {
        tqtest::WorldOptions options;
        options.hardware.ports[0].mcr = 0x01;  // the BBS left DTR up
        return options;
    }

    pc::MemLine* caller = nullptr;
};

TEST_F(RemoteGame, PlayedToTheEnd) {
    // 1 and 2 answer two questions, one right and one wrong; Q comes at the third, so three are
    // shown but two counted.
    sim.TypeWhenWaiting("N12Q");
    EXPECT_EQ(sim.Run(DoorMain), 0);
    EXPECT_TRUE(Game.RemoteActive);
    EXPECT_EQ(Game.RightCount, 1);
    EXPECT_EQ(Game.WrongCount, 1);
    EXPECT_EQ(tqtest::Count(caller->Sent(), "QUESTION:"), 3u) << caller->Sent();
    EXPECT_NE(caller->Sent().find("Thank you for playing Tinselquiz!"), std::string::npos);
    EXPECT_TRUE(caller->Dtr());
    ExpectPortGivenBack();
}

TEST_F(RemoteGame, CarrierLostDuringPlay) {
    // The hook sees each byte sent, so the lines drop as soon as the second heading is complete,
    // in the middle of output.
    caller->onSend = [this](uint8_t) {
        if (tqtest::Count(caller->Sent(), "QUESTION:") == 2) caller->SetLines({});
    };
    sim.TypeWhenWaiting("N1111111");
    const double start = sim.ElapsedSeconds();
    EXPECT_EQ(sim.Run(DoorMain), 0);
    EXPECT_LT(sim.ElapsedSeconds() - start, 60.0);
    EXPECT_EQ(caller->Sent().find("Thank you for playing"), std::string::npos);
    ExpectPortGivenBack();
}

}  // namespace
