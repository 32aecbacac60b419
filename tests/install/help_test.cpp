// --help and --version: taken only as the sole argument, written to standard output with exit
// code 0; beside any other argument they are door arguments like any other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/programs.h"

namespace {

using tqinstall::Shell;

const std::string kBin = TQ_BINARY_DIR;

TEST(HelpAndVersion, AloneTheyPrintOnStandardOutput) {
    struct Case {
        std::string command;
        std::string starts;  // what standard output starts with
        bool whole;          // and is nothing more
    };
    const std::vector<Case> cases = {
        {"tinselqz --help", "usage: tinselqz ", false},
        {"tinselqz --version", "tinselqz " TQ_VERSION "\n", true},
        {"tinselqz-bank --help", "usage: tinselqz-bank ", false},
        {"tinselqz-bank --version", "tinselqz-bank " TQ_VERSION "\n", true},
        {"tinselqz-watch --help", "usage: tinselqz-watch ", false},
        {"tinselqz-watch --version", "tinselqz-watch " TQ_VERSION "\n", true},
    };
    tqinstall::Scratch empty("help");
    for (const Case& c : cases) {
        const auto o = Shell(kBin + "/" + c.command, empty.Path());
        EXPECT_EQ(o.code, 0) << c.command;
        EXPECT_EQ(o.out.rfind(c.starts, 0), 0u) << c.command << ":\n" << o.out;
        if (c.whole) {
            EXPECT_EQ(o.out, c.starts) << c.command;
        }
        EXPECT_EQ(o.err, "") << c.command;
    }
}

// A BBS's command line keeps its meaning: with another argument beside them, the door plays (and
// here, in a folder without a bank, says so and ends with code 1).
TEST(HelpAndVersion, BesideOtherArgumentsTheDoorRuns) {
    tqinstall::Scratch empty("door-args");
    for (const std::string args : {"--help /L", "/L --version", "--help --help", "--version X"}) {
        const auto o = Shell("TINSELQZ_CONSOLE=none " + kBin + "/tinselqz " + args, empty.Path());
        EXPECT_EQ(o.code, 1) << args;
        EXPECT_EQ(o.out.find("usage"), std::string::npos) << args;
        EXPECT_NE(o.err.find("Tinselquiz data file not found!"), std::string::npos) << args << ":\n"
                                                                                    << o.err;
    }
}

TEST(HelpAndVersion, AnOutputThatCannotBeWrittenIsAFailure) {
    for (const std::string command :
         {"tinselqz --help", "tinselqz --version", "tinselqz-bank --help",
          "tinselqz-bank --version", "tinselqz-watch --help", "tinselqz-watch --version"}) {
        const auto o = Shell(kBin + "/" + command + " >/dev/full");
        EXPECT_EQ(o.code, 1) << command;
        EXPECT_NE(o.err.find("cannot write to standard output"), std::string::npos)
            << command << ": " << o.err;
    }
}

}  // namespace
