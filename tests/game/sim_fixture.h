// The fixture of the tests that run the game or its files on the simulated PC.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "game/game_support.h"
#include "game/gamestate.h"
#include "platform/sim.h"
#include "serial/comstate.h"

namespace gametest {

// A fresh GameState and serial driver state around a simulated PC with its own temporary
// working directory.
class SimTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetState(); }
    void TearDown() override { ResetState(); }
    static void ResetState() {
        Game = GameState{};
        Com = ComDriver{};
    }

    int Run(const std::function<void()>& body) { return sim.Run(body); }

    pc::sim::Simulation sim;
};

}  // namespace gametest
