// Platform-internal parts of the program services.
#pragma once

#include <cstdint>

namespace pc {

// What EndProgram throws; RunProgram catches it. Not a std::exception, so that code which
// catches those does not swallow the end of the program.
struct ProgramEnd {
    int code;
};

// Simulation: Randomize takes a fixed seed instead of the clock, so a run repeats exactly.
void SetRandomizeFromClock(bool fromClock, uint32_t seed);

}  // namespace pc
