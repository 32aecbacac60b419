// The PC's two 8259 interrupt controllers: the master on ports 0x20-0x21 and the slave on
// 0xA0-0xA1, cascaded on the master's IRQ 2. Edge-triggered inputs, fixed priority, fully nested.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace pc {

struct PicConfig {
    uint8_t masterMask = 0xB8;  // as a BIOS leaves it: IRQs 3, 4, 5 and 7 masked
    uint8_t slaveMask = 0x9D;
    uint8_t masterBase = 0x08;
    uint8_t slaveBase = 0x70;
};

// One 8259. Fixed priority only: IR0 highest, no rotation and no special mask mode (the door and
// the BIOS use neither; the commands are accepted and ignored).
class Pic8259Chip {
  public:
    void PowerOn(uint8_t mask, uint8_t base);
    uint8_t Read(bool odd) const;
    void Write(bool odd, uint8_t value);
    // An input line: a 0 -> 1 change sets the request bit.
    void SetLevel(int ir, bool level);
    // The highest unmasked request that outranks everything in service, or -1.
    int Deliverable() const;
    // The acknowledge cycle for request ir: the request moves into service.
    void Take(int ir);

    uint8_t irr = 0;    // interrupt request register
    uint8_t isr = 0;    // in-service register
    uint8_t imr = 0;    // mask: bit n blocks IRn
    uint8_t lines = 0;  // the inputs' present levels, for edge detection
    uint8_t base = 0;   // vector of IR0 (ICW2)
    bool autoEoi = false;

  private:
    void EndOfInterrupt(int ir);  // -1: the highest in service

    bool readIsr_ = false;  // OCW3: the command port reads ISR instead of IRR
    uint8_t initStep_ = 0;  // next ICW expected at the data port: 0 none, 2, 3 or 4
    bool needIcw3_ = false;
    bool needIcw4_ = false;
};

class Pic8259 final : public IoDevice, public InterruptController {
  public:
    explicit Pic8259(const PicConfig& config = {});

    uint8_t IoRead(uint16_t port) override;
    void IoWrite(uint16_t port, uint8_t value) override;
    bool InterruptPending() const override;
    uint8_t Acknowledge() override;

    // An IRQ input, 0..15 (8..15 on the slave).
    void SetIrqLevel(int irq, bool level);

    const Pic8259Chip& Master() const { return master_; }
    const Pic8259Chip& Slave() const { return slave_; }

  private:
    // The slave's INT output drives the master's IR2; then whether the processor may be
    // interrupted is worked out afresh.
    void Cascade();

    Pic8259Chip master_;
    Pic8259Chip slave_;
};

}  // namespace pc
