// The sample question bank in data/ builds cleanly and is fit to play.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bank.h"

namespace {

using namespace tq::bank;

ParseResult LoadSample() {
    std::ifstream in(TQ_QUESTIONS_FILE, std::ios::binary);
    EXPECT_TRUE(in) << TQ_QUESTIONS_FILE;
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return ParseSource(source);
}

// The question as one line of text, for messages.
std::string Text(const Question& q) {
    return q.lines[1].empty() ? q.lines[0] : q.lines[0] + " " + q.lines[1];
}

// The words of a text in lower case. Punctuation separates words; the bytes of
// accented letters (0x80 and above in code page 437) count as letters.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte >= 0x80) {
            word += ch;
        } else if (byte >= 'A' && byte <= 'Z') {
            word += static_cast<char>(byte - 'A' + 'a');
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

TEST(SampleBank, BuildsBalancedAndClean) {
    const auto parsed = LoadSample();
    for (const auto& e : parsed.errors) ADD_FAILURE() << "line " << e.line << ": " << e.message;
    const auto& questions = parsed.questions;
    ASSERT_GT(questions.size(), 400u);
    EXPECT_TRUE(CheckFile(EncodeBank(questions)).empty());

    std::array<std::size_t, kAnswers> right{};
    for (const auto& q : questions) {
        ++right[static_cast<std::size_t>(q.correct - '1')];
        EXPECT_NE(q.lines[0][0], ';');  // the sample bank shows every line
        EXPECT_NE(q.lines[0][0], '\\');
    }
    // The builder keeps the order of the answers, so the bank itself must not
    // favour one number.
    for (std::size_t i = 0; i < kAnswers; ++i) {
        const double share = static_cast<double>(right[i]) / static_cast<double>(questions.size());
        EXPECT_GE(share, 0.23) << "answer " << i + 1;
        EXPECT_LE(share, 0.27) << "answer " << i + 1;
    }
}

TEST(SampleBank, RightAnswerNumberFollowsNoRun) {
    // The door asks the questions in file order, so a long run of one right
    // answer number would be a pattern a caller could play.
    const auto questions = LoadSample().questions;
    ASSERT_FALSE(questions.empty());
    std::size_t run = 1;
    for (std::size_t i = 1; i < questions.size(); ++i) {
        run = questions[i].correct == questions[i - 1].correct ? run + 1 : 1;
        EXPECT_LE(run, 3u) << "answer " << questions[i].correct
                           << " again at: " << Text(questions[i]);
    }
}

TEST(SampleBank, EveryQuestionAndOptionIsDistinct) {
    // Compared by their words, so that case, punctuation and where the text
    // is split over the two lines make no difference.
    const auto questions = LoadSample().questions;
    std::map<std::string, std::string> seen;
    for (const auto& q : questions) {
        const auto [at, fresh] = seen.emplace(Joined(Words(Text(q))), Text(q));
        EXPECT_TRUE(fresh) << "asked twice: " << Text(q) << " / " << at->second;

        std::set<std::string> options;
        for (const auto& a : q.answers) options.insert(Joined(Words(a)));
        EXPECT_EQ(options.size(), kAnswers) << "repeated option: " << Text(q);
    }
}

TEST(SampleBank, EveryQuestionReadsCleanly) {
    const auto questions = LoadSample().questions;
    for (const auto& q : questions) {
        const std::string& last = q.lines[1].empty() ? q.lines[0] : q.lines[1];
        EXPECT_TRUE(!last.empty() && last.back() == '?') << "not a question: " << Text(q);

        const auto words = Words(Text(q));
        for (std::size_t i = 1; i < words.size(); ++i)
            EXPECT_NE(words[i], words[i - 1]) << "doubled word: " << Text(q);

        std::vector<std::string> fields(q.lines.begin(), q.lines.end());
        fields.insert(fields.end(), q.answers.begin(), q.answers.end());
        for (const auto& f : fields) {
            if (f.empty()) continue;
            EXPECT_TRUE(f.front() != ' ' && f.back() != ' ' && f.find("  ") == std::string::npos)
                << "stray space in '" << f << "': " << Text(q);
        }
    }
}

TEST(SampleBank, NoQuestionNamesItsOwnAnswer) {
    const auto questions = LoadSample().questions;
    for (const auto& q : questions) {
        auto answer = Words(q.answers[static_cast<std::size_t>(q.correct - '1')]);
        if (answer.size() > 1 && (answer[0] == "the" || answer[0] == "a" || answer[0] == "an"))
            answer.erase(answer.begin());
        const auto text = Words(Text(q));
        const bool named =
            std::search(text.begin(), text.end(), answer.begin(), answer.end()) != text.end();
        EXPECT_FALSE(named) << "the question names its answer: " << Text(q);
    }
}

}  // namespace
