// The carrier check and the modem hang-up, with a scripted modem on COM1's line.
#include <gtest/gtest.h>

#include <string>

#include "door/carrier.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/sim.h"
#include "support/world.h"

namespace {

constexpr uint64_t kMs = 1000;

class HangUpTest : public tqtest::WorldTest {
  protected:
    void SetUp() override {
        Game.ComPort = 1;
        Game.RemoteActive = true;
    }

    // COM1's far side, played as a modem by the test.
    static pc::MemLine& Modem() { return Line(1); }

    // The modem answers `reply` to three escape characters in a row and, when `hangsUp`, drops
    // the carrier on "ATH" and a carriage return.
    void ScriptModem(std::string reply, bool hangsUp) {
        Modem().onSend = [this, reply, hangsUp](uint8_t byte) {
            heard += static_cast<char>(byte);
            if (heard.size() >= 3 && heard.substr(heard.size() - 3) == "\x01\x01\x01")
                Modem().Push(reply);
            if (hangsUp && heard.size() >= 4 && heard.substr(heard.size() - 4) == "ATH\r")
                Modem().SetCarrier(false);
        };
    }

    std::string heard;
};

TEST_F(HangUpTest, CarrierOkLocallyReadsNoPort) {
    Game.RemoteActive = false;
    Modem().SetCarrier(false);
    pc::StartPortTrace();
    EXPECT_TRUE(CarrierOk());
    EXPECT_TRUE(pc::PortTrace().empty());
}

TEST_F(HangUpTest, CarrierOkEndsTheProgramWhenTheCarrierIsGone) {
    bool after = false;
    const int code = sim.Run([&] {
        OpenCallerPort(1, 2400);
        EXPECT_TRUE(CarrierOk());
        Modem().SetCarrier(false);
        CarrierOk();
        after = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(after);
}

struct Case {
    const char* name;
    bool carrier;       // present when the hang-up starts
    std::string reply;  // what the modem answers to the escape
    bool hangsUp;       // on "ATH"
    std::string sent;
    bool dtrPulse;
    std::string leftInRing;
    double minSeconds, maxSeconds;
    std::size_t floodBytes = 0;  // sent at line speed from the start, ring or no ring
};

TEST_F(HangUpTest, Sequences) {
    const std::string attempt =
        "\x01\x01\x01"
        "ATH\r";
    const Case cases[] = {
        {"no carrier: only the line clearing", false, "", false, "", false, "", 0.1, 0.2},
        {"OK at once", true, "0", true, attempt, false, "", 1.1, 3.3},
        {"OK after two other characters", true, "xy0", true, attempt, false, "", 2.1, 5.3},
        {"OK too late: three looks only", true, "abc0", true, attempt, false, "0", 2.1, 5.3},
        {"a modem that never answers", true, "", false, attempt + attempt, true, "", 5.0, 11.0},
        // A minute of keys: the line clearing gives up after its few seconds, the OK is lost in
        // the flood and DTR ends the call.
        {"a caller who never stops sending", true, "0", false, attempt + attempt, true, "", 8.0,
         15.0, 115'200},
        {"a flood from a caller who has gone", false, "", false, "", false, "", 0.1, 0.2, 115'200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        SetUp();
        heard.clear();
        ScriptModem(c.reply, c.hangsUp);
        double took = 0;
        std::string left;
        const int code = sim.Run([&] {
            OpenCallerPort(1, 19200);
            Modem().Push("line noise");
            if (c.floodBytes != 0) Modem().Push(std::string(c.floodBytes, 'x'), true);
            Modem().SetCarrier(c.carrier);
            pc::DelayMs(50);
            Modem().ClearDtrChanges();
            const double start = sim.ElapsedSeconds();
            HangUp();
            took = sim.ElapsedSeconds() - start;
            while (ComCharReady()) left += ComReadChar();
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(Modem().Sent(), c.sent);
        if (c.floodBytes == 0) {
            EXPECT_EQ(left, c.leftInRing);
        }
        EXPECT_GE(took, c.minSeconds);
        EXPECT_LE(took, c.maxSeconds);
        const auto& dtr = Modem().DtrChanges();
        if (c.dtrPulse) {
            ASSERT_EQ(dtr.size(), 2u);
            EXPECT_FALSE(dtr[0].on);
            EXPECT_TRUE(dtr[1].on);
            EXPECT_NEAR(static_cast<double>(dtr[1].atUs - dtr[0].atUs), 500.0 * kMs, 2.0 * kMs);
        } else {
            EXPECT_TRUE(dtr.empty());
        }
    }
}

// The escapes go 20 ms apart after a guard time of at least a second; every character of a
// modem string is followed by 10 ms; "ATH" follows at once when the OK was there at the first
// look.
TEST_F(HangUpTest, Timing) {
    ScriptModem("0", true);
    uint64_t startUs = 0;
    const int code = sim.Run([&] {
        OpenCallerPort(1, 19200);  // the FIFO's time-out well inside 10 ms
        startUs = pc::NowUs();
        HangUp();
    });
    EXPECT_EQ(code, 0);
    const auto& at = Modem().SentAtUs();
    ASSERT_EQ(at.size(), 7u);
    EXPECT_GE(at[0] - startUs, 1100 * kMs);
    EXPECT_GE(at[1] - at[0], 20 * kMs);
    EXPECT_GE(at[2] - at[1], 20 * kMs);
    EXPECT_LT(at[2] - at[0], 45 * kMs);
    EXPECT_LT(at[3] - at[2], 30 * kMs);  // the OK was read at the first look
    for (std::size_t i = 4; i < 7; ++i) {
        EXPECT_GE(at[i] - at[i - 1], 10 * kMs);
        EXPECT_LT(at[i] - at[i - 1], 15 * kMs);
    }
}

}  // namespace
