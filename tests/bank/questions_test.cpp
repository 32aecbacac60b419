// The sample question bank in data/ builds cleanly and is fit to play.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bank.h"

namespace {

using namespace tq::bank;

std::string SampleSource() {
    std::ifstream in(TQ_QUESTIONS_FILE, std::ios::binary);
    EXPECT_TRUE(in) << TQ_QUESTIONS_FILE;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ParseResult LoadSample() { return ParseSource(SampleSource()); }

// The comment line "# topic: T; region: R" just before a question's first Q: line.
struct Tag {
    std::string topic;
    std::string region;
};

// One entry per question, in file order; an untagged question gets an empty tag.
std::vector<Tag> SampleTags() {
    std::vector<std::string> lines;
    std::istringstream in(SampleSource());
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    constexpr std::string_view kTopic = "# topic: ";
    constexpr std::string_view kRegion = "; region: ";
    std::vector<Tag> tags;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with("Q:") || (i > 0 && lines[i - 1].starts_with("Q:"))) continue;
        Tag tag;
        const std::string_view before = i > 0 ? std::string_view(lines[i - 1]) : "";
        const auto split = before.find(kRegion);
        if (before.starts_with(kTopic) && split != std::string_view::npos) {
            tag.topic = before.substr(kTopic.size(), split - kTopic.size());
            tag.region = before.substr(split + kRegion.size());
        }
        tags.push_back(tag);
    }
    return tags;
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

TEST(SampleBank, BuildThenDumpGivesTheSameQuestions) {
    // The topic lines are comments: the bank and its dump hold the questions alone.
    const auto questions = LoadSample().questions;
    const auto bank = EncodeBank(questions);
    const auto dumped = ParseSource(FormatSource(DecodeBank(bank)));
    EXPECT_TRUE(dumped.errors.empty());
    EXPECT_EQ(dumped.questions, questions);
    EXPECT_EQ(EncodeBank(dumped.questions), bank);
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

// The value of a choice that is a whole number in figures or a number word.
std::optional<int> NumberIn(std::string_view choice) {
    static constexpr std::array<std::string_view, 21> kWords = {
        "zero",     "one",     "two",     "three",     "four",     "five",     "six",
        "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",   "thirteen",
        "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
    if (!choice.empty() &&
        std::all_of(choice.begin(), choice.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::atoi(std::string(choice).c_str());
    const auto words = Words(choice);
    if (words.size() != 1) return std::nullopt;
    for (std::size_t i = 0; i < kWords.size(); ++i)
        if (words[0] == kWords[i]) return static_cast<int>(i);
    return std::nullopt;
}

std::size_t Right(const Question& q) { return static_cast<std::size_t>(q.correct - '1'); }

TEST(SampleBank, EveryQuestionNamesItsTopicAndRegion) {
    const auto questions = LoadSample().questions;
    const auto tags = SampleTags();
    ASSERT_EQ(tags.size(), questions.size());
    std::size_t untagged = 0;
    std::string first;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (!tags[i].topic.empty() && !tags[i].region.empty()) continue;
        if (untagged++ == 0) first = Text(questions[i]);
    }
    EXPECT_EQ(untagged, 0u) << "questions without a '# topic: ...; region: ...' line, the first: "
                            << first;
}

TEST(SampleBank, AnyTwentyInARowMixTopicsAndRegions) {
    // A caller starts anywhere and the door wraps at the end, so every run of
    // twenty, the end joined to the start, must share out topics and regions.
    constexpr std::size_t kWindow = 20;
    constexpr std::size_t kMaxSameTopic = 6;
    constexpr std::size_t kMaxSameRegion = 4;
    constexpr std::size_t kMinRegions = 10;
    const auto questions = LoadSample().questions;
    const auto tags = SampleTags();
    ASSERT_EQ(tags.size(), questions.size());
    ASSERT_GE(tags.size(), kWindow);
    // One report for the first window at fault, and how many are.
    std::size_t faulty = 0;
    std::string first;
    for (std::size_t start = 0; start < tags.size(); ++start) {
        std::map<std::string, std::size_t> topics, regions;
        for (std::size_t k = 0; k < kWindow; ++k) {
            const auto& tag = tags[(start + k) % tags.size()];
            ++topics[tag.topic];
            ++regions[tag.region];
        }
        std::string fault;
        for (const auto& [topic, count] : topics)
            if (count > kMaxSameTopic) fault += " topic '" + topic + "' " + std::to_string(count);
        for (const auto& [region, count] : regions)
            if (count > kMaxSameRegion)
                fault += " region '" + region + "' " + std::to_string(count);
        if (regions.size() < kMinRegions)
            fault += " only " + std::to_string(regions.size()) + " regions";
        if (fault.empty()) continue;
        if (faulty++ == 0) first = "twenty from '" + Text(questions[start]) + "':" + fault;
    }
    EXPECT_EQ(faulty, 0u) << "windows at fault; the first is " << first;
}

TEST(SampleBank, RightAnswerNumberRepeatsAtChance) {
    // Played in file order, the right number should come again after itself
    // about one time in four; much less is a pattern too ("it won't be 2 again").
    const auto questions = LoadSample().questions;
    ASSERT_GT(questions.size(), 100u);
    std::size_t repeats = 0;
    for (std::size_t i = 0; i < questions.size(); ++i)
        repeats += questions[i].correct == questions[(i + 1) % questions.size()].correct;
    const double chance = static_cast<double>(questions.size()) / kAnswers;
    EXPECT_GE(static_cast<double>(repeats), 0.8 * chance);
    EXPECT_LE(static_cast<double>(repeats), 1.2 * chance);
}

TEST(SampleBank, NumericAnswerHasNoFavouredRank) {
    // Where all four choices are numbers, the right one must be the smallest,
    // the largest or in between about equally often.
    const auto questions = LoadSample().questions;
    std::array<std::size_t, kAnswers> rank{};
    std::size_t numeric = 0;
    for (const auto& q : questions) {
        std::array<int, kAnswers> values{};
        bool all = true;
        for (std::size_t i = 0; i < kAnswers; ++i) {
            const auto v = NumberIn(q.answers[i]);
            all = all && v.has_value();
            if (v) values[i] = *v;
        }
        if (!all) continue;
        ++numeric;
        ++rank[static_cast<std::size_t>(std::count_if(
            values.begin(), values.end(), [&](int v) { return v < values[Right(q)]; }))];
    }
    ASSERT_GE(numeric, 16u);
    for (std::size_t r = 0; r < kAnswers; ++r) {
        EXPECT_GE(rank[r] * 8, numeric) << "rank " << r + 1 << " of " << numeric;
        EXPECT_LE(rank[r] * 8, numeric * 3) << "rank " << r + 1 << " of " << numeric;
    }
}

TEST(SampleBank, LongestChoiceIsRightOnlyByChance) {
    const auto questions = LoadSample().questions;
    std::size_t withLongest = 0, rightLongest = 0;
    for (const auto& q : questions) {
        std::array<std::size_t, kAnswers> length{};
        for (std::size_t i = 0; i < kAnswers; ++i) length[i] = q.answers[i].size();
        const auto longest = std::max_element(length.begin(), length.end());
        if (std::count(length.begin(), length.end(), *longest) != 1) continue;
        ++withLongest;
        rightLongest += static_cast<std::size_t>(longest - length.begin()) == Right(q);
    }
    ASSERT_GT(withLongest, 100u);
    const double share = static_cast<double>(rightLongest) / static_cast<double>(withLongest);
    EXPECT_GE(share, 0.19) << rightLongest << " of " << withLongest;
    EXPECT_LE(share, 0.31) << rightLongest << " of " << withLongest;
}

TEST(SampleBank, NoQuestionGivesAwayAnother) {
    // Two questions with the same four choices, or two whose right answers
    // stand among each other's choices, let one answer the other. Numbers are
    // left out of the second check: small counts recur between unrelated
    // questions.
    const auto questions = LoadSample().questions;
    std::vector<std::set<std::string>> choices;
    for (const auto& q : questions) {
        std::set<std::string> set;
        for (const auto& a : q.answers) set.insert(Joined(Words(a)));
        choices.push_back(set);
    }
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const auto right_i = Joined(Words(questions[i].answers[Right(questions[i])]));
        for (std::size_t j = i + 1; j < questions.size(); ++j) {
            const auto right_j = Joined(Words(questions[j].answers[Right(questions[j])]));
            EXPECT_NE(choices[i], choices[j])
                << "same choices: " << Text(questions[i]) << " / " << Text(questions[j]);
            const bool numbers = NumberIn(questions[i].answers[Right(questions[i])]) &&
                                 NumberIn(questions[j].answers[Right(questions[j])]);
            const bool mirrored =
                right_i != right_j && choices[j].contains(right_i) && choices[i].contains(right_j);
            EXPECT_FALSE(mirrored && !numbers)
                << "each answers the other: " << Text(questions[i]) << " / " << Text(questions[j]);
        }
    }
}

}  // namespace
