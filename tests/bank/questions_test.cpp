// The sample question bank in data/ builds cleanly and is fit to play.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "bank.h"

namespace {

using namespace tq::bank;

TEST(SampleBank, BuildsBalancedAndClean) {
    std::ifstream in(TQ_QUESTIONS_FILE, std::ios::binary);
    ASSERT_TRUE(in) << TQ_QUESTIONS_FILE;
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const auto parsed = ParseSource(source);
    for (const auto& e : parsed.errors) ADD_FAILURE() << "line " << e.line << ": " << e.message;
    const auto& questions = parsed.questions;
    ASSERT_GE(questions.size(), 150u);
    EXPECT_TRUE(CheckFile(EncodeBank(questions)).empty());

    std::array<std::size_t, kAnswers> right{};
    std::set<std::string> seen;
    for (const auto& q : questions) {
        ++right[static_cast<std::size_t>(q.correct - '1')];
        EXPECT_TRUE(seen.insert(q.lines[0] + q.lines[1]).second) << "asked twice: " << q.lines[0];
        const std::set<std::string> options(q.answers.begin(), q.answers.end());
        EXPECT_EQ(options.size(), kAnswers) << "repeated option: " << q.lines[0];
        EXPECT_NE(q.lines[0][0], ';');  // the sample bank shows every line
        EXPECT_NE(q.lines[0][0], '\\');
    }
    for (std::size_t i = 0; i < kAnswers; ++i) {
        const double share = static_cast<double>(right[i]) / static_cast<double>(questions.size());
        EXPECT_GE(share, 0.20) << "answer " << i + 1;
        EXPECT_LE(share, 0.30) << "answer " << i + 1;
    }
}

}  // namespace
