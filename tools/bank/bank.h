// Question bank tool: the source text format, questions to and from the
// door's 247-byte record (game/questionrecord.h holds its layout), and the
// checks run over a whole bank file.
//
// Text is code page 437; the source format is UTF-8. Everything here is a
// pure function of its arguments; main.cpp does the file handling.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/questionrecord.h"

namespace tq::bank {

inline constexpr std::size_t kRecordSize = kQuestionRecordSize;
inline constexpr std::size_t kQuestionCapacity = kQuestionMax;
inline constexpr std::size_t kAnswerCapacity = kAnswerMax;
inline constexpr std::size_t kQuestionLines =
    std::tuple_size_v<decltype(QuestionRecord::questionLine)>;
inline constexpr std::size_t kAnswers = std::tuple_size_v<decltype(QuestionRecord::answer)>;
// The game keeps the number of the last record in a 16-bit signed value, so it plays no more
// than this many; a reader of a bank needs no more bytes than they take.
inline constexpr std::size_t kMaxRecords = 32768;
inline constexpr std::size_t kMaxBankBytes = kMaxRecords * kRecordSize;

using Record = QuestionRecordBytes;

// One question; all text is in code page 437 bytes.
struct Question {
    std::array<std::string, kQuestionLines> lines;
    std::array<std::string, kAnswers> answers;
    char correct = '1';

    bool operator==(const Question&) const = default;
};

// ---- Code page 437 ----------------------------------------------------------

// Result of converting UTF-8 to code page 437. On failure `text` is empty and
// `error` says which character could not be converted.
struct Conversion {
    std::string text;
    std::string error;
    bool Ok() const { return error.empty(); }
};

// The code page 437 byte for a Unicode code point, for the printable ASCII
// range and bytes 0x80-0xFF; nothing for controls and unmapped characters.
std::optional<std::uint8_t> UnicodeToCp437(char32_t cp);
// The code point a code page 437 byte stands for; nothing for 0x00-0x1F and
// 0x7F, which are control codes on the caller's side of the line.
std::optional<char32_t> Cp437ToUnicode(std::uint8_t byte);

Conversion Utf8ToCp437(std::string_view utf8);
// Nothing when the text holds a byte without a text form (see Cp437ToUnicode).
std::optional<std::string> Cp437ToUtf8(std::string_view cp437);

// ---- Source format ----------------------------------------------------------

struct SourceError {
    std::size_t line;  // counting from 1
    std::string message;
};

struct ParseResult {
    std::vector<Question> questions;
    std::vector<SourceError> errors;  // in line order; empty when the source is sound
};

ParseResult ParseSource(std::string_view text);
// The source text of the questions, in the format ParseSource reads.
std::string FormatSource(std::span<const Question> questions);

// ---- Records ----------------------------------------------------------------

// Expects text that fits its fields; longer text is cut at the capacity.
// Bytes after the text of each field are zero.
Record EncodeRecord(const Question& question);
// A length byte above its field's capacity reads as the capacity.
Question DecodeRecord(std::span<const std::uint8_t, kRecordSize> record);

std::vector<std::uint8_t> EncodeBank(std::span<const Question> questions);
// The whole records of a bank file; bytes after the last one are ignored.
std::vector<Question> DecodeBank(std::span<const std::uint8_t> bytes);

// ---- Checking a bank file ---------------------------------------------------

enum class Fault {
    QuestionTooLong,   // length byte above 60; `field` is the question line, 0 or 1
    AnswerTooLong,     // length byte above 30; `field` is the answer, 0 to 3
    BadCorrectAnswer,  // right-answer byte not '1'..'4'; `value` is the byte
    ControlByte,       // a text byte 0x00-0x1F or 0x7F; `field` 0-1 question, 2-5 answer
    PartialRecord,     // `value` bytes after the last whole record
    NoRecords,         // the file holds no whole record
    TooManyRecords,    // `value` records, more than the game can number
    TooLong,           // the reader stopped at kMaxBankBytes; `value` the file's size, 0 unknown
};

struct Problem {
    Fault fault;
    std::size_t record = 0;  // counting from 0: the partial record's number for PartialRecord
    std::size_t field = 0;
    std::size_t value = 0;

    bool operator==(const Problem&) const = default;
};

std::vector<Problem> CheckFile(std::span<const std::uint8_t> bytes);
// One line of text (without line end) describing the problem.
std::string Describe(const Problem& problem);

// What `check` and `dump` say of a bank file's bytes, a line each (without its end) that starts
// with `name`; nothing when the bank is sound. `stopped` says that the reader stopped at
// kMaxBankBytes with more to come, of a file of `size` bytes (0 when not known). A file that is
// text is named a source in one line instead of a problem for each of its would-be records.
std::vector<std::string> Report(std::span<const std::uint8_t> bytes, std::string_view name,
                                bool stopped = false, std::size_t size = 0);

// Text with line ends and no control bytes besides tab, CR and LF, as a question source is. No
// bank that the tool built is: each answer field holds a zero byte of padding or the length 30.
bool LooksLikeText(std::span<const std::uint8_t> bytes);

}  // namespace tq::bank
