/*
 * Converts question records between their stored bytes and a struct of length-prefixed fields, and
 * passes the text of those fields in and out as strings. Decoding and encoding walk the fields in
 * the same order with one moving pointer, so a change to one walk must be made in the other. The
 * text functions share two templates that take a field's capacity from its array size.
 */
#include "game/questionrecord.h"

#include <algorithm>
#include <cstring>

namespace {

// 2 * 61 + 4 * 31 + 1 = 247; with any other sum the copies below would miss bytes or overrun the
// buffer.
static_assert(2 * (kQuestionMax + 1) + 4 * (kAnswerMax + 1) + 1 == kQuestionRecordSize);

template <std::size_t N>
std::string FieldText(const std::array<uint8_t, N>& field) {
    // A stored length of 200 in a question line reads as 60.
    const std::size_t length = std::min<std::size_t>(field[0], N - 1);
    return std::string(reinterpret_cast<const char*>(field.data() + 1), length);
}

template <std::size_t N>
void SetField(std::array<uint8_t, N>& field, std::string_view text) {
    const std::size_t length = std::min(text.size(), N - 1);
    // Clearing first keeps the tail of a longer old text out of the record. The new text must not
    // be a view into this same field, or it is wiped before the copy.
    field.fill(0);
    field[0] = static_cast<uint8_t>(length);
    std::memcpy(field.data() + 1, text.data(), length);
}

}  // namespace

QuestionRecord DecodeQuestionRecord(std::span<const uint8_t, kQuestionRecordSize> bytes) {
    QuestionRecord record;
    const uint8_t* at = bytes.data();
    for (auto& line : record.questionLine) {
        std::memcpy(line.data(), at, line.size());
        at += line.size();
    }
    for (auto& answer : record.answer) {
        std::memcpy(answer.data(), at, answer.size());
        at += answer.size();
    }
    // The loops have moved 122 and 124 bytes, so this is offset 246.
    record.correctAnswer = *at;
    return record;
}

QuestionRecordBytes EncodeQuestionRecord(const QuestionRecord& record) {
    QuestionRecordBytes bytes{};
    uint8_t* at = bytes.data();
    for (const auto& line : record.questionLine) {
        std::memcpy(at, line.data(), line.size());
        at += line.size();
    }
    for (const auto& answer : record.answer) {
        std::memcpy(at, answer.data(), answer.size());
        at += answer.size();
    }
    *at = record.correctAnswer;
    return bytes;
}

// Lines count from 0; at() throws std::out_of_range for 2 and above.
std::string QuestionLineText(const QuestionRecord& record, std::size_t line) {
    return FieldText(record.questionLine.at(line));
}

std::string AnswerText(const QuestionRecord& record, std::size_t answer) {
    return FieldText(record.answer.at(answer));
}

void SetQuestionLine(QuestionRecord& record, std::size_t line, std::string_view text) {
    SetField(record.questionLine.at(line), text);
}

void SetAnswer(QuestionRecord& record, std::size_t answer, std::string_view text) {
    SetField(record.answer.at(answer), text);
}
