// A whole visit of a caller on COM1 through the modem stand-in: what the caller receives against
// what the sysop's screen was given, and the port given back as the BBS left it, after a game
// played to the top ten and after the carrier drops in the middle of a question.
#include <string>

#include "support/world.h"

namespace tqtest {
namespace {

// Console-only text written before the game: the UART report, then the status line's fields.
const std::string kConsoleOnly = std::string("\xFE 16550 UART detected.\r\n") +
                                 "User:" + "Security:" + "Baud:" + "Remote Caller" + "10" + "2400";

// The screen gets every byte the caller gets, in the same order, plus the console's own CR LF in
// front of each line feed made while the cursor is on row 24 of the window above the status
// line. The output starts on row 1, so the first 23 line feeds go down the screen and every one
// after them is on row 24.
::testing::AssertionResult ScreenHadWhatCallerGot(const std::string& callerGot,
                                                  const std::string& transcript) {
    if (transcript.compare(0, kConsoleOnly.size(), kConsoleOnly) != 0)
        return ::testing::AssertionFailure() << "console does not start with the report and "
                                                "status line: "
                                             << transcript.substr(0, 80);
    std::size_t j = kConsoleOnly.size();
    int plainLineFeeds = 0;
    int scrolledLineFeeds = 0;
    for (std::size_t i = 0; i < callerGot.size(); ++i) {
        const char c = callerGot[i];
        if (c == '\n' && transcript.compare(j, 3, "\r\n\n") == 0) {
            if (plainLineFeeds != 23)
                return ::testing::AssertionFailure()
                       << "row-24 line end after " << plainLineFeeds << " line feeds, byte " << i;
            ++scrolledLineFeeds;
            j += 3;
            continue;
        }
        if (j >= transcript.size() || transcript[j] != c)
            return ::testing::AssertionFailure()
                   << "caller byte " << i << " (" << int(static_cast<uint8_t>(c))
                   << ") differs from the screen's; caller text there: "
                   << callerGot.substr(i > 40 ? i - 40 : 0, 80);
        if (c == '\n') {
            if (scrolledLineFeeds > 0)
                return ::testing::AssertionFailure()
                       << "line feed at caller byte " << i << " not on row 24 any more";
            ++plainLineFeeds;
        }
        ++j;
    }
    if (j != transcript.size())
        return ::testing::AssertionFailure()
               << "the screen got more than the caller: " << transcript.substr(j, 80);
    if (scrolledLineFeeds == 0)
        return ::testing::AssertionFailure() << "the output never reached row 24";
    return ::testing::AssertionSuccess();
}

TEST_F(CallerOnLine, GamePlayedIntoTheTopTenFromTheCallersSide) {
    CallerTypes("N");  // the ANSI question; the door file already turned colour on
    for (int k = 0; k < 20; ++k) CallerTypes(k % 4 == 3 ? "2" : "1");  // 15 right, 5 wrong
    CallerTypes("Q");
    CallerTypes("\r");  // the top ten's ENTER prompt

    ASSERT_EQ(RunDoor(), 0);
    EXPECT_EQ(StepsLeft(), 0u) << StepsLeft() << " steps left";
    EXPECT_EQ(Game.RightCount, 15);
    EXPECT_EQ(Game.WrongCount, 5);
    EXPECT_TRUE(Game.AnsiEnabled);

    const std::string& got = Caller().Sent();
    EXPECT_EQ(Tap().Sent(), got);  // the modem stayed on line and passed everything through
    EXPECT_TRUE(ScreenHadWhatCallerGot(got, pc::ConsoleTranscript()));
    EXPECT_EQ(got.find("UART"), std::string::npos);
    EXPECT_EQ(Count(got, "QUESTION:"), 21u);
    EXPECT_EQ(Count(got, kAnswerPrompt), 21u);
    EXPECT_NE(got.find("\x1b[34;40;1mCONGRATULATIONS... You have entered the TOP TEN WINNERS!"
                       "\r\n" +
                       kAnsiReset),
              std::string::npos);
    EXPECT_TRUE(EndsWith(got, "\x1b[34;40;1mThank you for playing Tinselquiz!\r\n" + kAnsiReset +
                                  "\x1b[34;40;1mReturning to VELTRANE.  Please stand by...\r\n" +
                                  kAnsiReset + "\r\n"))
        << got.substr(got.size() > 200 ? got.size() - 200 : 0);
    EXPECT_NE(sim.ReadFile("TINSELQZ.TOP")
                  .find(" 75% " + std::string(17, '.') + "REMOTE CALLER..12-22-26"),
              std::string::npos)
        << sim.ReadFile("TINSELQZ.TOP");

    ExpectPortAsFound();
    EXPECT_TRUE(ModemStandIn().Connected());  // the BBS keeps the call
    EXPECT_EQ(Caller().Disconnects(), 0);
}

TEST_F(CallerOnLine, CarrierDropsWhileTheDoorWaitsForAnAnswer) {
    CallerTypes("N");
    CallerTypes("1");
    CallerHangsUp();  // at the second question's prompt

    const int code = RunDoor();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(StepsLeft(), 0u);
    EXPECT_LT(sim.ElapsedSeconds(), 5.0);  // at once, not after the answer time
    EXPECT_EQ(Game.RightCount, 1);
    EXPECT_EQ(Game.WrongCount, 0);  // the modem's NO CARRIER digit is not judged as an answer

    const std::string& got = Tap().Sent();
    EXPECT_EQ(Count(got, "QUESTION:"), 2u);
    EXPECT_TRUE(EndsWith(got, kAnswerPrompt))
        << got.substr(got.size() > 100 ? got.size() - 100 : 0);
    struct Shown {
        std::string text;
        std::size_t times;
    };
    const Shown shown[] = {
        {"Thank you for playing", 0},
        {"Returning to VELTRANE", 0},
        {"\xC9\xCD", 1},  // the credit box at the start, not the one of the closing
    };
    for (const Shown& s : shown) {
        EXPECT_EQ(Count(got, s.text), s.times) << s.text;
        EXPECT_EQ(Count(pc::ConsoleTranscript(), s.text), s.times) << s.text;
    }
    EXPECT_EQ(sim.Row(25), std::string(80, ' '));  // the status row cleared
    ExpectPortAsFound();
}

}  // namespace
}  // namespace tqtest
