/*
 * Turns IRQ input edges into vectors for the processor, through two chips that each keep request,
 * in-service and mask bits. SetIrqLevel() latches a request, Deliverable() picks the one that may
 * go through, Acknowledge() moves it into service and returns its vector, and an EOI written by
 * the program frees its level. Each register write, input change and acknowledge ends in
 * Cascade(), which carries the slave's state to the master and refreshes the may-interrupt flag.
 */
#include "platform/hw/pic8259.h"

#include <bit>

namespace pc {

namespace {

constexpr int kCascadeIr = 2;
constexpr int kSpuriousIr = 7;

// A lower bit number means higher priority: 0x28 has bits 3 and 5 set and gives 3.
int LowestBit(uint8_t bits) { return bits != 0 ? std::countr_zero(bits) : -1; }

uint8_t Bit(int n) { return static_cast<uint8_t>(1u << n); }

}  // namespace

// ---- one chip -----------------------------------------------------------------------------------

void Pic8259Chip::PowerOn(uint8_t mask, uint8_t vectorBase) {
    *this = Pic8259Chip{};
    imr = mask;
    base = vectorBase;
}

uint8_t Pic8259Chip::Read(bool odd) const {
    if (odd) return imr;
    return readIsr_ ? isr : irr;
}

void Pic8259Chip::Write(bool odd, uint8_t value) {
    if (!odd) {
        if (value & 0x10) {  // ICW1: start of initialisation
            // The input levels in lines are kept, so an input held high across initialisation
            // makes no new request until it falls and rises again.
            imr = 0;
            irr = 0;
            isr = 0;
            readIsr_ = false;
            autoEoi = false;
            needIcw3_ = (value & 0x02) == 0;  // bit 1: single, no ICW3
            needIcw4_ = (value & 0x01) != 0;  // bit 0: ICW4 follows
            initStep_ = 2;
        } else if (value & 0x08) {                             // OCW3
            if (value & 0x02) readIsr_ = (value & 0x01) != 0;  // bits 1-0: 10 IRR, 11 ISR
        } else {                                               // OCW2
            switch (value >> 5) {
                case 1:  // non-specific EOI
                case 5:  // rotate on non-specific EOI (rotation not modelled)
                    EndOfInterrupt(-1);
                    break;
                case 3:  // specific EOI, level in bits 2-0
                case 7:
                    EndOfInterrupt(value & 0x07);
                    break;
                default:  // rotation and priority commands: fixed priority stays
                    break;
            }
        }
        return;
    }
    // ICW1 sets which words follow. After 0x11 the data port takes ICW2, ICW3 and ICW4 (steps 2,
    // 3, 4, then 0), and later writes there set the mask.
    switch (initStep_) {
        case 2:  // ICW2: vector base
            base = value & 0xF8;
            initStep_ = needIcw3_ ? 3 : (needIcw4_ ? 4 : 0);
            break;
        case 3:  // ICW3: cascade wiring, fixed on the PC
            initStep_ = needIcw4_ ? 4 : 0;
            break;
        case 4:  // ICW4
            autoEoi = (value & 0x02) != 0;
            initStep_ = 0;
            break;
        default:  // OCW1
            imr = value;
            break;
    }
}

void Pic8259Chip::SetLevel(int ir, bool level) {
    const uint8_t b = Bit(ir);
    if (level) {
        if ((lines & b) == 0) irr |= b;
        lines |= b;
    } else {
        lines &= static_cast<uint8_t>(~b);
    }
}

int Pic8259Chip::Deliverable() const {
    const int request = LowestBit(irr & static_cast<uint8_t>(~imr));
    if (request < 0) return -1;
    // An equal or lower level waits for the EOI. With IR4 in service and IR3 and IR4 requested and
    // unmasked, 3 is returned; with only IR4 requested, -1.
    const int inService = LowestBit(isr);
    if (inService >= 0 && inService <= request) return -1;
    return request;
}

void Pic8259Chip::Take(int ir) {
    irr &= static_cast<uint8_t>(~Bit(ir));
    // With automatic EOI no in-service bit is set, so the level blocks nothing and needs no EOI.
    if (!autoEoi) isr |= Bit(ir);
}

void Pic8259Chip::EndOfInterrupt(int ir) {
    if (ir < 0) ir = LowestBit(isr);
    if (ir >= 0) isr &= static_cast<uint8_t>(~Bit(ir));
}

// ---- the pair -----------------------------------------------------------------------------------

Pic8259::Pic8259(const PicConfig& config) {
    master_.PowerOn(config.masterMask, config.masterBase);
    slave_.PowerOn(config.slaveMask, config.slaveBase);
    Cascade();
}

uint8_t Pic8259::IoRead(uint16_t port) {
    // Bit 7 of the port tells the chips apart (0xA0 has it, 0x20 does not), and bit 0 selects the
    // data port.
    Pic8259Chip& chip = (port & 0x80) ? slave_ : master_;
    return chip.Read((port & 1) != 0);
}

void Pic8259::IoWrite(uint16_t port, uint8_t value) {
    Pic8259Chip& chip = (port & 0x80) ? slave_ : master_;
    chip.Write((port & 1) != 0, value);
    Cascade();
}

void Pic8259::SetIrqLevel(int irq, bool level) {
    if (irq < 0 || irq > 15) return;
    if (irq >= 8) {
        slave_.SetLevel(irq - 8, level);
    } else if (irq != kCascadeIr) {  // IR2 is wired to the slave
        master_.SetLevel(irq, level);
    }
    Cascade();
}

void Pic8259::Cascade() {
    // The master latches IR2 only on a rise, so this level must also be brought down when the
    // slave has nothing to deliver, or its next request would go unseen.
    master_.SetLevel(kCascadeIr, slave_.Deliverable() >= 0);
    SetMayInterrupt(InterruptPending());
}

bool Pic8259::InterruptPending() const { return master_.Deliverable() >= 0; }

uint8_t Pic8259::Acknowledge() {
    const int ir = master_.Deliverable();
    if (ir < 0) {
        // The request went away before the acknowledge: the 8259 answers with IR7 and sets no
        // in-service bit.
        return static_cast<uint8_t>(master_.base + kSpuriousIr);
    }
    master_.Take(ir);
    uint8_t vector = static_cast<uint8_t>(master_.base + ir);
    if (ir == kCascadeIr) {
        const int slaveIr = slave_.Deliverable();
        // The slave's IR7 vector stands unless it still has a request to deliver; the master's IR2
        // was taken all the same. With the default bases, IRQ 9 gives 0x70 + 1 = 0x71.
        vector = static_cast<uint8_t>(slave_.base + kSpuriousIr);
        if (slaveIr >= 0) {
            slave_.Take(slaveIr);
            vector = static_cast<uint8_t>(slave_.base + slaveIr);
        }
    }
    Cascade();
    return vector;
}

}  // namespace pc
