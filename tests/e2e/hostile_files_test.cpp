// The built door in a real terminal (tmux) against hostile files and a stuck node: FIFOs, devices
// and sockets in the place of its files, a door file of 2 GB without a line end, read-only and
// linked bulletins, and another process that holds the top ten's lock. Real signals end it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/lock_holder.h"
#include "support/tmux.h"
#include "support/world.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A door run in a pane of its own: its directory, its process id, its screen and its exit code.
class DoorRun : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tqtest::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '-';
        dir_ = fs::temp_directory_path() / ("tq-hostile-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "TINSELQZ.DAT", std::ios::binary) << tqtest::SimpleBank(30);
        std::ofstream(dir_ / "tmux.conf") << "set -g alternate-screen off\nset -g status off\n";
    }
    void TearDown() override {
        tmux_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Starts the door with these arguments (one shell word each).
    void Start(const std::string& args) {
        const std::string door =
            "TERM=xterm TINSELQZ_CONSOLE=tty " + std::string(TQ_BINARY_DIR) + "/tinselqz " + args;
        const std::string command = "sh -c " +
                                    tqtest::Quote("echo $$ > door.pid; exec env " + door) +
                                    "; echo EXIT=$? > exit.txt; sleep 60";
        tmux_ = std::make_unique<tqtest::Tmux>(80, 25, command, dir_, dir_ / "tmux.conf");
    }
    std::string Screen() const { return tmux_->Screen(200); }
    bool WaitFor(std::initializer_list<std::string> texts) const {
        return tmux_->WaitFor(texts, 200);
    }
    bool WaitFor(const std::string& text) const { return WaitFor({text}); }
    pid_t DoorPid() const {
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(dir_ / "door.pid");
            pid_t pid = 0;
            if (in >> pid) return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    // The exit line, waiting up to `seconds` for it; "" when the door has not ended.
    std::string ExitLine(double seconds = 5) const {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        do {
            std::ifstream in(dir_ / "exit.txt");
            std::string line;
            if (std::getline(in, line)) return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (Clock::now() < until);
        return "";
    }
    // Processor seconds the door has used so far.
    double CpuSeconds(pid_t pid) const {
        std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream in(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && in >> field; ++i)
            if (i >= 14) ticks += std::stol(field);  // utime and stime
        return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    // Whether the game's answer prompt stands last on the screen, waiting for a key (only the
    // status line below it).
    static bool AtPrompt(const std::string& screen) {
        const std::string prompt = "Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]?";
        const std::size_t at = screen.rfind(prompt);
        if (at == std::string::npos) return false;
        std::istringstream rest(screen.substr(at + prompt.size()));
        std::string line;
        std::getline(rest, line);
        if (line.find_first_not_of(' ') != std::string::npos) return false;  // answered
        while (std::getline(rest, line))
            if (line.find_first_not_of(' ') != std::string::npos &&
                line.find("Local Usage") == std::string::npos)
                return false;
        return true;
    }
    // Types `keys` (send-keys words), again every half second, until done() (ten seconds at most).
    bool Press(const std::string& keys, const std::function<bool()>& done) const {
        for (int attempt = 0; attempt < 20; ++attempt) {
            tmux_->Keys(keys);
            for (int i = 0; i < 50; ++i) {
                if (done()) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return done();
    }
    // Answers questions with "1" (the right answer in this bank) until `count` were right, then
    // quits. Each key is typed once the prompt waits for it (type-ahead is flushed).
    void AnswerRightThenQuit(int count) {
        static const std::regex right("RIGHT: (\\d+) ");
        const auto shownRight = [this] {
            const std::string screen = tmux_->Screen();
            int shown = -1;
            for (auto it = std::sregex_iterator(screen.begin(), screen.end(), right);
                 it != std::sregex_iterator(); ++it)
                shown = std::stoi((*it)[1]);
            return AtPrompt(screen) ? shown : -1;  // -1: not waiting for an answer
        };
        const auto until = Clock::now() + std::chrono::seconds(30);
        int shown = -1;
        while ((shown = shownRight()) < count && Clock::now() < until) {
            if (shown < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            ASSERT_TRUE(Press("1", [&] { return shownRight() != shown; })) << Screen();
        }
        ASSERT_EQ(shown, count) << Screen();
        ASSERT_TRUE(Press("q", [&] { return !AtPrompt(tmux_->Screen()); })) << Screen();
    }
    // Waits up to `seconds` until the screen shows `text` after the game's last answer.
    bool WaitForAfterTheGame(const std::string& text, double seconds) const {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        do {
            const std::string screen = Screen();
            const std::size_t quit = screen.rfind("]? Q");
            if (quit != std::string::npos && screen.find(text, quit) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (Clock::now() < until);
        return false;
    }

    fs::path dir_;
    std::unique_ptr<tqtest::Tmux> tmux_;
};

// ---- something in the place of a door file
// --------------------------------------------------------

enum class Thing { Fifo, DevZero, Socket };

void Put(Thing thing, const fs::path& path) {
    fs::remove(path);
    switch (thing) {
        case Thing::Fifo:
            mkfifo(path.c_str(), 0666);
            break;
        case Thing::DevZero:
            fs::create_symlink("/dev/zero", path);
            break;
        case Thing::Socket: {
            const int s = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            path.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
            bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            close(s);
            break;
        }
    }
}

struct HostileCase {
    const char* label;
    const char* file;
    Thing thing;
    const char* args;
    const char* first;  // what the door shows first, on the way its own missing file takes
    bool asked;         // the top ten's ANSI question comes (answered "n"), then the game (quit)
    bool played;        // the game comes at once (quit)
    const char* exit;
};

void PrintTo(const HostileCase& k, std::ostream* os) { *os << k.label; }

// A FIFO, a device or a socket is no DOS file: the door takes each file's own way for a missing
// one, at once, instead of blocking on it or reading it for ever.
class HostileFile : public DoorRun, public ::testing::WithParamInterface<HostileCase> {};

const char* const kAnsi = "Do you want ANSI/GRAPHICS? [y/n]";
const char* const kAnswer = "Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]?";

TEST_P(HostileFile, IsTakenForMissing) {
    const HostileCase& k = GetParam();
    Put(k.thing, dir_ / k.file);
    Start(k.args);
    ASSERT_TRUE(WaitFor(k.first)) << k.label << "\n" << Screen();
    if (k.asked) {
        ASSERT_TRUE(Press("n", [&] { return AtPrompt(tmux_->Screen()); })) << k.label << Screen();
    } else if (k.played) {
        EXPECT_EQ(Screen().find(kAnsi), std::string::npos) << k.label << ": asked all the same";
    }
    if (k.asked || k.played) {
        ASSERT_TRUE(Press("q", [&] { return !AtPrompt(tmux_->Screen()); })) << k.label << Screen();
    }
    EXPECT_EQ(ExitLine(), k.exit) << k.label << "\n" << Screen();
    EXPECT_NE(fs::symlink_status(dir_ / k.file).type(), fs::file_type::regular)
        << k.label << ": replaced by a file";
}

const HostileCase kHostile[] = {
    {"door file FIFO", "VLDOORS.DAT", Thing::Fifo, "", "Halting!!!", false, false, "EXIT=1"},
    {"door file on /dev/zero", "VLDOORS.DAT", Thing::DevZero, "", "Halting!!!", false, false,
     "EXIT=1"},
    {"door file FIFO, local", "VLDOORS.DAT", Thing::Fifo, "/L", "User: Local Usage", true, false,
     "EXIT=0"},
    {"bank FIFO", "TINSELQZ.DAT", Thing::Fifo, "/L", "Tinselquiz data file not found!", false,
     false, "EXIT=1"},
    {"bank on /dev/zero", "TINSELQZ.DAT", Thing::DevZero, "/L", "Tinselquiz data file not found!",
     false, false, "EXIT=1"},
    {"limit file FIFO", "TINSELQZ.LMT", Thing::Fifo, "/L", kAnsi, true, false, "EXIT=0"},
    {"limit file on /dev/zero", "TINSELQZ.LMT", Thing::DevZero, "/L", kAnsi, true, false, "EXIT=0"},
    {"top ten FIFO", "TINSELQZ.TOP", Thing::Fifo, "/L", kAnswer, false, true, "EXIT=0"},
    {"top ten on /dev/zero", "TINSELQZ.TOP", Thing::DevZero, "/L", kAnswer, false, true, "EXIT=0"},
    {"top ten socket", "TINSELQZ.TOP", Thing::Socket, "/L", kAnswer, false, true, "EXIT=0"},
};

INSTANTIATE_TEST_SUITE_P(Door, HostileFile, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase>& param) {
                             std::string name;
                             for (const char* c = param.param.label; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// Reading the rest of an endless line still takes a hang-up: a door file of 2 GB with no line end
// (sparse, so it costs no disk) does not keep the door deaf to SIGTERM.
TEST_F(DoorRun, LongLineWithoutAnEndStillTakesAHangUp) {
    std::ofstream(dir_ / "VLDOORS.DAT").close();
    ASSERT_EQ(truncate((dir_ / "VLDOORS.DAT").c_str(), off_t{2} << 30), 0);
    Start("");
    const pid_t pid = DoorPid();
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // deep in the first line
    ASSERT_EQ(ExitLine(0), "") << "the door file was read through already";
    const auto sent = Clock::now();
    kill(pid, SIGTERM);
    EXPECT_EQ(ExitLine(3), "EXIT=0");
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - sent).count(), 1.0);
}

// Read-only and linked bulletins after a game that enters the list: the read-only one stays as
// it is, the linked one is written where its link points, and the link stays.
TEST_F(DoorRun, ReadOnlyAndLinkedBulletins) {
    fs::create_directory(dir_ / "display");
    std::ofstream(dir_ / "display" / "BULL.TOP", std::ios::binary) << "";
    fs::create_symlink("display/BULL.TOP", dir_ / "TINSELQZ.TOP");
    std::ofstream(dir_ / "TINSELQZ.CLR", std::ios::binary) << "the sysop's colours\r\n";
    chmod((dir_ / "TINSELQZ.CLR").c_str(), 0444);
    Start("/L /D60");
    ASSERT_TRUE(WaitFor(kAnsi)) << Screen();
    ASSERT_TRUE(Press("n", [&] { return AtPrompt(tmux_->Screen()); })) << Screen();
    AnswerRightThenQuit(20);
    ASSERT_TRUE(WaitFor("Press your ENTER key to continue")) << Screen();
    ASSERT_TRUE(Press("Enter", [&] { return ExitLine(0) != ""; })) << Screen();
    EXPECT_EQ(ExitLine(), "EXIT=0") << Screen();
    EXPECT_TRUE(fs::is_symlink(dir_ / "TINSELQZ.TOP"));
    EXPECT_NE(Slurp(dir_ / "display" / "BULL.TOP").find("LOCAL USAGE"), std::string::npos);
    EXPECT_EQ(Slurp(dir_ / "TINSELQZ.CLR"), "the sysop's colours\r\n");
    struct stat st {};
    stat((dir_ / "TINSELQZ.CLR").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// ---- another node holding the top ten's lock ---------------------------------------------------

class StuckNode : public DoorRun {
  protected:
    // A game that enters the list, played up to the update while another process holds the lock.
    void PlayUpToTheUpdate() {
        std::ofstream(dir_ / "TINSELQZ.TOP", std::ios::binary) << kOldList;
        holder_ = std::make_unique<tqtest::LockHolder>(dir_ / "TINSELQZ.LCK");
        ASSERT_TRUE(holder_->Held());
        Start("/L /D60");
        ASSERT_TRUE(WaitFor(kAnsi)) << Screen();
        ASSERT_TRUE(Press("n", [&] { return AtPrompt(tmux_->Screen()); })) << Screen();
        AnswerRightThenQuit(20);
    }
    void TearDown() override {
        holder_.reset();
        DoorRun::TearDown();
    }

    const std::string kOldList =
        tqtest::JoinLines({tqtest::kTitleLine, tqtest::kTopTenHeader, " 50% OLD..12-01-26"});
    std::unique_ptr<tqtest::LockHolder> holder_;
};

// Waiting for the lock the door uses no processor time, and a hang-up ends it at once.
class StuckNodeSignal : public StuckNode, public ::testing::WithParamInterface<int> {};

TEST_P(StuckNodeSignal, EndsTheDoorAtOnce) {
    PlayUpToTheUpdate();
    const pid_t pid = DoorPid();
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_LT(CpuSeconds(pid) - before, 0.2) << "the wait spins";
    ASSERT_EQ(ExitLine(0), "") << Screen();
    EXPECT_EQ(Screen().find("CONGRATULATIONS"), std::string::npos) << "told before the update";

    const auto sent = Clock::now();
    kill(pid, GetParam());
    EXPECT_EQ(ExitLine(3), "EXIT=0") << Screen();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - sent).count(), 1.0);
    EXPECT_EQ(Slurp(dir_ / "TINSELQZ.TOP"), kOldList);
    EXPECT_FALSE(fs::exists(dir_ / "TINSELQZ.CLR"));
}

INSTANTIATE_TEST_SUITE_P(Door, StuckNodeSignal, ::testing::Values(SIGHUP, SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(sigabbrev_np(param.param));
                         });

// A node that never lets go: after the five seconds an update waits, the door gives the update up,
// leaves the bulletins as they were, tells the caller of no entry and goes on to its closing.
TEST_F(StuckNode, UpdateIsGivenUpAfterFiveSeconds) {
    PlayUpToTheUpdate();
    const auto quit = Clock::now();
    // The list shown again as it stands, with the question of a game that did not enter it.
    ASSERT_TRUE(WaitForAfterTheGame("be eligible to be a top ten winner!", 10)) << Screen();
    const double waited = std::chrono::duration<double>(Clock::now() - quit).count();
    EXPECT_GE(waited, 4.5);
    EXPECT_LT(waited, 9.0);
    ASSERT_TRUE(WaitForAfterTheGame(kAnsi, 1)) << Screen();
    ASSERT_TRUE(Press("n", [&] { return ExitLine(0) != ""; })) << Screen();
    EXPECT_EQ(ExitLine(), "EXIT=0") << Screen();
    const std::string screen = Screen();
    EXPECT_EQ(screen.find("CONGRATULATIONS"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Thank you for playing Tinselquiz!"), std::string::npos) << screen;
    EXPECT_EQ(Slurp(dir_ / "TINSELQZ.TOP"), kOldList);
    EXPECT_FALSE(fs::exists(dir_ / "TINSELQZ.CLR"));
    // Why, on standard error: the same terminal here, so only once the door's screen is gone.
    const std::string after = tmux_->Screen();
    EXPECT_NE(after.find("tinselqz: top ten not written: TINSELQZ.TOP"), std::string::npos)
        << after;
}

}  // namespace
