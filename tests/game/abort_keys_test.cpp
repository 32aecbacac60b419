// Abort keys (Ctrl-C, Ctrl-K, space) end the text being shown, never the closing or a prompt that
// waits for an answer. Each case is played twice on a caller's visit: once with the caller typing
// every key and once with the sysop typing them on the local keyboard.
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "support/world.h"

namespace tqtest {
namespace {

const std::string kAnsiPrompt = "     Do you want ANSI/GRAPHICS? [y/n] ";
const std::string kEnterPrompt = "\x1b[34;40;1m     Press your ENTER key to continue \x1b[00;40m";
const std::string kThanks = "\x1b[34;40;1mThank you for playing Tinselquiz!\r\n\x1b[00;40m";
const std::string kReturning =
    "\x1b[34;40;1mReturning to VELTRANE.  Please stand by...\r\n\x1b[00;40m";
const std::string kTitle = ">>>>>>> TINSELQUIZ FOR VELTRANE BBS <<<<<<";
const std::string kBoxBottom = "\xC8" + std::string(45, '\xCD') + "\xBC";

struct AbortCase {
    const char* name;
    std::string typedWhenSent;  // typed as soon as the caller has got this text ("": none)
    std::string typedThen;
    std::vector<std::string> steps;  // each typed at once when the door next waits
    std::vector<std::pair<std::string, std::size_t>> shown;  // texts the caller gets, how often
};

struct AbortParam {
    AbortCase c;
    bool sysop;  // the sysop types the keys, not the caller
};

void PrintTo(const AbortParam& p, std::ostream* os) {
    *os << p.c.name << (p.sysop ? " typed by the sysop" : " typed by the caller");
}

class AbortKeys : public CallerOnLine, public ::testing::WithParamInterface<AbortParam> {
  protected:
    // Keys from the side of this run, all at once.
    void Press(const std::string& keys) {
        if (GetParam().sysop) {
            for (const char k : keys) pc::PushKey(static_cast<uint8_t>(k));
        } else {
            Caller().Push(keys);
        }
    }

    // Types its keys while the door writes: at the first instruction boundary after the caller
    // has got the text.
    class TypeWhenSent : public pc::TimedDevice {
      public:
        TypeWhenSent(AbortKeys& test, std::string text, std::string keys)
            : test_(test), text_(std::move(text)), keys_(std::move(keys)) {}
        void Advance(uint64_t) override {
            if (keys_.empty() || test_.Caller().Sent().find(text_) == std::string::npos) return;
            test_.Press(keys_);
            keys_.clear();
        }
        uint64_t NextDeadlineUs() const override { return keys_.empty() ? pc::kNever : 0; }

      private:
        AbortKeys& test_;
        std::string text_, keys_;
    };
};

TEST_P(AbortKeys, ThePromptOrTheClosingIsShown) {
    const AbortCase& c = GetParam().c;
    sim.WriteFile("TINSELQZ.DAT", SimpleBank(3));
    TypeWhenSent during(*this, c.typedWhenSent, c.typedThen);
    if (!c.typedWhenSent.empty()) pc::AddTimedDevice(&during);
    for (const std::string& keys : c.steps) AddStep([this, keys] { Press(keys); });

    EXPECT_EQ(RunDoor(), 0);
    pc::RemoveTimedDevice(&during);
    EXPECT_EQ(StepsLeft(), 0u) << "the door stopped waiting before the script ended";
    const std::string& got = Caller().Sent();
    for (const auto& [text, times] : c.shown)
        EXPECT_EQ(Count(got, text), times) << "shown too seldom or too often: " << text;
    ExpectPortAsFound();
}

std::vector<AbortParam> Cases() {
    std::vector<std::string> game = {"N"};
    for (int i = 0; i < 20; ++i) game.push_back("1");
    std::vector<std::string> toTopTen = game;
    // Three abort keys typed with the last answer: the echo and its line end take the first
    // two, the congratulations take the third, so that the list after them is not shown.
    toTopTen.push_back("Q \x03\x0B");
    toTopTen.push_back("\r");
    // The closing: its credit box (the second one of the visit) and its last two lines.
    const std::vector<std::pair<std::string, std::size_t>> closing = {
        {kBoxBottom, 2}, {kThanks, 1}, {kReturning, 1}};
    auto with = [&closing](std::vector<std::pair<std::string, std::size_t>> texts) {
        texts.insert(texts.end(), closing.begin(), closing.end());
        return texts;
    };
    const AbortCase cases[] = {
        {"SpaceWithTheLastAnswer", "", "", {"N", "Q "}, closing},
        {"CtrlCWithTheLastAnswer", "", "", {"N", "Q\x03"}, closing},
        {"CtrlKAfterTheLastAnswer", "", "", {"N", "Q\x0B\x0B"}, closing},
        // The credit box's last line and the top ten are not shown, the question is.
        {"SpaceInTheCredits",
         "Release 1.0",
         " ",
         {"N", "Q"},
         {{kBoxBottom, 1}, {"- Top Ten Review -", 0}, {kAnsiPrompt, 1}, {kThanks, 1}}},
        {"CtrlCInTheTopTen",
         kTitle,
         "\x03",
         {"N", "Q"},
         {{"You must answer at least 20 questions", 0}, {kAnsiPrompt, 1}, {kThanks, 1}}},
        // The first question's text is not shown, its prompt is; then thirteen time-outs.
        {"SpaceInTheQuestion",
         "You have been playing",
         " ",
         {"N"},
         {{"<1> Yes", 12}, {kAnswerPrompt, 13}}},
        {"AbortsIntoTheTopTenList", "", "", toTopTen,
         with({{"CONGRATULATIONS... You have entered the TOP TEN WINNERS!", 0},
               {"- Top Ten Review -", 1},
               {kEnterPrompt, 1}})},
    };
    std::vector<AbortParam> params;
    for (const AbortCase& c : cases) {
        params.push_back({c, false});
        params.push_back({c, true});
    }
    return params;
}

std::string CaseName(const ::testing::TestParamInfo<AbortParam>& p) {
    return std::string(p.param.c.name) + (p.param.sysop ? "_Sysop" : "_Caller");
}

INSTANTIATE_TEST_SUITE_P(CallerOnLine, AbortKeys, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace tqtest
