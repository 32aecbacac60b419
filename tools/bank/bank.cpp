#include "bank.h"

#include <algorithm>
#include <cstdio>

namespace tq::bank {

namespace {

// Unicode code points of code page 437 bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kHighHalf = {
    // 0x80
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr std::size_t kQuestionOffset[kQuestionLines] = {0, 61};
constexpr std::size_t kAnswerOffset[kAnswers] = {122, 153, 184, 215};
constexpr std::size_t kCorrectOffset = 246;

bool IsControl(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

void AppendUtf8(std::string& out, char32_t cp) {
    auto put = [&out](unsigned value) { out.push_back(static_cast<char>(value)); };
    const auto c = static_cast<unsigned>(cp);
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

struct Decoded {
    char32_t cp;
    std::size_t size;  // bytes taken; 0 for malformed input
};

// Decodes one UTF-8 sequence at the start of `s`, rejecting overlong forms,
// surrogates and values past U+10FFFF.
Decoded DecodeUtf8(std::string_view s) {
    const auto lead = static_cast<std::uint8_t>(s[0]);
    std::size_t size = 0;
    char32_t cp = 0;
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
        return {0, 0};
    }
    if (s.size() < size) return {0, 0};
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<std::uint8_t>(s[i]);
        if ((next & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (next & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, size};
}

std::string Hex(std::size_t value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*zX", digits, value);
    return buffer;
}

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
    std::size_t start_line = 0;
    std::vector<std::string> lines;
    std::array<std::optional<std::string>, kAnswers> answers;
    std::optional<char> correct;
    bool faulty = false;     // some line of the block is in error
    bool malformed = false;  // some line has no known key: it may be a part that seems missing
};

class Parser {
public:
    ParseResult Run(std::string_view text) {
        constexpr std::string_view kBom = "\xEF\xBB\xBF";
        if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
        std::size_t number = 0;
        while (!text.empty()) {
            const auto end = text.find('\n');
            const auto line = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            ReadLine(++number, StripCarriageReturn(line));
        }
        FinishBlock();
        if (result_.questions.empty() && result_.errors.empty())
            Error(1, "the source holds no question");
        return std::move(result_);
    }

private:
    void Error(std::size_t line, std::string message) {
        result_.errors.push_back({line, std::move(message)});
        if (block_) block_->faulty = true;
    }

    void ReadLine(std::size_t number, std::string_view line) {
        if (line.starts_with('#')) return;
        if (Trim(line).empty()) {
            FinishBlock();
            return;
        }
        if (!block_) {
            block_.emplace();
            block_->start_line = number;
        }
        constexpr std::string_view kKeys = "Q1234A";
        if (line.size() < 2 || line[1] != ':' || kKeys.find(line[0]) == std::string_view::npos) {
            Error(number, "expected 'Q:', '1:' to '4:' or 'A:' (or a '#' comment or a blank line)");
            block_->malformed = true;
            return;
        }
        auto value = line.substr(2);
        if (value.starts_with(' ')) value.remove_prefix(1);
        switch (line[0]) {
            case 'Q': return ReadQuestionLine(number, value);
            case 'A': return ReadCorrect(number, value);
            default: return ReadAnswer(number, static_cast<std::size_t>(line[0] - '1'), value);
        }
    }

    std::optional<std::string> Convert(std::size_t number, std::string_view value,
                                       std::string_view what, std::size_t capacity) {
        auto conversion = Utf8ToCp437(value);
        if (!conversion.ok()) {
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
        if (block_->lines.size() == kQuestionLines) {
            Error(number, "more than two 'Q:' lines in one question");
            return;
        }
        auto text = Convert(number, value, "question line", kQuestionCapacity);
        block_->lines.push_back(text.value_or(""));
    }

    void ReadAnswer(std::size_t number, std::size_t index, std::string_view value) {
        const std::string key = std::to_string(index + 1) + ":";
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
            block_->correct = '?';
            return;
        }
        block_->correct = digit[0];
    }

    void FinishBlock() {
        if (!block_) return;
        const auto start = block_->start_line;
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
        if (!block_->faulty && result_.questions.size() == kMaxRecords) {
            if (!too_many_reported_)
                Error(start, "more than " + std::to_string(kMaxRecords) + " questions");
            too_many_reported_ = true;
            block_->faulty = true;
        }
        if (!block_->faulty) {
            Question question;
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
    bool too_many_reported_ = false;
};

void PutField(Record& record, std::size_t offset, std::size_t capacity, std::string_view text) {
    const auto size = std::min(text.size(), capacity);
    record[offset] = static_cast<std::uint8_t>(size);
    std::copy_n(text.begin(), size, record.begin() + static_cast<std::ptrdiff_t>(offset) + 1);
}

std::string GetField(std::span<const std::uint8_t, kRecordSize> record, std::size_t offset,
                     std::size_t capacity) {
    const auto size = std::min<std::size_t>(record[offset], capacity);
    const auto first = record.begin() + static_cast<std::ptrdiff_t>(offset) + 1;
    return std::string(first, first + static_cast<std::ptrdiff_t>(size));
}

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
void CheckField(std::span<const std::uint8_t, kRecordSize> record, std::size_t index,
                std::size_t offset, std::size_t capacity, std::size_t field, Fault too_long,
                std::size_t control_field, std::vector<Problem>& problems) {
    const std::size_t length = record[offset];
    if (length > capacity) {
        problems.push_back({too_long, index, field, length});
        return;  // the text then runs into padding; one report for the field is enough
    }
    const auto text = record.subspan(offset + 1, length);
    const auto control = std::find_if(text.begin(), text.end(), IsControl);
    if (control != text.end()) problems.push_back({Fault::ControlByte, index, control_field, *control});
}

}  // namespace

std::optional<std::uint8_t> UnicodeToCp437(char32_t cp) {
    if (cp >= 0x20 && cp <= 0x7E) return static_cast<std::uint8_t>(cp);
    const auto found = std::find(kHighHalf.begin(), kHighHalf.end(), cp);
    if (found == kHighHalf.end()) return std::nullopt;
    return static_cast<std::uint8_t>(0x80 + (found - kHighHalf.begin()));
}

std::optional<char32_t> Cp437ToUnicode(std::uint8_t byte) {
    if (IsControl(byte)) return std::nullopt;
    if (byte < 0x80) return byte;
    return kHighHalf[byte - 0x80u];
}

Conversion Utf8ToCp437(std::string_view utf8) {
    Conversion result;
    while (!utf8.empty()) {
        const auto decoded = DecodeUtf8(utf8);
        if (decoded.size == 0) return {{}, "the text is not valid UTF-8"};
        const auto byte = UnicodeToCp437(decoded.cp);
        if (!byte) {
            std::string error = "character U+" + Hex(decoded.cp, 4);
            if (decoded.cp >= 0x20 && decoded.cp != 0x7F && !(decoded.cp >= 0x80 && decoded.cp < 0xA0))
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
        const auto cp = Cp437ToUnicode(static_cast<std::uint8_t>(c));
        if (!cp) return std::nullopt;
        AppendUtf8(out, *cp);
    }
    return out;
}

ParseResult ParseSource(std::string_view text) { return Parser{}.Run(text); }

std::string FormatSource(std::span<const Question> questions) {
    std::string out;
    for (std::size_t n = 0; n < questions.size(); ++n) {
        const auto& q = questions[n];
        if (n > 0) out += '\n';
        out += "# record " + std::to_string(n) + '\n';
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
    Record record{};
    for (std::size_t i = 0; i < kQuestionLines; ++i)
        PutField(record, kQuestionOffset[i], kQuestionCapacity, question.lines[i]);
    for (std::size_t i = 0; i < kAnswers; ++i)
        PutField(record, kAnswerOffset[i], kAnswerCapacity, question.answers[i]);
    record[kCorrectOffset] = static_cast<std::uint8_t>(question.correct);
    return record;
}

Question DecodeRecord(std::span<const std::uint8_t, kRecordSize> record) {
    Question question;
    for (std::size_t i = 0; i < kQuestionLines; ++i)
        question.lines[i] = GetField(record, kQuestionOffset[i], kQuestionCapacity);
    for (std::size_t i = 0; i < kAnswers; ++i)
        question.answers[i] = GetField(record, kAnswerOffset[i], kAnswerCapacity);
    question.correct = static_cast<char>(record[kCorrectOffset]);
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
    for (std::size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize)
        questions.push_back(DecodeRecord(bytes.subspan(at).first<kRecordSize>()));
    return questions;
}

std::vector<Problem> CheckFile(std::span<const std::uint8_t> bytes) {
    std::vector<Problem> problems;
    const std::size_t count = bytes.size() / kRecordSize;
    for (std::size_t n = 0; n < count; ++n) {
        const auto record = bytes.subspan(n * kRecordSize).first<kRecordSize>();
        for (std::size_t i = 0; i < kQuestionLines; ++i)
            CheckField(record, n, kQuestionOffset[i], kQuestionCapacity, i, Fault::QuestionTooLong,
                       i, problems);
        for (std::size_t i = 0; i < kAnswers; ++i)
            CheckField(record, n, kAnswerOffset[i], kAnswerCapacity, i, Fault::AnswerTooLong,
                       kQuestionLines + i, problems);
        const auto correct = record[kCorrectOffset];
        if (correct < '1' || correct > '4') problems.push_back({Fault::BadCorrectAnswer, n, 0, correct});
    }
    if (const auto rest = bytes.size() % kRecordSize; rest != 0)
        problems.push_back({Fault::PartialRecord, count, 0, rest});
    if (count == 0) problems.push_back({Fault::NoRecords});
    if (count > kMaxRecords) problems.push_back({Fault::TooManyRecords, 0, 0, count});
    return problems;
}

std::string Describe(const Problem& p) {
    const auto record = "record " + std::to_string(p.record) + ": ";
    const auto number = [](std::size_t value) { return std::to_string(value); };
    const auto field_name = [&](std::size_t field) {
        return field < kQuestionLines ? "question line " + number(field + 1)
                                      : "answer " + number(field - kQuestionLines + 1);
    };
    switch (p.fault) {
        case Fault::QuestionTooLong:
            return record + "question line " + number(p.field + 1) + " has length " + number(p.value) +
                   ", more than " + number(kQuestionCapacity);
        case Fault::AnswerTooLong:
            return record + "answer " + number(p.field + 1) + " has length " + number(p.value) +
                   ", more than " + number(kAnswerCapacity);
        case Fault::BadCorrectAnswer:
            return record + "right answer byte 0x" + Hex(p.value, 2) + " is not '1' to '4'";
        case Fault::ControlByte:
            return record + field_name(p.field) + " holds control byte 0x" + Hex(p.value, 2);
        case Fault::PartialRecord:
            return record + "partial record of " + number(p.value) + " bytes at the end of the file";
        case Fault::NoRecords:
            return "the file holds no whole record";
        case Fault::TooManyRecords:
            return "the file holds " + number(p.value) + " records, more than " + number(kMaxRecords);
    }
    return {};
}

}  // namespace tq::bank
