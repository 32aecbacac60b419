// The 8259 pair as the driver and the processor use it: masks, edges, priority, nesting, EOI and
// the cascaded slave, each case a sequence of steps on a freshly powered-on pair.
#include "platform/hw/pic8259.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each case is a list of small tagged steps that one loop replays in order on a Pic8259 built for
// that case, so no mask, request or in-service level carries over. Raise, Lower and Out drive the
// pair; In, Ack and Pending compare its answer with the value in the step. Order matters, since an
// acknowledge moves a request into service and changes what later steps see.
enum class Op { Raise, Lower, Out, In, Ack, Pending };

struct Step {
    Op op;
    int a = 0;  // irq or port
    int b = 0;  // value written or expected
};

struct PicCase {
    const char* name;
    std::vector<Step> steps;
};

// The choice of register holds across other commands: the nesting case writes kIsr once, then
// reads port 0x20 three times with EOIs between.
constexpr int kIrr = 0x0A;  // OCW3: read IRR
constexpr int kIsr = 0x0B;  // OCW3: read ISR

// This sets a level, not a pulse, so a second Raise with no Lower between them makes no new
// request.
Step Raise(int irq) { return {Op::Raise, irq, 0}; }
Step Lower(int irq) { return {Op::Lower, irq, 0}; }
Step Out(int port, int v) { return {Op::Out, port, v}; }
Step In(int port, int expect) { return {Op::In, port, expect}; }
Step Ack(int vector) { return {Op::Ack, 0, vector}; }
Step Pending(bool yes) { return {Op::Pending, 0, yes ? 1 : 0}; }

// Until ICW2 changes it, the master's vectors start at 0x08 and the slave's at 0x70: IRQ 4 gives
// 0x0C, IRQ 12 gives 0x74. The power-on mask 0xB8 blocks IRQ 3 and 4, so many cases first write
// 0x00 to port 0x21. Specific EOI 0x64 is 0x60 plus level 4, which turns in-service 0x18 into
// 0x08. ICW1 0x12 asks for single mode without ICW4, so the write after ICW2 is already the mask.
const PicCase kCases[] = {
    {"power-on masks as a BIOS leaves them", {In(0x21, 0xB8), In(0xA1, 0x9D), Pending(false)}},
    {"masked request waits in IRR until unmasked",
     {Raise(4), Pending(false), Out(0x20, kIrr), In(0x20, 0x10), Out(0x21, 0xA8), Pending(true),
      Ack(0x0C), Pending(false), Out(0x20, kIsr), In(0x20, 0x10), Out(0x20, kIrr), In(0x20, 0x00)}},
    {"edge-triggered: a line that stays high requests once",
     {Out(0x21, 0x00), Raise(4), Ack(0x0C), Out(0x20, 0x20), Pending(false), Raise(4),
      Pending(false), Lower(4), Raise(4), Pending(true), Ack(0x0C)}},
    {"lower IRQ number first; a lower priority waits for the EOI",
     {Out(0x21, 0x00), Raise(4), Raise(3), Ack(0x0B), Pending(false), Out(0x20, 0x20),
      Pending(true), Ack(0x0C)}},
    {"a higher priority nests; non-specific EOI ends the highest in service",
     {Out(0x21, 0x00), Raise(4), Ack(0x0C), Raise(3), Pending(true), Ack(0x0B), Out(0x20, kIsr),
      In(0x20, 0x18), Out(0x20, 0x20), In(0x20, 0x10), Out(0x20, 0x20), In(0x20, 0x00)}},
    {"specific EOI ends the level named",
     {Out(0x21, 0x00), Raise(4), Ack(0x0C), Raise(3), Ack(0x0B), Out(0x20, 0x64), Out(0x20, kIsr),
      In(0x20, 0x08)}},
    {"the slave ranks at IRQ 2's place",
     {Out(0x21, 0x00), Out(0xA1, 0x00), Raise(3), Raise(12), Ack(0x74), Pending(false),
      Out(0xA0, 0x20), Pending(false), Out(0x20, 0x20), Pending(true), Ack(0x0B)}},
    {"a slave request needs the master's IRQ 2 unmasked",
     {Out(0x21, 0xFF), Out(0xA1, 0x00), Raise(9), Pending(false), Out(0x21, 0xFB), Pending(true),
      Ack(0x71)}},
    {"a slave request masked before the acknowledge gives the slave's IR7",
     {Out(0x21, 0x00), Out(0xA1, 0x00), Raise(9), Out(0xA1, 0x02), Pending(true), Ack(0x77)}},
    {"ICW1 to ICW4 clear the mask and set the vector base",
     {Out(0x20, 0x11), Out(0x21, 0x20), Out(0x21, 0x04), Out(0x21, 0x01), In(0x21, 0x00), Raise(1),
      Ack(0x21), Out(0xA0, 0x11), Out(0xA1, 0x28), Out(0xA1, 0x02), Out(0xA1, 0x01), Raise(10),
      Out(0x20, 0x20), Ack(0x2A)}},
    {"ICW1 without ICW4 in single mode takes only ICW2",
     {Out(0x20, 0x12), Out(0x21, 0x40), Out(0x21, 0xEF), In(0x21, 0xEF), Raise(4), Ack(0x44)}},
};

// The step number counts from 0, so "step 3" is the fourth entry in the list.
std::string Describe(const PicCase& c, std::size_t i) {
    return std::string(c.name) + ", step " + std::to_string(i);
}

TEST(Pic8259, Sequences) {
    for (const PicCase& c : kCases) {
        pc::Pic8259 pic;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            switch (s.op) {
                case Op::Raise:
                    pic.SetIrqLevel(s.a, true);
                    break;
                case Op::Lower:
                    pic.SetIrqLevel(s.a, false);
                    break;
                case Op::Out:
                    pic.IoWrite(static_cast<uint16_t>(s.a), static_cast<uint8_t>(s.b));
                    break;
                case Op::In:
                    // A mismatch does not stop the case, so later failures may only follow from
                    // the first one reported.
                    EXPECT_EQ(pic.IoRead(static_cast<uint16_t>(s.a)), s.b) << Describe(c, i);
                    break;
                case Op::Ack:
                    EXPECT_EQ(pic.Acknowledge(), s.b) << Describe(c, i);
                    break;
                case Op::Pending:
                    EXPECT_EQ(pic.InterruptPending(), s.b != 0) << Describe(c, i);
                    break;
            }
        }
    }
}

}  // namespace
