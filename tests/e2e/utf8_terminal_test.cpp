// A telnet caller on a UTF-8 terminal (tmux in a UTF-8 locale): the door's boxes and the sample
// bank's letters arrive as their Unicode characters, whether asked for with charset=utf8 or
// chosen by the terminal type the caller's telnet reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/door_process.h"
#include "support/tmux.h"

namespace {

using e2e::DoorFolder;
using e2e::DoorProcess;

TEST(Utf8Terminal, TelnetCallerSeesTheBoxesAsBoxCharacters) {
    if (!tqtest::HaveTmux() || !e2e::HaveProgram("telnet")) {
        GTEST_SKIP() << "tmux or telnet is not installed (scripts/setup.sh installs them)";
    }
    const struct {
        const char* name;
        const char* link;
        const char* term;  // what the caller's telnet reports as its terminal type
    } cases[] = {
        {"asked for", "tcp-listen:127.0.0.1:0,charset=utf8", "ansi"},
        {"by the terminal type", "tcp-listen:127.0.0.1:0", "xterm-256color"},
    };
    setenv("LC_ALL", "C.UTF-8", 1);  // tmux reads the pane as UTF-8
    for (const auto& c : cases) {
        DoorFolder folder("utf8");
        DoorProcess door(folder.Path(), {{{"TINSELQZ_COM1", c.link}}, {}, -1, -1});
        const int port = door.ListeningPort();
        ASSERT_GT(port, 0) << door.Stderr();
        tqtest::Tmux caller(80, 25,
                            std::string("env TERM=") + c.term + " telnet 127.0.0.1 " +
                                std::to_string(port) + "; sleep 60",
                            folder.Path());
        ASSERT_TRUE(caller.WaitFor(e2e::kAnsiQuestion, 200)) << c.name << "\n"
                                                             << caller.Screen(200);
        const std::string screen = caller.Screen(200);
        EXPECT_NE(screen.find("╔══"), std::string::npos) << c.name << "\n" << screen;
        EXPECT_NE(screen.find("║ "), std::string::npos) << c.name;
        EXPECT_NE(screen.find("Tinselquiz  For VELTRANE Doors"), std::string::npos) << c.name;
        tqtest::PastTheFlush();
        caller.Type("y");
        ASSERT_TRUE(caller.WaitFor("Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]?", 200))
            << c.name << "\n"
            << caller.Screen(200);
        tqtest::PastTheFlush();
        caller.Type("q");
        ASSERT_TRUE(caller.WaitFor("Thank you for playing Tinselquiz!", 200)) << c.name << "\n"
                                                                              << caller.Screen(200);
        EXPECT_EQ(door.Wait(5.0), 0) << c.name;
    }
    unsetenv("LC_ALL");
}

}  // namespace
