// The question record's codec, which the door, the bank tool and the tests share.
#include <gtest/gtest.h>

#include <string>

#include "game/questionrecord.h"

namespace {

QuestionRecordBytes Pattern() {
    QuestionRecordBytes bytes;
    // The factor 7 is odd, so the values do not repeat within 256 bytes and all 247 differ. A
    // field read from a wrong offset therefore shows: offset 60 holds 167 and offset 61 holds 174.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// Checks the edges of the fields, where a wrong size would shift everything after it; answer 4,
// for example, runs from 215 to 245, just before the right answer.
TEST(QuestionRecord, EveryByteInItsFieldAndBack) {
    const QuestionRecordBytes bytes = Pattern();
    const QuestionRecord record = DecodeQuestionRecord(bytes);
    const struct {
        const char* what;
        uint8_t got;
        std::size_t offset;
    } fields[] = {
        {"length of question line 1", record.questionLine[0][0], 0},
        {"last byte of question line 1", record.questionLine[0][60], 60},
        {"length of question line 2", record.questionLine[1][0], 61},
        {"length of answer 1", record.answer[0][0], 122},
        {"length of answer 2", record.answer[1][0], 153},
        {"length of answer 3", record.answer[2][0], 184},
        {"length of answer 4", record.answer[3][0], 215},
        {"last byte of answer 4", record.answer[3][30], 245},
        {"right answer", record.correctAnswer, 246},
    };
    for (const auto& f : fields) EXPECT_EQ(f.got, bytes[f.offset]) << f.what;
    // Padding and out-of-range length bytes are kept as they are.
    EXPECT_EQ(EncodeQuestionRecord(record), bytes);
}

TEST(QuestionRecord, LengthByteAboveTheCapacityReadsAsTheCapacity) {
    const struct {
        bool answer;
        uint8_t length;
        std::size_t shown;
    } cases[] = {
        {false, 0, 0}, {false, 60, 60}, {false, 61, 60}, {false, 255, 60},
        {true, 0, 0},  {true, 30, 30},  {true, 31, 30},  {true, 255, 30},
    };
    // Both fields get the length, but only the one chosen by c.answer is read. The stored byte
    // stays out of range and the reader limits it: an answer of length 31 reads as the 30 bytes
    // after the length byte.
    for (const auto& c : cases) {
        QuestionRecord record = DecodeQuestionRecord(Pattern());
        record.questionLine[1][0] = c.length;
        record.answer[2][0] = c.length;
        const std::string text = c.answer ? AnswerText(record, 2) : QuestionLineText(record, 1);
        const auto& field = c.answer ? record.answer[2].data() : record.questionLine[1].data();
        EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(field + 1), c.shown))
            << (c.answer ? "answer" : "question line") << " of length " << int(c.length);
    }
}

TEST(QuestionRecord, SettingAFieldCutsTheTextAndClearsTheRest) {
    QuestionRecord record = DecodeQuestionRecord(Pattern());
    SetQuestionLine(record, 0, std::string(70, 'q'));
    SetAnswer(record, 3, std::string(40, 'a'));
    EXPECT_EQ(record.questionLine[0][0], 60);
    EXPECT_EQ(QuestionLineText(record, 0), std::string(60, 'q'));
    EXPECT_EQ(AnswerText(record, 3), std::string(30, 'a'));

    // The pattern left no zero in this line, so zeros from index 3 on, after the length and two
    // characters, prove that the old text was cleared.
    SetQuestionLine(record, 1, "ab");
    EXPECT_EQ(record.questionLine[1][0], 2);
    EXPECT_EQ(QuestionLineText(record, 1), "ab");
    for (std::size_t i = 3; i < record.questionLine[1].size(); ++i)
        EXPECT_EQ(record.questionLine[1][i], 0) << "byte " << i;
}

}  // namespace
