// A machine with virtual time and the serial hardware installed, processor interrupts off so
// that requests stay visible in the 8259, and small port helpers for COM1.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/hw/memline.h"
#include "platform/hw/serialhw.h"
#include "platform/machine.h"

namespace hwtest {

constexpr uint16_t kCom1 = 0x3F8;

class HwTest : public ::testing::Test {
  protected:
    void Install(const pc::SerialHardwareConfig& config = {}) {
        pc::MachineConfig m;
        m.virtualTime = true;
        m.idleRelease = false;
        pc::ResetMachine(m);
        pc::DisableInterrupts();
        pc::InstallSerialHardware(config);
    }
    void Install(pc::UartType type, bool paced = false) {
        pc::SerialHardwareConfig config;
        config.ports[0].type = type;
        config.ports[0].paced = paced;
        Install(config);
    }
    void TearDown() override { pc::RemoveSerialHardware(); }

    pc::MemLine& AttachMemLine(int port = 1, pc::ModemLines lines = pc::MemLine::Connected()) {
        return pc::Hardware().Attach(port, std::make_unique<pc::MemLine>(lines));
    }
    pc::Uart& Com1() { return pc::Hardware().Port(1); }
    static uint8_t In(int reg) { return pc::PortIn(static_cast<uint16_t>(kCom1 + reg)); }
    static void Out(int reg, uint8_t v) { pc::PortOut(static_cast<uint16_t>(kCom1 + reg), v); }
    static void SetDivisor(uint16_t divisor, uint8_t lcr = 0x03) {
        Out(3, 0x80);
        Out(0, static_cast<uint8_t>(divisor & 0xFF));
        Out(1, static_cast<uint8_t>(divisor >> 8));
        Out(3, lcr);
    }
    // The master 8259's request register (OCW3 read IRR).
    static uint8_t MasterIrr() {
        pc::PortOut(0x20, 0x0A);
        return pc::PortIn(0x20);
    }
    // Everything the receiver holds, read while LSR shows data.
    static std::string Drain() {
        std::string got;
        while ((In(5) & 0x01) && got.size() < 1000) got.push_back(static_cast<char>(In(0)));
        return got;
    }
};

}  // namespace hwtest
