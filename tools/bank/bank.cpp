/*
 * Turns question text into bank records and back, and finds faults in a bank's bytes. ParseSource
 * runs a Parser that gathers lines into a Block; when the block ends, it becomes a Question or is
 * dropped with its errors noted. Text passes through Utf8ToCp437 on the way in and Cp437ToUtf8 on
 * the way out, and both refuse control bytes. EncodeBank and DecodeBank place records end to end
 * with no header. DecodeBank does not judge what it reads, so Report, which words CheckFile's
 * findings through Describe, should come first for bytes from a file.
 */
#include "bank.h"

#include <algorithm>
#include <cstdio>

#include "platform/term/cp437.h"

namespace tq::bank {

namespace {

// Bytes from 0x80 up are not controls here: they are code page 437 characters, or parts of UTF-8
// sequences when LooksLikeText asks.
bool IsControl(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

struct Decoded {
    char32_t cp;
    std::size_t size;  // bytes taken; 0 for malformed input
};

// Decodes one UTF-8 sequence at the start of `s`, rejecting overlong forms,
// surrogates and values past U+10FFFF.
Decoded DecodeUtf8(std::string_view s) {
    // The text must not be empty. The cast keeps bytes from 0x80 up positive where char is signed,
    // so the range tests below work.
    const auto lead = static_cast<std::uint8_t>(s[0]);
    std::size_t size = 0;
    char32_t cp = 0;
    // The smallest code point that needs this many bytes. C0 80 decodes to 0, below the 0x80 of a
    // two-byte form, so it is refused as overlong.
    char32_t min = 0;
    if (lead < 0x80) {
        return {lead, 1};
    } else if ((lead & 0xE0) == 0xC0) {
        size = 2, cp = lead & 0x1Fu, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3, cp = lead & 0x0Fu, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        size = 4, cp = lead & 0x07u, min = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a sequence.
        return {0, 0};
    }
    // A sequence cut off by the end of the text is malformed; this test also keeps the loop below
    // inside the view.
    if (s.size() < size) return {0, 0};
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<std::uint8_t>(s[i]);
        if ((next & 0xC0) != 0x80) return {0, 0};
        // Each continuation byte adds six bits. For E2 95 94 the lead gives 2, then 2 << 6 | 0x15
        // is 0x95, then 0x95 << 6 | 0x14 is 0x2554, the corner of a double box.
        cp = (cp << 6) | (next & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, size};
}

// Upper-case hex, padded with zeros to at least `digits` places; longer values keep all their
// digits. The callers pass code points and single bytes, which fit the buffer easily.
std::string Hex(std::size_t value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*zX", digits, value);
    return buffer;
}

// Lines are split at LF alone, so a source with CR LF line ends still has the CR here. It would
// otherwise count as a control character in the text.
std::string_view StripCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// A question block while its lines are being read.
struct Block {
    // Errors about missing parts are reported at this line, since a missing part has no line of
    // its own.
    std::size_t startLine = 0;
    std::vector<std::string> lines;
    // No value means that no such line was seen. An empty string means a line that was empty or
    // whose text was refused.
    std::array<std::optional<std::string>, kAnswers> answers;
    // Holds '?' after a bad 'A:' line, so that the part counts as seen.
    std::optional<char> correct;
    bool faulty = false;     // some line of the block is in error
    bool malformed = false;  // some line has no known key: it may be a part that seems missing

    // One 'Q:' line is enough, as the second is optional. Parts seen but refused count too, so a
    // faulty question still ends where the next one starts.
    bool Whole() const {
        return !lines.empty() && correct &&
               std::all_of(answers.begin(), answers.end(),
                           [](const auto& a) { return a.has_value(); });
    }
};

class Parser {
  public:
    ParseResult Run(std::string_view text) {
        constexpr std::string_view kBom = "\xEF\xBB\xBF";
        // Some editors put a byte order mark first; left in, it would hide the key of the first
        // line.
        if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
        std::size_t number = 0;
        while (!text.empty()) {
            const auto end = text.find('\n');
            const auto line = text.substr(0, end);
            // The last line may lack a line end; then the rest of the text is taken and the loop
            // stops.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            ReadLine(++number, StripCarriageReturn(line));
        }
        // The last question may end with the text instead of a blank line.
        FinishBlock();
        if (result_.questions.empty() && result_.errors.empty())
            Error(1, "the source holds no question");
        // A block's missing parts are found at its end but named at its first line.
        std::stable_sort(
            result_.errors.begin(), result_.errors.end(),
            [](const SourceError& a, const SourceError& b) { return a.line < b.line; });
        // The result is moved out of the member, so a Parser serves for one run.
        return std::move(result_);
    }

  private:
    // An error also condemns the open block, so callers must have the right block open when they
    // report. FinishBlock then keeps its question out of the result.
    void Error(std::size_t line, std::string message) {
        result_.errors.push_back({line, std::move(message)});
        if (block_) block_->faulty = true;
    }

    void ReadLine(std::size_t number, std::string_view line) {
        // Tested before the blank line, so a comment between the lines of a question does not end
        // it. The '#' must be in the first column.
        if (line.starts_with('#')) return;
        if (Trim(line).empty()) {
            FinishBlock();
            return;
        }
        // Any line that is neither comment nor blank opens a block, even one with an unknown key.
        if (!block_) {
            block_.emplace();
            block_->startLine = number;
        }
        constexpr std::string_view kKeys = "Q1234A";
        // The length is tested first because line[1] is read next. The key must stand in the first
        // column with the colon right behind it.
        if (line.size() < 2 || line[1] != ':' || kKeys.find(line[0]) == std::string_view::npos) {
            Error(number, "expected 'Q:', '1:' to '4:' or 'A:' (or a '#' comment or a blank line)");
            block_->malformed = true;
            return;
        }
        // A question after a whole one with no blank line between: the block ends before it,
        // so that its lines are not read as second copies of the parts before.
        if (line[0] == 'Q' && block_->Whole()) {
            FinishBlock();
            block_.emplace();
            block_->startLine = number;
            // Reported only after the new block is open: the question before was already judged on
            // its own and stays if sound, and the error falls on this one.
            Error(number, "a question starts here without a blank line before it");
        }
        auto value = line.substr(2);
        // Only one space belongs to the format; further ones are text. 'Q:  x' gives ' x', and
        // FormatSource writes it back the same way.
        if (value.starts_with(' ')) value.remove_prefix(1);
        switch (line[0]) {
            case 'Q':
                return ReadQuestionLine(number, value);
            case 'A':
                return ReadCorrect(number, value);
            default:
                return ReadAnswer(number, static_cast<std::size_t>(line[0] - '1'), value);
        }
    }

    // Gives the text in code page 437, or nothing once the error is reported. The capacity is
    // compared after conversion: 30 letters é are 60 bytes in UTF-8 but 30 here, and fit an
    // answer.
    std::optional<std::string> Convert(std::size_t number, std::string_view value,
                                       std::string_view what, std::size_t capacity) {
        auto conversion = Utf8ToCp437(value);
        if (!conversion.Ok()) {
            Error(number, conversion.error);
            return std::nullopt;
        }
        if (conversion.text.size() > capacity) {
            Error(number, std::string(what) + " is " + std::to_string(conversion.text.size()) +
                              " bytes in code page 437, at most " + std::to_string(capacity));
            return std::nullopt;
        }
        return std::move(conversion.text);
    }

    void ReadQuestionLine(std::size_t number, std::string_view value) {
        // This limit also keeps the index into question.lines within range in FinishBlock.
        if (block_->lines.size() == kQuestionLines) {
            Error(number, "more than two 'Q:' lines in one question");
            return;
        }
        auto text = Convert(number, value, "question line", kQuestionCapacity);
        // A refused line is stored as empty, so that it fills its place and is not also reported
        // as missing. The block is faulty by then, so the empty text reaches no question.
        block_->lines.push_back(text.value_or(""));
    }

    void ReadAnswer(std::size_t number, std::size_t index, std::string_view value) {
        const std::string key = std::to_string(index + 1) + ":";
        // The first line seen for an answer stands, even if its text was refused; a second one is
        // only reported.
        if (block_->answers[index]) {
            Error(number, "a second '" + key + "' line in one question");
            return;
        }
        auto text = Convert(number, value, "answer", kAnswerCapacity);
        block_->answers[index] = text.value_or("");
    }

    void ReadCorrect(std::size_t number, std::string_view value) {
        if (block_->correct) {
            Error(number, "a second 'A:' line in one question");
            return;
        }
        const auto digit = Trim(value);
        if (digit.size() != 1 || digit[0] < '1' || digit[0] > '4') {
            Error(number, "'A:' must be 1, 2, 3 or 4");
            // Marks the part as seen, so FinishBlock does not also call it missing. The error
            // above keeps the '?' out of the result.
            block_->correct = '?';
            return;
        }
        block_->correct = digit[0];
    }

    // Ends the open block: looks for missing parts, then applies the record limit, then stores the
    // question if no error touched it. Does nothing without an open block, so several blank lines
    // in a row are harmless.
    void FinishBlock() {
        if (!block_) return;
        const auto start = block_->startLine;
        // A line with an unknown key may be the part that seems missing.
        if (!block_->malformed) {
            if (block_->lines.empty()) Error(start, "the question starting here has no 'Q:' line");
            for (std::size_t i = 0; i < kAnswers; ++i) {
                if (!block_->answers[i])
                    Error(start, "the question starting here has no '" + std::to_string(i + 1) +
                                     ":' line");
            }
            if (!block_->correct) Error(start, "the question starting here has no 'A:' line");
        }
        // Only sound questions count towards the limit. The first one past it is reported; later
        // ones are dropped silently.
        if (!block_->faulty && result_.questions.size() == kMaxRecords) {
            if (!tooManyReported_)
                Error(start, "more than " + std::to_string(kMaxRecords) + " questions");
            tooManyReported_ = true;
            // Set here as well because Error, which would set it, is called only the first time.
            block_->faulty = true;
        }
        // A block without fault has all four answers and the right one: a missing part is an
        // error, and a malformed line, which skips that search, is one too. The dereferences below
        // rely on this.
        if (!block_->faulty) {
            Question question;
            // With a single 'Q:' line the second line of the question stays empty.
            for (std::size_t i = 0; i < block_->lines.size(); ++i)
                question.lines[i] = std::move(block_->lines[i]);
            for (std::size_t i = 0; i < kAnswers; ++i)
                question.answers[i] = std::move(*block_->answers[i]);
            question.correct = *block_->correct;
            result_.questions.push_back(std::move(question));
        }
        block_.reset();
    }

    ParseResult result_;
    std::optional<Block> block_;
    bool tooManyReported_ = false;
};

// An empty text gives the bare key with no space after it, which ReadLine reads back as empty.
void AppendSourceLine(std::string& out, std::string_view key, std::string_view cp437) {
    out += key;
    if (!cp437.empty()) {
        out += ' ';
        // Text with a byte that has no text form cannot come from a checked
        // bank; U+FFFD makes such a dump fail to build rather than change.
        out += Cp437ToUtf8(cp437).value_or("\xEF\xBF\xBD");
    }
    out += '\n';
}

// Faults of one text field of a record.
template <std::size_t N>
void CheckField(const std::array<std::uint8_t, N>& field, std::size_t index,
                std::size_t fieldNumber, Fault tooLong, std::size_t controlField,
                std::vector<Problem>& problems) {
    // The first byte of a field is the length and the text follows, so the capacity is N - 1.
    const std::size_t length = field[0];
    if (length > N - 1) {
        problems.push_back({tooLong, index, fieldNumber, length});
        return;  // the text then runs into padding; one report for the field is enough
    }
    // Only the bytes within the length are searched; the zero padding behind them would count as
    // control bytes.
    const auto text = std::span(field).subspan(1, length);
    // Stops at the first one, so a field yields at most one ControlByte problem.
    const auto control = std::find_if(text.begin(), text.end(), IsControl);
    if (control != text.end())
        problems.push_back({Fault::ControlByte, index, controlField, *control});
}

}  // namespace

// The glyphs are the terminal's table; a bank's text leaves out the control bytes, which the
// terminal shows as the PC's graphic characters but which are controls on the caller's side.
std::optional<std::uint8_t> UnicodeToCp437(char32_t cp) {
    const int byte = pc::term::UnicodeToCp437(cp);
    // The sign is tested before the cast, which would turn -1 into 0xFF, a valid byte.
    if (byte < 0 || IsControl(static_cast<std::uint8_t>(byte))) return std::nullopt;
    return static_cast<std::uint8_t>(byte);
}

std::optional<char32_t> Cp437ToUnicode(std::uint8_t byte) {
    if (IsControl(byte)) return std::nullopt;
    return pc::term::Cp437ToUnicode(byte);
}

// Converts character by character and gives up at the first that fails, returning no partial text.
// Empty input succeeds with empty text.
Conversion Utf8ToCp437(std::string_view utf8) {
    Conversion result;
    while (!utf8.empty()) {
        const auto decoded = DecodeUtf8(utf8);
        if (decoded.size == 0) return {{}, "the text is not valid UTF-8"};
        const auto byte = UnicodeToCp437(decoded.cp);
        if (!byte && decoded.cp == '\t')
            return {{}, "character U+0009 (a tab) has no code page 437 form: use spaces instead"};
        if (!byte) {
            std::string error = "character U+" + Hex(decoded.cp, 4);
            // The character itself is quoted only when it is not a control, which could disturb
            // the terminal that shows the message. U+20AC is followed by '€', U+0007 stands alone.
            if (decoded.cp >= 0x20 && decoded.cp != 0x7F &&
                !(decoded.cp >= 0x80 && decoded.cp < 0xA0))
                error += " '" + std::string(utf8.substr(0, decoded.size)) + "'";
            return {{}, error + " has no code page 437 form"};
        }
        result.text.push_back(static_cast<char>(*byte));
        utf8.remove_prefix(decoded.size);
    }
    return result;
}

std::optional<std::string> Cp437ToUtf8(std::string_view cp437) {
    std::string out;
    for (const char c : cp437) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (IsControl(byte)) return std::nullopt;
        out += pc::term::Cp437ToUtf8(byte);
    }
    return out;
}

ParseResult ParseSource(std::string_view text) { return Parser{}.Run(text); }

std::string FormatSource(std::span<const Question> questions) {
    std::string out;
    for (std::size_t n = 0; n < questions.size(); ++n) {
        const auto& q = questions[n];
        if (n > 0) out += '\n';
        // Counts from 0 as Describe does, so a reported record can be found in a dump. The parser
        // skips the line as a comment.
        out += "# record " + std::to_string(n) + '\n';
        // Written even when empty; otherwise a second line with text would be read back as the
        // first.
        AppendSourceLine(out, "Q:", q.lines[0]);
        if (!q.lines[1].empty()) AppendSourceLine(out, "Q:", q.lines[1]);
        for (std::size_t i = 0; i < kAnswers; ++i)
            AppendSourceLine(out, std::to_string(i + 1) + ":", q.answers[i]);
        out += "A: ";
        out += q.correct;
        out += '\n';
    }
    return out;
}

Record EncodeRecord(const Question& question) {
    QuestionRecord record;
    for (std::size_t i = 0; i < kQuestionLines; ++i) SetQuestionLine(record, i, question.lines[i]);
    for (std::size_t i = 0; i < kAnswers; ++i) SetAnswer(record, i, question.answers[i]);
    // Stored as the ASCII digit, '1' to '4', not as a number.
    record.correctAnswer = static_cast<std::uint8_t>(question.correct);
    return EncodeQuestionRecord(record);
}

// The right-answer byte is taken over unchecked, so a damaged record can give a character other
// than '1' to '4'.
Question DecodeRecord(std::span<const std::uint8_t, kRecordSize> bytes) {
    const QuestionRecord record = DecodeQuestionRecord(bytes);
    Question question;
    for (std::size_t i = 0; i < kQuestionLines; ++i)
        question.lines[i] = QuestionLineText(record, i);
    for (std::size_t i = 0; i < kAnswers; ++i) question.answers[i] = AnswerText(record, i);
    question.correct = static_cast<char>(record.correctAnswer);
    return question;
}

std::vector<std::uint8_t> EncodeBank(std::span<const Question> questions) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(questions.size() * kRecordSize);
    for (const auto& question : questions) {
        const auto record = EncodeRecord(question);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

std::vector<Question> DecodeBank(std::span<const std::uint8_t> bytes) {
    std::vector<Question> questions;
    // Stops where a whole record no longer fits. With 247-byte records, 500 bytes give records at
    // 0 and 247, and the last 6 bytes are ignored.
    for (std::size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize)
        questions.push_back(DecodeRecord(bytes.subspan(at).first<kRecordSize>()));
    return questions;
}

// Lists problems record by record, then those of the file as a whole. One record can add several.
std::vector<Problem> CheckFile(std::span<const std::uint8_t> bytes) {
    std::vector<Problem> problems;
    const std::size_t count = bytes.size() / kRecordSize;
    for (std::size_t n = 0; n < count; ++n) {
        // The record is checked rather than a Question, because DecodeRecord reads an excessive
        // length as the capacity and so would hide the fault.
        const auto record =
            DecodeQuestionRecord(bytes.subspan(n * kRecordSize).first<kRecordSize>());
        for (std::size_t i = 0; i < kQuestionLines; ++i)
            CheckField(record.questionLine[i], n, i, Fault::QuestionTooLong, i, problems);
        // The two numbers differ: for the third answer, a bad length is reported as field 2,
        // counted among answers, but a control byte as field 4, counted after the two question
        // lines.
        for (std::size_t i = 0; i < kAnswers; ++i)
            CheckField(record.answer[i], n, i, Fault::AnswerTooLong, kQuestionLines + i, problems);
        const auto correct = record.correctAnswer;
        if (correct < '1' || correct > '4')
            problems.push_back({Fault::BadCorrectAnswer, n, 0, correct});
    }
    // `count` is also the number the partial record would have had. A file of 100 bytes gets this
    // problem for record 0 and NoRecords as well.
    if (const auto rest = bytes.size() % kRecordSize; rest != 0)
        problems.push_back({Fault::PartialRecord, count, 0, rest});
    if (count == 0) problems.push_back({Fault::NoRecords});
    if (count > kMaxRecords) problems.push_back({Fault::TooManyRecords, 0, 0, count});
    return problems;
}

bool LooksLikeText(std::span<const std::uint8_t> bytes) {
    const auto textByte = [](std::uint8_t b) {
        return !IsControl(b) || b == '\t' || b == '\r' || b == '\n';
    };
    // An empty file passes the first test but has no line end, so it is not text and keeps its
    // NoRecords report.
    return std::all_of(bytes.begin(), bytes.end(), textByte) &&
           std::find(bytes.begin(), bytes.end(), '\n') != bytes.end();
}

std::vector<std::string> Report(std::span<const std::uint8_t> bytes, std::string_view name,
                                bool stopped, std::size_t size) {
    auto problems = CheckFile(bytes);
    // A reader that stops at kMaxBankBytes hands over no more than kMaxRecords records, so
    // CheckFile cannot notice the excess by itself.
    if (stopped) problems.push_back({Fault::TooLong, 0, 0, size});
    if (problems.empty()) return {};
    const std::string prefix = std::string(name) + ": ";
    // Asked only once there are problems, so bytes that pass as a bank are never called a source.
    if (LooksLikeText(bytes)) {
        return {prefix + "this looks like a question source, not a bank: build a bank from it " +
                "with 'tinselqz-bank build " + std::string(name) + " BANK.DAT'"};
    }
    std::vector<std::string> lines;
    lines.reserve(problems.size());
    for (const auto& problem : problems) lines.push_back(prefix + Describe(problem));
    return lines;
}

std::string Describe(const Problem& p) {
    const auto record = "record " + std::to_string(p.record) + ": ";
    const auto number = [](std::size_t value) { return std::to_string(value); };
    const auto fieldName = [&](std::size_t field) {
        return field < kQuestionLines ? "question line " + number(field + 1)
                                      : "answer " + number(field - kQuestionLines + 1);
    };
    const auto tooLong = [&](std::size_t field, std::size_t capacity) {
        return record + fieldName(field) + " has length " + number(p.value) + ", more than " +
               number(capacity);
    };
    switch (p.fault) {
        case Fault::QuestionTooLong:
            return tooLong(p.field, kQuestionCapacity);
        case Fault::AnswerTooLong:
            // The field counts answers only, so it is shifted into the joint numbering that
            // fieldName expects.
            return tooLong(kQuestionLines + p.field, kAnswerCapacity);
        case Fault::BadCorrectAnswer:
            return record + "right answer byte 0x" + Hex(p.value, 2) + " is not '1' to '4'";
        case Fault::ControlByte:
            return record + fieldName(p.field) + " holds control byte 0x" + Hex(p.value, 2);
        case Fault::PartialRecord:
            return record + "partial record of " + number(p.value) +
                   " bytes at the end of the file";
        case Fault::NoRecords:
            return "the file holds no whole record";
        case Fault::TooManyRecords:
            return "the file holds " + number(p.value) + " records, more than " +
                   number(kMaxRecords);
        case Fault::TooLong:
            // A size of 0 means it is not known, as for a stream, so the message then gives no
            // figure for it.
            return (p.value > 0 ? "the file is " + number(p.value) + " bytes, more than "
                                : "the file goes on past ") +
                   number(kMaxRecords) + " records (" + number(kMaxBankBytes) +
                   " bytes), the most a bank holds: reading stopped there";
    }
    // Every fault listed in the enum returns above; this line serves only a value outside it.
    return {};
}

}  // namespace tq::bank
