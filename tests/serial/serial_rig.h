// The PC's serial hardware (the 8259 pair, four UARTs at COM1-COM4's addresses) with a PeerLine on
// each port's far side, on a simulation's virtual clock. COM1 and COM3 share IRQ 4, COM2 and COM4
// IRQ 3.
#pragma once

#include <array>
#include <memory>

#include "game/gamestate.h"
#include "platform/hw/pic8259.h"
#include "platform/hw/serialhw.h"
#include "platform/hw/uart.h"
#include "platform/machine.h"
#include "platform/sim.h"
#include "serial/comstate.h"
#include "serial/peer_line.h"
#include "serial/serial.h"

class SerialRig {
public:
    explicit SerialRig(pc::UartType type = pc::UartType::k16550A,
                       std::array<uint8_t, 4> mcrAsFound = {0, 0, 0, 0}, bool paced = false) {
        ComInit();
        Game = GameState{};
        pc::SerialHardwareConfig config;
        for (std::size_t i = 0; i < 4; ++i) {
            config.ports[i].type = type;
            config.ports[i].mcr = mcrAsFound[i];
            config.ports[i].paced = paced;
        }
        pc::InstallSerialHardware(config);
        for (int n = 1; n <= 4; ++n) {
            peer[static_cast<std::size_t>(n - 1)] =
                &pc::Hardware().Attach(n, std::make_unique<PeerLine>());
        }
    }
    ~SerialRig() {
        pc::StopPortTrace();
        ComInit();
        pc::RemoveSerialHardware();
    }

    pc::Uart& Port(int n) { return pc::Hardware().Port(n); }
    PeerLine& Peer(int n) { return *peer[static_cast<std::size_t>(n - 1)]; }
    pc::Pic8259& Pic() { return pc::Hardware().Pic(); }

    // The door's way of opening a caller's port, without the report.
    static void OpenLikeTheDoor(uint8_t port, uint16_t speed) {
        Com.Parity = 'N';
        Com.DataBits = 8;
        Com.StopBits = 1;
        Com.SelectedPort = port;
        Com.FlowControl = true;
        Com.RtsRaised = true;
        SetDefaultPorts();
        ComReset();
        ComSetSpeed(speed);
        RaiseRTS();
        ComFlushTx();
        ComFlushRx();
    }

private:
    std::array<PeerLine*, 4> peer{};
};
