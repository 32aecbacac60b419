// Several nodes entering the top ten at the same moment, each door in its own process, while a
// reader (the BBS showing the bulletins) keeps reading them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "game/topten.h"
#include "sharedfile/sharedfile.h"
#include "support/world.h"

namespace {

const std::string& kTitle = tqtest::kTitleLine;

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a bulletin, or an empty list when it is not twelve whole CR LF lines.
std::vector<std::string> WholeLines(const std::string& text) {
    std::vector<std::string> lines = tqtest::Lines(text);
    if (!lines.back().empty()) return {};  // a line without its CR LF
    lines.pop_back();
    if (lines.size() != 12) return {};
    return lines;
}

// The texts of colour bulletin lines, or an empty list when one is not wrapped as it should be.
std::vector<std::string> Unwrap(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        const std::optional<std::string> text = tqtest::ColourLineText(line);
        if (!text) return {};
        texts.push_back(*text);
    }
    return texts;
}

class NodesTest : public tqtest::WorldTest {};

TEST_F(NodesTest, TwelveNodesEnterAtOnceAndNoEntryIsLost) {
    constexpr int kNodes = 12;
    const std::filesystem::path dir = sim.Dir() / "NODES";
    std::filesystem::create_directory(dir);

    // A full list of low entries, in both bulletins.
    std::vector<std::string> start = {kTitle, std::string(kTopTenHeader)};
    for (int i = 10; i >= 1; --i)
        start.push_back(
            TopTenEntry(static_cast<int16_t>(i), "old " + std::to_string(i), "12-01-26"));
    std::string plain, colour;
    for (const std::string& line : start) {
        plain += line + "\r\n";
        colour += ColorLine(line, 33) + "\r\n";
    }
    std::ofstream(dir / "TINSELQZ.TOP", std::ios::binary) << plain;
    std::ofstream(dir / "TINSELQZ.CLR", std::ios::binary) << colour;

    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int node = 0; node < kNodes; ++node) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(gate[1]);
            Game.TitleLine = kTitle;
            Game.BulletinMode = false;
            Game.BulletinBase = "NODES\\TINSELQZ";
            Game.ScoreExt = ".TOP";
            sim.SetSeed(static_cast<uint32_t>(node + 1));
            sim.TypeWhenWaiting("N\r");
            const int code = sim.Run([node, &gate] {
                AssignShared(Game.ScoreFile, "NODES\\TINSELQZ.TOP");
                ShowTopTen(false);
                char byte;
                while (read(gate[0], &byte, 1) > 0) {
                }  // every node waits here until the gate opens
                Game.UserName = "node " + std::to_string(node);
                Game.RightCount = static_cast<int16_t>(8 + node);  // 40 to 95 per cent
                Game.WrongCount = static_cast<int16_t>(20 - Game.RightCount);
                EnterTopTen();
            });
            _exit(code);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // all nodes go at once

    // Read both bulletins as fast as possible until every node has finished.
    int reads = 0, broken = 0, running = kNodes;
    std::vector<int> codes;
    while (running > 0) {
        for (const char* name : {"TINSELQZ.TOP", "TINSELQZ.CLR"}) {
            const std::vector<std::string> lines = WholeLines(Slurp(dir / name));
            const bool whole = !lines.empty() && (name[9] == 'T' || !Unwrap(lines).empty());
            if (!whole) ++broken;
            ++reads;
        }
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            --running;
            codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
    }
    EXPECT_EQ(broken, 0) << "of " << reads << " reads";
    EXPECT_EQ(codes, std::vector<int>(kNodes, 0));

    // The ten best of all: nodes 2 to 11 (50 to 95 per cent), highest first.
    std::vector<std::string> expected = {kTitle, std::string(kTopTenHeader)};
    for (int node = kNodes - 1; node >= 2; --node)
        expected.push_back(TopTenEntry(static_cast<int16_t>((8 + node) * 5),
                                       "node " + std::to_string(node), "12-22-26"));
    EXPECT_EQ(WholeLines(Slurp(dir / "TINSELQZ.TOP")), expected);
    EXPECT_EQ(Unwrap(WholeLines(Slurp(dir / "TINSELQZ.CLR"))), expected);
}

}  // namespace
