// The PC's serial hardware (the 8259 pair, four UARTs at COM1-COM4's addresses) for tests, set up
// afresh and removed again; the rig puts a PeerLine on each port's far side, on a simulation's
// virtual clock. COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3. Also the door information file
// of a caller on COM1.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "door/doorinfo.h"
#include "game/gamestate.h"
#include "platform/hw/pic8259.h"
#include "platform/hw/serialhw.h"
#include "platform/hw/uart.h"
#include "platform/machine.h"
#include "platform/sim.h"
#include "serial/comstate.h"
#include "serial/peer_line.h"
#include "serial/serial.h"

// A fresh start for the driver and the game's variables with the PC's serial hardware installed,
// all taken away again at the end, so that no test sees another's port state.
class SerialMachine {
  public:
    explicit SerialMachine(const pc::SerialHardwareConfig& config = {}) {
        ComInit();
        Game = GameState{};
        pc::InstallSerialHardware(config);
    }
    ~SerialMachine() {
        pc::StopPortTrace();
        ComInit();
        pc::RemoveSerialHardware();
    }
    SerialMachine(const SerialMachine&) = delete;
    SerialMachine& operator=(const SerialMachine&) = delete;
};

class SerialRig {
  public:
    explicit SerialRig(pc::UartType type = pc::UartType::k16550A,
                       std::array<uint8_t, 4> mcrAsFound = {0, 0, 0, 0}, bool paced = false)
        : machine_(Config(type, mcrAsFound, paced)) {
        for (int n = 1; n <= 4; ++n) {
            peer[static_cast<std::size_t>(n - 1)] =
                &pc::Hardware().Attach(n, std::make_unique<PeerLine>());
        }
    }

    pc::Uart& Port(int n) { return pc::Hardware().Port(n); }
    PeerLine& Peer(int n) { return *peer[static_cast<std::size_t>(n - 1)]; }
    pc::Pic8259& Pic() { return pc::Hardware().Pic(); }

  private:
    static pc::SerialHardwareConfig Config(pc::UartType type, std::array<uint8_t, 4> mcrAsFound,
                                           bool paced) {
        pc::SerialHardwareConfig config;
        for (std::size_t i = 0; i < 4; ++i) {
            config.ports[i].type = type;
            config.ports[i].mcr = mcrAsFound[i];
            config.ports[i].paced = paced;
        }
        return config;
    }

    SerialMachine machine_;
    std::array<PeerLine*, 4> peer{};
};

// A door information file of twenty lines for a caller on COM1: status line on, the name "Remote
// Caller", connect speed 2400, ANSI as given, security 10, the play minutes as given, port speed
// 19200.
inline std::string DoorFile(bool ansi, int minutes) {
    const std::string lines[20] = {"0",     "Remote Caller",
                                   "",      "",
                                   "2400",  "1",
                                   "0",     "0",
                                   "",      ansi ? "TRUE" : "FALSE",
                                   "10",    "0",
                                   "0",     std::to_string(minutes),
                                   "0",     "0",
                                   "",      "",
                                   "FALSE", "19200"};
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}
