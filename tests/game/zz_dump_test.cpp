/*
 * Plays one local game of DoorMain on the simulated PC and writes the transcript, final screen and
 * exit code to two files under /tmp.
 */
#include <gtest/gtest.h>
#include <fstream>
#include "game/driver.h"
#include "game/game_support.h"
TEST(Dump, Local) {
    pc::sim::Simulation sim;
    Game = GameState{};
    sim.WriteFile("TINSELQZ.DAT", gametest::SimpleBank(3));
    sim.TypeWhenWaiting("N12Q");
    int code = sim.Run(DoorMain, {"/L"});
    std::ofstream("/tmp/tq_dump.txt", std::ios::binary) << pc::ConsoleTranscript();
    std::ofstream("/tmp/tq_screen.txt", std::ios::binary) << sim.ScreenText() << "\ncode " << code;
}
