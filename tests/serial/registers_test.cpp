// The driver's register accesses against a register file that answers with exact values: line
// settings, interrupt dispatch, the rings and flow control, the transmit paths and the CTS waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/doorinfo.h"
#include "door/opencomm.h"
#include "game/gamestate.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/sim.h"
#include "serial/comstate.h"
#include "serial/serial.h"
#include "support/world.h"

namespace {

// COM1's registers. Some addresses have a second role: while LCR bit 7 (DLAB) is set, THR and IER
// hold the divisor's low and high bytes, a read of THR takes the received byte, and a write to IIR
// goes to the FIFO control register.
constexpr uint16_t THR = 0x3F8, IER = 0x3F9, IIR = 0x3FA, LCR = 0x3FB, MCR = 0x3FC, LSR = 0x3FD,
                   MSR = 0x3FE;

pc::PortAccess Rd(uint16_t port, uint8_t v) { return {port, v, false}; }
pc::PortAccess Wr(uint16_t port, uint8_t v) { return {port, v, true}; }

// Keeps trace order. The filter goes by address alone, so a trace that covers the opening of the
// port also yields the divisor's low byte as a THR write; tests that compare sent bytes start
// their trace after OpenCom1.
std::vector<pc::PortAccess> Writes(uint16_t port) {
    std::vector<pc::PortAccess> out;
    for (const auto& a : pc::PortTrace())
        if (a.write && a.port == port) out.push_back(a);
    return out;
}

std::string Dump(const std::vector<pc::PortAccess>& trace) {
    std::string s;
    char buf[32];
    for (const auto& a : trace) {
        std::snprintf(buf, sizeof buf, "%s %03X %02X\n", a.write ? "out" : "in ", a.port, a.value);
        s += buf;
    }
    return s;
}

class Registers : public tqtest::WorldTest {
  protected:
    Registers() : WorldTest(RegisterFile()), ports(Scripted()) {}
    void SetUp() override {
        // A steady function rather than a stored value, because FIFO control writes go to this
        // same address and a later read would otherwise return them as an interrupt cause.
        ports.live[IIR] = [] { return uint8_t{0x01}; };  // nothing pending unless queued
        ports.value[LSR] = 0x60;                         // THR empty, no data
        ports.value[MSR] = 0xB0;                         // DCD, DSR, CTS
        // In the 8259's mask register a set bit holds its line off: 0xB8 has bits 3, 4, 5 and 7
        // set.
        ports.value[0x21] = 0xB8;                        // IRQ 3 and 4 enabled
    }
    static tqtest::WorldOptions RegisterFile() {
        tqtest::WorldOptions options;
        options.scriptedPorts = true;
        return options;
    }

    // COM1 opened with the door's settings, on a UART with a FIFO or without.
    void OpenCom1(bool fifo, uint16_t speed = 2400) {
        // The first IIR read during the open gets the same answer either way, so it is the second
        // that decides: bits 6 and 7 set (0xC1) mean a working FIFO. A failed ASSERT here returns
        // only from this helper, and the calling test runs on.
        ports.queued[IIR] = {0x01, static_cast<uint8_t>(fifo ? 0xC1 : 0x01)};
        OpenCallerPort(1, speed);
        ASSERT_TRUE(Com.HandlerInstalled);
        ASSERT_EQ(Com.HasFifo, fifo);
    }

    // One received byte waiting at the UART, for one pass of the handler.
    void QueueReceived(uint8_t byte) {
        // IIR reports received data once and then falls back to 0x01. LSR shows data ready (bit 0)
        // for one look and clear on the next, which ends the handler's reading after this one
        // byte.
        ports.queued[IIR].push_back(0xC4);
        ports.queued[LSR].insert(ports.queued[LSR].end(), {0x61, 0x60});
        ports.queued[THR].push_back(byte);
    }
    void Receive(uint8_t byte) {
        QueueReceived(byte);
        ComIsrFifo();
    }
    // Reads back the last MCR value written; bit 1 is RTS.
    bool RtsUp() { return (ports.value[MCR] & 0x02) != 0; }

    tqtest::ScriptedPorts& ports;  // bound once: these tests never restart their world
};

// ---- line settings ---------------------------------------------------------------------------

// The divisor latch as SetLineControl programs it: LCR with DLAB, DLM, DLL, LCR without DLAB.
struct LatchWrite {
    uint8_t lcr = 0, dlm = 0, dll = 0;
    // Tells a real match from the all-zero result returned when the sequence never appears.
    bool found = false;
};
LatchWrite FindLatchWrite() {
    const auto& t = pc::PortTrace();
    // Written as i + 3 < size because size() - 3 would wrap around on a trace shorter than three
    // accesses.
    for (std::size_t i = 0; i + 3 < t.size(); ++i) {
        // Comparing with a Wr built from the entry's own value checks only the port and the
        // direction. At 2400 the divisor is 48, so the match is LCR with bit 7 set, IER 00, THR
        // 30, LCR 03, and the result holds lcr 03, dlm 00, dll 30.
        if (t[i] == Wr(LCR, t[i].value) && (t[i].value & 0x80) && t[i + 1].write &&
            t[i + 1].port == IER && t[i + 2].write && t[i + 2].port == THR && t[i + 3].write &&
            t[i + 3].port == LCR) {
            return {t[i + 3].value, t[i + 1].value, t[i + 2].value, true};
        }
    }
    return {};
}

TEST_F(Registers, SpeedSelectsDivisor) {
    // The divisor is 115200 / speed: 110 gives 1047 = 0x417, so DLM 04 and DLL 17. A speed outside
    // the supported list falls to divisor 1, even 600 and 14400, which would divide evenly. 49664
    // is what remains of 115200 in 16 bits, so that speed also ends at 1.
    struct Case {
        uint16_t speed;
        uint16_t divisor;
    } const cases[] = {
        {110, 1047}, {300, 384}, {1200, 96}, {2400, 48}, {4800, 24}, {9600, 12}, {19200, 6},
        {38400, 3},  {57600, 2}, {14400, 1}, {600, 1},   {49664, 1}, {0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("speed " + std::to_string(c.speed));
        ComInit();
        pc::StartPortTrace();
        OpenCom1(true, c.speed);
        const LatchWrite w = FindLatchWrite();
        ASSERT_TRUE(w.found) << Dump(pc::PortTrace());
        EXPECT_EQ(w.dlm, c.divisor >> 8);
        EXPECT_EQ(w.dll, c.divisor & 0xFF);
        EXPECT_EQ(w.lcr, 0x03);
        ComClose(true);
    }
}

TEST_F(Registers, LineBitsFromSettings) {
    // Bits 0-1 hold the word length, bit 2 the second stop bit, bits 3-5 the parity: E, 7, 2 is
    // 0x18 + 0x04 + 0x02 = 0x1E. Parity letters are case-sensitive, so 'e' means none. The row
    // with 5 data and 0 stop bits shows the fallbacks: 8 data bits and the two-stop setting.
    struct Case {
        char parity;
        uint16_t dataBits, stopBits;
        uint8_t lcr;
    } const cases[] = {
        {'N', 8, 1, 0x03}, {'e', 8, 1, 0x03}, {'E', 8, 1, 0x1B}, {'O', 8, 1, 0x0B},
        {'M', 8, 1, 0x2B}, {'S', 8, 1, 0x3B}, {'N', 7, 1, 0x02}, {'N', 8, 2, 0x07},
        {'N', 5, 0, 0x07}, {'E', 7, 2, 0x1E},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("parity ") + c.parity + " data " + std::to_string(c.dataBits) +
                     " stop " + std::to_string(c.stopBits));
        ComInit();
        ports.queued[IIR] = {0x01, 0xC1};
        SetDefaultPorts();
        Com.SelectedPort = 1;
        Com.Parity = c.parity;
        Com.DataBits = c.dataBits;
        Com.StopBits = c.stopBits;
        // Started just before the call, so the first latch sequence found is the one made with the
        // settings above.
        pc::StartPortTrace();
        ComSetSpeed(2400);
        const LatchWrite w = FindLatchWrite();
        ASSERT_TRUE(w.found);
        EXPECT_EQ(w.lcr, c.lcr);
        ComClose(true);
    }
}

// ---- ports without resources and calls with no port open -------------------------------------

TEST_F(Registers, PortWithoutResourcesIsNotOpened) {
    SetDefaultPorts();
    for (int p : {0, 5, 8, 9, 255}) {
        const auto port = static_cast<uint8_t>(p);
        SCOPED_TRACE("port " + std::to_string(port));
        pc::StartPortTrace();
        ComOpen(port, 3, 'N', true, false);
        EXPECT_TRUE(pc::PortTrace().empty()) << Dump(pc::PortTrace());
        EXPECT_FALSE(Com.HandlerInstalled);
        // A refused open must leave the timer interrupt's vector alone too, not just the UART.
        EXPECT_EQ(pc::GetVector(0x08), pc::DefaultVector(0x08));
    }
}

TEST_F(Registers, NothingOpenTouchesNoPort) {
    // Non-zero counters make the zeros checked at the end meaningful: the driver's own state is
    // reset, and RTS is noted as raised, although no register may be touched.
    Com.RxIn = 7;
    Com.RxCount = 7;
    Com.TxIn = 3;
    Com.TxCount = 3;
    Com.FlowControl = true;
    pc::StartPortTrace();
    ComFlushTx();
    ComFlushRx();
    RaiseRTS();
    ComSendString("lost");
    ComRestore(true, true);
    ComClose(true);
    EXPECT_TRUE(pc::PortTrace().empty()) << Dump(pc::PortTrace());
    EXPECT_EQ(Com.RxIn, 0);
    EXPECT_EQ(Com.RxCount, 0);
    EXPECT_EQ(Com.TxIn, 0);
    EXPECT_EQ(Com.TxCount, 0);
    EXPECT_TRUE(Com.RtsRaised);
}

// ---- the interrupt routine ---------------------------------------------------------------------

TEST_F(Registers, EachCauseIsServedOnce) {
    // The cause sits in the low four bits of IIR; the 0xC0 on top only says the FIFO is on and
    // must not change the dispatch. LSR 0x06 has both overrun (0x02) and parity (0x04) set, and
    // only the overrun counter may move.
    struct Case {
        const char* name;
        uint8_t iir;
        std::deque<uint8_t> lsr;
        uint16_t rx, overrun, parity, framing, other, modem;
    } const cases[] = {
        {"FIFO time-out is received data", 0xCC, {0x61, 0x60}, 1, 0, 0, 0, 0, 0},
        {"plain received data", 0x04, {0x61, 0x60}, 1, 0, 0, 0, 0, 0},
        {"overrun and parity count as overrun", 0xC6, {0x06}, 0, 1, 0, 0, 0, 0},
        {"parity", 0xC6, {0x04}, 0, 0, 1, 0, 0, 0},
        {"framing", 0x06, {0x08}, 0, 0, 0, 1, 0, 0},
        {"break", 0xC6, {0x10}, 0, 0, 0, 0, 1, 0},
        {"modem status", 0xC0, {}, 0, 0, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComInit();
        OpenCom1(true);
        // Assigned, not appended, so the 'A' that an error or modem row leaves unread cannot reach
        // the next row.
        ports.queued[IIR] = {c.iir};
        ports.queued[LSR] = c.lsr;
        ports.queued[THR] = {'A'};
        pc::StartPortTrace();
        ComIsrFifo();
        EXPECT_EQ(Com.RxChars, c.rx);
        EXPECT_EQ(Com.RxCount, static_cast<int16_t>(c.rx));
        EXPECT_EQ(Com.OverrunErrors, c.overrun);
        EXPECT_EQ(Com.ParityErrors, c.parity);
        EXPECT_EQ(Com.FramingErrors, c.framing);
        EXPECT_EQ(Com.OtherLineErrors, c.other);
        EXPECT_EQ(Com.ModemEvents, c.modem);
        EXPECT_EQ(Writes(0x20), std::vector<pc::PortAccess>{Wr(0x20, 0x20)});
        // The end-of-interrupt comes last, after the UART has been served and reports nothing more
        // pending.
        EXPECT_EQ(pc::PortTrace().back(), Wr(0x20, 0x20)) << Dump(pc::PortTrace());
        ComClose(true);
    }
}

// Outside the test because the handler takes no argument to count through; the test zeroes it
// before use.
int previousHandlerCalls = 0;
void PreviousHandler() { ++previousHandlerCalls; }

TEST_F(Registers, InterruptWithNothingPending) {
    OpenCom1(false);
    pc::StartPortTrace();
    ComIsr8250();
    EXPECT_EQ(pc::PortTrace(), (std::vector<pc::PortAccess>{Rd(IIR, 0x01), Wr(0x20, 0x20)}));

    // When chaining, the interrupt is handed to the previous handler, which then owes the 8259 its
    // end-of-interrupt; a second one from here could end some other interrupt in service.
    Com.ChainInterrupts = true;
    Com.SavedVector = PreviousHandler;
    previousHandlerCalls = 0;
    pc::StartPortTrace();
    ComIsr8250();
    EXPECT_EQ(previousHandlerCalls, 1);
    EXPECT_EQ(Com.ChainedInts, 1);
    EXPECT_EQ(pc::PortTrace(), std::vector<pc::PortAccess>{Rd(IIR, 0x01)});  // no end-of-interrupt
}

TEST_F(Registers, TransmitBurstPerInterrupt) {
    struct Case {
        bool fifo;
        std::vector<int> bytesPerInterrupt;
    } const cases[] = {
        {true, {15, 5}},
        {false, std::vector<int>(20, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fifo ? "FIFO" : "no FIFO");
        ComInit();
        OpenCom1(c.fifo);
        Com.BufferedTransmit = true;
        ComSendString("abcdefghijklmnopqrst");
        EXPECT_EQ(Com.TxCount, 20);
        // Buffered sending only fills the ring and sets IER bit 1, the transmitter-empty
        // interrupt; the handler does the writing.
        EXPECT_EQ(ports.value[IER], 0x0F);
        std::string sent;
        for (std::size_t i = 0; i < c.bytesPerInterrupt.size(); ++i) {
            SCOPED_TRACE("interrupt " + std::to_string(i + 1));
            ports.queued[IIR] = {0xC2};
            pc::StartPortTrace();
            c.fifo ? ComIsrFifo() : ComIsr8250();
            const auto thr = Writes(THR);
            EXPECT_EQ(static_cast<int>(thr.size()), c.bytesPerInterrupt[i]);
            for (const auto& a : thr) sent += static_cast<char>(a.value);
            // The FIFO burst finds the ring empty on its sixth try and stops the interrupt.
            const bool last = i + 1 == c.bytesPerInterrupt.size();
            // Without a FIFO each interrupt sends one byte and looks no further, so even the
            // twentieth leaves the transmit interrupt on. It takes the extra interrupt below to
            // turn it off.
            EXPECT_EQ(ports.value[IER], c.fifo && last ? 0x0D : 0x0F);
        }
        EXPECT_EQ(sent, "abcdefghijklmnopqrst");
        EXPECT_EQ(Com.TxChars, 20);
        if (!c.fifo) {  // one more interrupt finds nothing queued
            ports.queued[IIR] = {0xC2};
            pc::StartPortTrace();
            ComIsr8250();
            EXPECT_TRUE(Writes(THR).empty());
            EXPECT_EQ(ports.value[IER], 0x0D);
        }
        ComClose(true);
    }
}

TEST_F(Registers, CtsStopsAndResumesBufferedSending) {
    OpenCom1(true);
    Com.BufferedTransmit = true;
    ComSendString("hello");

    ports.queued[IIR] = {0xC0};
    ports.queued[MSR] = {0xA1};  // CTS dropped
    ComIsrFifo();
    EXPECT_EQ(Com.LastModemStatus, 0xA1);
    EXPECT_EQ(ports.value[IER], 0x0F);  // still queued: re-armed for when CTS returns

    ports.queued[IIR] = {0xC2};
    // MSR has by now fallen back to its steady 0xB0, with CTS up, and still nothing is sent: the
    // transmit path goes by the status saved at the last modem interrupt, not by a fresh read.
    pc::StartPortTrace();
    ComIsrFifo();
    EXPECT_TRUE(Writes(THR).empty());
    EXPECT_EQ(ports.value[IER], 0x0D);
    EXPECT_EQ(Com.TxCount, 5);

    ports.queued[IIR] = {0xC0};
    ports.queued[MSR] = {0xB1};  // CTS back
    ComIsrFifo();
    // The modem interrupt is what restarts sending. The transmit interrupt had been turned off
    // with five bytes still queued, and nothing else would turn it on again.
    EXPECT_EQ(ports.value[IER], 0x0F);
    ports.queued[IIR] = {0xC2};
    pc::StartPortTrace();
    ComIsrFifo();
    EXPECT_EQ(Writes(THR).size(), 5u);
    EXPECT_EQ(Com.TxCount, 0);
}

// ---- the receive ring and RTS ------------------------------------------------------------------

TEST_F(Registers, ReceiveRingHolds4095) {
    OpenCom1(true);
    // With flow control off, RTS stays up however full the ring gets, so the limit itself is what
    // is tested.
    Com.FlowControl = false;
    for (int i = 0; i < 4096; ++i) Receive(static_cast<uint8_t>(i * 7));
    EXPECT_EQ(Com.RxCount, 4095);
    // RxChars counts bytes taken from the UART, including the 4096th, which found the ring full.
    // The ring keeps the oldest bytes and drops the newest, as the reads below confirm.
    EXPECT_EQ(Com.RxChars, 4096);
    EXPECT_TRUE(RtsUp());
    // The byte after a full ring is read from the UART and dropped.
    Receive(0xEE);
    EXPECT_EQ(Com.RxCount, 4095);
    for (int i = 0; i < 4095; ++i) {
        ASSERT_TRUE(ComCharReady());
        ASSERT_EQ(static_cast<uint8_t>(ComReadChar()), static_cast<uint8_t>(i * 7)) << i;
    }
    EXPECT_FALSE(ComCharReady());
    EXPECT_EQ(Com.RxCount, 0);
}

TEST_F(Registers, RtsFollowsTheMarks) {
    OpenCom1(true);
    for (int i = 0; i < 3994; ++i) Receive('x');
    EXPECT_TRUE(RtsUp());
    Receive('x');  // the 3995th
    EXPECT_FALSE(RtsUp());
    EXPECT_FALSE(Com.RtsRaised);
    // The two marks lie 400 bytes apart, so RTS does not flap around one level: it drops at 3995
    // and comes back only at 3595.
    for (int i = 0; i < 399; ++i) ComReadChar();  // down to 3596
    EXPECT_EQ(Com.RxCount, 3596);
    EXPECT_FALSE(RtsUp());
    ComReadChar();  // 3595
    EXPECT_TRUE(RtsUp());
    EXPECT_TRUE(Com.RtsRaised);

    // Above the mark again, RTS goes down for every byte stored, not only at the crossing.
    for (int i = 0; i < 400; ++i) Receive('y');
    EXPECT_FALSE(RtsUp());
    ports.value[MCR] |= 0x02;  // a main-program MCR write that raced the handler
    Receive('y');
    EXPECT_FALSE(RtsUp());

    Com.FlowControl = false;
    ComFlushRx();
    EXPECT_TRUE(RtsUp());
    EXPECT_TRUE(Com.RtsRaised);
    EXPECT_FALSE(ComCharReady());
}

// ---- sending by polling ------------------------------------------------------------------------

TEST_F(Registers, PolledSendWritesEveryByteInOrder) {
    OpenCom1(true);
    std::string text;
    // Longer than 255 on purpose: one call sends at most the first 255 bytes and drops the rest.
    for (int i = 0; i < 300; ++i) text += static_cast<char>('A' + i % 26);
    pc::StartPortTrace();
    ComSendString("");
    EXPECT_TRUE(pc::PortTrace().empty());
    ComSendString(text);
    std::string sent;
    for (const auto& a : Writes(THR)) sent += static_cast<char>(a.value);
    EXPECT_EQ(sent, text.substr(0, 255));
}

// CTS down for good: the first byte waits five seconds of 20 ms polls, then the hold waits one
// second, then 100 ms rounds until a key; the key is thrown away and handshaking stays off.
TEST_F(Registers, PolledSendWithCtsDownForGood) {
    // Five seconds, one second and five full rounds make 6.5, so this key falls in the sixth round
    // and is noticed at its end, at 6.6.
    sim.KeyAt(6.55, 'k');
    const int code = sim.Run([&] {
        OpenCom1(true);
        int msrReads = 0;
        ports.live[MSR] = [&] {
            ++msrReads;
            return uint8_t{0xA0};  // DCD, DSR, no CTS
        };
        const double start = sim.ElapsedSeconds();
        pc::StartPortTrace();
        ComSendString("ab");
        const double took = sim.ElapsedSeconds() - start;
        EXPECT_NEAR(took, 6.6, 0.01);
        // One look before the wait, 250 + 50 polls, six rounds of five; none for the second byte.
        EXPECT_EQ(msrReads, 1 + 250 + 50 + 6 * 5);
        EXPECT_FALSE(Com.FlowControl);
        EXPECT_FALSE(pc::KeyWaiting());
        const auto thr = Writes(THR);
        ASSERT_EQ(thr.size(), 2u);
        EXPECT_EQ(thr[0].value, 'a');
        EXPECT_EQ(thr[1].value, 'b');
        msrReads = 0;
        // Handshaking is now off, so a later call sends without looking at CTS at all.
        ComSendString("c");
        EXPECT_EQ(msrReads, 0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(Registers, HoldEndsWhenCtsReturns) {
    const int code = sim.Run([&] {
        OpenCom1(true);
        // Eight seconds lies past the first six, so CTS returns during the 100 ms rounds; the
        // tolerance of 0.15 leaves room for one round. Unlike an end by key, this one leaves
        // handshaking on.
        const double ctsBack = sim.ElapsedSeconds() + 8.0;
        ports.live[MSR] = [&] {
            return static_cast<uint8_t>(sim.ElapsedSeconds() >= ctsBack ? 0xB0 : 0xA0);
        };
        ComSendString("a");
        EXPECT_TRUE(Com.FlowControl);
        EXPECT_NEAR(sim.ElapsedSeconds(), ctsBack, 0.15);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(Registers, HoldEndsOnCharacterFromCaller) {
    const int code = sim.Run([&] {
        OpenCom1(true);
        ports.live[MSR] = [] { return uint8_t{0xA0}; };
        Receive('z');  // already in the ring when the hold begins
        const double start = sim.ElapsedSeconds();
        ComSendString("a");
        // The waiting character does not shorten the first six seconds; it is noticed after one
        // round, at 6.1. It turns handshaking off as a key does, but stays in the ring for the
        // program to read.
        EXPECT_NEAR(sim.ElapsedSeconds() - start, 6.1, 0.01);
        EXPECT_FALSE(Com.FlowControl);
        EXPECT_EQ(ComReadChar(), 'z');
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
