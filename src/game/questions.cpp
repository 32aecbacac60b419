// The question bank and the question loop: questions in file order from a random start, the
// answer with its time limit, the score, and the time played.
#include "game/questions.h"

#include <algorithm>
#include <string>

#include "door/carrier.h"
#include "door/input.h"
#include "door/output.h"
#include "game/gamestate.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/program.h"

namespace {

constexpr int kRuleWidth = 50;
constexpr uint8_t kColumnPad = 35;  // PadRight to 36 characters: the second column starts at 37
constexpr uint8_t kTimeoutLimit = 13;
constexpr uint8_t kHangUpTimeouts = 12;
constexpr int16_t kMinutesToStop = 2;

// Moves Index on to the next record that reads. False when a whole pass over the bank found
// none: play cannot go on.
bool ReadNextRecord(int32_t& index) {
    const int32_t records = static_cast<int32_t>(Game.LastRecord) + 1;
    for (int32_t tries = 0; tries < records; ++tries) {
        ++index;
        if (index > Game.LastRecord) index = 0;
        pc::SeekRecord(Game.QuestionFile, index);
        pc::IoCheck();
        QuestionRecordBytes raw;
        pc::ReadRecord(Game.QuestionFile, raw.data());
        if (pc::IoResult() == 0) {
            Game.CurrentQuestion = DecodeQuestionRecord(raw);
            return true;
        }
    }
    return false;
}

void Rule() {
    for (int i = 0; i < kRuleWidth; ++i) WriteColor("-", 0, false);
    NewLine();
}

void StatusBlock() {
    WriteLnColor(Game.TitleLine, 7, false);
    ShowTimeUsed();
    Rule();
    WriteColor(PadRight("RIGHT: " + IntToStr(Game.RightCount), kColumnPad), 7, false);
    WriteLnColor("WRONG: " + IntToStr(Game.WrongCount), 4, false);
    Rule();
}

void ShowQuestion() {
    const QuestionRecord& q = Game.CurrentQuestion;
    NewLine();
    WriteLnColor("QUESTION:", 3, false);
    // The first character byte marks a line: "\" hides it, ";" shows it empty.
    for (std::size_t i = 0; i < q.questionLine.size(); ++i) {
        const uint8_t first = q.questionLine[i][1];
        if (first == '\\') continue;
        if (first == ';') {
            NewLine();
        } else {
            WriteLnColor(QuestionLineText(q, i), 5, false);
        }
    }
    NewLine();
    for (std::size_t j = 0; j < q.answer.size(); ++j) {
        const std::string text =
            "<" + IntToStr(static_cast<int32_t>(j + 1)) + "> " + AnswerText(q, j);
        if (j % 2 == 0) {
            WriteColor(PadRight(text, kColumnPad), 5, false);
        } else {
            WriteLnColor(text, 5, false);
        }
    }
    NewLine();
    Game.AbortOutput = false;  // the prompt is shown even when an abort key ended the question
    WriteColor("Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]? ", 6, false);
}

void Judge() {
    const char key = Game.LastKey;
    const uint8_t correct = Game.CurrentQuestion.correctAnswer;
    // Only a digit 1 to 4 can be right: a damaged answer byte must not make a time-out or a
    // stray key count as right.
    const bool right = correct >= '1' && correct <= '4' && static_cast<uint8_t>(key) == correct;
    if (right) {
        ++Game.RightCount;
        WriteLnColor("You are right!", 7, true);
        NewLine();
    } else if (Game.QuitRequested) {
        // The quitting question counts neither way.
    } else if (key == 0) {
        WriteLnColor("Timed Out!", 4, true);
        ++Game.TimeoutCount;
        ++Game.TimeoutTotal;
        ++Game.WrongCount;
        NewLine();
    } else {
        WriteLnColor("Sorry, you are wrong!", 4, false);
        ++Game.WrongCount;
        NewLine();
    }
}

}  // namespace

void PlayRound() {
    if (Game.LastRecord < 0) return;
    int32_t index = pc::RandomBelow(static_cast<int32_t>(Game.LastRecord) + 1);
    for (;;) {
        if (Game.QuitRequested) {
            Game.End = GameEnd::Quit;
            break;
        }
        CarrierOk();
        if (MinutesLeft() <= kMinutesToStop) {
            Game.End = GameEnd::TimeUsed;
            break;
        }
        if (Game.TimeoutCount >= kTimeoutLimit) {
            Game.End = GameEnd::TimeOuts;
            break;
        }
        if (!ReadNextRecord(index)) {
            Game.End = GameEnd::NoQuestion;
            break;
        }
        CarrierOk();

        Game.AbortOutput = false;  // an abort ends the text of one question, not the game
        StatusBlock();
        ShowQuestion();

        ReadChoice(Game.LastKey, "1234Q");
        if (pc::UpCase(Game.LastKey) == 'Q') Game.QuitRequested = true;
        WriteLnColor(std::string(1, Game.LastKey), 1, false);
        NewLine();
        if (Game.LastKey != 0) Game.TimeoutCount = 0;
        Judge();
    }
    if (Game.TimeoutCount >= kHangUpTimeouts && !Game.LocalMode) HangUp();
}

void ReadChoice(char& key, std::string_view allowed) {
    const int32_t start = pc::SecondsSinceMidnight();
    key = 0;
    FlushInput();
    for (;;) {
        key = pc::UpCase(PollKey());
        CarrierOk();
        if (key != 0 && allowed.find(key) != std::string_view::npos) return;
        if (SecondsSince(start) > Game.AnswerSeconds) return;
    }
}

int16_t MinutesLeft() {
    return static_cast<int16_t>(Game.PlayMinutes - SecondsSince(Game.StartTime) / 60);
}

void ShowTimeUsed() {
    const int32_t played = SecondsSince(Game.StartTime) / 60;
    std::string text = "You have been playing " + IntToStr(played);
    text += played == 1 ? " minute with " : " minutes with ";
    text += IntToStr(MinutesLeft()) + " remaining.";
    WriteLnColor(text, 6, false);
}

std::string PadRight(std::string_view text, uint8_t n) {
    std::string padded = pc::Cut(text, 255);
    if (padded.size() <= n) padded.resize(std::min<std::size_t>(std::size_t{n} + 1, 255), ' ');
    return padded;
}

std::string IntToStr(int32_t value) { return std::to_string(value); }
