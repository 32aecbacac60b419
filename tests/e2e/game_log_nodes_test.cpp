// Sixteen doors, each with its caller on a socket, ending at the same moment into one game log:
// every line arrives whole, one per node.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/door_process.h"

namespace {

namespace fs = std::filesystem;

// Runs one thread per node, each with its own door folder and socket pair, and lines them up at a
// barrier so that the doors end close together. The threads leave only their folder path and exit
// code behind, in slots indexed by node. Once all are joined, the shared log is parsed line by
// line and each line is matched to its node through the folder path it carries.
TEST(GameLogNodes, SixteenNodesEndingAtOnceWriteSixteenWholeLines) {
    constexpr int kNodes = 16;
    const fs::path log = fs::temp_directory_path() / ("tq-log-" + std::to_string(getpid()));
    fs::remove(log);
    std::barrier atThePrompt(kNodes);
    // Sized before any thread starts, so each thread writes its own element without a lock and
    // nothing reallocates.
    std::vector<std::string> nodeDirs(kNodes);
    // -100 marks a node that stored no result, distinct from the -1 stored when Wait gives no
    // value.
    std::vector<int> codes(kNodes, -100);
    std::vector<std::thread> nodes;
    for (int i = 0; i < kNodes; ++i) {
        nodes.emplace_back([&, i] {
            e2e::DoorFolder folder("node" + std::to_string(i));
            nodeDirs[static_cast<std::size_t>(i)] = folder.Path().string();
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
            constexpr int kDoorFd = 5;
            e2e::DoorProcess::Options options;
            options.environment = {{"TINSELQZ_COM1", "fd:" + std::to_string(kDoorFd)},
                                   {"TINSELQZ_LOG", log.string()}};
            options.passFd = pair[1];
            options.passAs = kDoorFd;
            e2e::DoorProcess door(folder.Path(), options);
            // The door holds its own copy; this one left open would keep the caller's end from
            // seeing the door's exit as end of file.
            close(pair[1]);
            e2e::Caller caller(pair[0]);
            const bool ready =
                caller.Answer(e2e::kAnsiQuestion, "n", 20.0) && caller.WaitFor(e2e::kPrompt, 20.0);
            // EXPECT, not ASSERT: returning here would skip the barrier and leave the other
            // threads waiting for ever.
            EXPECT_TRUE(ready) << "node " << i << ": " << door.Stderr();
            atThePrompt.arrive_and_wait();
            tqtest::PastTheFlush();
            // Half of the callers quit, the other half hang up.
            if (i % 2 == 0) {
                caller.Send("q");
            } else {
                caller.Close();
            }
            codes[static_cast<std::size_t>(i)] = door.Wait(20.0).value_or(-1);
        });
    }
    for (std::thread& t : nodes) t.join();

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    ASSERT_FALSE(all.empty());
    // getline also accepts a last line without its newline, so a cut-off end has to be caught
    // here.
    EXPECT_EQ(all.back(), '\n');
    std::set<std::string> seen;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find(" node=\"");
        ASSERT_NE(open, std::string::npos) << line;
        // The 7 is the length of the marker: found at 10, the value starts at 17, and a quote at
        // 30 gives 13 characters.
        const std::size_t close = line.find('"', open + 7);
        const std::string node = line.substr(open + 7, close - open - 7);
        const auto at = std::find(nodeDirs.begin(), nodeDirs.end(), node);
        ASSERT_NE(at, nodeDirs.end()) << "a line of no node: " << line;
        const int i = static_cast<int>(at - nodeDirs.begin());
        EXPECT_TRUE(seen.insert(node).second) << "two lines for node " << i;
        // The index recovered from the path has the parity that chose the ending: node 3 hung up,
        // so its line says carrier.
        const std::string tail =
            i % 2 == 0 ? " topten=no end=quit exit=0" : " topten=no end=carrier exit=0";
        EXPECT_TRUE(e2e::EndsWith(line, tail)) << line;
        EXPECT_NE(line.find(" caller=\"Jo Smith\" right=0 wrong=0 timeouts=0 minutes=0 "),
                  std::string::npos)
            << line;
        EXPECT_EQ(codes[static_cast<std::size_t>(i)], 0) << "node " << i;
    }
    // With duplicates ruled out above, a full count means no node's line is missing.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kNodes)) << all;
    fs::remove(log);
}

}  // namespace
