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

#include "support/world.h"

namespace fs = std::filesystem;

namespace {

TEST(DoorProcess, HangupAndTerminateSignalsEndLikeALostCarrier) {
    for (int sig : {SIGHUP, SIGTERM}) {
        const fs::path dir = fs::temp_directory_path() /
                             ("tq-signal-" + std::to_string(getpid()) + "-" + std::to_string(sig));
        fs::create_directories(dir);
        std::ofstream(dir / "TINSELQZ.DAT", std::ios::binary) << tqtest::SimpleBank(5);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("TINSELQZ_CONSOLE", "none", 1);
            const std::string door = std::string(TQ_BINARY_DIR) + "/tinselqz";
            execl(door.c_str(), door.c_str(), "/L", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Once the top ten's file exists the door waits up to 45 seconds for the answer to its
        // ANSI question.
        for (int i = 0; i < 500 && !fs::exists(dir / "TINSELQZ.TOP"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto sent = std::chrono::steady_clock::now();
        kill(pid, sig);
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - sent < std::chrono::seconds(3)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_EQ(done, pid) << "signal " << sig;
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "signal " << sig;
        EXPECT_LT(took, 1.0) << "signal " << sig;
        fs::remove_all(dir);
    }
}

}  // namespace
