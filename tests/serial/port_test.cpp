// Opening, detecting, restoring and using a port on the emulated UARTs and 8259, through OpenComm
// and the driver's own calls.
#include <gtest/gtest.h>

#include <string>

#include "door/carrier.h"
#include "door/doorinfo.h"
#include "door/opencomm.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/hw/uart.h"
#include "platform/machine.h"
#include "platform/sim.h"
#include "support/world.h"

namespace {

class Port : public tqtest::WorldTest {
  protected:
    // A fresh world whose four UARTs are of this type, with the MCR values found at power-on.
    void Make(pc::UartType type = pc::UartType::k16550A, std::array<uint8_t, 4> mcr = {0, 0, 0, 0},
              bool paced = false) {
        Restart(tqtest::Uarts(type, mcr, paced));
    }
};

bool Wrote(uint16_t port, uint8_t value) {
    for (const auto& a : pc::PortTrace())
        if (a.write && a.port == port && a.value == value) return true;
    return false;
}

TEST_F(Port, OpenCommOnCom1At2400) {
    Make();
    Game.ComPort = 1;
    Game.PortBaud = 2400;
    pc::StartPortTrace();
    const int code = sim.Run([] { OpenComm(); });
    EXPECT_EQ(code, 0);
    pc::Uart& u = UartAt(1);
    EXPECT_EQ(Com.UartBase, 0x3F8);
    EXPECT_EQ(Com.IrqLine, 4);
    EXPECT_EQ(u.Lcr(), 0x03);
    EXPECT_EQ(u.Divisor(), 48);
    EXPECT_TRUE(Wrote(0x3F9, 0x00) && Wrote(0x3F8, 48));  // DLM 0, DLL 48
    EXPECT_TRUE(Wrote(0x3FA, 0x81));
    EXPECT_TRUE(u.FifoWorking());
    EXPECT_EQ(u.Mcr(), 0x0B);
    EXPECT_EQ(u.Ier(), 0x0D);
    EXPECT_EQ(Pic().Master().imr & 0x10, 0);
    EXPECT_EQ(pc::GetVector(0x0C), &ComIsrFifo);
    EXPECT_TRUE(Com.Is16550A);
    EXPECT_NE(pc::ConsoleTranscript().find("\xFE 16550 UART detected.\r\n"), std::string::npos)
        << pc::ConsoleTranscript();
}

TEST_F(Port, DetectsEachType) {
    struct Case {
        pc::UartType type;
        const char* report;
        bool is8250, is16450, is16550, is16550A;
        pc::InterruptRoutine handler;
    } const cases[] = {
        {pc::UartType::k8250, "\xFE 8250 UART detected.", true, false, false, false, ComIsr8250},
        {pc::UartType::k16450, "\xFE 16450 UART detected.", false, true, false, false, ComIsr8250},
        {pc::UartType::k16550, "\xFE 16550 UART detected.", false, false, true, false, ComIsrFifo},
        {pc::UartType::k16550A, "\xFE 16550 UART detected.", false, false, false, true, ComIsrFifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        Make(c.type);
        Game.ComPort = 2;
        Game.PortBaud = 9600;
        pc::ResetScreen();
        EXPECT_EQ(sim.Run([] { OpenComm(); }), 0);
        EXPECT_EQ(Com.Is8250, c.is8250);
        EXPECT_EQ(Com.Is16450, c.is16450);
        EXPECT_EQ(Com.Is16550, c.is16550);
        EXPECT_EQ(Com.Is16550A, c.is16550A);
        EXPECT_EQ(pc::GetVector(0x0B), c.handler);
        EXPECT_NE(pc::ConsoleTranscript().find(std::string(c.report) + "\r\n"), std::string::npos);
    }
}

TEST_F(Port, PortOutsideOneToFourIsRefused) {
    for (int n : {0, 5, 255}) {
        SCOPED_TRACE("ComPort " + std::to_string(n));
        Make();
        Game.ComPort = static_cast<uint8_t>(n);
        Game.RemoteActive = true;
        pc::ResetScreen();
        pc::StartPortTrace();
        EXPECT_EQ(sim.Run([] { OpenComm(); }), 1);
        EXPECT_FALSE(CarrierDetect());
        EXPECT_TRUE(pc::PortTrace().empty());
        const std::string expected = "Serial port " + std::to_string(n) + " is not available.";
        EXPECT_NE(pc::ConsoleTranscript().find(expected), std::string::npos)
            << pc::ConsoleTranscript();
        EXPECT_EQ(pc::ConsoleTranscript().find("UART detected"), std::string::npos);
    }
}

// Another UART on the same IRQ loses OUT2 while the door owns the line and gets it back on close;
// the ports on the other IRQ are left alone.
TEST_F(Port, MutesPortsOnTheSameIrq) {
    struct Case {
        uint8_t open, muted, untouchedA, untouchedB;
    } const cases[] = {{1, 3, 2, 4}, {2, 4, 1, 3}, {3, 1, 2, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE("open COM" + std::to_string(c.open));
        Make(pc::UartType::k16550A, {0x0B, 0x0B, 0x0B, 0x0B});
        pc::StartPortTrace();
        OpenCallerPort(c.open, 2400);
        EXPECT_EQ(UartAt(c.muted).Mcr(), 0x03);
        EXPECT_EQ(UartAt(c.untouchedA).Mcr(), 0x0B);
        EXPECT_EQ(UartAt(c.untouchedB).Mcr(), 0x0B);
        for (const auto& a : pc::PortTrace()) {
            EXPECT_NE(a.port & 0xFFF8, UartAt(c.untouchedA).Base());
            EXPECT_NE(a.port & 0xFFF8, UartAt(c.untouchedB).Base());
        }
        ComClose(true);
        EXPECT_EQ(UartAt(c.muted).Mcr(), 0x0B);
    }
}

// As found: DTR only, 7E1 at 1200 (divisor 96), IER 0x01; IRQ 4 masked or not.
TEST_F(Port, CloseGivesBackWhatWasFound) {
    for (bool masked : {true, false}) {
        SCOPED_TRACE(masked ? "IRQ 4 masked when found" : "IRQ 4 enabled when found");
        Make(pc::UartType::k16550A, {0x01, 0, 0x0B, 0});
        pc::PortOut(0x3FB, 0x9A);
        pc::PortOut(0x3F8, 96);
        pc::PortOut(0x3F9, 0);
        pc::PortOut(0x3FB, 0x1A);
        pc::PortOut(0x3F9, 0x01);
        pc::PortOut(0x21, masked ? 0xB8 : 0xA8);
        const pc::InterruptRoutine found = pc::GetVector(0x0C);

        OpenCallerPort(1, 19200);
        EXPECT_EQ(UartAt(1).Divisor(), 6);
        ComClose(true);
        pc::Uart& u = UartAt(1);
        EXPECT_EQ(u.Mcr(), 0x01);
        EXPECT_EQ(u.Lcr(), 0x1A);
        EXPECT_EQ(u.Divisor(), 96);
        EXPECT_EQ(u.Ier(), 0x01);
        EXPECT_FALSE(u.FifoWorking());
        EXPECT_EQ(pc::GetVector(0x0C), found);
        EXPECT_EQ((Pic().Master().imr & 0x10) != 0, masked);
        EXPECT_EQ(UartAt(3).Mcr(), 0x0B);
        EXPECT_FALSE(Com.HandlerInstalled);
        EXPECT_FALSE(Com.StateSaved);

        // Closing again changes nothing.
        pc::StartPortTrace();
        ComClose(true);
        EXPECT_TRUE(pc::PortTrace().empty());
    }
}

TEST_F(Port, CloseWithoutLineRestore) {
    Make(pc::UartType::k16550A, {0x00, 0, 0x0B, 0});
    pc::PortOut(0x3F9, 0x01);
    OpenCallerPort(1, 2400);
    ComClose(false);
    pc::Uart& u = UartAt(1);
    EXPECT_EQ(u.Mcr(), 0x01);  // DTR kept, RTS and OUT2 off
    EXPECT_EQ(u.Ier(), 0x00);
    EXPECT_EQ(u.Lcr(), 0x03);
    EXPECT_EQ(u.Divisor(), 48);
    EXPECT_EQ(UartAt(3).Mcr(), 0x0B);
    EXPECT_EQ(pc::GetVector(0x0C), pc::DefaultVector(0x0C));
    EXPECT_TRUE(Com.StateSaved);

    // The next open keeps the state taken the first time.
    pc::StartPortTrace();
    OpenCallerPort(1, 2400);
    EXPECT_EQ(Com.SavedIER, 0x01);
    EXPECT_FALSE(pc::PortTrace().front() == (pc::PortAccess{0x3FC, 0x01, false}));
    ComClose(true);
    EXPECT_EQ(u.Ier(), 0x01);
}

// A second speed while open: the UART goes back to its state as found, DTR up, then opens again.
TEST_F(Port, ReopenPassesThroughStateAsFound) {
    Make(pc::UartType::k16550A, {0x00, 0, 0, 0});
    OpenCallerPort(1, 2400);
    EXPECT_EQ(Com.SavedMCR & 0x01, 0);
    pc::StartPortTrace();
    ComSetSpeed(38400);
    EXPECT_TRUE(Wrote(0x3FC, 0x01));  // as found, with DTR forced on
    EXPECT_EQ(Com.SavedMCR, 0x01);
    EXPECT_EQ(UartAt(1).Divisor(), 3);
    EXPECT_EQ(UartAt(1).Mcr(), 0x0B);
    EXPECT_EQ(pc::GetVector(0x0C), &ComIsrFifo);
    ComClose(true);
    EXPECT_EQ(UartAt(1).Mcr(), 0x01);
    EXPECT_EQ(pc::GetVector(0x0C), pc::DefaultVector(0x0C));
}

// ---- data through the emulated UART ------------------------------------------------------------

TEST_F(Port, ReceivesByInterrupt) {
    Make();
    const int code = sim.Run([&] {
        OpenCallerPort(1, 2400);
        Line(1).Push("hello, door");
        pc::DelayMs(100);
        std::string got;
        while (ComCharReady()) got += ComReadChar();
        EXPECT_EQ(got, "hello, door");
        EXPECT_EQ(Com.RxCount, 0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(Port, SendsPolledAndBuffered) {
    for (pc::UartType type : {pc::UartType::k8250, pc::UartType::k16550A}) {
        Make(type);
        const int code = sim.Run([&] {
            OpenCallerPort(1, 57600);
            ComSendString("polled ");
            Com.BufferedTransmit = true;
            ComSendString("and by interrupt, twenty bytes and more");
            for (int i = 0; i < 100 && Com.TxCount != 0; ++i) pc::DelayMs(10);
            pc::DelayMs(10);
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(Line(1).Sent(), "polled and by interrupt, twenty bytes and more");
        EXPECT_EQ(UartAt(1).Ier() & 0x02, 0);
        EXPECT_EQ(Com.TxChars, 39);
    }
}

// A caller who floods the door while it is busy elsewhere: the ring fills, RTS goes down, every
// further byte is taken from the UART and dropped, and the first 4095 stay readable in order.
TEST_F(Port, FloodWhileBusy) {
    Make(pc::UartType::k16550A, {0, 0, 0, 0}, true);
    const int code = sim.Run([&] {
        OpenCallerPort(1, 0);  // 115200
        std::string flood;
        for (int i = 0; i < 100000; ++i) flood.push_back(static_cast<char>(i % 251));
        Line(1).Push(flood);
        pc::DelayMs(10000);
        EXPECT_EQ(Line(1).Taken(), 100000u);
        EXPECT_EQ(Com.RxCount, 4095);
        EXPECT_EQ(Com.RxChars, static_cast<uint16_t>(100000 & 0xFFFF));
        EXPECT_FALSE(Line(1).Rts());
        EXPECT_FALSE(Com.RtsRaised);
        for (int i = 0; i < 4095; ++i) {
            ASSERT_TRUE(ComCharReady());
            ASSERT_EQ(static_cast<uint8_t>(ComReadChar()), i % 251) << i;
        }
        EXPECT_FALSE(ComCharReady());
        EXPECT_TRUE(Line(1).Rts());
    });
    EXPECT_EQ(code, 0);
}

// A loop that takes a backlog from the ring and polls the line between characters is at work:
// the machine must not let time jump as if it were idle while characters are still waiting.
TEST_F(Port, TakingABacklogIsNotIdlePolling) {
    Make();
    const int code = sim.Run([&] {
        OpenCallerPort(1, 0);
        Line(1).Push(std::string(3000, 'k'));
        pc::DelayMs(50);
        ASSERT_EQ(Com.RxCount, 3000);
        const uint64_t start = pc::NowUs();
        int taken = 0;
        while (ComCharReady()) {
            (void)ComReadChar();
            ++taken;
            (void)pc::PortIn(0x3FE);  // the carrier check between keys
            (void)pc::PortIn(0x3FE);
        }
        EXPECT_EQ(taken, 3000);
        EXPECT_LT(pc::NowUs() - start, 100'000u);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
