// The session checks find what they are there to find: one whole game that passes every check,
// then the same game with one thing broken, either planted in what the door left behind or fed to
// the checker as a wrong outcome; each must be reported under its own invariant.
#include "sessions/checks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "sessions/plan.h"
#include "sessions/run.h"
#include "support/world.h"

namespace tqs {
namespace {

// A caller on COM1 behind a modem that behaves, with ANSI, 45 minutes, a bank whose answers the
// caller knows, and a full top ten that the caller's 21 right answers get into.
Plan WholeGame() {
    Plan p;
    p.seed = 1;
    p.uarts.fill(pc::UartType::k16550A);
    p.mcr = {0x0B, 0, 0, 0};
    p.files.push_back({"VLDOORS.DAT", tqtest::DoorFile(true, 45)});
    std::vector<tqtest::BankQuestion> questions;
    for (int k = 1; k <= 25; ++k) {
        questions.push_back({"Question " + std::to_string(k),
                             "",
                             {"one", "two", "three", "four"},
                             RightAnswerOf(k)});
    }
    p.files.push_back({"TINSELQZ.DAT", tqtest::Bank(questions)});
    std::vector<std::string> top = {tqtest::kTitleLine, tqtest::kTopTenHeader};
    for (int i = 0; i < 10; ++i)
        top.push_back(" 5" + std::to_string(i) + "% .........................HOLLY..12-01-26");
    p.files.push_back({"TINSELQZ.TOP", tqtest::JoinLines(top)});
    for (int i = 0; i < 21; ++i) p.answers.push_back({400, "", true});
    p.answers.push_back({400, "Q", false});
    p.ansiReplies = {Reaction{300, "y", false}, Reaction{300, "y", false}};
    p.enterReply = {300, "\r", false};

    Facts& f = p.facts;
    f.bankOpens = f.doorFileOpens = f.questionsKnown = true;
    f.connectBaud = 2400;
    f.comPort = 1;
    f.securityLevel = 10;
    f.playMinutes = 45;
    f.plainName = "TINSELQZ.TOP";
    f.colourName = "TINSELQZ.CLR";
    f.lockName = "TINSELQZ.LCK";
    return p;
}

std::string Invariants(const std::vector<Finding>& findings) {
    std::string names;
    for (const Finding& f : findings) names += "[" + f.invariant + ": " + f.detail + "] ";
    return names;
}

bool Reports(const std::vector<Finding>& findings, const std::string& invariant) {
    for (const Finding& f : findings) {
        if (f.invariant == invariant) return true;
    }
    return false;
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class SessionChecks : public ::testing::Test {
  protected:
    Runner runner;
    Plan plan = WholeGame();
};

TEST_F(SessionChecks, AWholeGamePassesAndPutsTheCallerIntoTheTopTen) {
    const Outcome out = runner.Run(plan);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_NE(out.plainAfter, out.plainBefore);
    EXPECT_NE(out.colourAfter, out.colourBefore);
    EXPECT_NE(out.callerGot.find("\x1b[3"), std::string::npos);
    const std::vector<Finding> findings = Check(plan, out);
    EXPECT_TRUE(findings.empty()) << Invariants(findings);
}

// Faults planted in what the door leaves behind, after it has ended.
struct PlantCase {
    const char* name;
    std::function<void(const std::string& dir)> plant;
    const char* invariant;
};

int g_plantedFd = -1;

const PlantCase kPlants[] = {
    {"a descriptor left open",
     [](const std::string& dir) { g_plantedFd = open((dir + "/TINSELQZ.TOP").c_str(), O_RDONLY); },
     "bulletins"},
    {"a temporary file left beside the bulletins",
     [](const std::string& dir) { WriteHostFile(dir + "/TINSELQZ.$$$", "x"); }, "bulletins"},
    {"half a plain bulletin",
     [](const std::string& dir) {
         WriteHostFile(dir + "/TINSELQZ.TOP", tqtest::kTitleLine + "\r\n");
     },
     "bulletins"},
    {"a colour bulletin that does not match the plain one",
     [](const std::string& dir) { WriteHostFile(dir + "/TINSELQZ.CLR", "\x1b[31;40;1mx\r\n"); },
     "bulletins"},
    {"an entry of the list lost",
     [](const std::string& dir) {
         std::vector<std::string> top = {tqtest::kTitleLine, tqtest::kTopTenHeader};
         for (int i = 0; i < 10; ++i)
             top.push_back("  1% .........................NOBODY..12-22-26");
         WriteHostFile(dir + "/TINSELQZ.TOP", tqtest::JoinLines(top));
     },
     "top ten"},
    {"the master 8259's mask not given back",
     [](const std::string&) { pc::PortOut(0x21, static_cast<uint8_t>(pc::PortIn(0x21) ^ 0x10)); },
     "hardware"},
    {"IRQ 4's vector not given back", [](const std::string&) { pc::SetVector(0x0C, nullptr); },
     "hardware"},
    {"the line control register not given back",
     [](const std::string&) { pc::PortOut(0x3FB, 0x1F); }, "hardware"},
    {"DTR dropped at the end",
     [](const std::string&) { pc::PortOut(0x3FC, static_cast<uint8_t>(pc::PortIn(0x3FC) & ~1)); },
     "hardware"},
};

TEST_F(SessionChecks, APlantedFaultIsReported) {
    for (const PlantCase& c : kPlants) {
        SCOPED_TRACE(c.name);
        runner.plant = c.plant;
        const Outcome out = runner.Run(plan);
        if (g_plantedFd >= 0) close(g_plantedFd);
        g_plantedFd = -1;
        const std::vector<Finding> findings = Check(plan, out);
        EXPECT_TRUE(Reports(findings, c.invariant)) << Invariants(findings);
    }
}

// Wrong outcomes fed to the checker.
struct WrongOutcome {
    const char* name;
    std::function<void(Outcome&)> change;
    const char* invariant;
};

const WrongOutcome kWrong[] = {
    {"exit code 1 after the closing", [](Outcome& o) { o.exitCode = 1; }, "exit code"},
    {"a run-time error with no fault", [](Outcome& o) { o.runError = 30; }, "exit code"},
    {"the exit procedure skipped", [](Outcome& o) { o.exitChainRuns = 0; }, "exit procedure"},
    {"the exit procedure twice", [](Outcome& o) { o.exitChainRuns = 2; }, "exit procedure"},
    {"the status row left", [](Outcome& o) { o.screenLeftAsExitProcLeavesIt = false; },
     "exit procedure"},
    {"a colour never reset",
     [](Outcome& o) { o.uartSent += "\x1b[31;40;1mred\r\nplain text after it"; }, "colours"},
    {"the closing's end not sent", [](Outcome& o) { o.callerGot.resize(o.callerGot.size() - 3); },
     "output"},
    {"an escape the door never writes", [](Outcome& o) { o.uartSent += "\x1b[5mblink"; },
     "colours"},
    {"an hour past the play time", [](Outcome& o) { o.endUs += 3600ull * 1'000'000; }, "time"},
    {"a door that never ended", [](Outcome& o) { o.overran = true; }, "time"},
    {"DTR dropped without a hang-up",
     [](Outcome& o) {
         o.dtrChanges.push_back({false, 5});
     },
     "hardware"},
};

TEST_F(SessionChecks, AWrongOutcomeIsReported) {
    const Outcome good = runner.Run(plan);
    ASSERT_TRUE(Check(plan, good).empty());
    for (const WrongOutcome& c : kWrong) {
        SCOPED_TRACE(c.name);
        Outcome out = good;
        c.change(out);
        const std::vector<Finding> findings = Check(plan, out);
        EXPECT_TRUE(Reports(findings, c.invariant)) << Invariants(findings);
    }
}

// A plan that says the door should have stopped: the checker holds the door to it.
TEST_F(SessionChecks, AnExitPathTheFilesDoNotCallForIsReported) {
    Plan wrong = plan;
    wrong.facts.bankOpens = false;  // the checker believes the bank is missing
    const Outcome out = runner.Run(plan);
    EXPECT_TRUE(Reports(Check(wrong, out), "exit code"));
}

Event Timed(Trigger trigger, uint64_t at, Act act, std::string bytes = "", uint8_t code = 0) {
    Event e;
    e.trigger = trigger;
    e.at = at;
    e.act = act;
    e.bytes = std::move(bytes);
    e.code = code;
    return e;
}

// A plain top ten with one entry line.
std::string TopTenOf(const std::string& entry) {
    return tqtest::JoinLines({tqtest::kTitleLine, tqtest::kTopTenHeader, entry});
}

// The whole-door fuzzer passes over data that reads like the door's messages, and only that.
TEST(SessionChecksData, FilesThatQuoteTheDoorAreKnown) {
    Plan plan = WholeGame();
    EXPECT_FALSE(QuotesTheDoor(plan));
    for (uint64_t seed = 1; seed <= 200; ++seed)
        EXPECT_FALSE(QuotesTheDoor(Generate(seed))) << seed;
    plan.files[2].bytes = TopTenOf(" 90% Thank you for playing Tinselquiz!");
    EXPECT_TRUE(QuotesTheDoor(plan));
}

struct ColourCase {
    const char* name;
    std::string stream;
    bool fault;
};

TEST(ColourFault, ColoursEndBeforePlainTextUnlessTheWriteWasCut) {
    const std::string red = "\x1b[31;40;1m", reset = "\x1b[00;40m";
    const std::string cut = red + std::string(255 - red.size() - 3, 'x') + "\x1b[0";
    const ColourCase cases[] = {
        {"plain text only", "hello\r\n", false},
        {"a colour and its reset", red + "hi\r\n" + reset + "plain", false},
        {"two colours in a row, each reset", red + "a" + reset + red + "b" + reset, false},
        {"a colour with no reset before plain text", red + "hi\r\nplain" + red + "b" + reset, true},
        {"a colour whose reset comes after 255 bytes",
         red + std::string(250, 'x') + reset + red + "b" + reset, true},
        {"a write cut at 255 bytes inside its reset", cut + red + "b" + reset, false},
        {"a write cut at 255 bytes before its reset",
         red + std::string(245, 'x') + red + "b" + reset, false},
        {"a reset with no colour", "x" + reset, true},
        {"another escape", "\x1b[2J", true},
        {"the stream ends inside a colour's sequence", "x\x1b[3", false},
        {"the stream ends inside the coloured text", red + "partial", false},
    };
    for (const ColourCase& c : cases) {
        EXPECT_EQ(ColourFault(c.stream, true).has_value(), c.fault) << c.name;
    }
    // A door that ends while its carrier is still up has finished every write.
    EXPECT_TRUE(ColourFault(red + "partial", false).has_value());
    EXPECT_TRUE(ColourFault("x\x1b[3", false).has_value());
}

// Sessions that once showed a fault (of the door or of the checks), each rebuilt from the whole
// game with what made it: each must pass.
struct Regression {
    const char* what;
    std::function<void(Plan&)> change;
};

const Regression kRegressions[] = {
    {"telnet without binary on a paced line: the closing's line ends reach the caller as CR NUL LF",
     [](Plan& p) {
         p.telnet = true;
         p.paced = true;
     }},
    {"a port sending at its line speed: the closing's last bytes are still in the FIFO when the "
     "door ends, and turning the FIFO off must not cut them (the caller kept the colour)",
     [](Plan& p) { p.paced = true; }},
    {"the same through a 16450, whose last bytes the restored line settings would garble",
     [](Plan& p) {
         p.paced = true;
         p.uarts[0] = pc::UartType::k16450;
     }},
    {"an abort key after the quit hides the closing: exit code 0 with the carrier up",
     [](Plan& p) { p.answers.back().keys = "Q "; }},
    {"a Shift-F1 that the abort check takes is not acted on, and the game goes on",
     [](Plan& p) {
         p.events.push_back(Timed(Trigger::AtOutput, 1500, Act::SysopExtended, "", 84));
     }},
    {"a top-ten line of 300 bytes shown in colour: its write is cut inside the reset",
     [](Plan& p) { p.files[2].bytes = TopTenOf(" 90% " + std::string(300, 'N')); }},
    {"a top-ten entry that reads like a run-time error is shown as data: the door did not end "
     "with one",
     [](Plan& p) { p.files[2].bytes = TopTenOf(" 90% Runtime error 30."); }},
    {"the bank's open refused with the sysop's Ctrl-C already typed: the abort hides the "
     "message, and the door ends with 1 and nothing on the screen",
     [](Plan& p) {
         p.fault = {FaultKind::Open, 1, 5};
         p.events.push_back(Timed(Trigger::AtUs, 0, Act::SysopKey, "", 3));
     }},
    {"the door file's open refused: local play for local usage's 20 minutes, all timed out",
     [](Plan& p) {
         p.files[0].bytes = tqtest::DoorFile(true, 1);
         p.facts.playMinutes = 1;
         p.facts.commandLocal = true;
         p.args = {"/L"};
         p.answers.clear();
         p.fault = {FaultKind::Open, 2, 5};
     }},
};

TEST(SessionRegressions, EachPasses) {
    Runner runner;
    for (const Regression& r : kRegressions) {
        Plan plan = WholeGame();
        r.change(plan);
        const std::vector<Finding> findings = Check(plan, runner.Run(plan));
        EXPECT_TRUE(findings.empty()) << r.what << ": " << Invariants(findings);
    }
}

// The modem's "0" to the door's escape, held back as the plan has it, reaches the caller's UART
// when it falls due: the door waits for it without touching the UART (it looks at its own
// ring), so nothing else would make the UART look at its line then. A caller who stops
// answering is hung up on.
TEST(SessionRunner, AModemReplyHeldBackArrivesWhenItFallsDue) {
    Runner runner;
    for (const uint32_t lateMs : {0u, 700u, 1000u, 1300u}) {
        SCOPED_TRACE(lateMs);
        Plan plan = WholeGame();
        plan.answers.resize(2);
        plan.reply = lateMs == 0 ? Reply::Ok : Reply::Late;
        plan.replyLateMs = lateMs;
        const Outcome out = runner.Run(plan);
        ASSERT_FALSE(out.modemReplies.empty());
        for (const auto& [dueUs, takenUs] : out.modemReplies) {
            EXPECT_GE(takenUs, dueUs);
            EXPECT_LE(takenUs - dueUs, 1000u) << "due at " << dueUs << " us";
        }
        const std::vector<Finding> findings = Check(plan, out);
        EXPECT_TRUE(findings.empty()) << Invariants(findings);
    }
}

Event AtCallerByte(std::size_t at, Act act, std::string bytes = "", uint8_t code = 0) {
    return Timed(Trigger::AtOutput, at, act, std::move(bytes), code);
}

// Sessions that once failed with something happening during the closing: the whole game is
// played once to find where the closing reaches the caller, then again with the event there.
struct ClosingRegression {
    const char* what;
    std::function<void(Plan&)> setUp;
    std::function<void(Plan&, const std::string& callerGot, std::size_t thanksAt)> during;
    int exitCode;
};

const ClosingRegression kClosingRegressions[] = {
    {"the sysop's Shift-F1 while the closing is shown, taken with a key of the caller's: the "
     "door sends the caller back, its message written under the status row",
     [](Plan&) {},
     [](Plan& p, const std::string&, std::size_t thanksAt) {
         p.events.push_back(AtCallerByte(thanksAt + 5, Act::SysopExtended, "", 84));
         p.events.push_back(AtCallerByte(thanksAt + 5, Act::CallerTypes, "x"));
     },
     1},
    {"the same after the caller's abort key, which hides the sysop's message", [](Plan&) {},
     [](Plan& p, const std::string&, std::size_t thanksAt) {
         p.events.push_back(AtCallerByte(thanksAt + 5, Act::CallerTypes, " "));
         p.events.push_back(AtCallerByte(thanksAt + 10, Act::SysopExtended, "", 84));
     },
     1},
    {"the caller hangs up while the closing's last bytes leave a paced line: they are lost, "
     "and the door ends as usual",
     [](Plan& p) { p.paced = true; },
     [](Plan& p, const std::string& callerGot, std::size_t) {
         p.events.push_back(AtCallerByte(callerGot.size() - 1, Act::CarrierDrops));
     },
     0},
    {"a telnet caller's request answered in the middle of the closing's text",
     [](Plan& p) { p.telnet = true; },
     [](Plan& p, const std::string&, std::size_t thanksAt) {
         p.events.push_back(AtCallerByte(thanksAt + 5, Act::CallerTypes, "\xFF\xFD\x22"));
     },
     0},
};

TEST(SessionRegressions, SomethingDuringTheClosing) {
    Runner runner;
    for (const ClosingRegression& r : kClosingRegressions) {
        SCOPED_TRACE(r.what);
        Plan plan = WholeGame();
        r.setUp(plan);
        const Outcome first = runner.Run(plan);
        const std::size_t thanksAt = first.callerGot.find("Thank you for playing");
        ASSERT_NE(thanksAt, std::string::npos);
        r.during(plan, first.callerGot, thanksAt);
        const Outcome out = runner.Run(plan);
        EXPECT_EQ(out.exitCode, r.exitCode);
        const std::vector<Finding> findings = Check(plan, out);
        EXPECT_TRUE(findings.empty()) << Invariants(findings);
    }
}

// A caller who stopped answering types a 0 as the door's first escape goes out: the door takes it
// for the modem's and says ATH inside the guard time, so the modem, which ignores hang-ups, stays
// on line. Its answer to the second escape is garbage holding a Ctrl-K, still waiting when the
// closing starts: the abort hides the closing, and the door ends with 0 and the carrier up.
TEST(SessionRegressions, AnAbortKeyInTheModemsGarbageHidesTheClosing) {
    Runner runner;
    Plan plan = WholeGame();
    plan.answers.resize(2);
    plan.reply = Reply::Garbage;
    plan.garbage = "\r\n\r\n\x0b";
    plan.onHook = OnHook::Never;
    const std::size_t escapeAt = runner.Run(plan).callerGot.find('\x01');
    ASSERT_NE(escapeAt, std::string::npos);
    plan.events.push_back(AtCallerByte(escapeAt + 1, Act::CallerTypes, "0"));
    const Outcome out = runner.Run(plan);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(out.carrierAtEnd);
    EXPECT_EQ(out.uartSent.find("Thank you for playing"), std::string::npos);
    const std::vector<Finding> findings = Check(plan, out);
    EXPECT_TRUE(findings.empty()) << Invariants(findings);
}

}  // namespace
}  // namespace tqs
