// A BBS ends a door with SIGHUP or SIGTERM when its caller hangs up: the door takes that as a lost
// carrier and ends at once with exit code 0, its exit procedure run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/door_pty.h"
#include "support/world.h"

namespace fs = std::filesystem;

namespace {

TEST(DoorProcess, HangupAndTerminateSignalsEndLikeALostCarrier) {
    for (int sig : {SIGHUP, SIGTERM}) {
        const fs::path dir = fs::temp_directory_path() /
                             ("tq-signal-" + std::to_string(getpid()) + "-" + std::to_string(sig));
        fs::create_directories(dir);
        std::ofstream(dir / "TINSELQZ.DAT", std::ios::binary) << tqtest::SimpleBank(5);
        // On a terminal of its own: local play needs the sysop's screen.
        const std::string door = std::string(TQ_BINARY_DIR) + "/tinselqz";
        tqtest::DoorOnPty run(door, {"/L"}, dir, {"TERM=xterm", "TINSELQZ_CONSOLE=tty"});
        // At the ANSI question the door waits up to 45 seconds for an answer.
        ASSERT_TRUE(run.WaitFor("[y/n]")) << "signal " << sig;
        const auto sent = std::chrono::steady_clock::now();
        kill(run.Pid(), sig);
        int status = 0;
        const bool done = run.WaitForEnd(std::chrono::seconds(3), status);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_TRUE(done) << "signal " << sig;
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "signal " << sig;
        EXPECT_LT(took, 1.0) << "signal " << sig;
        fs::remove_all(dir);
    }
}

}  // namespace
