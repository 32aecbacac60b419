// Power-on leaves nothing of an earlier run behind: the virtual wall clock, serial hardware that a
// reset took off the bus, the DOS directory search and the random generator's seeding.
#include "platform/power.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/hw/serialhw.h"
#include "platform/machine.h"
#include "platform/program.h"
#include "platform/sim.h"

namespace {

using pc::sim::Simulation;

pc::MachineConfig VirtualTime() {
    pc::MachineConfig config;
    config.virtualTime = true;
    return config;
}

TEST(PowerOn, MachineResetStartsTheVirtualWallClockAfresh) {
    {
        Simulation sim;
        sim.SetClock(2026, 12, 24, 23, 59, 0);
    }
    pc::ResetMachine(VirtualTime());
    uint16_t hour = 99, minute = 99, second = 99, hundredths = 99;
    pc::ClockTime(hour, minute, second, hundredths);
    uint16_t year = 0, month = 0, day = 0, weekday = 0;
    pc::ClockDate(year, month, day, weekday);
    EXPECT_EQ(hour * 3600 + minute * 60 + second, 0) << hour << ":" << minute << ":" << second;
    EXPECT_EQ(year, 1970);
    EXPECT_EQ(month, 1);
    EXPECT_EQ(day, 1);
    pc::PowerOn(pc::MachineConfig{});
}

TEST(PowerOn, SerialHardwareDoesNotOutliveTheBusItWasOn) {
    pc::InstallSerialHardware();
    Simulation sim;
    EXPECT_THROW(pc::Hardware(), std::logic_error);
    EXPECT_EQ(pc::PortIn(0x3FE), 0xFF);  // COM1's MSR: nothing on the bus there
}

TEST(PowerOn, NoDirectorySearchCarriesOver) {
    {
        Simulation sim;
        sim.WriteFile("FOUND.DAT", "");
        ASSERT_EQ(pc::FindFile("FOUND.DAT", 0x3F), 0);
    }
    Simulation sim;
    EXPECT_EQ(pc::FindResult(), pc::doserr::FileNotFound);
}

// A restarted simulation keeps its folder, emptied: files (read-only ones too), folders with what
// they hold, and links, whose targets outside stay where they are. The folder goes with the end.
TEST(PowerOn, ARestartedSimulationStartsWithAnEmptyFolder) {
    namespace fs = std::filesystem;
    const fs::path outside = fs::temp_directory_path() / ("tq-outside-" + std::to_string(getpid()));
    fs::create_directories(outside);
    { std::ofstream(outside / "KEEP.DAT") << "kept"; }
    fs::path dir;
    {
        Simulation sim;
        dir = sim.Dir();
        sim.WriteFile("A.DAT", "a");
        sim.WriteFile("RO.DAT", "r");
        chmod((dir / "RO.DAT").c_str(), 0444);
        fs::create_directories(dir / "SUB" / "DEEPER");
        sim.WriteFile("SUB/DEEPER/B.DAT", "b");
        fs::create_symlink(outside, dir / "LINK");
        fs::create_symlink(outside / "KEEP.DAT", dir / "FILELINK");
        sim.Restart();
        EXPECT_EQ(sim.Dir(), dir);
        EXPECT_TRUE(fs::is_empty(sim.Dir()));
        EXPECT_EQ(fs::current_path(), dir);
        EXPECT_TRUE(fs::exists(outside / "KEEP.DAT")) << "a link was followed";
        sim.WriteFile("C.DAT", "c");
    }
    EXPECT_FALSE(fs::exists(dir));
    fs::remove_all(outside);
}

TEST(PowerOn, SimulationSeedEndsWithTheSimulation) {
    {
        Simulation sim;
        sim.SetSeed(7);
    }
    pc::SetRandomSeed(7);
    const int32_t fromSeven = pc::RandomBelow(1 << 30);
    pc::Randomize();  // a real machine seeds from the host's clock
    EXPECT_NE(pc::RandomBelow(1 << 30), fromSeven);
}

TEST(PowerOn, OneSimulationAtATime) {
    Simulation sim;
    EXPECT_THROW(Simulation second, std::logic_error);
    EXPECT_TRUE(pc::CurrentMachineConfig().virtualTime);  // the first one still has the machine
}

}  // namespace
