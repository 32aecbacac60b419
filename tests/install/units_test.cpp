// The sample systemd units: the service is hardened as systemd rates it, and where systemd runs
// the machine, the door plays a game inside that sandbox. The sample play-time table holds only
// lines the door takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

#include "e2e/door_process.h"
#include "game/playlimit.h"
#include "install/programs.h"

namespace {

namespace fs = std::filesystem;
using tqinstall::ReadAll;
using tqinstall::Shell;

const std::string kService = TQ_SOURCE_DIR "/data/standalone/tinselqz@.service";

TEST(SampleUnits, TheServiceIsRatedSafe) {
    if (!tqinstall::HaveProgram("systemd-analyze")) {
        GTEST_SKIP() << "systemd-analyze is not installed (scripts/setup.sh installs systemd)";
    }
    const auto o = Shell("systemd-analyze security --offline=true --no-pager '" + kService + "'");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.out, m,
                                  std::regex("Overall exposure level for [^:]+: "
                                             "([0-9]+\\.[0-9]+) ([A-Z]+)")))
        << o.out << o.err;
    std::cout << "systemd-analyze security: " << m[1] << " " << m[2] << "\n";
    EXPECT_LE(std::stod(m[1]), 1.0) << o.out;
}

// The lines of the service's [Service] section that make its sandbox, as systemd-run
// properties: everything but what starts the door and where its input comes from.
std::vector<std::string> SandboxProperties(const fs::path& folder) {
    std::vector<std::string> properties;
    std::istringstream lines(ReadAll(kService));
    std::string line;
    bool service = false;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            service = line == "[Service]";
            continue;
        }
        const std::string key = line.substr(0, line.find('='));
        if (!service || key == "ExecStart" || key.rfind("Standard", 0) == 0 ||
            key == "WorkingDirectory" || key == "ReadWritePaths" || key == "User" ||
            key == "Group") {
            continue;
        }
        properties.push_back(line);
    }
    // The test's own folder for the door's, and a user made for the run in place of the
    // sysop's.
    properties.push_back("DynamicUser=yes");
    properties.push_back("WorkingDirectory=" + folder.string());
    properties.push_back("ReadWritePaths=" + folder.string());
    return properties;
}

TEST(SampleUnits, TheDoorPlaysInsideTheServicesSandbox) {
    if (!fs::is_directory("/run/systemd/system")) {
        GTEST_SKIP() << "systemd does not run this machine (no /run/systemd/system): the "
                        "hardened service cannot be started here";
    }
    if (geteuid() != 0 || !tqinstall::HaveProgram("systemd-run")) {
        GTEST_SKIP() << "starting a system service needs root and systemd-run";
    }
    // Outside /tmp, which the service's PrivateTmp hides, and open to the run's user.
    tqinstall::Scratch folder("sandbox", TQ_BINARY_DIR);
    fs::permissions(folder.Path(), fs::perms::all);
    ASSERT_EQ(Shell(TQ_BINARY_DIR "/tinselqz-bank build " TQ_SOURCE_DIR "/data/questions.txt " +
                    (folder.Path() / "TINSELQZ.DAT").string())
                  .code,
              0);
    fs::copy_file(TQ_SOURCE_DIR "/data/standalone/VLDOORS.DAT", folder.Path() / "VLDOORS.DAT");
    std::string command = "systemd-run --quiet --wait --pipe --collect";
    for (const std::string& p : SandboxProperties(folder.Path())) command += " -p '" + p + "'";
    // The caller on the door's standard input and output, as the socket unit gives it: answers
    // with pauses, so that none is swallowed by the door's flush of type-ahead.
    command = "{ sleep 3; printf n; sleep 2; printf q; sleep 3; } | " + command +
              " -E TINSELQZ_COM1=stdio " TQ_BINARY_DIR "/tinselqz";
    const auto o = Shell(command, folder.Path());
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("Thank you for playing Tinselquiz!"), std::string::npos) << o.out << o.err;
}

TEST(SampleFiles, ThePlayTimeTableHoldsOnlyLinesTheDoorTakes) {
    std::istringstream lines(ReadAll(TQ_SOURCE_DIR "/data/TINSELQZ.LMT"));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++count;
        const auto level = Int16Of(line.substr(0, line.find(',')));
        ASSERT_TRUE(level) << line;
        EXPECT_TRUE(LimitFromLine(line, *level)) << line;
    }
    EXPECT_GT(count, 0);
}

}  // namespace
