// The caller-on-line paths of the input and the question loop: the sysop's keys during a
// question, a caller who lets the questions go by, both sides typing at once, and a caller who
// stops typing at a wait that has no time limit of its own.
#include <string>

#include "door/input.h"
#include "door/output.h"
#include "support/world.h"

namespace tqtest {
namespace {

std::string Tail(const std::string& text, std::size_t n = 160) {
    return text.substr(text.size() > n ? text.size() - n : 0);
}

TEST_F(CallerOnLine, ShiftF1SendsTheCallerBackToTheBbs) {
    CallerTypes("N");
    CallerTypes("1");
    SysopPresses(pc::scan::ShiftF1);  // at the second question's prompt

    EXPECT_EQ(RunDoor(), 1);
    EXPECT_EQ(StepsLeft(), 0u);
    EXPECT_TRUE(EndsWith(Caller().Sent(),
                         kAnswerPrompt + "\r\n\r\nYour Sysop is returning you to VELTRANE!\r\n"))
        << Tail(Caller().Sent());
    EXPECT_EQ(Count(Caller().Sent(), "Thank you for playing"), 0u);
    ExpectPortAsFound();
    EXPECT_TRUE(ModemStandIn().Connected());
}

TEST_F(CallerOnLine, ShiftF9HangsUpAndTheDoorEndsAtTheNextCarrierCheck) {
    CallerTypes("N");
    SysopPresses(pc::scan::ShiftF9);  // at the first question's prompt

    EXPECT_EQ(RunDoor(), 0);
    EXPECT_EQ(StepsLeft(), 0u);
    // A line end, then the escape and "ATH"; the modem answered the escape, so DTR stays up.
    EXPECT_TRUE(EndsWith(Tap().Sent(), kAnswerPrompt + "\r\n" + kModemEscape + "ATH\r"))
        << Tail(Tap().Sent());
    // The modem passes the escape on but takes the command itself.
    EXPECT_TRUE(EndsWith(Caller().Sent(), kAnswerPrompt + "\r\n" + kModemEscape))
        << Tail(Caller().Sent());
    EXPECT_EQ(Caller().Disconnects(), 1);
    EXPECT_FALSE(ModemStandIn().Connected());
    EXPECT_EQ(Count(Tap().Sent(), "Timed Out!"), 0u);
    EXPECT_EQ(Count(Tap().Sent(), "Thank you for playing"), 0u);
    ExpectPortAsFound();
}

struct TimeOutCase {
    const char* name;
    int playMinutes;
    std::vector<std::string> args;
    int timeOuts;  // questions in a row left unanswered when play ends
};

class TimeOutsOnLine : public CallerOnLine, public ::testing::WithParamInterface<TimeOutCase> {};

// Play ends with twelve or more time-outs in a row: with a caller on line the modem is hung up,
// and the closing ends at its first carrier check.
TEST_P(TimeOutsOnLine, PlayEndsWithTheHangUp) {
    const TimeOutCase& c = GetParam();
    sim.WriteFile("VLDOORS.DAT", DoorFile(true, c.playMinutes));
    CallerTypes("N");  // and then nothing more

    EXPECT_EQ(RunDoor(c.args), 0);
    EXPECT_EQ(Game.TimeoutCount, c.timeOuts);
    EXPECT_EQ(Count(Tap().Sent(), "Timed Out!"), static_cast<std::size_t>(c.timeOuts));
    EXPECT_TRUE(
        EndsWith(Tap().Sent(), "Timed Out!\r\n" + kAnsiReset + "\r\n" + kModemEscape + "ATH\r"))
        << Tail(Tap().Sent());
    EXPECT_EQ(Caller().Disconnects(), 1);
    for (const char* closing : {"Try again when", "You have used all", "Thank you for playing"})
        EXPECT_EQ(Count(Tap().Sent(), closing), 0u) << closing;
    ExpectPortAsFound();
}

INSTANTIATE_TEST_SUITE_P(
    CallerOnLine, TimeOutsOnLine,
    ::testing::Values(TimeOutCase{"Thirteen", 30, {}, 13},
                      // 16 s per question: 11 time-outs leave 3 minutes, the twelfth only 2.
                      TimeOutCase{"TwelveThenThePlayTimeIsUp", 5, {"/D15"}, 12}),
    [](const ::testing::TestParamInfo<TimeOutCase>& p) { return p.param.name; });

TEST_F(CallerOnLine, KeysWaitingOnBothSides) {
    const int code = sim.Run([this] {
        OpenForCaller();
        Caller().Push("7");
        for (int i = 0; i < 100000 && !ComCharReady(); ++i) pc::CpuPause();
        ASSERT_TRUE(ComCharReady());

        // WaitKey takes the keyboard's key and leaves the caller's waiting.
        pc::PushKey('a');
        EXPECT_EQ(WaitKey(), 'a');
        EXPECT_TRUE(ComCharReady());

        // PollKey takes both and returns the caller's.
        pc::PushKey('b');
        EXPECT_EQ(PollKey(), '7');
        EXPECT_EQ(Game.LastKey, '7');
        EXPECT_FALSE(pc::KeyWaiting());
        EXPECT_FALSE(ComCharReady());
    });
    EXPECT_EQ(code, 0);
}

TEST_F(CallerOnLine, IdleCallerIsWarnedThenHungUp) {
    bool returned = false;
    const int code = sim.Run([&] {
        OpenForCaller();
        SendText("Half a line");
        WaitKey();
        returned = true;
    });
    EXPECT_EQ(code, 0);  // ended by the carrier check once the modem had hung up
    EXPECT_FALSE(returned);

    const std::string warning =
        "\r\nYou have another minute to do\r\nsomething or you will be logged off!\r\n";
    const std::string line = "Half a line";
    EXPECT_EQ(Caller().Sent(), line + warning + line + "\r\n" + kModemEscape);
    ASSERT_EQ(Tap().Sent(), line + warning + line + "\r\n" + kModemEscape + "ATH\r");
    const std::size_t warnedAt = line.size();
    const std::size_t loggedOffAt = warnedAt + warning.size() + line.size();
    EXPECT_GE(Tap().SecondsAt(warnedAt), 120.0);
    EXPECT_LT(Tap().SecondsAt(warnedAt), 121.0);
    EXPECT_GE(Tap().SecondsAt(loggedOffAt), 180.0);
    EXPECT_LT(Tap().SecondsAt(loggedOffAt), 181.0);
    EXPECT_GE(Tap().SecondsAt(loggedOffAt + 2) - Tap().SecondsAt(loggedOffAt + 1), 1.0);  // guard
    EXPECT_EQ(Caller().Disconnects(), 1);
    EXPECT_EQ(Tap().DtrDrops(), 0);
}

}  // namespace
}  // namespace tqtest
