// The question loop played directly on a bank in the working directory: the screen of one
// question, judging, time-outs, the play time and damaged records.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "game/gamestate.h"
#include "game/questions.h"
#include "platform/sim.h"
#include "support/world.h"

namespace {

using tqtest::Bank;
using tqtest::BankQuestion;
using tqtest::Count;
using tqtest::Lines;

class PlayRoundTest : public tqtest::WorldTest {
  protected:
    // Plays the bank; `before` runs after the bank is open and before play.
    int Play(const std::string& bank, const std::function<void()>& before = {}) {
        // The file has to be there before the run, since OpenBankForPlay opens it and takes
        // LastRecord from its record count.
        sim.WriteFile("TINSELQZ.DAT", bank);
        return sim.Run([&] {
            OpenBankForPlay();
            // The hook comes after OpenBankForPlay, which would otherwise overwrite a LastRecord
            // or PlayMinutes set by it. An empty std::function throws when called, hence the
            // check.
            if (before) before();
            PlayRound();
        });
    }
    // The transcript keeps everything written during the run, in order, while the simulated screen
    // shows only how it ended.
    std::string Shown() const { return pc::ConsoleTranscript(); }
};

// Pads to the 36 columns of the left half of a two-column row. The text may have at most 36
// characters: with more, the unsigned subtraction wraps round and the string constructor throws.
std::string Col36(const std::string& text) { return text + std::string(36 - text.size(), ' '); }

TEST_F(PlayRoundTest, OneQuestionOnTheScreenRowByRow) {
    const std::string longAnswer(30, 'L');
    sim.TypeWhenWaiting("Q");
    ASSERT_EQ(
        Play(Bank({{"Which bird sings in winter?", "", {"Robin", longAnswer, "Wren", "Owl"}}}),
             [] {
                 Game.RightCount = 7;
                 Game.WrongCount = 3;
             }),
        0);
    const std::string rule(50, '-');
    // The Q is followed by two CR LF, which makes one empty line; the last "" is what Lines
    // returns for the nothing after the final CR LF.
    const std::vector<std::string> want = {
        ">>>>>>> TINSELQUIZ FOR VELTRANE BBS <<<<<<",
        "You have been playing 0 minutes with 20 remaining.",
        rule,
        Col36("RIGHT: 7") + "WRONG: 3",
        rule,
        "",
        "QUESTION:",
        "Which bird sings in winter?",
        "",  // an empty second line without a marker is an empty line
        "",
        Col36("<1> Robin") + "<2> " + longAnswer,
        Col36("<3> Wren") + "<4> Owl",
        "",
        "Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]? Q",
        "",
        "",
    };
    EXPECT_EQ(Lines(Shown()), want);
    // Screen rows count from 1 and want from 0. Stopping below want.size() leaves out the last
    // entry, which is no finished line, so rows 1 to 15 are compared.
    for (std::size_t row = 1; row < want.size(); ++row) {
        std::string padded = want[row - 1];
        // A screen row comes back at its full width of 80, with blanks after the text.
        padded.resize(80, ' ');
        EXPECT_EQ(sim.Row(static_cast<int>(row)), padded) << "row " << row;
    }
    // Quitting counts neither way and asks no more.
    EXPECT_TRUE(Game.QuitRequested);
    EXPECT_EQ(Game.RightCount, 7);
    EXPECT_EQ(Game.WrongCount, 3);
}

TEST_F(PlayRoundTest, RightWrongDroppedKeyAndQuitInFileOrder) {
    std::vector<BankQuestion> qs;
    // The questions are numbered from 0, so the digit shown is also the record's index, and with
    // four of them one character is enough to read it.
    for (int k = 0; k < 4; ++k)
        qs.push_back({"Question " + std::to_string(k), "", {"a", "b", "c", "d"}, '2'});
    // The 2 answers the first question rightly, the 5 is no choice and leaves the second question
    // waiting, the 1 answers that one wrongly, and the q quits at the third.
    sim.TypeWhenWaiting("251q");
    ASSERT_EQ(Play(Bank(qs)), 0);
    const std::string shown = Shown();
    EXPECT_EQ(Count(shown, "QUESTION:"), 3u);
    EXPECT_NE(shown.find("? 2\r\n\r\nYou are right!\r\n\r\n"), std::string::npos);
    EXPECT_NE(shown.find("? 1\r\n\r\nSorry, you are wrong!\r\n\r\n"), std::string::npos);
    EXPECT_EQ(shown.find("? 5"), std::string::npos);  // dropped without echo
    // The small q is echoed as a capital.
    EXPECT_NE(shown.find("? Q\r\n\r\n"), std::string::npos);
    EXPECT_EQ(Game.RightCount, 1);
    EXPECT_EQ(Game.WrongCount, 1);
    EXPECT_TRUE(Game.QuitRequested);
    // One question after another in file order, wrapping after the last record.
    const int first = shown[shown.find("Question ") + 9] - '0';
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        // "Question " has nine characters, so adding 9 lands on the digit, and the next search
        // starts behind it.
        at = shown.find("Question ", at) + 9;
        // Play may begin at any record, so only the order after the first is checked: starting at
        // 3 the questions are 3, 0, 1.
        EXPECT_EQ(shown[at] - '0', (first + i) % 4) << i;
    }
}

TEST_F(PlayRoundTest, TimeOutsInARowEndPlay) {
    struct Case {
        double wrongKeyAt;  // a wrong key after three time-outs, or never
        int timeouts;
        int wrong;
    };
    // A time-out also counts as a wrong answer, so 13 in a row give 13 wrong. A key pressed after
    // three of them starts the row again: 3 + 13 = 16 time-outs, and with the wrong key itself 17
    // wrong.
    const Case cases[] = {{-1, 13, 13}, {36.5, 16, 17}};
    for (const auto& c : cases) {
        Restart();
        sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(2));
        if (c.wrongKeyAt > 0) sim.KeyAt(c.wrongKeyAt, '3');
        ASSERT_EQ(sim.Run([] {
            OpenBankForPlay();
            PlayRound();
        }),
                  0);
        const std::string shown = pc::ConsoleTranscript();
        EXPECT_EQ(Count(shown, "Timed Out!"), static_cast<std::size_t>(c.timeouts));
        // The length 5 is given because the literal holds a NUL, at which the string would
        // otherwise end. The NUL is what a time-out leaves in the transcript where a key would be
        // echoed.
        EXPECT_EQ(Count(shown, std::string("? \0\r\n", 5)), static_cast<std::size_t>(c.timeouts));
        // The row that ended play is 13 long in both cases, since the wrong key set the count back
        // to 0.
        EXPECT_EQ(Game.TimeoutCount, 13);
        EXPECT_EQ(Game.WrongCount, c.wrong);
        EXPECT_EQ(Game.RightCount, 0);
    }
}

TEST_F(PlayRoundTest, TimedOutAndJudgedMessagesInColour) {
    struct Case {
        std::string key;  // "" for a time-out
        std::string message;
        uint8_t colourCode;
        uint8_t attr;  // on the screen with ANSI on
    };
    // In a screen attribute the high bit is blinking and the low four are the text colour: 0x8F is
    // blinking bright white, 0x84 blinking red and 0x04 steady red.
    const Case cases[] = {
        {"1", "You are right!", 7, 0x8F},
        {"2", "Sorry, you are wrong!", 4, 0x04},
        {"", "Timed Out!", 4, 0x84},
    };
    // Indexed by colourCode. ANSI numbers its colours differently from the PC: red is 4 on the PC
    // but 31 as an ANSI text colour, and blue is 1 but 34.
    const std::string ansi[] = {"", "\x1b[34;40;1m", "", "\x1b[36;40;1m", "\x1b[31;40;1m", "",
                                "", "\x1b[37;40;1m"};
    for (const bool ansiOn : {true, false}) {
        for (const auto& c : cases) {
            Restart();
            sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(1));
            if (!c.key.empty()) sim.TypeWhenWaiting(c.key);
            // The Q ends play at a later question. For the time-out it has to come after the ten
            // seconds of the first wait, or the message would never appear; after a typed answer 5
            // seconds are enough.
            sim.KeyAt(c.key.empty() ? 15 : 5, 'Q');
            ASSERT_EQ(sim.Run([&] {
                OpenBankForPlay();
                Game.AnsiEnabled = ansiOn;
                PlayRound();
            }),
                      0);
            const std::string shown = pc::ConsoleTranscript();
            const std::string what = c.message + (ansiOn ? " ansi" : " plain");
            if (ansiOn) {
                // The colour is reset only after the message's CR LF, so the reset sequence stands
                // at the start of the next line.
                EXPECT_NE(shown.find(ansi[c.colourCode] + c.message + "\r\n\x1b[00;40m"),
                          std::string::npos)
                    << what;
            } else {
                EXPECT_EQ(shown.find('\x1b'), std::string::npos) << what;
            }
            const int row = tqtest::FindRow(sim, c.message);
            // Row 0 means not found and has no attribute to read, so the test stops here and
            // prints the screen.
            ASSERT_NE(row, 0) << what << "\n" << sim.ScreenText();
            // Without ANSI everything keeps 0x07, light grey on black.
            EXPECT_EQ(sim.Attr(1, row), ansiOn ? c.attr : 0x07) << what;
            // The rest of the last question's screen.
            const std::pair<std::string, uint8_t> parts[] = {{"QUESTION:", 0x03},
                                                             {"<3> Maybe", 0x05},
                                                             {"Enter Answer", 0x0E},
                                                             {">>>>>>> TINSELQUIZ", 0x0F},
                                                             {"You have been playing", 0x0E},
                                                             {"RIGHT:", 0x0F},
                                                             {"-----", 0x07}};
            for (const auto& [text, attr] : parts) {
                const int r = tqtest::FindRow(sim, text);
                ASSERT_NE(r, 0) << text;
                EXPECT_EQ(sim.Attr(1, r), ansiOn ? attr : 0x07) << what << ": " << text;
            }
            const int scoreRow = tqtest::FindRow(sim, "RIGHT:");
            // The left half is 36 wide, so WRONG: starts at index 36 of the row string, which is
            // screen column 37 in the 1-based Attr call below.
            EXPECT_EQ(sim.Row(scoreRow).substr(36, 6), "WRONG:");
            EXPECT_EQ(sim.Attr(37, scoreRow), ansiOn ? 0x04 : 0x07) << what;
        }
    }
}

TEST_F(PlayRoundTest, PlayTimeNearlyUsedStopsBeforeTheNextQuestion) {
    struct Case {
        int16_t playMinutes;
        bool asksAny;
    };
    // A question is asked only while more than two minutes are left, so a play time of 2 ends
    // before the first one.
    const Case cases[] = {{2, false}, {0, false}, {3, true}};
    for (const auto& c : cases) {
        Restart();
        sim.WriteFile("TINSELQZ.DAT", tqtest::SimpleBank(3));
        ASSERT_EQ(sim.Run([&] {
            OpenBankForPlay();
            // Set after OpenBankForPlay, which puts 20 here.
            Game.PlayMinutes = c.playMinutes;
            PlayRound();
        }),
                  0);
        const std::size_t asked = Count(pc::ConsoleTranscript(), "QUESTION:");
        if (!c.asksAny) {
            EXPECT_EQ(asked, 0u) << c.playMinutes;
            continue;
        }
        // Three minutes: questions until one minute has been played, then no more.
        EXPECT_GE(asked, 5u);
        // No key is typed, so each question takes its ten seconds and the pause after it. That
        // makes five to seven of them until a minute is played and 3 - 1 = 2 minutes are left.
        EXPECT_LE(asked, 7u);
        // Fewer than 13 time-outs show that the play time ended the round, not the row of
        // time-outs.
        EXPECT_LT(Game.TimeoutCount, 13);
        EXPECT_GE(sim.ElapsedSeconds(), 60.0);
        // Time is checked between questions, so one begun just before the minute is up still runs
        // to its end.
        EXPECT_LT(sim.ElapsedSeconds(), 75.0);
    }
}

TEST_F(PlayRoundTest, AnswerWaitEndsAcrossMidnight) {
    // The first wait starts at about 86395 seconds and ends past midnight at about 5; compared
    // without the day change, the time passed would be negative and the wait would not end.
    sim.SetClock(2026, 12, 31, 23, 59, 55);
    // At 25 seconds two waits of ten are over and the third is running.
    sim.KeyAt(25, 'Q');
    ASSERT_EQ(Play(tqtest::SimpleBank(1)), 0);
    const std::string shown = Shown();
    EXPECT_EQ(Count(shown, "Timed Out!"), 2u);
    EXPECT_NE(shown.find("You have been playing 0 minutes with 20 remaining."), std::string::npos);
    EXPECT_EQ(shown.find("You have been playing -"), std::string::npos);
}

// A record whose length bytes claim more than their fields hold.
std::string OverlongRecord() {
    // The texts fill their fields exactly, 60 characters for a question line and 30 for an answer,
    // so reading even one byte more would show something of the next field.
    QuestionRecord rec = tqtest::RecordOf(
        {std::string(60, 'A'), "second", {std::string(30, 'B'), "C", "D", "E"}, '1'});
    // Byte 0 of a field is its length, overwritten here after RecordOf has stored the true one.
    rec.questionLine[0][0] = 200;
    rec.answer[0][0] = 99;
    return tqtest::Record(rec);
}

// A record whose question lines carry the markers in their first byte, length bytes 0.
std::string MarkedRecord() {
    // Empty texts leave length bytes of 0, and the lines below write only behind them. The markers
    // therefore have to be recognised from the first text byte, whatever the length says.
    QuestionRecord rec = tqtest::RecordOf({"", "", {"w", "x", "y", "z"}, '1'});
    rec.questionLine[0][1] = ';';
    rec.questionLine[0][2] = 'r';
    rec.questionLine[1][1] = '\\';
    rec.questionLine[1][2] = 'h';
    return tqtest::Record(rec);
}

TEST_F(PlayRoundTest, DamagedFieldsNeverShowMoreThanTheField) {
    sim.TypeWhenWaiting("Q");
    ASSERT_EQ(Play(OverlongRecord()), 0);
    const auto lines = Lines(Shown());
    const auto at = std::find(lines.begin(), lines.end(), "QUESTION:");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(at[1], std::string(60, 'A'));
    EXPECT_EQ(at[2], "second");
    // The answer is cut to 30 characters: with "<1> " that is 34, and two blanks bring it to the
    // 36 of the left column.
    EXPECT_EQ(at[4], "<1> " + std::string(30, 'B') + "  <2> C");
}

TEST_F(PlayRoundTest, MarkedQuestionLines) {
    sim.TypeWhenWaiting("Q");
    ASSERT_EQ(Play(MarkedRecord()), 0);
    const auto lines = Lines(Shown());
    const auto at = std::find(lines.begin(), lines.end(), "QUESTION:");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(at[1], "");  // ";" gives one empty line, "\" nothing
    EXPECT_EQ(at[2], "");  // the blank before the answers
    // The answers stand one line higher than at[4] in the test above, because the second question
    // line takes no line at all.
    EXPECT_EQ(at[3].substr(0, 5), "<1> w");
}

TEST_F(PlayRoundTest, RightAnswerByteOutsideOneToFourMakesNoKeyRight) {
    struct Case {
        char correct;
        std::string keys;
        std::string message;  // shown for the first answer
    };
    // Each stored byte equals something the answer wait can yield or a key that is dropped: the
    // NUL of a time-out, the Q of quitting, and a 5 that nobody can enter.
    const Case cases[] = {
        {'\0', "", "Timed Out!"},  // a time-out's NUL is not a right answer
        {'Q', "Q", ""},            // quitting is not a right answer
        {'5', "1", "Sorry, you are wrong!"},
    };
    for (const auto& c : cases) {
        Restart();
        sim.WriteFile("TINSELQZ.DAT", Bank({{"Odd record", "", {"a", "b", "c", "d"}, c.correct}}));
        if (!c.keys.empty()) sim.TypeWhenWaiting(c.keys);
        // Ends the run where the typed keys do not: 15 seconds is after the first time-out, so its
        // message has been shown by then.
        sim.KeyAt(15, 'Q');
        ASSERT_EQ(sim.Run([] {
            OpenBankForPlay();
            PlayRound();
        }),
                  0);
        const std::string shown = pc::ConsoleTranscript();
        EXPECT_EQ(Game.RightCount, 0) << int(c.correct);
        EXPECT_EQ(shown.find("You are right!"), std::string::npos) << int(c.correct);
        // Quitting at the first question gives no verdict, so for Q only the absence of a right
        // answer is checked.
        if (!c.message.empty()) {
            EXPECT_NE(shown.find(c.message), std::string::npos) << int(c.correct);
        }
    }
}

TEST_F(PlayRoundTest, OneRecordBankAsksTheSameQuestionEachTime) {
    // With one record LastRecord is 0, so going on wraps back to the same question: 1 is right, 2
    // is wrong, and Q leaves at the third showing.
    sim.TypeWhenWaiting("12Q");
    ASSERT_EQ(Play(tqtest::SimpleBank(1)), 0);
    EXPECT_EQ(Count(Shown(), "Question 1\r\n"), 3u);
    EXPECT_EQ(Game.RightCount, 1);
    EXPECT_EQ(Game.WrongCount, 1);
}

TEST_F(PlayRoundTest, NoReadableRecordEndsPlay) {
    // The bank is shorter than the record count says: no record reads.
    ASSERT_EQ(Play("", [] { Game.LastRecord = 2; }), 0);
    EXPECT_EQ(Count(Shown(), "QUESTION:"), 0u);
}

}  // namespace
