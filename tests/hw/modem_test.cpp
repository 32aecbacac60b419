// The Hayes-modem stand-in between COM1 and an in-memory link: data passes through, the guarded
// escape, AT commands in command mode, hang-up by command, by DTR and by the far side.
#include "platform/hw/modem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/world.h"

namespace {

class Modem : public tqtest::WorldTest {
  protected:
    Modem() : WorldTest(tqtest::DeviceModels()) {}
    void SetUp() override {
        auto link = std::make_unique<pc::MemLine>();
        link_ = link.get();
        modem_ = &Attach(1, std::make_unique<pc::Modem>(std::move(link)));
        Out(4, 0x0B);  // DTR, RTS, OUT2 as the door leaves them
        In(6);
    }
    // Each character, then gapMs of silence.
    static void Send(const std::string& text, uint32_t gapMs = 10) {
        for (char c : text) {
            while ((In(5) & 0x20) == 0) pc::CpuPause();
            Out(0, static_cast<uint8_t>(c));
            pc::WaitMs(gapMs);
        }
    }
    static std::string Escape(uint32_t before = 600, uint32_t gap = 20, uint32_t after = 600) {
        pc::WaitMs(before);
        for (int i = 0; i < 3; ++i) {
            Send("\x01", i < 2 ? gap : 0);
        }
        pc::WaitMs(after);
        return Drain();
    }
    pc::MemLine* link_ = nullptr;
    pc::Modem* modem_ = nullptr;
};

TEST_F(Modem, PassesDataBothWaysWhileOnLine) {
    Send("hi");
    EXPECT_EQ(link_->TakeSent(), "hi");
    link_->Push("yo");
    EXPECT_EQ(Drain(), "yo");
    EXPECT_EQ(In(6) & 0xB0, 0xB0);  // DCD, DSR, CTS
}

TEST_F(Modem, GuardedEscapeAnswersZeroAndAthHangsUp) {
    EXPECT_EQ(Escape(), "0\r");
    EXPECT_FALSE(modem_->Online());
    EXPECT_EQ(link_->TakeSent(), "\x01\x01\x01");  // the escape still reaches the far end
    Send("ATH\r");
    EXPECT_EQ(Drain(), "0\r");
    EXPECT_EQ(link_->Disconnects(), 1);
    EXPECT_EQ(In(6), 0x38);            // DCD gone, with its change bit
    EXPECT_EQ(link_->TakeSent(), "");  // commands never reach the far end
}

TEST_F(Modem, EscapeNeedsBothGuardTimesAndCloseCharacters) {
    const struct {
        const char* name;
        uint32_t before, gap;   // silence since the last data, between the characters
        const char* byteAfter;  // sent after the third character, 100 ms later
    } cases[] = {
        {"data just before", 100, 20, ""},
        {"data just after", 600, 20, "x"},
        {"characters too far apart", 600, 600, ""},
    };
    for (const auto& c : cases) {
        SetUp();
        pc::WaitMs(600);
        Send("d", 0);
        pc::WaitMs(c.before);
        for (int i = 0; i < 3; ++i) Send("\x01", i < 2 ? c.gap : 0);
        if (*c.byteAfter != '\0') {
            pc::WaitMs(100);
            Send(c.byteAfter, 0);
        }
        pc::WaitMs(1000);
        EXPECT_EQ(Drain(), "") << c.name;
        EXPECT_TRUE(modem_->Online()) << c.name;
    }
}

TEST_F(Modem, CommandResults) {
    const struct {
        const char* command;
        const char* reply;
    } cases[] = {
        {"AT\r", "0\r"},  {"ATE0V0\r", "0\r"}, {"at s2=1\r", "0\r"},
        {"ATY\r", "4\r"}, {"AT&Q\r", "4\r"},   {"xyz\rAT\r", "0\r"},  // input before AT is ignored
        {"AAT\r", "0\r"},
    };
    ASSERT_EQ(Escape(), "0\r");
    for (const auto& c : cases) {
        Send(c.command);
        EXPECT_EQ(Drain(), c.reply) << c.command;
    }
    EXPECT_TRUE(modem_->Connected());
}

TEST_F(Modem, GarbageBeforeAthStillHangsUp) {
    ASSERT_EQ(Escape(), "0\r");
    Send("\x01\x01zzATH0\r");
    EXPECT_EQ(Drain(), "0\r");
    EXPECT_FALSE(modem_->Connected());
    EXPECT_EQ(In(6) & 0x88, 0x08);
}

TEST_F(Modem, AtoGoesBackOnLineAndHeldDataFollows) {
    ASSERT_EQ(Escape(), "0\r");
    link_->Push("later");
    EXPECT_EQ(Drain(), "");  // the far side waits while the modem takes commands
    Send("ATO\r");
    EXPECT_EQ(Drain(), "1\rlater");
    Send("on");
    EXPECT_EQ(link_->TakeSent(), "\x01\x01\x01on");
    EXPECT_EQ(Escape(), "0\r");  // and escapes again
    Send("ATH\r");
    Send("ATO\r");
    EXPECT_EQ(Drain(), "0\r3\r");  // no carrier to go back to
}

TEST_F(Modem, DtrDropLongerThan50MsHangsUp) {
    Out(4, 0x0A);
    pc::WaitMs(40);
    Out(4, 0x0B);
    pc::WaitMs(100);
    EXPECT_TRUE(modem_->Connected());
    Out(4, 0x0A);
    pc::WaitMs(60);
    EXPECT_FALSE(modem_->Connected());
    EXPECT_EQ(link_->Disconnects(), 1);
    EXPECT_EQ(In(6) & 0x88, 0x08);
}

TEST_F(Modem, FarSideClosingIsALostCarrier) {
    pc::Uart& uart = Com1();
    Out(1, 0x08);
    link_->SetLines({});  // the link closes
    EXPECT_TRUE(uart.IrqLevel());
    EXPECT_EQ(In(6) & 0x88, 0x08);
    EXPECT_EQ(Drain(), "3\r");
    EXPECT_FALSE(modem_->Online());
}

// A link with host descriptors of its own: the machine advances the modem when one of them is
// ready, and the link must then read it even though none of its deadlines is due.
class PolledLink : public pc::MemLine {
  public:
    void Advance(uint64_t) override { ++advances; }
    uint64_t NextDeadlineUs() const override { return pc::kNever; }
    pc::TimedDevice* Timed() override { return this; }
    int advances = 0;
};

TEST(ModemLink, AdvancingTheModemAdvancesItsLink) {
    auto link = std::make_unique<PolledLink>();
    PolledLink* polled = link.get();
    pc::Modem modem(std::move(link));
    ASSERT_EQ(modem.Timed(), &modem);
    modem.Advance(pc::NowUs());
    EXPECT_EQ(polled->advances, 1);
}

}  // namespace
