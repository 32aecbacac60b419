// Running a session: the simulated PC brought up as the plan has it (the BBS's hardware, the
// caller's line, the files), the door run with the caller, the sysop and the modem acting on
// their cues, and what the session left behind gathered for the checks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "sessions/plan.h"

namespace tqtest {
class World;
}

namespace tqs {

// The serial hardware as the door must give it back.
struct HardwareState {
    struct Port {
        uint16_t divisor = 0;
        uint8_t lcr = 0, mcr = 0, ier = 0;
        bool fifo = false;
        bool operator==(const Port&) const = default;
    };
    std::array<Port, 4> ports{};
    uint8_t masterMask = 0, slaveMask = 0;
    uint8_t masterIsr = 0, slaveIsr = 0;
    pc::InterruptRoutine vector0B = nullptr, vector0C = nullptr;
    bool interruptsEnabled = false;
    bool operator==(const HardwareState&) const = default;
};
std::string Describe(const HardwareState& state);

struct Outcome {
    int exitCode = -1;
    std::optional<int> runError;  // the run-time error the door ended with, if any
    bool overran = false;         // stopped by the watchdog: the door did not end in time
    Fault fault;                  // the fault set

    // The exit chain: how often the procedure installed before the door ran, and whether the
    // door's exit procedure had done its work on the screen by then.
    int exitChainRuns = 0;
    bool screenLeftAsExitProcLeavesIt = false;

    // When the door's program body ended.
    uint64_t endUs = 0;
    bool carrierAtEnd = false;      // DCD on the port the door file names
    bool carrierAfterExit = false;  // the same once the exit procedure has let the port go

    std::string console;               // everything written to the local screen
    std::vector<std::string> notices;  // the lines the door gave its host (standard error)
    std::string callerGot;             // every byte the caller received
    std::string uartSent;              // every byte the caller's UART sent (in front of the modem)
    std::vector<std::pair<bool, uint64_t>> dtrChanges;  // of the caller's port: (on, time)
    bool dtrAtEnd = false;
    // Each character of the modem's replies (as the plan has the modem give them) that the
    // caller's UART took: when it fell due and when it was taken.
    std::vector<std::pair<uint64_t, uint64_t>> modemReplies;

    HardwareState asFound, atEnd;

    // The bulletins before and after (nothing: no such file), and what the session's directory
    // holds afterwards, "/" between parts.
    std::optional<std::string> plainBefore, plainAfter, colourBefore, colourAfter;
    std::vector<std::string> filesAfter;
    int lowestFreeFdBefore = -1, lowestFreeFdAfter = -1;

    // What the caller and the sysop did before the body ended.
    std::vector<std::pair<uint8_t, uint64_t>> sysopExtendedKeys;  // scan code, time
    uint64_t ctsHeldUs = 0;                                       // CTS down, all stalls
    // Ctrl-C, Ctrl-K or a blank reached the door: from the caller, the sysop or the modem.
    bool abortKeySent = false;
    uint64_t uartCharUs = 0;  // the longest character time of the caller's UART while it sent
};

// Runs sessions one after another on one simulated PC.
class Runner {
  public:
    Runner();
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    Outcome Run(const Plan& plan);

    // For the checks' own tests: called with the session's folder once the door has ended and
    // before what it left is looked at, to plant a fault the checks must find.
    std::function<void(const std::string& dir)> plant;

  private:
    std::unique_ptr<tqtest::World> world_;
};

}  // namespace tqs
