/*
 * Tests the conversion of question banks between UTF-8 source text and fixed-size binary records.
 * Text goes through ParseSource to questions, EncodeBank turns those into bytes, and DecodeBank
 * with FormatSource leads back to text. The tests pin the error lines and messages of the parser,
 * the code page 437 conversion both ways, the byte layout of a record, and the faults CheckFile
 * finds in damaged bytes. kGood, kFixture and kFull are constant inputs shared between tests, and
 * each test builds its own results from them, so the tests need no order.
 */
#include "bank.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tq::bank;

// Repeats a whole string, which the fill constructor of std::string cannot do for characters of
// more than one UTF-8 byte.
std::string Repeat(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// ---- Source errors ------------------------------------------------------------

struct BadSource {
    const char* name;
    std::string text;
    // The line, counted from 1, that the single expected error must name.
    std::size_t line;
    // A part of the message is enough to match, so the rest of the wording may change freely.
    const char* message_part;
};

// A sound question of six lines, placed before the faulty one so that line
// numbers are counted across blocks, comments and CRLF line ends.
const std::string kGood = "# sample\r\nQ: Good?\r\n1: a\r\n2: b\r\n3: c\r\n4: d\r\nA: 1\r\n\r\n";
// Line numbers of the faulty block's lines.
constexpr std::size_t kQ = 9, kA1 = 10, kA3 = 12, kA = 14;

std::string Block(std::string q, std::string a3 = "3: c\n", std::string a = "A: 2\n") {
    return kGood + q + "1: a\n2: b\n" + a3 + "4: d\n" + a;
}

// Must stay below kGood: both are initialised at run time in order of definition, and Block reads
// kGood while this table is built.
const std::vector<BadSource> kBadSources = {
    {"UnknownKey", Block("Q: x\n5: e\n"), kA1, "expected"},
    {"NoColon", Block("Q x\n"), kQ, "expected"},
    {"LowerCaseKey", Block("q: x\n"), kQ, "expected"},
    {"IndentedKey", Block(" Q: x\n"), kQ, "expected"},
    {"MissingAnswer", Block("Q: x\n", ""), kQ, "no '3:'"},
    {"MissingCorrect", Block("Q: x\n", "3: c\n", ""), kQ, "no 'A:'"},
    {"MissingQuestion", kGood + "1: a\n2: b\n3: c\n4: d\nA: 1\n", kQ, "no 'Q:'"},
    {"CorrectFive", Block("Q: x\n", "3: c\n", "A: 5\n"), kA, "1, 2, 3 or 4"},
    {"CorrectZero", Block("Q: x\n", "3: c\n", "A: 0\n"), kA, "1, 2, 3 or 4"},
    {"CorrectWord", Block("Q: x\n", "3: c\n", "A: two\n"), kA, "1, 2, 3 or 4"},
    {"CorrectTwoDigits", Block("Q: x\n", "3: c\n", "A: 12\n"), kA, "1, 2, 3 or 4"},
    {"CorrectTwice", Block("Q: x\n", "3: c\n", "A: 2\nA: 3\n"), kA + 1, "second 'A:'"},
    {"AnswerTwice", Block("Q: x\n", "3: c\n3: c\n"), kA3 + 1, "second '3:'"},
    {"ThreeQuestionLines", Block("Q: x\nQ: y\nQ: z\n"), kQ + 2, "more than two"},
    {"QuestionOver60", Block("Q: " + std::string(61, 'x') + "\n"), kQ, "61 bytes"},
    // 31 characters of two UTF-8 bytes each: the limit counts converted bytes.
    {"AnswerOver30", Block("Q: x\n", "3: " + Repeat("\xC3\xBC", 31) + "\n"), kA3, "31 bytes"},
    {"NoCp437Form", Block("Q: \xC5\x81\xC3\xB3\x64\xC5\xBA\n"), kQ, "U+0141"},  // Łódź
    {"Tab", Block("Q: x\n", "3: a\tb\n"), kA3,
     "U+0009 (a tab) has no code page 437 form: use spaces"},
    // One error where the blank line is missing, none for the lines after it.
    {"NoBlankLineBetween",
     kGood.substr(0, kGood.size() - 2) + "Q: x\n1: a\n2: b\n3: c\n4: d\nA: 2\n", kQ - 1,
     "without a blank line before it"},
    {"InvalidUtf8", Block("Q: \xC3(\n"), kQ, "not valid UTF-8"},
    {"OverlongUtf8", Block("Q: \xC0\xAF\n"), kQ, "not valid UTF-8"},
    {"Surrogate", Block("Q: \xED\xA0\x80\n"), kQ, "not valid UTF-8"},
    {"NoQuestions", "# only a comment\n\n", 1, "no question"},
};

// GoogleTest finds this through the argument's namespace and prints the case name in place of the
// raw bytes of the struct.
void PrintTo(const BadSource& c, std::ostream* os) { *os << c.name; }

class SourceErrors : public testing::TestWithParam<BadSource> {};

TEST_P(SourceErrors, NameTheLine) {
    const auto& c = GetParam();
    const auto result = ParseSource(c.text);
    // Exactly one error: a fault must not set off further reports for the same block. Stops here
    // otherwise, as errors[0] is read next.
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].line, c.line);
    EXPECT_NE(result.errors[0].message.find(c.message_part), std::string::npos)
        << result.errors[0].message;
    // The faulty question is left out; the sound one before it stays.
    EXPECT_EQ(result.questions.size(), c.line == 1 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Bank, SourceErrors, testing::ValuesIn(kBadSources),
                         [](const testing::TestParamInfo<BadSource>& p) {
                             // Becomes the suffix of the test name, so names in the table must be
                             // unique and hold only letters, digits and underscores.
                             return std::string(p.param.name);
                         });

TEST(Source, ReportsTheFaultsOfEveryBlockInLineOrder) {
    const auto result = ParseSource(
        "Q: x\n1: a\n2: b\n3: c\n4: d\nA: 9\n"       // 1-6: bad A:
        "\nQ: y\nZ\n"                                // 8-9: Z may be the missing parts
        "\nQ: z\n1: a\n2: \xC5\x81\n3: c\nA: 1\n");  // 11-15: no 4: (at 11), no CP437 form
    // The order is checked as well as the set. The missing 4: is reported at its block's Q: line,
    // 11, and so comes before the bad character at 13, while the second block gives just the error
    // for Z and none for its absent answers.
    std::vector<std::size_t> lines;
    for (const auto& e : result.errors) lines.push_back(e.line);
    EXPECT_EQ(lines, (std::vector<std::size_t>{6, 9, 11, 13}));
    EXPECT_TRUE(result.questions.empty());
}

TEST(Source, TooManyQuestionsIsAnError) {
    std::string text;
    // The <= makes one question more than the limit. Each takes seven lines with its blank one, so
    // the first surplus question starts at kMaxRecords * 7 + 1.
    for (std::size_t i = 0; i <= kMaxRecords; ++i) text += "Q: x\n1: a\n2: b\n3: c\n4: d\nA: 1\n\n";
    const auto result = ParseSource(text);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].line, kMaxRecords * 7 + 1);
}

// ---- Code page 437 ------------------------------------------------------------

TEST(Cp437, EveryTextByteRoundTrips) {
    std::string all;
    for (unsigned b = 0x20; b <= 0xFF; ++b) {
        // 0x7F is a control character without a text form; ControlBytesHaveNoTextForm covers it.
        if (b == 0x7F) continue;
        const std::string one(1, static_cast<char>(b));
        const auto utf8 = Cp437ToUtf8(one);
        ASSERT_TRUE(utf8) << std::hex << b;
        EXPECT_EQ(Utf8ToCp437(*utf8).text, one) << std::hex << b;
        // ASCII must stay a single UTF-8 byte, and everything from 0x80 up must take more than
        // one.
        EXPECT_EQ(utf8->size() == 1, b < 0x80) << std::hex << b;
        all += one;
    }
    // Once more as one long string, so that characters of different UTF-8 lengths stand side by
    // side.
    EXPECT_EQ(Utf8ToCp437(*Cp437ToUtf8(all)).text, all);
}

TEST(Cp437, KnownCharacters) {
    // Fixed pairs, because the round trip alone would also pass if both directions shared the same
    // wrong mapping.
    const std::vector<std::pair<const char*, unsigned>> cases = {
        {"\xC3\x87", 0x80},     {"\xC3\xBC", 0x81},     {"\xC3\xA9", 0x82},
        {"\xC3\x85", 0x8F},     {"\xC3\x89", 0x90},     {"\xC3\x96", 0x99},
        {"\xE2\x82\xA7", 0x9E}, {"\xC3\xB1", 0xA4},     {"\xC2\xBF", 0xA8},
        {"\xC2\xBD", 0xAB},     {"\xE2\x96\x91", 0xB0}, {"\xE2\x94\x82", 0xB3},
        {"\xE2\x95\x9D", 0xBC}, {"\xE2\x94\x80", 0xC4}, {"\xE2\x95\xAC", 0xCE},
        {"\xE2\x96\x88", 0xDB}, {"\xCE\xB1", 0xE0},     {"\xC3\x9F", 0xE1},
        {"\xC2\xB5", 0xE6},     {"\xE2\x88\x9E", 0xEC}, {"\xC2\xB1", 0xF1},
        {"\xC2\xB0", 0xF8},     {"\xE2\x88\x9A", 0xFB}, {"\xE2\x96\xA0", 0xFE},
        {"\xC2\xA0", 0xFF},
    };
    for (const auto& [utf8, byte] : cases)
        EXPECT_EQ(Utf8ToCp437(utf8).text, std::string(1, static_cast<char>(byte))) << utf8;
}

TEST(Cp437, ControlBytesHaveNoTextForm) {
    for (unsigned b = 0; b < 0x20; ++b)
        EXPECT_FALSE(Cp437ToUtf8(std::string(1, static_cast<char>(b))));
    EXPECT_FALSE(Cp437ToUtf8("ok\x7F"));
    EXPECT_FALSE(Utf8ToCp437("\x7F").Ok());
    // Well-formed UTF-8, so it must be refused for want of a code page 437 form and not be passed
    // through as byte 0x80.
    EXPECT_FALSE(Utf8ToCp437("\xC2\x80").Ok());  // a C1 control
}

// ---- Records ------------------------------------------------------------------

// UTF-8 source: full-capacity fields of two-byte characters, both marker
// bytes, a leading blank, an empty first line, and box-drawing characters.
const std::string kFixture =
    "# fixture\n"
    "Q: Which reindeer leads the sleigh?\n"
    "1: Dasher\n2: Rudolph\n3: Comet\n4: Blitzen\nA: 2\n"
    "\n"
    "Q: \\hidden line\n"
    "Q: ;shown as an empty line\n"
    "1: " +
    Repeat("\xC3\xA9", 30) +
    "\n"
    "2:  leading blank\n3: \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\n4: \xC2\xBD \xC2\xB0\nA: 4\n"
    "\n\n"
    "Q:\n"
    "Q: " +
    std::string(60, 'q') +
    "\n"
    "1: " +
    std::string(30, 'a') + "\n2: b\n3: c\n4: d\nA: 1\n";

TEST(Records, BuildDumpBuildGivesTheSameBytes) {
    const auto first = ParseSource(kFixture);
    ASSERT_TRUE(first.errors.empty()) << first.errors[0].line << ": " << first.errors[0].message;
    ASSERT_EQ(first.questions.size(), 3u);
    const auto bytes = EncodeBank(first.questions);
    ASSERT_EQ(bytes.size(), 3 * kRecordSize);
    EXPECT_TRUE(CheckFile(bytes).empty());

    // The dump is made from the bytes alone, so it is compared with a second dump and not with
    // kFixture, whose comment line no record holds.
    const auto dumped = FormatSource(DecodeBank(bytes));
    const auto second = ParseSource(dumped);
    ASSERT_TRUE(second.errors.empty()) << dumped;
    EXPECT_EQ(EncodeBank(second.questions), bytes) << dumped;
    EXPECT_EQ(FormatSource(second.questions), dumped);
}

TEST(Records, FieldLayout) {
    const auto q = ParseSource("Q: Hi\n1: a\n2: bb\n3: \xC3\xA9\n4: dddd\nA: 3\n").questions.at(0);
    // Starts all zero, so the comparison also demands zero padding after each text. A field is a
    // length byte and then its text: two question lines of 61 bytes, then four answers of 31 from
    // 122, which puts the right answer at 122 + 4 * 31 = 246.
    Record expected{};
    expected[0] = 2, expected[1] = 'H', expected[2] = 'i';  // second line at 61 stays empty
    expected[122] = 1, expected[123] = 'a';
    expected[153] = 2, expected[154] = 'b', expected[155] = 'b';
    // The length counts converted bytes: two in UTF-8, one here.
    expected[184] = 1, expected[185] = 0x82;
    expected[215] = 4, expected[216] = expected[217] = expected[218] = expected[219] = 'd';
    // Stored as the digit character, not as the number 3.
    expected[246] = '3';
    EXPECT_EQ(EncodeRecord(q), expected);
}

// ---- Checking a bank file -------------------------------------------------------

}  // namespace

namespace tq::bank {
// Has to be in the namespace of Problem for GoogleTest to find it, hence the break in the unnamed
// namespace.
void PrintTo(const Problem& p, std::ostream* os) { *os << Describe(p); }
}  // namespace tq::bank

namespace {

// Every field full, so that a raised length byte finds text, not padding.
const Question kFull{
    {std::string(60, 'q'), std::string(60, 'q')},
    {std::string(30, 'a'), std::string(30, 'b'), std::string(30, 'c'), std::string(30, 'd')},
    '1'};

TEST(Check, FindsEachKindOfFault) {
    // Five sound copies, each given one fault below, so every report can be traced to its record.
    std::vector<QuestionRecord> records(5, DecodeQuestionRecord(EncodeRecord(kFull)));
    // Element 0 is the length byte, and 60 is the most a question line holds.
    records[0].questionLine[1][0] = 61;  // question line 2 too long
    records[1].answer[3][0] = 31;        // answer 4 too long
    records[2].correctAnswer = '5';      // right answer out of range
    records[3].correctAnswer = '0';
    records[4].answer[0][1] = 0x1B;  // ESC inside answer 1
    std::vector<std::uint8_t> bytes;
    for (const auto& record : records) {
        const auto raw = EncodeQuestionRecord(record);
        bytes.insert(bytes.end(), raw.begin(), raw.end());
    }
    // 100 bytes are less than a record, so they count as a partial record at index 5.
    bytes.resize(bytes.size() + 100);

    // Each entry is the fault, the record from 0, the field and the offending value. A too-long
    // answer is numbered among the answers, so answer 4 is 3; a control byte is numbered with the
    // two question lines first, so answer 1 is 2.
    const std::vector<Problem> expected = {
        {Fault::QuestionTooLong, 0, 1, 61},   {Fault::AnswerTooLong, 1, 3, 31},
        {Fault::BadCorrectAnswer, 2, 0, '5'}, {Fault::BadCorrectAnswer, 3, 0, '0'},
        {Fault::ControlByte, 4, 2, 0x1B},     {Fault::PartialRecord, 5, 0, 100},
    };
    EXPECT_EQ(CheckFile(bytes), expected);
    // rfind from position 0 can match only at the start, so this checks the prefix.
    for (const auto& p : expected)
        EXPECT_EQ(Describe(p).rfind("record " + std::to_string(p.record) + ":", 0), 0u)
            << Describe(p);
}

TEST(Check, FileLevelFaults) {
    EXPECT_EQ(CheckFile({}), std::vector<Problem>{{Fault::NoRecords}});
    const std::vector<std::uint8_t> partial(100);
    // With no whole record, both faults are reported, the partial one first.
    EXPECT_EQ(CheckFile(partial),
              (std::vector<Problem>{{Fault::PartialRecord, 0, 0, 100}, {Fault::NoRecords}}));

    // Empty lines and answers are no fault in a record; only the right answer has to be set.
    Question q;
    q.correct = '1';
    const auto bytes = EncodeBank(std::vector<Question>(kMaxRecords + 1, q));
    EXPECT_EQ(CheckFile(bytes),
              (std::vector<Problem>{{Fault::TooManyRecords, 0, 0, kMaxRecords + 1}}));
    // Exactly kMaxRecords records are still allowed.
    EXPECT_TRUE(CheckFile(std::span(bytes).first(kMaxRecords * kRecordSize)).empty());
}

// A file with problems as a bank is named a source when it is text: that test must never take a
// bank for text, nor miss a source.
TEST(Check, TextIsToldFromABank) {
    const auto as_bytes = [](std::string_view s) {
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    const std::string t(13, 't');
    // The length bytes 9, 10 and 13 are tab, LF and CR, which text may contain, so only the zero
    // padding after the short fields is left to give the bank away.
    const std::vector<Question> lengths_that_are_text(
        1, {{std::string(9, 'x'), std::string(10, 'x')}, {t, t, t, t}, '1'});
    // The NUL case passes its length explicitly, as the string would otherwise end before the NUL.
    // The bank of full fields has no padding, but its answer length 30 is a control byte.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool text;
    } cases[] = {
        {"source", as_bytes(kFixture), true},
        {"source with CR LF, tabs and a BOM", as_bytes("\xEF\xBB\xBFQ:\ta\r\n1: \xC3\xA9\r\n"),
         true},
        {"one line without its end", as_bytes("Q: x"), false},
        {"empty", {}, false},
        {"a NUL byte", as_bytes(std::string("Q: x\n\0", 6)), false},
        {"an escape", as_bytes("Q: \x1b[0mx\n"), false},
        {"a bank", EncodeBank(ParseSource(kFixture).questions), false},
        {"a bank of full fields", EncodeBank(std::vector<Question>(3, kFull)), false},
        {"a bank whose lengths are tab, LF and CR", EncodeBank(lengths_that_are_text), false},
    };
    for (const auto& c : cases) EXPECT_EQ(LooksLikeText(c.bytes), c.text) << c.what;
}

}  // namespace
