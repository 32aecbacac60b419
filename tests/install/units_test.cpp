// The sample systemd units: the service is hardened as systemd rates it, and where systemd runs
// the machine, the door plays a game inside that sandbox. The sample play-time table holds only
// lines the door takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// The values of every "KEY=" line of the service, in order.
std::vector<std::string> ServiceValues(const std::string& key) {
    std::vector<std::string> values;
    std::istringstream lines(ReadAll(kService));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The system calls that the service's SystemCallFilter lines let through, from systemd's own
// lists of its groups.
std::set<std::string> FilterAllows() {
    std::map<std::string, std::vector<std::string>> groups;
    std::istringstream lines(Shell("systemd-analyze syscall-filter --no-pager").out);
    std::string line, group;
    while (std::getline(lines, line)) {
        const auto words = Words(line);
        if (words.empty() || words[0][0] == '#') continue;
        if (line[0] == '@') {
            group = words[0];
        } else if (!group.empty()) {
            groups[group].push_back(words[0]);
        }
    }
    std::function<void(const std::string&, std::set<std::string>&)> expand =
        [&](const std::string& name, std::set<std::string>& into) {
            if (name[0] != '@') {
                into.insert(name);
                return;
            }
            for (const std::string& member : groups[name]) expand(member, into);
        };
    std::set<std::string> allowed, denied;
    for (std::string value : ServiceValues("SystemCallFilter")) {
        const bool deny = !value.empty() && value[0] == '~';
        if (deny) value.erase(0, 1);
        for (const std::string& name : Words(value)) expand(name, deny ? denied : allowed);
    }
    for (const std::string& name : denied) allowed.erase(name);
    return allowed;
}

// Where systemd cannot run the sandbox, the service's own command line plays a guest's game
// under strace, and every system call, socket family and memory mapping it made must be one the
// service's filters allow: a call outside them would fail inside the sandbox.
TEST(SampleUnits, AGuestsGameStaysInsideTheServicesFilters) {
#ifdef TQ_SANITIZED
    GTEST_SKIP() << "the sanitizers make system calls of their own and cannot run under strace; "
                    "the plain build's test checks the programs that are shipped";
#endif
    for (const char* program : {"strace", "systemd-socket-activate", "systemd-analyze"}) {
        if (!tqinstall::HaveProgram(program)) {
            GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
        }
    }
    const std::set<std::string> allowed = FilterAllows();
    ASSERT_GT(allowed.size(), 100u) << "no filter read from the service";

    tqinstall::Scratch folder("filters");
    ASSERT_EQ(Shell(TQ_BINARY_DIR "/tinselqz-bank build " TQ_SOURCE_DIR "/data/questions.txt " +
                    (folder.Path() / "TINSELQZ.DAT").string())
                  .code,
              0);
    fs::copy_file(TQ_SOURCE_DIR "/data/standalone/VLDOORS.DAT", folder.Path() / "VLDOORS.DAT");
    const auto exec = ServiceValues("ExecStart");
    ASSERT_EQ(exec.size(), 1u);
    const int port = e2e::FreePort();
    const fs::path trace = folder.Path() / "trace";
    std::vector<std::string> argv = {"systemd-socket-activate", "-l",
                                     "127.0.0.1:" + std::to_string(port), "--inetd", "-a"};
    for (const std::string& env : ServiceValues("Environment")) {
        argv.push_back("-E");
        argv.push_back(env);
    }
    for (const std::string& w : std::vector<std::string>{"strace", "-f", "-qq", "-o"}) {
        argv.push_back(w);
    }
    argv.push_back(trace.string());
    for (std::string word : Words(exec[0])) {
        if (word.rfind("/usr/local/bin/", 0) == 0) {
            word = TQ_BINARY_DIR "/" + word.substr(15);
            ASSERT_EQ(access(word.c_str(), X_OK), 0)
                << word << ", the service's program, is not built";
        }
        argv.push_back(word);
    }
    e2e::Program activator(argv, folder.Path(), folder.Path() / "activate.err");
    {
        e2e::Caller caller = e2e::Caller::Dial(port, 5.0);
        if (exec[0].find("tinselqz-drop guest") != std::string::npos) {
            ASSERT_TRUE(caller.Answer("Your name for the top ten: ", "Jo Smith\r", 10.0))
                << caller.Seen();
            ASSERT_TRUE(caller.Answer("(Y/N) ", "n")) << caller.Seen();
        }
        ASSERT_TRUE(caller.Answer(e2e::kAnsiQuestion, "n", 10.0)) << caller.Seen();
        ASSERT_TRUE(caller.Answer(e2e::kPrompt, "1")) << caller.Seen();
        ASSERT_TRUE(caller.WaitFor(e2e::kPrompt, 5.0, 2)) << caller.Seen();
        tqtest::PastTheFlush();
        caller.Send("q");
        ASSERT_TRUE(caller.WaitFor("Thank you for playing Tinselquiz!")) << caller.Seen();
        EXPECT_TRUE(caller.WaitForEnd());
    }
    std::string log;
    for (int i = 0; i < 200 && log.find(" died with code") == std::string::npos; ++i) {
        usleep(20000);
        log = ReadAll(folder.Path() / "activate.err");
    }
    activator.Stop();
    EXPECT_NE(log.find(" died with code 0"), std::string::npos) << log;

    const std::string families = ServiceValues("RestrictAddressFamilies").at(0);
    const std::regex call("^[0-9]+ +([a-z0-9_]+)\\((.*)");
    std::istringstream lines(ReadAll(trace));
    std::set<std::string> used;
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, call)) continue;
        const std::string name = m[1];
        used.insert(name);
        EXPECT_TRUE(allowed.count(name)) << name << " is outside the filter: " << line;
        if (name == "socket") {
            const std::string family = m[2].str().substr(0, m[2].str().find(','));
            EXPECT_NE(families.find(family), std::string::npos) << line;
        }
        if ((name == "mmap" || name == "mprotect") &&
            line.find("PROT_WRITE") != std::string::npos &&
            line.find("PROT_EXEC") != std::string::npos) {
            ADD_FAILURE() << "writable and executable memory: " << line;
        }
    }
    EXPECT_TRUE(used.count("execve") && used.count("read") && used.count("write"))
        << "strace saw the game";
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
