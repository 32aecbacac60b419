// Shared set-up for the door-file tests: a fresh GameState and serial driver state around a
// simulated PC with its own temporary working directory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "game/gamestate.h"
#include "platform/console.h"
#include "platform/sim.h"
#include "serial/comstate.h"

class DoorFilesTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetState(); }
    void TearDown() override { ResetState(); }
    static void ResetState() {
        Game = GameState{};
        Com = ComDriver{};
    }

    int Run(const std::function<void()>& body) { return sim.Run(body); }

    // Lines joined with CR LF after each.
    static std::string Lines(const std::vector<std::string>& lines, std::string_view end = "\r\n") {
        std::string text;
        for (const std::string& line : lines) text += line + std::string(end);
        return text;
    }

    pc::sim::Simulation sim;
};
