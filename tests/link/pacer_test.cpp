// The input pacer between COM1 and an in-memory caller: the caller's bytes reach the UART at the
// line speed the program set, a lone key at once, and the modem lines without waiting behind them.
#include "platform/link/pacer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/clock.h"
#include "support/world.h"

namespace {

TEST(CharTime, FollowsTheLineSettings) {
    const struct {
        const char* name;
        pc::LineSettings settings;
        uint64_t us;
    } cases[] = {
        {"8N1 at 2400", {48, 0x03}, 4167},
        {"7E1 at 9600", {12, 0x1A}, 1042},
        {"8N2 at 110", {1047, 0x07}, 99974},
        {"5 bits, 1.5 stop bits at 115200", {1, 0x04}, 65},
        {"a divisor of 0 counts as 65536", {0, 0x03}, 5688889},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::CharTimeUs(c.settings), c.us) << c.name;
}

class InputPacerTest : public tqtest::WorldTest {
  protected:
    InputPacerTest() : WorldTest(tqtest::DeviceModels()) {}
    void SetUp() override {
        auto caller = std::make_unique<pc::MemLine>();
        caller_ = caller.get();
        pacer_ = &Attach(1, std::make_unique<pc::InputPacer>(std::move(caller)));
        Out(2, 0x01);  // the FIFO on: a look each millisecond takes whatever arrived
        Out(4, 0x0B);
    }
    // What the UART received within ms milliseconds, looked at each millisecond.
    static std::string ReceivedWithin(uint32_t ms) {
        std::string got;
        for (uint32_t i = 0; i < ms; ++i) {
            got += Drain();
            pc::WaitMs(1);
        }
        return got + Drain();
    }
    pc::MemLine* caller_ = nullptr;
    pc::InputPacer* pacer_ = nullptr;
};

TEST_F(InputPacerTest, AFloodReachesTheUartAtTheProgrammedSpeed) {
    const struct {
        const char* name;
        uint16_t divisor;
        uint64_t charUs;
    } cases[] = {
        {"2400 bits per second", 48, 4167},
        {"19200 bits per second", 6, 521},
    };
    for (const auto& c : cases) {
        SetDivisor(c.divisor);
        EXPECT_EQ(pacer_->CharTimeUs(), c.charUs) << c.name;
        caller_->Push(std::string(2000, 'x'));
        const uint64_t startUs = pc::NowUs();
        const std::size_t got = ReceivedWithin(200).size();
        // The first at once, then one per character time, handed on in batches.
        const uint64_t due = (pc::NowUs() - startUs) / c.charUs + 1;
        EXPECT_GE(got + pc::InputPacer::kBatchMax, due) << c.name;
        EXPECT_LE(got, due) << c.name;
        EXPECT_EQ(got + caller_->Pending(), 2000u) << c.name << ": the rest waits, nothing lost";
        while (caller_->Pending() != 0) ReceivedWithin(100);
    }
}

TEST_F(InputPacerTest, AKeyAfterAQuietSpellPassesAtOnce) {
    SetDivisor(1047);  // 110 bits per second: a character takes 91 ms
    caller_->Push("a");
    EXPECT_EQ(ReceivedWithin(1), "a");
    pc::WaitMs(500);
    caller_->Push("bc");
    EXPECT_EQ(ReceivedWithin(1), "b") << "the second of two waits its character time";
    EXPECT_EQ(ReceivedWithin(95), "c");
}

TEST_F(InputPacerTest, AHangUpBehindABacklogIsSeenAtOnce) {
    SetDivisor(48);
    caller_->Push(std::string(1000, 'x'));
    ReceivedWithin(10);
    In(6);
    caller_->SetCarrier(false);
    EXPECT_EQ(In(6) & 0x88, 0x08) << "DCD gone, its change seen, with the backlog still there";
    EXPECT_GT(caller_->Pending(), 900u);
}

}  // namespace
