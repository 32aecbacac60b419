// The assembled serial hardware: each COM port at its address and IRQ, shared IRQ lines, and a
// whole interrupt-driven exchange through the machine's interrupt delivery.
#include "platform/hw/serialhw.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/world.h"

namespace {

// Programs the COM ports through port I/O and watches the effect at the interrupt controller, with
// a MemLine as the far side of each attached port. The last test installs ComIsr, and its main
// loop only pauses while the handler moves the data both ways. The two share g_isr, which must be
// filled before interrupts are enabled.
class SerialHardware : public tqtest::WorldTest {
  protected:
    SerialHardware() : WorldTest(tqtest::DeviceModels()) {}
};

TEST_F(SerialHardware, PortsSitAtTheirAddressesAndIrqs) {
    const struct {
        int port;
        uint16_t base;
        int irq;
    } cases[] = {{1, 0x3F8, 4}, {2, 0x2F8, 3}, {3, 0x3E8, 4}, {4, 0x2E8, 3}};
    for (const auto& c : cases) {
        // Port 1's unread byte would keep IRQ 4 requested, and the exact comparison for port 2
        // would then see 0x18 instead of 0x08.
        Restart(tqtest::DeviceModels());
        SCOPED_TRACE(c.port);
        EXPECT_EQ(pc::SerialPortBase(c.port), c.base);
        EXPECT_EQ(pc::PortIn(static_cast<uint16_t>(c.base + 6)), 0x00);  // nothing attached
        pc::MemLine& line = AttachLine(c.port);
        pc::PortOut(static_cast<uint16_t>(c.base + 1), 0x01);
        // OUT2 must be set, or the UART's interrupt never reaches the IRQ line.
        pc::PortOut(static_cast<uint16_t>(c.base + 4), 0x08);
        line.Push("a");
        EXPECT_EQ(MasterIrr(), 1 << c.irq);
        EXPECT_EQ(pc::PortIn(static_cast<uint16_t>(c.base + 6)) & 0xB0, 0xB0);
    }
}

TEST_F(SerialHardware, TwoPortsOnOneIrqLine) {
    pc::MemLine& com1 = AttachLine(1);
    pc::MemLine& com3 = AttachLine(3);
    for (uint16_t base : {uint16_t{0x3F8}, uint16_t{0x3E8}}) {
        pc::PortOut(static_cast<uint16_t>(base + 1), 0x01);
        pc::PortOut(static_cast<uint16_t>(base + 4), 0x08);
    }
    const auto& master = pc::Hardware().Pic().Master();
    com1.Push("1");
    com3.Push("3");
    // This field follows the present level, so unlike a latched request it falls once both
    // receivers are empty.
    EXPECT_EQ(master.lines & 0x10, 0x10);
    EXPECT_EQ(pc::PortIn(0x3F8), '1');
    EXPECT_EQ(master.lines & 0x10, 0x10);  // COM3 still drives it
    EXPECT_EQ(pc::PortIn(0x3E8), '3');
    EXPECT_EQ(master.lines & 0x10, 0x00);
}

// A handler in the manner of a door's serial driver: serve IIR until nothing is pending.
struct IsrState {
    std::string received;
    std::string toSend;
    std::size_t sent = 0;
    // Bytes written per transmitter-empty interrupt: 1 for a lone holding register, 15 to fit a
    // 16-byte FIFO.
    int burst = 1;
    int overruns = 0;
};
IsrState g_isr;

void ComIsr() {
    // The controller reacts to edges, so returning with a source still pending would leave the
    // line high and bring no further interrupt.
    for (uint8_t iir = pc::PortIn(0x3FA); (iir & 0x01) == 0; iir = pc::PortIn(0x3FA)) {
        // The mask drops the FIFO and time-out bits: a time-out's 0xCC is served as 0x04, received
        // data.
        switch (iir & 0x06) {
            case 0x06:
                if (pc::PortIn(0x3FD) & 0x02) ++g_isr.overruns;
                break;
            case 0x04:
                while (pc::PortIn(0x3FD) & 0x01)
                    g_isr.received.push_back(static_cast<char>(pc::PortIn(0x3F8)));
                break;
            case 0x02:
                for (int i = 0; i < g_isr.burst; ++i) {
                    if (g_isr.sent == g_isr.toSend.size()) {
                        // With nothing left to send, the transmitter interrupt is switched off;
                        // the break leaves only the burst loop.
                        pc::PortOut(0x3F9, static_cast<uint8_t>(pc::PortIn(0x3F9) & ~0x02));
                        break;
                    }
                    pc::PortOut(0x3F8, static_cast<uint8_t>(g_isr.toSend[g_isr.sent++]));
                }
                break;
            default:
                // Reading the modem status clears its interrupt, so the value can be dropped.
                pc::PortIn(0x3FE);
                break;
        }
    }
    pc::PortOut(0x20, 0x20);
}

TEST_F(SerialHardware, InterruptDrivenExchangeLosesNothing) {
    const struct {
        pc::UartType type;
        int burst;
    } cases[] = {{pc::UartType::k16450, 1}, {pc::UartType::k16550A, 15}};
    std::string text;
    for (int i = 0; i < 3000; ++i) text.push_back(static_cast<char>('a' + i % 26));
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        Restart(tqtest::DeviceModels(c.type, true));
        pc::MemLine& line = AttachLine();
        g_isr = IsrState{};
        g_isr.burst = c.burst;
        g_isr.toSend = text.substr(0, 100);
        pc::SetVector(0x0C, &ComIsr);
        SetDivisor(1);
        Out(2, 0x81);
        pc::PortOut(0x21, static_cast<uint8_t>(pc::PortIn(0x21) & ~0x10));
        Out(4, 0x0B);
        // Bit 1 stays clear here, so nothing is sent until the far side's text has been pushed.
        Out(1, 0x0D);
        pc::EnableInterrupts();

        line.Push(text, true);  // at line speed, without waiting
        // Enabling this interrupt while the transmitter is empty raises it at once, and the
        // handler sends the first byte.
        Out(1, 0x0F);           // start sending
        // The bound turns a lost byte into a failed comparison instead of an endless loop.
        for (int i = 0;
             i < 2'000'000 && (g_isr.received.size() < text.size() || line.Sent().size() < 100);
             ++i) {
            pc::CpuPause();
        }
        EXPECT_EQ(g_isr.received, text);
        EXPECT_EQ(line.Sent(), g_isr.toSend);
        EXPECT_EQ(g_isr.overruns, 0);
        // Even at 16 bytes an interrupt, 3000 bytes need 188.
        EXPECT_GT(pc::Stats().interruptsTaken, 100u);
        pc::DisableInterrupts();
    }
}

}  // namespace
