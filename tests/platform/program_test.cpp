/*
 * Checks number parsing, path splitting, program arguments, random numbers and the ways a program
 * run by Simulation::Run can end. Run takes the program's body and returns the code it ended with,
 * after the exit procedures linked through ExitProc have run. Those are plain functions without
 * arguments, so they keep their links and report what happened through globals, which the tests
 * set afresh before each run.
 */
#include "platform/program.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/machine_internal.h"
#include "platform/sim.h"

namespace {

// The code is 0 on success, otherwise the position, counted from 1, of the first character that
// does not fit. Text that ends too early gives its length plus one: "" gives 1 and "$" gives 2.
TEST(ParseInt, IntegerSyntax) {
    struct Case {
        const char* text;
        int code;
        int32_t value;
    };
    // Only leading spaces are skipped, not tabs or trailing spaces. Hex may fill all 32 bits, so
    // $FFFFFFFF is -1, while decimal stops at the signed limits. On overflow the code points at
    // the digit that goes too far: the tenth character of both 2147483648 and $100000000.
    const Case cases[] = {
        {"10", 0, 10},
        {"  30", 0, 30},
        {"-5", 0, -5},
        {"+7", 0, 7},
        {"$A", 0, 10},
        {"$ff", 0, 255},
        {"-$10", 0, -16},
        {"$FFFFFFFF", 0, -1},
        {"0", 0, 0},
        {"2147483647", 0, 2147483647},
        {"-2147483648", 0, INT32_MIN},
        {"", 1, 0},
        {" ", 2, 0},
        {"30 ", 3, 0},
        {"30 min", 3, 0},
        {"1x", 2, 0},
        {"$", 2, 0},
        {"$G", 2, 0},
        {"+", 2, 0},
        {"2147483648", 10, 0},
        {"\t5", 1, 0},
        {"5\t", 2, 0},
        {"$100000000", 10, 0},
    };
    for (const Case& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(pc::ParseInt(c.text, v), c.code) << '"' << c.text << '"';
        // The value is compared only on success; in the failing rows that column is a filler.
        if (c.code == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(SplitPath, DirectoryNameExtension) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    };
    // The directory keeps its closing backslash or colon. The extension starts at the first dot of
    // the name, so NAME.A.B gives .A.B, and a dot within a directory does not count.
    const Case cases[] = {
        {"C:\\BBS\\DISPLAY\\BULL1.TXT", "C:\\BBS\\DISPLAY\\", "BULL1", ".TXT"},
        {"D:FILE", "D:", "FILE", ""},
        {"NAME.A.B", "", "NAME", ".A.B"},
        {"\\DIR.X\\", "\\DIR.X\\", "", ""},
    };
    for (const Case& c : cases) {
        std::string d, n, e;
        pc::SplitPath(c.path, d, n, e);
        EXPECT_EQ(d, c.dir) << c.path;
        EXPECT_EQ(n, c.name) << c.path;
        EXPECT_EQ(e, c.ext) << c.path;
    }
}

int g_exitRuns = 0;
pc::ExitProcedure g_saved = nullptr;
// Puts the earlier procedure back, so that whatever was linked before the body ran still gets its
// turn.
void CountingExit() {
    ++g_exitRuns;
    pc::ExitProc = g_saved;
}
pc::ExitProcedure g_beforeEnding = nullptr;
// The link is restored before EndProgram, so that the chain goes on with the earlier procedure and
// not with this one again.
void ExitThatEndsAgain() {
    pc::ExitProc = g_beforeEnding;
    pc::EndProgram(9);
}

TEST(Program, ExitChainRunsOnceOnEveryWayOut) {
    pc::sim::Simulation sim;
    // Four ways out: falling off the end, a chosen code, a run-time error and an escaping C++
    // exception, which ends as error 217. The arrays below match these by index.
    const std::vector<std::function<void()>> bodies = {
        [] {},
        [] { pc::EndProgram(3); },
        [] { pc::RunError(100); },
        [] { throw std::runtime_error("a fault of the program"); },
    };
    const int codes[] = {0, 3, 100, 217};
    // Only a run-time error counts as one, whatever the screen shows.
    const std::optional<int> runErrors[] = {std::nullopt, std::nullopt, 100, 217};
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        g_exitRuns = 0;
        const int code = sim.Run([&] {
            g_saved = pc::ExitProc;
            pc::ExitProc = CountingExit;
            // The 5 is none of the expected values, so an error number taken from the screen text
            // would fail in each round.
            pc::WriteLine("Runtime error 5.");
            bodies[i]();
        });
        EXPECT_EQ(code, codes[i]);
        EXPECT_EQ(g_exitRuns, 1);
        EXPECT_EQ(pc::LastRunError(), runErrors[i]) << "body " << i;
    }
    EXPECT_NE(pc::ConsoleTranscript().find("Runtime error 100.\r\n"), std::string::npos);
    // An exit procedure that ends the program again changes the code, and the chain goes on.
    g_exitRuns = 0;
    const int code = sim.Run([] {
        g_saved = pc::ExitProc;
        pc::ExitProc = CountingExit;
        g_beforeEnding = pc::ExitProc;
        // Linked last, this one runs first: it turns the code from 0 into 9, and CountingExit then
        // runs once.
        pc::ExitProc = ExitThatEndsAgain;
    });
    EXPECT_EQ(code, 9);
    EXPECT_EQ(g_exitRuns, 1);
}

// A BBS often sends a second signal (SIGHUP, then SIGTERM) while the door is already ending: the
// exit procedure must still run to its end, and the code it ends with stands.
bool g_exitFinished = false;
void ExitHitBySignal() {
    pc::NoteHangupSignal();
    pc::DelayMs(10);  // instruction boundaries after the signal
    // Reached only if the delay was not cut short by the signal.
    g_exitFinished = true;
}

TEST(Program, SignalDuringExitChainDoesNotCutItShort) {
    pc::sim::Simulation sim;
    // Two codes, so that one fixed result cannot satisfy both rounds.
    for (int bodyCode : {0, 1}) {
        SCOPED_TRACE("body ends with " + std::to_string(bodyCode));
        g_exitFinished = false;
        const int code = sim.Run([bodyCode] {
            pc::ExitProc = ExitHitBySignal;
            pc::EndProgram(bodyCode);
        });
        EXPECT_TRUE(g_exitFinished);
        EXPECT_EQ(code, bodyCode);
    }
    // The signal noted during the chain does not carry over into the next run.
    g_exitFinished = false;
    // A signal left over would end this body in its delay, before the flag is set and code 4 is
    // given.
    EXPECT_EQ(sim.Run([] {
        pc::DelayMs(10);
        g_exitFinished = true;
        pc::EndProgram(4);
    }),
              4);
    EXPECT_TRUE(g_exitFinished);
}

TEST(Program, ArgumentsAndRandom) {
    pc::sim::Simulation sim;
    sim.Run(
        [] {
            EXPECT_EQ(pc::ArgCount(), 2);
            EXPECT_EQ(pc::ArgValue(1), "/L");
            EXPECT_EQ(pc::ArgValue(2), "x y");
            // An index past the last argument gives an empty string.
            EXPECT_EQ(pc::ArgValue(3), "");
            pc::Randomize();
            std::vector<int> seen(7);
            for (int i = 0; i < 7000; ++i) ++seen[static_cast<std::size_t>(pc::RandomBelow(7))];
            // 7000 draws over 7 values average 1000 each, so 800 leaves wide room for chance but
            // catches a clear bias.
            for (int n : seen) EXPECT_GT(n, 800);
            EXPECT_EQ(pc::RandomBelow(0), 0);
        },
        {"/L", "x y"});
}

}  // namespace
