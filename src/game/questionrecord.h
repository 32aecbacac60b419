// One record of the question bank, 247 bytes on disk, and the one place where its layout is
// written down. The door reads records through it, and so do the bank tool and the tests that
// build banks. It depends on the standard library only, so that the tool compiles it in on its own.
//
// | offset | size | field                                            |
// |--------|------|--------------------------------------------------|
// |      0 |   61 | questionLine[0]: a length byte, 60 text bytes    |
// |     61 |   61 | questionLine[1]                                  |
// |    122 |   31 | answer[0]: a length byte, 30 text bytes          |
// |    153 |   31 | answer[1]                                        |
// |    184 |   31 | answer[2]                                        |
// |    215 |   31 | answer[3]                                        |
// |    246 |    1 | correctAnswer: the right answer's digit, '1'-'4' |
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

constexpr int kQuestionRecordSize = 247;
constexpr uint8_t kQuestionMax = 60;  // text bytes of a question line
constexpr uint8_t kAnswerMax = 30;    // text bytes of an answer

struct QuestionRecord {
    std::array<std::array<uint8_t, kQuestionMax + 1>, 2> questionLine{};  // [0] length, then text
    std::array<std::array<uint8_t, kAnswerMax + 1>, 4> answer{};          // [0] length, then text
    uint8_t correctAnswer = 0;                                            // '1' to '4'
};

using QuestionRecordBytes = std::array<uint8_t, kQuestionRecordSize>;

// Every byte of the record in its field as stored; nothing is checked or changed, so encoding
// the result gives back the same 247 bytes.
QuestionRecord DecodeQuestionRecord(std::span<const uint8_t, kQuestionRecordSize> bytes);
QuestionRecordBytes EncodeQuestionRecord(const QuestionRecord& record);

// The text of a field. A length byte above the field's capacity reads as the capacity, so nothing
// is taken from beyond the field.
std::string QuestionLineText(const QuestionRecord& record, std::size_t line);
std::string AnswerText(const QuestionRecord& record, std::size_t answer);

// Sets a field to the text, cut to the capacity: the length byte, the text, zero after it.
void SetQuestionLine(QuestionRecord& record, std::size_t line, std::string_view text);
void SetAnswer(QuestionRecord& record, std::size_t answer, std::string_view text);
