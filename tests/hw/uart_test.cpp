// The UART models driven through their ports on the machine with virtual time: detection by
// type, interrupt identification and its clearing rules, FIFO trigger and time-out, line errors,
// modem-status deltas, loopback, the divisor and character time, pacing and back-pressure, and
// the OUT2 gate between the interrupt output and the IRQ line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/world.h"

namespace {

using pc::UartType;

class Uart : public tqtest::WorldTest {
  protected:
    Uart() : WorldTest(tqtest::DeviceModels()) {}
};

struct TypeCase {
    UartType type;
    uint8_t iirAfterFcr81;
    bool scratchKeeps;
};

TEST_F(Uart, TypesAnswerTheDetectionSequence) {
    const TypeCase cases[] = {
        {UartType::k8250, 0x01, false},
        {UartType::k16450, 0x01, true},
        {UartType::k16550, 0x81, true},
        {UartType::k16550A, 0xC1, true},
    };
    for (const TypeCase& c : cases) {
        Restart(tqtest::DeviceModels(c.type));
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(In(5), 0x60);  // LSR after reset
        EXPECT_EQ(In(2), 0x01);
        Out(2, 0x81);
        EXPECT_EQ(In(2), c.iirAfterFcr81);
        Out(7, 0x7B);
        EXPECT_EQ(In(7) == 0x7B, c.scratchKeeps);
        Out(2, 0x00);
        EXPECT_EQ(In(2), 0x01);
    }
}

TEST_F(Uart, InterruptPrioritiesAndTheirClearing) {
    Restart(tqtest::DeviceModels(UartType::k16450));
    pc::MemLine& line = AttachLine();
    In(6);  // the connected lines' deltas
    Out(4, 0x08);
    Out(1, 0x0F);  // THRE = 1: THR empty pending
    line.PushChar('x', pc::kLineParity);
    line.SetLines({true, false, true, false});  // CTS drops

    EXPECT_EQ(In(2), 0x06);
    EXPECT_EQ(In(5) & 0x05, 0x05);  // DR and PE; the read clears the line status
    EXPECT_EQ(In(2), 0x04);
    EXPECT_EQ(In(0), 'x');
    EXPECT_EQ(In(2), 0x02);  // this read reports THR empty and so clears it
    EXPECT_EQ(In(2), 0x00);
    EXPECT_EQ(In(6), 0xA1);  // DCD, DSR, delta CTS
    EXPECT_EQ(In(2), 0x01);
    EXPECT_FALSE(Com1().IrqLevel());
}

TEST_F(Uart, IirReadReportingAnotherSourceKeepsThrEmpty) {
    Restart(tqtest::DeviceModels(UartType::k16450));
    pc::MemLine& line = AttachLine();
    In(6);
    Out(1, 0x03);
    line.Push("a");
    EXPECT_EQ(In(2), 0x04);
    EXPECT_EQ(In(0), 'a');
    EXPECT_EQ(In(2), 0x02);
    EXPECT_EQ(In(2), 0x01);
}

TEST_F(Uart, DataThatArrivedWhileMaskedInterruptsOnceEnabled) {
    pc::MemLine& line = AttachLine();
    Out(4, 0x08);
    line.Push("abc");
    EXPECT_FALSE(Com1().IrqLevel());
    EXPECT_EQ(MasterIrr() & 0x10, 0);
    Out(1, 0x01);
    EXPECT_TRUE(Com1().IrqLevel());
    EXPECT_EQ(MasterIrr() & 0x10, 0x10);
    EXPECT_EQ(In(2), 0x04);
}

TEST_F(Uart, SettingIerBit1WhileThreRearmsThrEmpty) {
    AttachLine();
    In(6);
    Out(1, 0x02);
    EXPECT_EQ(In(2), 0x02);
    EXPECT_EQ(In(2), 0x01);
    Out(1, 0x02);  // bit already set: written again, it interrupts again
    EXPECT_EQ(In(2), 0x02);
}

TEST_F(Uart, ThrWriteGivesTheIrqLineAFreshEdge) {
    pc::MemLine& line = AttachLine();
    In(6);
    pc::PortOut(0x21, 0x00);
    Out(4, 0x08);
    Out(1, 0x02);
    EXPECT_EQ(MasterIrr() & 0x10, 0x10);
    pc::Hardware().Pic().Acknowledge();
    pc::PortOut(0x20, 0x20);
    EXPECT_EQ(MasterIrr() & 0x10, 0);
    Out(0, 'z');
    pc::CpuPause();
    EXPECT_EQ(line.Sent(), "z");
    EXPECT_EQ(In(5) & 0x60, 0x60);
    EXPECT_EQ(MasterIrr() & 0x10, 0x10);  // only a 0 -> 1 change sets it again
}

TEST_F(Uart, PacedFifoTakesSixteenBytesAndReportsThreOnlyWhenEmpty) {
    Restart(tqtest::DeviceModels(UartType::k16550A, true));
    pc::MemLine& line = AttachLine();
    SetDivisor(384);  // 300 bits per second: 33.3 ms a character
    Out(2, 0x07);
    const std::string block = "0123456789ABCDEF";
    for (char c : block) Out(0, static_cast<uint8_t>(c));
    EXPECT_EQ(In(5) & 0x60, 0x00);
    pc::WaitMs(5 * 34);
    EXPECT_EQ(line.Sent(), "01234");
    EXPECT_EQ(In(5) & 0x60, 0x00);
    pc::WaitMs(9 * 34);
    EXPECT_EQ(In(5) & 0x60, 0x00);  // one byte still in the FIFO
    pc::WaitMs(34);
    EXPECT_EQ(In(5) & 0x60, 0x20);  // the last byte is in the shift register
    pc::WaitMs(34);
    EXPECT_EQ(In(5) & 0x60, 0x60);
    EXPECT_EQ(line.Sent(), block);
}

// A program waiting for THRE on a paced line is idle from its second look: time moves on to the
// character's end, not through dozens of status reads first.
TEST_F(Uart, AProgramWaitingForThreIsIdleAtOnce) {
    tqtest::WorldOptions options = tqtest::DeviceModels(UartType::k16450, true);
    options.idleRelease = true;
    Restart(options);
    pc::MemLine& line = AttachLine();
    SetDivisor(48);  // 2400 bits per second
    const uint64_t charUs = Com1().CharTimeUs();
    const std::string text = "twenty characters...";
    const uint64_t start = pc::NowUs();
    int reads = 0;
    for (const char c : text) {
        while ((In(5) & 0x20) == 0) ++reads;
        Out(0, static_cast<uint8_t>(c));
    }
    while ((In(5) & 0x40) == 0) ++reads;
    EXPECT_EQ(line.Sent(), text);
    const uint64_t took = pc::NowUs() - start;
    EXPECT_GE(took, text.size() * charUs);
    EXPECT_LT(took, text.size() * charUs + charUs / 10);
    EXPECT_LE(reads, 5 * static_cast<int>(text.size()));
}

// A look at THRE still clear that the program does not repeat is no wait: what it does next
// (another register, or its exit procedure when it ends in the loop) runs with the clock moving
// by its own steps, not on to the next second.
uint64_t g_exitPollUs = 0;
void ExitThatPolls() {
    const uint64_t before = pc::NowUs();
    for (int i = 0; i < 3; ++i) (void)pc::PortIn(0x3F9);
    g_exitPollUs = pc::NowUs() - before;
}

TEST_F(Uart, ALookAtThreThatIsNotRepeatedIsNoWait) {
    tqtest::WorldOptions options = tqtest::DeviceModels(UartType::k16450, false);
    options.idleRelease = true;
    Restart(options);
    pc::MemLine& line = AttachLine();
    line.HoldReading(true);  // the line takes nothing: THRE stays clear
    Out(0, 'a');
    Out(0, 'b');
    const uint64_t start = pc::NowUs();
    EXPECT_EQ(In(5) & 0x20, 0);
    for (int i = 0; i < 3; ++i) In(1);
    EXPECT_LT(pc::NowUs() - start, 100u) << "one look was taken for a wait";

    g_exitPollUs = 0;
    const int code = sim.Run([] {
        pc::ExitProc = ExitThatPolls;
        while ((pc::PortIn(0x3FD) & 0x20) == 0) {
            if (pc::NowUs() > 3'000'000) pc::EndProgram(4);  // ends in the middle of the wait
        }
    });
    EXPECT_EQ(code, 4);
    EXPECT_LT(g_exitPollUs, 100u) << "the exit procedure began inside the program's wait";
}

TEST_F(Uart, FullLineHoldsTheTransmitterBack) {
    Restart(tqtest::DeviceModels(UartType::k16450));
    pc::MemLine& line = AttachLine();
    line.HoldReading(true);
    Out(0, 'a');
    pc::CpuPause();
    EXPECT_EQ(In(5) & 0x60, 0x20);  // 'a' waits in the shift register
    Out(0, 'b');
    pc::WaitMs(10);
    EXPECT_EQ(In(5) & 0x60, 0x00);
    EXPECT_EQ(line.Sent(), "");
    line.HoldReading(false);
    pc::CpuPause();
    EXPECT_EQ(line.Sent(), "ab");
    EXPECT_EQ(In(5) & 0x60, 0x60);
}

TEST_F(Uart, TriggerLevels) {
    const struct {
        uint8_t fcr;
        int trigger;
    } cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
    for (const auto& c : cases) {
        Restart(tqtest::DeviceModels(UartType::k16550A));
        pc::MemLine& line = AttachLine();
        SCOPED_TRACE(c.trigger);
        Out(2, c.fcr);
        Out(1, 0x01);
        line.Push(std::string(static_cast<std::size_t>(c.trigger - 1), 'x'));
        EXPECT_EQ(In(2), 0xC1);
        line.Push("y");
        EXPECT_EQ(In(2), 0xC4);
        In(0);
        EXPECT_EQ(In(2), 0xC1);  // below the trigger again
    }
}

TEST_F(Uart, CharacterTimeOutBelowTheTrigger) {
    Restart(tqtest::DeviceModels(UartType::k16550A, true));
    pc::MemLine& line = AttachLine();
    SetDivisor(384);  // 300 bits per second: a character in 33.3 ms
    Out(2, 0x81);
    Out(1, 0x01);
    line.Push("abc");  // in by 100 ms
    pc::WaitMs(220);   // under four character times (133 ms) after the last
    EXPECT_EQ(In(2), 0xC1);
    pc::WaitMs(20);
    EXPECT_EQ(In(2), 0xCC);
    EXPECT_EQ(In(0), 'a');  // a read clears it and starts the timer again
    EXPECT_EQ(In(2), 0xC1);
    pc::WaitMs(140);
    EXPECT_EQ(In(2), 0xCC);
    EXPECT_EQ(Drain(), "bc");
    pc::WaitMs(200);
    EXPECT_EQ(In(2), 0xC1);  // nothing left, no time-out
}

// Unpaced, a character takes no time on the line: the time-out follows the line's going quiet at
// once, whatever speed the program set, so a lone key is not held for four character times.
TEST_F(Uart, UnpacedTimeOutFollowsAQuietLineAtOnce) {
    pc::MemLine& line = AttachLine();
    SetDivisor(384);
    Out(2, 0x81);
    Out(1, 0x01);
    line.Push("k");
    EXPECT_EQ(In(2), 0xC1);  // not within the same moment
    pc::WaitMs(1);
    EXPECT_EQ(In(2), 0xCC);
    EXPECT_EQ(Drain(), "k");
}

TEST_F(Uart, LineErrorsShowInLsrUntilRead) {
    const struct {
        uint8_t errors;
        uint8_t lsr;
    } cases[] = {{pc::kLineParity, 0x04},
                 {pc::kLineFraming, 0x08},
                 {pc::kLineBreak | pc::kLineFraming, 0x18},
                 {pc::kLineOverrun, 0x02}};
    for (UartType type : {UartType::k16450, UartType::k16550A}) {
        for (const auto& c : cases) {
            Restart(tqtest::DeviceModels(type));
            pc::MemLine& line = AttachLine();
            SCOPED_TRACE(::testing::Message() << static_cast<int>(type) << " " << int{c.lsr});
            Out(1, 0x04);
            line.PushChar(0, c.errors);
            EXPECT_EQ(In(2) & 0x0F, 0x06);
            EXPECT_EQ(In(5) & 0x1F, c.lsr | 0x01);
            EXPECT_EQ(In(5) & 0x1E, 0x00);
            EXPECT_EQ(In(2) & 0x0F, 0x01);
        }
    }
}

TEST_F(Uart, FifoShowsACharactersErrorWhenItReachesTheTop) {
    pc::MemLine& line = AttachLine();
    Out(2, 0x01);
    line.PushChar('a');
    line.PushChar('b', pc::kLineParity);
    EXPECT_EQ(In(5) & 0x9F, 0x81);  // an error in the FIFO, not yet at the top
    EXPECT_EQ(In(0), 'a');
    EXPECT_EQ(In(5) & 0x9F, 0x85);
    EXPECT_EQ(In(0), 'b');
    EXPECT_EQ(In(5) & 0x9F, 0x00);
}

TEST_F(Uart, OverrunOnlyWhenTheProgramDoesNotRead) {
    // Bytes that wait on the far side never overrun, however slowly they are read.
    for (UartType type : {UartType::k16450, UartType::k16550A}) {
        Restart(tqtest::DeviceModels(type, true));
        pc::MemLine& line = AttachLine();
        SetDivisor(12);
        Out(2, 0x01);
        line.Push("slow reader");
        std::string got;
        for (int i = 0; i < 200 && got.size() < 11; ++i) {
            pc::WaitMs(5);
            const uint8_t lsr = In(5);
            EXPECT_EQ(lsr & 0x02, 0) << static_cast<int>(type);
            if (lsr & 0x01) got.push_back(static_cast<char>(In(0)));
        }
        EXPECT_EQ(got, "slow reader");
    }
    // Bytes already on the wire overrun a receiver the program left full.
    Restart(tqtest::DeviceModels(UartType::k16450));
    pc::MemLine& holding = AttachLine();
    SetDivisor(12);
    holding.Push("xyz", true);
    pc::WaitMs(5);
    EXPECT_EQ(In(5) & 0x03, 0x03);
    EXPECT_EQ(In(0), 'z');  // the holding register took the newest

    Restart(tqtest::DeviceModels(UartType::k16550A));
    pc::MemLine& fifo = AttachLine();
    SetDivisor(12);
    Out(2, 0x01);
    fifo.Push("0123456789ABCDEFGHIJ", true);
    pc::WaitMs(25);
    EXPECT_EQ(In(5) & 0x03, 0x03);
    EXPECT_EQ(Drain(), "0123456789ABCDEF");  // the FIFO keeps what it held
}

TEST_F(Uart, UnpacedReceiveFillsOnlyTheRoomThereIs) {
    pc::MemLine& line = AttachLine();
    Out(2, 0x01);
    line.Push(std::string(40, 'q'));
    EXPECT_EQ(Com1().RxCount(), 16);
    EXPECT_EQ(line.Pending(), 24u);
    EXPECT_EQ(Drain(), std::string(40, 'q'));
    EXPECT_EQ(In(5) & 0x02, 0);
}

// A routine that reads while LSR shows data takes what the FIFO held, not the far side's whole
// backlog: the FIFO fills again after the routine returns. (Refilled inside the routine, one
// interrupt took every byte in, and the driver's RTS flag and line came apart.)
std::vector<int> g_readsPerInterrupt;
void DrainingRoutine() {
    int reads = 0;
    while ((pc::PortIn(0x3F8 + 5) & 0x01) != 0) {
        pc::PortIn(0x3F8);
        ++reads;
    }
    g_readsPerInterrupt.push_back(reads);
    pc::PortOut(0x20, 0x20);
}

TEST_F(Uart, UnpacedReceiveRefillsTheFifoOnlyAfterTheRoutineReturns) {
    pc::MemLine& line = AttachLine();
    g_readsPerInterrupt.clear();
    pc::SetVector(0x0C, &DrainingRoutine);
    pc::PortOut(0x21, 0xEF);  // IRQ 4 unmasked
    Out(2, 0x01);             // FIFO on, trigger 1
    Out(4, 0x08);             // OUT2
    Out(1, 0x01);             // received data
    line.Push(std::string(40, 'r'));
    pc::EnableInterrupts();
    for (int i = 0; i < 20 && line.Pending() + static_cast<std::size_t>(Com1().RxCount()) > 0;
         ++i) {
        pc::CpuPause();
    }
    EXPECT_EQ(line.Pending(), 0u);
    EXPECT_EQ(g_readsPerInterrupt, (std::vector<int>{16, 16, 8}));
}

TEST_F(Uart, PacedReceiveTakesOneCharacterPerCharacterTime) {
    Restart(tqtest::DeviceModels(UartType::k16550A, true));
    pc::MemLine& line = AttachLine();
    SetDivisor(384);
    Out(2, 0x01);
    line.Push("hello");
    pc::WaitMs(30);
    EXPECT_EQ(Com1().RxCount(), 0);
    pc::WaitMs(5);
    EXPECT_EQ(Com1().RxCount(), 1);
    pc::WaitMs(4 * 34);
    EXPECT_EQ(Drain(), "hello");
}

TEST_F(Uart, ModemStatusDeltas) {
    pc::MemLine& line = AttachLine(1, {});
    Out(4, 0x08);
    Out(1, 0x08);
    const struct {
        pc::ModemLines lines;
        uint8_t msr;
    } steps[] = {
        {{false, true, false, false}, 0x11},  // CTS up
        {{false, true, true, false}, 0x32},   // DSR up
        {{true, true, true, false}, 0xB8},    // DCD up
        {{true, true, true, true}, 0xF0},     // RI up: no change bit
        {{true, true, true, false}, 0xB4},    // RI trailing edge
        {{false, false, false, false}, 0x0B},
    };
    for (const auto& s : steps) {
        line.SetLines(s.lines);
        const bool delta = (s.msr & 0x0F) != 0;
        EXPECT_EQ(Com1().IrqLevel(), delta) << int{s.msr};
        EXPECT_EQ(In(2), delta ? 0x00 : 0x01) << int{s.msr};
        EXPECT_EQ(In(6), s.msr);
        EXPECT_EQ(In(6), s.msr & 0xF0);  // the read cleared the change bits
        EXPECT_FALSE(Com1().IrqLevel());
    }
}

// A far side whose lines can move without a word to the UART, as a host tty's do, and that
// counts how often it is asked.
class QuietLines final : public pc::LineBackend {
  public:
    explicit QuietLines(bool reports) : reports_(reports) {}
    pc::ModemLines lines = pc::MemLine::Connected();
    mutable int asked = 0;
    void Tell() { NotifyListener(); }

    bool CanSend() const override { return true; }
    void Send(uint8_t) override {}
    const pc::LineChar* PeekInput() const override { return nullptr; }
    void PopInput() override {}
    pc::ModemLines Lines() const override {
        ++asked;
        return lines;
    }
    bool ReportsLineChanges() const override { return reports_; }

  private:
    bool reports_;
};

TEST_F(Uart, ModemLinesAreAskedForUnlessTheLineTellsOfChanges) {
    {
        SCOPED_TRACE("a line that does not tell: every look asks, and a dropped carrier shows");
        QuietLines& line = Attach(1, std::make_unique<QuietLines>(false));
        In(6);
        line.lines.dcd = false;
        EXPECT_EQ(In(6), 0x38);  // DDCD, CTS and DSR
        const int before = line.asked;
        for (int i = 0; i < 10; ++i) In(6);
        EXPECT_GE(line.asked - before, 10);
    }
    {
        SCOPED_TRACE("a line that tells: the lines are read once, and again when it says so");
        QuietLines& line = Attach(1, std::make_unique<QuietLines>(true));
        In(6);
        const int before = line.asked;
        for (int i = 0; i < 10; ++i) In(6);
        Out(0, 'a');
        pc::CpuPause();
        EXPECT_EQ(line.asked, before);
        line.lines.dcd = false;
        line.Tell();
        EXPECT_EQ(In(6), 0x38);
        line.lines.dcd = true;
        Out(4, 0x0B);  // raising DTR may change what the far side shows at once
        EXPECT_EQ(In(6), 0xB8);
    }
}

TEST_F(Uart, NothingAttachedIsNoCarrier) {
    EXPECT_EQ(In(6), 0x00);
    Out(0, 'a');  // goes nowhere, and the transmitter still empties
    pc::CpuPause();
    EXPECT_EQ(In(5), 0x60);
}

TEST_F(Uart, Loopback) {
    pc::MemLine& line = AttachLine(1, {});
    Out(4, 0x0B);
    EXPECT_TRUE(line.Dtr());
    Out(1, 0x01);
    Out(4, 0x1F);  // loop with DTR, RTS, OUT1, OUT2
    EXPECT_FALSE(line.Dtr());
    EXPECT_FALSE(line.Rts());
    EXPECT_EQ(In(6) & 0xF0, 0xF0);
    Out(0, 0x5A);
    pc::CpuPause();
    EXPECT_EQ(In(5) & 0x01, 0x01);
    EXPECT_EQ(In(2), 0x04);
    EXPECT_FALSE(Com1().IrqLevel());  // OUT2's pin is held inactive while looping
    EXPECT_EQ(In(0), 0x5A);
    EXPECT_EQ(line.Sent(), "");
    line.Push("far");
    Out(4, 0x13);  // DTR, RTS: the lines follow
    EXPECT_EQ(In(6) & 0xF0, 0x30);
    EXPECT_EQ(In(5) & 0x01, 0x00);  // the far side is not heard while looping
    Out(4, 0x0B);
    EXPECT_EQ(Drain(), "far");
}

TEST_F(Uart, DivisorLatchAndCharacterTime) {
    const struct {
        uint16_t divisor;
        uint8_t lcr;
        uint64_t us;
    } cases[] = {
        {1, 0x03, 87},          // 115200, 8N1: 10 bits
        {12, 0x03, 1042},       // 9600
        {48, 0x03, 4167},       // 2400
        {384, 0x03, 33333},     // 300
        {1, 0x1F, 104},         // 8 data, even parity, 2 stop: 12 bits
        {1, 0x02, 78},          // 7N1: 9 bits
        {1, 0x04, 65},          // 5 data, 1.5 stop: 7.5 bits
        {0x0417, 0x03, 90885},  // 110
    };
    pc::MemLine& line = AttachLine();
    for (const auto& c : cases) {
        SetDivisor(c.divisor, c.lcr);
        EXPECT_EQ(Com1().CharTimeUs(), c.us) << c.divisor << " " << int{c.lcr};
        EXPECT_EQ(line.Settings(), (pc::LineSettings{c.divisor, c.lcr}));
        Out(3, static_cast<uint8_t>(0x80 | c.lcr));
        EXPECT_EQ(In(0) | (In(1) << 8), c.divisor);
        Out(3, c.lcr);
        EXPECT_EQ(In(3), c.lcr);
    }
    Out(1, 0xFF);
    EXPECT_EQ(In(1), 0x0F);  // with DLAB clear the port is IER again, upper bits 0
}

TEST_F(Uart, Out2GatesTheIrqLine) {
    pc::MemLine& line = AttachLine();
    Out(1, 0x01);
    line.Push("a");
    EXPECT_TRUE(Com1().InterruptOutput());
    EXPECT_FALSE(Com1().IrqLevel());
    EXPECT_EQ(MasterIrr() & 0x10, 0);
    Out(4, 0x08);
    EXPECT_TRUE(Com1().IrqLevel());
    EXPECT_EQ(MasterIrr() & 0x10, 0x10);
    Out(4, 0x00);
    EXPECT_FALSE(Com1().IrqLevel());
}

}  // namespace
