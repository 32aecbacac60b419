// Helpers for the tests of the game and its files: builders of a question bank and of a door
// information file, and readers of what the door wrote. Free of the test framework, so that the
// benchmarks use them too.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "door/doorinfo.h"
#include "game/gamestate.h"
#include "game/questionrecord.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/sim.h"

namespace gametest {

// The title line that the driver sets.
inline const std::string kTitleLine = ">>>>>>> TINSELQUIZ FOR VELTRANE BBS <<<<<<";

// Lines joined with CR LF (or `end`) after each.
inline std::string JoinLines(const std::vector<std::string>& lines, std::string_view end = "\r\n") {
    std::string text;
    for (const std::string& line : lines) text += line + std::string(end);
    return text;
}

// A complete door information file as a BBS writes it: Jo Smith, a caller at 2400 on COM1 with
// ANSI, security level 10, 45 minutes, the port at 19200.
inline std::array<std::string, kDoorInfoLines> TypicalDoorLines() {
    return {"0", "Jo Smith", "555-1234", "Somewhere", "2400",  "1",    "0",
            "0", "x",        "TRUE",     "10",        "0",     "0",    "45",
            "0", "0",        "FALSE",    "FALSE",     "FALSE", "19200"};
}

inline std::string DoorFileText(const std::array<std::string, kDoorInfoLines>& lines) {
    return JoinLines({lines.begin(), lines.end()});
}

struct BankQuestion {
    std::string line1;
    std::string line2;
    std::array<std::string, 4> answers;
    char correct = '1';
};

// The record as stored: each field a length byte and its text, the rest of the field zero.
inline QuestionRecord RecordOf(const BankQuestion& q) {
    QuestionRecord record;
    SetQuestionLine(record, 0, q.line1);
    SetQuestionLine(record, 1, q.line2);
    for (std::size_t i = 0; i < q.answers.size(); ++i) SetAnswer(record, i, q.answers[i]);
    record.correctAnswer = static_cast<uint8_t>(q.correct);
    return record;
}

// The 247 bytes of a record.
inline std::string Record(const QuestionRecord& record) {
    const QuestionRecordBytes bytes = EncodeQuestionRecord(record);
    return std::string(bytes.begin(), bytes.end());
}

inline std::string Record(const BankQuestion& q) { return Record(RecordOf(q)); }

inline std::string Bank(const std::vector<BankQuestion>& questions) {
    std::string bytes;
    for (const auto& q : questions) bytes += Record(q);
    return bytes;
}

// A bank of n questions "Question k" whose right answer is always 1.
inline std::string SimpleBank(int n) {
    std::vector<BankQuestion> qs;
    for (int k = 1; k <= n; ++k)
        qs.push_back({"Question " + std::to_string(k), "", {"Yes", "No", "Maybe", "Never"}, '1'});
    return Bank(qs);
}

inline std::size_t Count(std::string_view hay, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::string_view::npos;
         at = hay.find(needle, at + needle.size()))
        ++n;
    return n;
}

// The transcript cut into lines at CR LF; the last is what follows the last CR LF ("" when the
// text ends with one).
inline std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string_view::npos;
         at = text.find("\r\n", start)) {
        lines.emplace_back(text.substr(start, at - start));
        start = at + 2;
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

// The text of a line of the colour bulletin: ESC "[3N;40;1m" (N from 1 to 7), the text, ESC
// "[0;40m". Nothing when the line is not wrapped that way.
inline std::optional<std::string> ColourLineText(const std::string& line) {
    static const std::regex wrapped("\x1b\\[3[1-7];40;1m(.*)\x1b\\[0;40m");
    std::smatch m;
    if (!std::regex_match(line, m, wrapped)) return std::nullopt;
    return m[1].str();
}

// The screen row (1-based) whose text starts with the given text after leading blanks, searched
// from the bottom; 0 when none does.
inline int FindRow(const pc::sim::Simulation& sim, std::string_view text) {
    for (int row = pc::kScreenRows; row >= 1; --row) {
        const std::string r = sim.Row(row);
        const auto first = r.find_first_not_of(' ');
        if (first != std::string::npos && r.compare(first, text.size(), text) == 0) return row;
    }
    return 0;
}

// What a direct test of the game needs that the driver otherwise sets up: the bank open, twenty
// minutes to play from now, ten seconds per answer.
inline void OpenBankForPlay() {
    pc::BindFile(Game.QuestionFile, "TINSELQZ.DAT");
    pc::OpenRead(Game.QuestionFile, kQuestionRecordSize);
    pc::IoCheck();
    Game.LastRecord = static_cast<int16_t>(pc::RecordCount(Game.QuestionFile) - 1);
    Game.TitleLine = kTitleLine;
    Game.PlayMinutes = 20;
    Game.StartTime = pc::SecondsSinceMidnight();
    Game.AnswerSeconds = 10;
    Game.LocalMode = true;
}

}  // namespace gametest
