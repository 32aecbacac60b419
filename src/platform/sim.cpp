#include "platform/sim.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/machine_internal.h"
#include "platform/power.h"
#include "platform/program.h"
#include "platform/program_internal.h"

namespace pc::sim {

// Keys that arrive at given virtual times, and keys given whenever the program waits.
class ScriptedKeyboard : public TimedDevice {
  public:
    struct Timed {
        uint64_t atUs;
        bool extended;
        uint8_t code;
    };

    void Add(uint64_t atUs, bool extended, uint8_t code) {
        const auto pos = std::upper_bound(timed_.begin(), timed_.end(), atUs,
                                          [](uint64_t t, const Timed& k) { return t < k.atUs; });
        timed_.insert(pos, Timed{atUs, extended, code});
        DeadlineChanged();
    }
    void AddWhenWaiting(bool extended, uint8_t code) { waiting_.push_back({0, extended, code}); }

    void Advance(uint64_t nowUs) override {
        while (!timed_.empty() && timed_.front().atUs <= nowUs) {
            Give(timed_.front());
            timed_.pop_front();
        }
    }
    uint64_t NextDeadlineUs() const override {
        return timed_.empty() ? kNever : timed_.front().atUs;
    }
    bool KeepsDeadline() const override { return true; }

    // The program waits with nothing to do: the next waiting key, if any.
    bool OnIdle() {
        if (waiting_.empty()) return false;
        Give(waiting_.front());
        waiting_.pop_front();
        return true;
    }

  private:
    static void Give(const Timed& k) {
        if (k.extended) {
            PushExtendedKey(k.code);
        } else {
            PushKey(k.code);
        }
    }

    std::deque<Timed> timed_;
    std::deque<Timed> waiting_;
};

namespace {

constexpr uint32_t kDefaultSeed = 20261222;

const Simulation* g_running = nullptr;  // the simulation that has the machine

int64_t EpochUsOf(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t)) * 1'000'000;
}

// Removes everything in a folder as far as the host lets it, never following a link, with one
// read of each folder: a simulation's folder is emptied after every run. True when the folder is
// empty afterwards.
bool EmptyTree(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return false;
    bool empty = true;
    const int fd = dirfd(d);
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder = fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder) {
            const std::string inner = path + "/" + e->d_name;
            EmptyTree(inner);
            if (rmdir(inner.c_str()) != 0) empty = false;
        } else if (unlinkat(fd, e->d_name, 0) != 0) {
            empty = false;
        }
    }
    closedir(d);
    return empty;
}

uint64_t AtUs(double seconds) { return static_cast<uint64_t>(std::max(0.0, seconds) * 1e6 + 0.5); }

}  // namespace

Simulation::Simulation(const SimulationOptions& options) {
    if (g_running != nullptr) {
        throw std::logic_error("a simulation is already running: one at a time");
    }
    Start(options);
}

Simulation::~Simulation() { Stop(); }

void Simulation::Restart(const SimulationOptions& options) {
    // The same folder emptied is as good as a new one, and the host need not make one; a folder
    // that cannot be emptied gives way to a new one.
    StopMachine();
    if (!EmptyTree(dir_.string())) {
        LeaveFolder();
        MakeFolder();
    }
    StartMachine(options);
}

void Simulation::Start(const SimulationOptions& options) {
    MakeFolder();
    StartMachine(options);
}

void Simulation::MakeFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tinselqz-sim-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    oldDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
}

void Simulation::StartMachine(const SimulationOptions& options) {
    MachineConfig config;
    config.virtualTime = true;
    config.idleRelease = options.idleRelease;
    PowerOn(config);
    g_running = this;
    SetVirtualWallClockBase(EpochUsOf(2026, 12, 22, 12, 0, 0));
    SetConsoleTranscript(true);
    SetSeed(kDefaultSeed);
    keys_ = std::make_unique<ScriptedKeyboard>();
    AddTimedDevice(keys_.get());
    ScriptedKeyboard* keys = keys_.get();
    AddIdleHook([keys] { return keys->OnIdle(); });
}

void Simulation::Stop() {
    StopMachine();
    LeaveFolder();
}

void Simulation::StopMachine() {
    // The whole PC powered on again as a real machine: files closed, the keyboard's device and
    // hook gone with the machine's lists, the seed and the transcript back to a real run's.
    PowerOn(MachineConfig{});
    keys_.reset();
    g_running = nullptr;
}

void Simulation::LeaveFolder() {
    std::error_code ec;
    std::filesystem::current_path(oldDir_, ec);
    if (dir_.empty()) return;
    EmptyTree(dir_.string());
    rmdir(dir_.c_str());
}

void Simulation::WriteFile(const std::string& name, std::string_view bytes) const {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Simulation::ReadFile(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Simulation::FileExists(const std::string& name) const {
    return std::filesystem::exists(dir_ / name);
}

void Simulation::SetClock(int year, int month, int day, int hour, int minute, int second) {
    SetVirtualWallClockBase(EpochUsOf(year, month, day, hour, minute, second) -
                            static_cast<int64_t>(NowUs()));
}

void Simulation::SetSeed(uint32_t seed) {
    SetRandomizeFromClock(false, seed);
    SetRandomSeed(seed);
}

void Simulation::KeyAt(double seconds, uint8_t ch) { keys_->Add(AtUs(seconds), false, ch); }

void Simulation::ExtendedKeyAt(double seconds, uint8_t scanCode) {
    keys_->Add(AtUs(seconds), true, scanCode);
}

void Simulation::TypeWhenWaiting(std::string_view text) {
    for (char c : text) keys_->AddWhenWaiting(false, static_cast<uint8_t>(c));
}

int Simulation::Run(const std::function<void()>& body, const std::vector<std::string>& args) {
    return RunProgram(body, args);
}

double Simulation::ElapsedSeconds() const { return static_cast<double>(NowUs()) / 1e6; }

std::string Simulation::ScreenText() const {
    std::string out;
    for (int r = 1; r <= kScreenRows; ++r) {
        std::string row = RowText(r);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        out += row;
        if (r < kScreenRows) out += '\n';
    }
    return out;
}

}  // namespace pc::sim
