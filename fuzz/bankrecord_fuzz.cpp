// The question bank's record reader: the record codec keeps every byte of a record and never
// reads a text past its field, and the bank tool's check of a whole file never fails; a bank it
// finds sound dumps to a source that builds the same records again.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "bank/bank.h"
#include "game/questionrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace bank = tq::bank;
    const std::span<const uint8_t> bytes(data, size);
    for (size_t at = 0; at + kQuestionRecordSize <= size; at += kQuestionRecordSize) {
        const auto raw = bytes.subspan(at).first<kQuestionRecordSize>();
        const QuestionRecord record = DecodeQuestionRecord(raw);
        if (!std::ranges::equal(EncodeQuestionRecord(record), raw)) std::abort();
        for (size_t i = 0; i < record.questionLine.size(); ++i) {
            if (QuestionLineText(record, i).size() > kQuestionMax) std::abort();
        }
        for (size_t i = 0; i < record.answer.size(); ++i) {
            if (AnswerText(record, i).size() > kAnswerMax) std::abort();
        }
    }
    if (bank::Report(bytes, "bank", true, size).empty()) std::abort();  // a stopped read is named
    if (!bank::Report(bytes, "bank").empty()) return 0;
    const auto questions = bank::DecodeBank(bytes);
    const auto rebuilt = bank::ParseSource(bank::FormatSource(questions));
    if (!rebuilt.errors.empty() ||
        bank::EncodeBank(rebuilt.questions) != bank::EncodeBank(questions))
        std::abort();
    return 0;
}
