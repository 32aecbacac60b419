#include "sessions/run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>

#include "game/driver.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/hw/memline.h"
#include "platform/hw/modem.h"
#include "platform/hw/serialhw.h"
#include "platform/keyboard.h"
#include "platform/link/telnet.h"
#include "platform/machine_internal.h"
#include "platform/program.h"
#include "sessions/faults.h"
#include "support/harness.h"

namespace tqs {

namespace {

// The session's time ran out: thrown from the watchdog through the door, caught by the runner.
struct Overrun {};

// Ctrl-C, Ctrl-K or a blank: the keys that stop the door's output until its next prompt.
bool IsAbortKey(char c) { return c == '\x03' || c == '\x0b' || c == ' '; }
bool HasAbortKey(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(), IsAbortKey);
}

// ---- the modem's and the line's quirks
// ------------------------------------------------------------

// On the UART, in front of the modem stand-in (or of the caller's line, with no modem): the
// modem's replies to the escape as the plan has them, a modem that ignores "ATH" or DTR, and CTS
// held down by the caller's side. It records what the UART sent and every change of its DTR.
class Quirks final : public pc::ForwardingLine {
  public:
    Quirks(std::unique_ptr<pc::LineBackend> inner, pc::Modem* modem, const Plan& plan)
        : ForwardingLine(std::move(inner)), modem_(modem), plan_(plan) {}

    void HoldCts(bool held) {
        if (held == ctsHeld_) return;
        ctsHeld_ = held;
        RecheckDeadline();
        pc::NoteActivity();
        NotifyListener();
    }
    bool CtsHeld() const { return ctsHeld_; }

    const std::string& Sent() const { return sent_; }
    // (on, time), as the outcome keeps them.
    const std::vector<std::pair<bool, uint64_t>>& DtrChanges() const { return dtrChanges_; }
    bool Dtr() const { return !dtrChanges_.empty() && dtrChanges_.back().first; }
    // Each reply character the UART took: when it fell due, when it was taken.
    const std::vector<std::pair<uint64_t, uint64_t>>& RepliesTaken() const { return taken_; }
    // An abort key among the modem's replies, which the door reads as it reads the caller's keys.
    bool AbortKeyReplied() const { return abortKeyReplied_; }

    void Send(uint8_t byte) override {
        sent_.push_back(static_cast<char>(byte));
        // A modem that ignores "ATH" never hears its commands.
        if (modem_ != nullptr && !modem_->Online() && plan_.onHook != OnHook::Obeys) return;
        Link().Send(byte);
        RecheckDeadline();
    }
    const pc::LineChar* PeekInput() const override {
        if (!replies_.empty()) {
            return replies_.front().dueUs <= pc::NowUs() ? &replies_.front().c : nullptr;
        }
        if (modem_ != nullptr && !modem_->Online()) return nullptr;  // replies come through Pump
        return Link().PeekInput();
    }
    void PopInput() override {
        if (!replies_.empty()) {
            taken_.push_back({replies_.front().dueUs, pc::NowUs()});
            replies_.pop_front();
            frontAnnounced_ = false;
        } else {
            Link().PopInput();
        }
        RecheckDeadline();
    }
    pc::ModemLines Lines() const override {
        pc::ModemLines lines = Link().Lines();
        if (ctsHeld_) lines.cts = false;
        return lines;
    }
    void SetControlLines(bool dtr, bool rts) override {
        if (dtr != Dtr()) dtrChanges_.push_back({dtr, pc::NowUs()});
        Link().SetControlLines(plan_.onHook == OnHook::Never ? true : dtr, rts);
        RecheckDeadline();
    }
    void SetLineSettings(const pc::LineSettings& settings) override {
        Link().SetLineSettings(settings);
        RecheckDeadline();
    }
    void Disconnect() override {
        Link().Disconnect();
        RecheckDeadline();
    }
    pc::TimedDevice* Timed() override { return this; }

    void Advance(uint64_t nowUs) override {
        ForwardingLine::Advance(nowUs);
        Pump();
        if (FrontDue(nowUs)) NotifyListener();
    }
    uint64_t NextDeadlineUs() const override {
        uint64_t next = ForwardingLine::NextDeadlineUs();
        // Due until the UART has been told, even at the very moment it falls due.
        if (!replies_.empty() && !frontAnnounced_) next = std::min(next, replies_.front().dueUs);
        return next;
    }
    // Every way in to the modem and the caller's line passes through here and says so.
    bool KeepsDeadline() const override { return true; }

  private:
    struct Pending {
        pc::LineChar c;
        uint64_t dueUs;
    };

    void LineChanged() override {
        Pump();
        FrontDue(pc::NowUs());  // told below
        RecheckDeadline();
        NotifyListener();
    }

    // The first reply is there for the UART by nowUs: it is about to be told so.
    bool FrontDue(uint64_t nowUs) {
        if (replies_.empty() || replies_.front().dueUs > nowUs) return false;
        frontAnnounced_ = true;
        return true;
    }

    // Takes what the modem says in command mode and passes it on as the plan has the modem say it.
    void Pump() {
        if (modem_ == nullptr) return;
        if (modem_->Online()) {
            garbageSent_ = false;
            return;
        }
        const uint64_t now = pc::NowUs();
        const auto queue = [this](pc::LineChar c, uint64_t dueUs) {
            replies_.push_back({c, dueUs});
            if (IsAbortKey(static_cast<char>(c.byte))) abortKeyReplied_ = true;
        };
        while (const pc::LineChar* c = Link().PeekInput()) {
            const pc::LineChar reply = *c;
            Link().PopInput();
            switch (plan_.reply) {
                case Reply::Ok:
                    queue(reply, now);
                    break;
                case Reply::Late:
                    queue(reply, now + plan_.replyLateMs * 1000ull);
                    break;
                case Reply::Never:
                    break;
                case Reply::Garbage:
                    if (!garbageSent_) {
                        garbageSent_ = true;
                        for (char g : plan_.garbage)
                            queue({static_cast<uint8_t>(g), 0, false}, now);
                    }
                    if (plan_.garbageThenOk) queue(reply, now);
                    break;
            }
        }
    }

    pc::Modem* modem_;
    const Plan& plan_;
    std::deque<Pending> replies_;
    bool frontAnnounced_ = false;  // the UART has been told that the first reply is there
    bool garbageSent_ = false;
    bool abortKeyReplied_ = false;
    bool ctsHeld_ = false;
    std::string sent_;
    std::vector<std::pair<bool, uint64_t>> dtrChanges_;  // from DTR down, as the UART starts
    std::vector<std::pair<uint64_t, uint64_t>> taken_;
};

// ---- the caller, the sysop and the clock's end ----------------------------------------------

const std::string kAnswerPrompt = "Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]? ";
const std::string kAnsiPrompt = "Do you want ANSI/GRAPHICS? [y/n] ";
const std::string kEnterPrompt = "Press your ENTER key to continue ";

Event TypedKeys(const std::string& keys) {
    Event e;
    e.act = Act::CallerTypes;
    e.bytes = keys;
    return e;
}

// The plan's events, and the one at the keyboard answering the prompts it sees.
class Script final : public pc::TimedDevice {
  public:
    Script(const Plan& plan, Outcome& out, pc::MemLine* caller, Quirks* quirks)
        : plan_(plan), out_(out), caller_(caller), quirks_(quirks) {
        for (const Event& e : plan.events) {
            if (e.trigger == Trigger::AtUs) {
                Schedule(e.at, e);
            } else {
                byOutput_.push_back(e);
            }
        }
        std::stable_sort(byOutput_.begin(), byOutput_.end(),
                         [](const Event& a, const Event& b) { return a.at < b.at; });
        if (caller_ != nullptr) {
            pc::Uart* uart = &pc::Hardware().Port(plan.callerPort);
            caller_->onSend = [this, uart](uint8_t) {
                out_.uartCharUs = std::max(out_.uartCharUs, uart->CharTimeUs());
                if (!byOutput_.empty() && caller_->Sent().size() >= byOutput_.front().at) {
                    outputDue_ = true;
                    DeadlineChanged();
                }
            };
        }
    }
    ~Script() override {
        if (caller_ != nullptr) caller_->onSend = nullptr;
    }

    void Advance(uint64_t nowUs) override {
        while (!timed_.empty() && timed_.front().atUs <= nowUs) {
            const Event e = std::move(timed_.front().event);
            timed_.pop_front();
            Fire(e, nowUs);
        }
        outputDue_ = false;
        seenAtAdvance_ = Seen().size();
        while (!byOutput_.empty() && Seen().size() >= byOutput_.front().at) {
            const Event e = std::move(byOutput_.front());
            byOutput_.erase(byOutput_.begin());
            Fire(e, nowUs);
        }
    }
    uint64_t NextDeadlineUs() const override {
        // The screen has no hook: while an event waits for its output, the boundaries after
        // output look (a program that waits writes nothing, so idling is not held up).
        if (outputDue_ ||
            (!byOutput_.empty() && caller_ == nullptr && Seen().size() != seenAtAdvance_))
            return 0;
        return timed_.empty() ? pc::kNever : timed_.front().atUs;
    }
    // Output on the screen moves the deadline with no call here: a local player's events that
    // wait for output are asked about at every boundary.
    bool KeepsDeadline() const override { return caller_ != nullptr || byOutput_.empty(); }

    // The program waits with nothing to do: the prompts that appeared since the last look get
    // their reactions.
    bool OnIdle() {
        const std::string& seen = Seen();
        const uint64_t now = pc::NowUs();
        for (;;) {
            std::size_t best = std::string::npos;
            const std::string* which = nullptr;
            for (const std::string* p : {&kAnswerPrompt, &kAnsiPrompt, &kEnterPrompt}) {
                const std::size_t at = seen.find(*p, scanFrom_);
                if (at < best) {
                    best = at;
                    which = p;
                }
            }
            if (which == nullptr) break;
            scanFrom_ = best + which->size();
            Reaction r;
            if (which == &kAnswerPrompt) {
                if (nextAnswer_ >= plan_.answers.size()) continue;  // the caller has stopped
                r = plan_.answers[nextAnswer_++];
                if (r.knowsAnswer) r.keys += AnswerToLastQuestion(seen, best);
            } else if (which == &kAnsiPrompt) {
                r = plan_.ansiReplies[std::min<std::size_t>(ansiSeen_++, 1)];
            } else {
                r = plan_.enterReply;
            }
            if (r.keys.empty()) continue;
            Schedule(now + r.delayMs * 1000ull, TypedKeys(r.keys));
        }
        // Never rescanning what can no longer hold the start of a prompt: the next look starts
        // where a prompt may still be coming in.
        const std::size_t longest =
            std::max({kAnswerPrompt.size(), kAnsiPrompt.size(), kEnterPrompt.size()});
        if (seen.size() >= longest) scanFrom_ = std::max(scanFrom_, seen.size() - longest + 1);
        return false;
    }

  private:
    struct Timed {
        uint64_t atUs;
        Event event;
    };

    // What the one at the keyboard sees: the caller's received bytes, or the screen.
    const std::string& Seen() const {
        return caller_ != nullptr ? caller_->Sent() : pc::ConsoleTranscript();
    }

    void Schedule(uint64_t atUs, Event e) {
        auto pos = std::upper_bound(timed_.begin(), timed_.end(), atUs,
                                    [](uint64_t t, const Timed& x) { return t < x.atUs; });
        timed_.insert(pos, Timed{atUs, std::move(e)});
        DeadlineChanged();
    }

    char AnswerToLastQuestion(const std::string& seen, std::size_t promptAt) const {
        if (!plan_.facts.questionsKnown) return '1';
        const std::size_t q = seen.rfind("Question ", promptAt);
        if (q == std::string::npos) return '1';
        int k = 0;
        for (std::size_t i = q + 9; i < seen.size() && seen[i] >= '0' && seen[i] <= '9'; ++i)
            k = k * 10 + (seen[i] - '0');
        return RightAnswerOf(k);
    }

    // Keys from whoever sits at the keyboard: the caller on line, else the local player.
    void NoteAbortKeys(std::string_view keys) {
        if (HasAbortKey(keys)) out_.abortKeySent = true;
    }

    void Keys(const std::string& keys) {
        if (caller_ != nullptr) {
            if (caller_->Lines().dcd) {
                caller_->Push(keys);
                NoteAbortKeys(keys);
            }
        } else if (!plan_.facts.Local() && plan_.far != Far::Nothing) {
            // The caller's line is gone: nobody types.
        } else {
            for (char c : keys) pc::PushKey(static_cast<uint8_t>(c));
            NoteAbortKeys(keys);
        }
    }

    static Event ReleaseCts() {
        Event e;
        e.act = Act::ReleaseCts;
        return e;
    }

    void Fire(const Event& e, uint64_t nowUs) {
        switch (e.act) {
            case Act::CallerTypes:
                Keys(e.bytes);
                break;
            case Act::CallerFloods:
                if (caller_ != nullptr && caller_->Lines().dcd) {
                    caller_->Push(e.bytes, true);
                    NoteAbortKeys(e.bytes);
                }
                break;
            case Act::CallerBadChar:
                if (caller_ != nullptr && caller_->Lines().dcd) {
                    caller_->PushChar(static_cast<uint8_t>(e.bytes[0]), e.code);
                    NoteAbortKeys(e.bytes);
                }
                break;
            case Act::CarrierDrops:
                if (caller_ != nullptr) caller_->SetCarrier(false);
                break;
            case Act::CtsDown:
                if (quirks_ == nullptr) break;
                if (!quirks_->CtsHeld()) {
                    quirks_->HoldCts(true);
                    ctsSince_ = nowUs;
                }
                ctsUntil_ = std::max<uint64_t>(ctsUntil_, nowUs + e.durationMs * 1000ull);
                Schedule(ctsUntil_, ReleaseCts());
                break;
            case Act::ReleaseCts:
                if (quirks_ != nullptr && quirks_->CtsHeld() && nowUs >= ctsUntil_) {
                    quirks_->HoldCts(false);
                    out_.ctsHeldUs += nowUs - ctsSince_;
                }
                break;
            case Act::SysopKey:
                pc::PushKey(e.code);
                NoteAbortKeys(std::string(1, static_cast<char>(e.code)));
                break;
            case Act::SysopExtended:
                pc::PushExtendedKey(e.code);
                out_.sysopExtendedKeys.push_back({e.code, nowUs});
                break;
        }
    }

  public:
    // A stall still under way when the door ended counts until then.
    void EndStall(uint64_t nowUs) {
        if (quirks_ != nullptr && quirks_->CtsHeld()) out_.ctsHeldUs += nowUs - ctsSince_;
    }

  private:
    const Plan& plan_;
    Outcome& out_;
    pc::MemLine* caller_;
    Quirks* quirks_;
    std::deque<Timed> timed_;
    std::vector<Event> byOutput_;
    bool outputDue_ = false;
    std::size_t seenAtAdvance_ = 0;
    std::size_t scanFrom_ = 0;
    std::size_t nextAnswer_ = 0;
    std::size_t ansiSeen_ = 0;
    uint64_t ctsSince_ = 0;
    uint64_t ctsUntil_ = 0;
};

// Ends a session that runs past its time.
class Watchdog final : public pc::TimedDevice {
  public:
    explicit Watchdog(uint64_t limitUs) : limitUs_(limitUs) {}
    void Advance(uint64_t nowUs) override {
        if (nowUs >= limitUs_) throw Overrun{};
    }
    uint64_t NextDeadlineUs() const override { return limitUs_; }
    bool KeepsDeadline() const override { return true; }

  private:
    uint64_t limitUs_;
};

// ---- the session's files
// --------------------------------------------------------------------------

// The entries of the session's folders, each folder read from the host once (or known empty,
// as made) and then kept up to date with what the runner makes there, until Forget (the door may
// have changed them).
class FolderNames {
  public:
    struct Entry {
        std::string name;
        bool directory;
    };

    // The host path of a relative "/"-separated name, each part matched without regard to
    // case; a part that is not there is kept as spelled.
    std::string Resolve(const std::string& root, const std::string& relative) {
        std::string path = root;
        std::size_t start = 0;
        while (start <= relative.size()) {
            std::size_t end = relative.find('/', start);
            if (end == std::string::npos) end = relative.size();
            const std::string part = relative.substr(start, end - start);
            const std::string* entry = nullptr;
            for (const Entry& e : Listing(path)) {
                if (pc::SameUpCase(e.name, part)) {
                    entry = &e.name;
                    break;
                }
            }
            path += "/" + (entry != nullptr ? *entry : part);
            start = end + 1;
        }
        return path;
    }
    // A folder that has just been made: it holds nothing yet.
    void Empty(const std::string& dir) { listings_[dir] = {{".", true}, {"..", true}}; }
    // The runner made the entry at `path` (one Resolve gave).
    void Made(const std::string& path, bool directory) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return;
        if (directory) Empty(path);
        const auto it = listings_.find(path.substr(0, slash));
        if (it == listings_.end()) return;
        const std::string name = path.substr(slash + 1);
        if (std::none_of(it->second.begin(), it->second.end(),
                         [&](const Entry& e) { return e.name == name; }))
            it->second.push_back({name, directory});
    }
    void Forget() { listings_.clear(); }

    // The folder's entries in the host's order ("." and ".." among them); none when it is not
    // there.
    const std::vector<Entry>& Listing(const std::string& dir) {
        const auto [it, fresh] = listings_.try_emplace(dir);
        if (fresh) {
            if (DIR* d = opendir(dir.c_str())) {
                while (dirent* e = readdir(d))
                    it->second.push_back({e->d_name, e->d_type == DT_DIR});
                closedir(d);
            }
        }
        return it->second;
    }

  private:
    std::map<std::string, std::vector<Entry>> listings_;
};

// The whole of a regular file, or nothing for anything else.
std::optional<std::string> ReadIfFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> bytes;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.emplace();
        // One more byte than the file holds, so that a single read sees its end.
        std::string& b = *bytes;
        b.resize(static_cast<std::size_t>(st.st_size) + 1);
        std::size_t got = 0;
        for (;;) {
            if (got == b.size()) b.resize(b.size() * 2);
            const ssize_t n = read(fd, b.data() + got, b.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (got < b.size()) break;
        }
        b.resize(got);
    }
    close(fd);
    return bytes;
}

// Every entry below root, folders before what they hold, read through `names`.
void ListFiles(FolderNames& names, const std::string& root, const std::string& prefix,
               std::vector<std::string>& out) {
    for (const FolderNames::Entry& e : names.Listing(root + prefix)) {
        if (e.name == "." || e.name == "..") continue;
        const std::string rel = prefix.empty() ? e.name : prefix.substr(1) + "/" + e.name;
        out.push_back(rel);
        if (e.directory) ListFiles(names, root, prefix + "/" + e.name, out);
    }
}

int LowestFreeFd() {
    const int fd = dup(0);
    if (fd >= 0) close(fd);
    return fd;
}

// ---- the hardware
// -----------------------------------------------------------------------------------

HardwareState Snapshot() {
    HardwareState s;
    for (int port = 1; port <= 4; ++port) {
        pc::Uart& u = pc::Hardware().Port(port);
        s.ports[static_cast<std::size_t>(port - 1)] = {u.Divisor(), u.Lcr(), u.Mcr(), u.Ier(),
                                                       u.FifoWorking()};
    }
    pc::Pic8259& pic = pc::Hardware().Pic();
    s.masterMask = pic.Master().imr;
    s.slaveMask = pic.Slave().imr;
    s.masterIsr = pic.Master().isr;
    s.slaveIsr = pic.Slave().isr;
    s.vector0B = pc::GetVector(0x0B);
    s.vector0C = pc::GetVector(0x0C);
    s.interruptsEnabled = pc::InterruptsEnabled();
    return s;
}

// The BBS's own interrupt routine, left in the vector when it handed the port over.
void BbsRoutine() { pc::PortOut(0x20, 0x20); }

// Whether the far side of COM`port` has its carrier up (false for a port outside 1 to 4).
bool CarrierOn(int port) {
    pc::LineBackend* line = port >= 1 && port <= 4 ? pc::Hardware().Line(port) : nullptr;
    return line != nullptr && line->Lines().dcd;
}

// A generous ceiling on a session's virtual time, far above what the checks allow: the
// watchdog's, for a door that never ends.
uint64_t CeilingUs(const Plan& plan) {
    const int64_t minutes = std::max<int64_t>(plan.facts.LongestPlayMinutes(true), 0);
    const int64_t answer = std::max<int64_t>(plan.facts.answerSeconds, 0);
    return static_cast<uint64_t>(minutes * 60 + 30 * answer + 3600) * 1'000'000ull;
}

// What the phases of a session share: the plan, what is found out, and the files and the
// caller's line made for it.
struct Session {
    Session(const Plan& p, pc::sim::Simulation& simulation)
        : plan(p), sim(simulation), root(simulation.Dir().string()) {}
    const Plan& plan;
    pc::sim::Simulation& sim;
    const std::string root;  // the session's folder
    Outcome out;
    std::vector<const FileToWrite*> files;  // the plan's files, directories first
    FolderNames names;
    std::map<std::string, const std::string*> written;  // what each file written whole holds
    pc::MemLine* caller = nullptr;
    Quirks* quirks = nullptr;
    std::string plainPath, colourPath;  // the bulletins' host paths, where the plan names them
};

// The exit chain calls a plain procedure, which has no way to be handed the session: this is the
// one it reports into, set only while the door runs.
Session* g_exiting = nullptr;

// The exit chain's procedure before the door's: it runs once the door's has.
void ExitAfterTheDoor() {
    Outcome& out = g_exiting->out;
    ++out.exitChainRuns;
    const pc::Screen& s = pc::TheScreen();
    bool row25Blank = true;
    for (const pc::Cell& cell : s.cells[24]) row25Blank = row25Blank && cell.ch == ' ';
    out.screenLeftAsExitProcLeavesIt = row25Blank && s.winLeft == 1 && s.winTop == 1 &&
                                       s.winRight == 80 && s.winBottom == 25 && s.cursorX == 1 &&
                                       s.cursorY == 24 && s.attr == 0x07;
    out.carrierAfterExit = CarrierOn(g_exiting->plan.facts.comPort);
}

// A fresh machine with the plan's UARTs, clock, seed and drive C:.
void PowerUp(tqtest::World& world, Session& session) {
    const Plan& plan = session.plan;
    tqtest::WorldOptions options = tqtest::Uarts(pc::UartType::k16550A, plan.mcr, plan.paced);
    for (std::size_t i = 0; i < 4; ++i) options.hardware.ports[i].type = plan.uarts[i];
    options.farSide = tqtest::FarSide::Nothing;
    world.Restart(options);
    session.sim.SetClock(plan.year, plan.month, plan.day, plan.hour, plan.minute, plan.second);
    session.sim.SetSeed(static_cast<uint32_t>(plan.seed ^ (plan.seed >> 32)));
    std::map<char, std::string> drives;
    if (plan.driveC) drives['C'] = session.root;
    pc::SetDriveDirectories(std::move(drives));
}

// The plan's files and folders: directories first, the read-only ones made so last.
void WriteFiles(Session& session) {
    for (const FileToWrite& f : session.plan.files) session.files.push_back(&f);
    std::stable_sort(
        session.files.begin(), session.files.end(),
        [](const FileToWrite* a, const FileToWrite* b) { return a->directory && !b->directory; });
    const std::string& root = session.root;
    FolderNames& names = session.names;
    names.Empty(root);  // the simulation has just emptied (or made) it
    for (const FileToWrite* f : session.files) {
        const std::string path = names.Resolve(root, f->path);
        if (f->directory) {
            if (mkdir(path.c_str(), 0777) == 0) names.Made(path, true);
        } else {
            session.written.erase(path);
            std::ofstream o(path, std::ios::binary | std::ios::trunc);
            if (o.is_open()) names.Made(path, false);
            o.write(f->bytes.data(), static_cast<std::streamsize>(f->bytes.size()));
            o.close();
            if (o) session.written[path] = &f->bytes;
        }
    }
    for (const FileToWrite* f : session.files) {
        if (f->readOnly) chmod(names.Resolve(root, f->path).c_str(), f->directory ? 0555 : 0444);
    }
}

// The BBS's hardware: the caller's line speed and line control, the interrupt enables, the
// 8259's masks and maybe its own routine in the caller's vector.
void LeaveTheBbsHardware(const Plan& plan) {
    const uint16_t base = pc::SerialPortBase(plan.callerPort);
    pc::PortOut(static_cast<uint16_t>(base + 3), static_cast<uint8_t>(0x80 | plan.lcr));
    pc::PortOut(base, static_cast<uint8_t>(plan.divisor & 0xFF));
    pc::PortOut(static_cast<uint16_t>(base + 1), static_cast<uint8_t>(plan.divisor >> 8));
    pc::PortOut(static_cast<uint16_t>(base + 3), plan.lcr);
    for (int port = 1; port <= 4; ++port)
        pc::PortOut(static_cast<uint16_t>(pc::SerialPortBase(port) + 1),
                    plan.ier[static_cast<std::size_t>(port - 1)]);
    pc::PortOut(0x21, plan.masterMask);
    pc::PortOut(0xA1, plan.slaveMask);
    if (plan.bbsVector) pc::SetVector(plan.callerPort % 2 == 1 ? 0x0C : 0x0B, BbsRoutine);
}

// The caller's line: the quirks, then the modem and the caller (or the caller alone).
void AttachCaller(Session& session) {
    const Plan& plan = session.plan;
    if (plan.far == Far::Nothing) return;
    auto callerMem = std::make_unique<pc::MemLine>();
    callerMem->KeepSendTimes(false);  // the caller's bytes are looked at, not their times
    session.caller = callerMem.get();
    std::unique_ptr<pc::LineBackend> callerLine = std::move(callerMem);
    if (plan.telnet) callerLine = std::make_unique<pc::TelnetLink>(std::move(callerLine));
    std::unique_ptr<Quirks> q;
    if (plan.far == Far::StandIn) {
        auto modem = std::make_unique<pc::Modem>(std::move(callerLine));
        pc::Modem* m = modem.get();
        q = std::make_unique<Quirks>(std::move(modem), m, plan);
    } else {
        q = std::make_unique<Quirks>(std::move(callerLine), nullptr, plan);
    }
    session.quirks = &tqtest::World::Attach(plan.callerPort, std::move(q));
}

// The hardware and the bulletins as the door finds them, and the descriptors in use.
void NoteBefore(Session& session) {
    const Plan& plan = session.plan;
    Outcome& out = session.out;
    out.asFound = Snapshot();
    if (!plan.facts.plainName.empty())
        session.plainPath = session.names.Resolve(session.root, plan.facts.plainName);
    if (!plan.facts.colourName.empty())
        session.colourPath = session.names.Resolve(session.root, plan.facts.colourName);
    // A bulletin as the runner wrote it, or as the host has it where the runner did not write it
    // whole.
    const auto before = [&session](const std::string& path) -> std::optional<std::string> {
        const auto it = session.written.find(path);
        return it != session.written.end() ? std::optional<std::string>(*it->second)
                                           : ReadIfFile(path);
    };
    if (!session.plainPath.empty()) out.plainBefore = before(session.plainPath);
    if (!session.colourPath.empty()) out.colourBefore = before(session.colourPath);
    out.lowestFreeFdBefore = LowestFreeFd();
}

// The door run to its end (or the watchdog's), with the caller's and the sysop's script, the
// plan's fault and the host notices collected.
void RunTheDoor(tqtest::World& world, Session& session) {
    const Plan& plan = session.plan;
    Outcome& out = session.out;
    // The idle hook lasts until the next power-on, the script only as long as this run.
    const auto script = std::make_shared<Script>(plan, out, session.caller, session.quirks);
    pc::AddTimedDevice(script.get());
    pc::AddIdleHook([weak = std::weak_ptr<Script>(script)] {
        const std::shared_ptr<Script> running = weak.lock();
        return running != nullptr && running->OnIdle();
    });
    Watchdog watchdog(CeilingUs(plan));
    pc::AddTimedDevice(&watchdog);

    out.fault = plan.fault;
    SetFileFault(out.fault);
    const auto noteEnd = [&] {
        out.endUs = pc::NowUs();
        out.carrierAtEnd = CarrierOn(plan.facts.comPort);
        script->EndStall(out.endUs);
    };
    g_exiting = &session;
    pc::CollectHostNotices(&out.notices);
    try {
        out.exitCode = world.Run(
            [&] {
                pc::ExitProc = ExitAfterTheDoor;
                try {
                    DoorMain();
                } catch (const Overrun&) {
                    throw;
                } catch (...) {
                    noteEnd();
                    throw;
                }
                noteEnd();
            },
            plan.args);
    } catch (const Overrun&) {
        out.overran = true;
        out.endUs = pc::NowUs();
    }
    pc::CollectHostNotices(nullptr);
    g_exiting = nullptr;
    SetFileFault(Fault{});
    pc::RemoveTimedDevice(script.get());
    pc::RemoveTimedDevice(&watchdog);
}

// What the door left: its end, the hardware, the screen, the caller's line and the files.
void NoteAfter(Session& session) {
    const Plan& plan = session.plan;
    Outcome& out = session.out;
    out.runError = pc::LastRunError();
    out.atEnd = Snapshot();
    out.console = pc::ConsoleTranscript();
    if (session.caller != nullptr) out.callerGot = session.caller->Sent();
    if (const Quirks* quirks = session.quirks) {
        out.uartSent = quirks->Sent();
        out.dtrChanges = quirks->DtrChanges();
        out.dtrAtEnd = quirks->Dtr();
        out.modemReplies = quirks->RepliesTaken();
        if (quirks->AbortKeyReplied()) out.abortKeySent = true;
    }
    FolderNames& names = session.names;
    names.Forget();  // the door has made and renamed files since
    if (!session.plainPath.empty())
        out.plainAfter = ReadIfFile(names.Resolve(session.root, plan.facts.plainName));
    if (!session.colourPath.empty())
        out.colourAfter = ReadIfFile(names.Resolve(session.root, plan.facts.colourName));
    ListFiles(names, session.root, "", out.filesAfter);
    out.lowestFreeFdAfter = LowestFreeFd();
}

// Read-only files and folders made writable again, so that the directory can go.
void MakeWritableAgain(Session& session) {
    for (const FileToWrite* f : session.files) {
        if (f->readOnly)
            chmod(session.names.Resolve(session.root, f->path).c_str(), f->directory ? 0755 : 0644);
    }
}

}  // namespace

std::string Describe(const HardwareState& s) {
    std::string text;
    char line[160];
    for (std::size_t i = 0; i < 4; ++i) {
        const HardwareState::Port& p = s.ports[i];
        std::snprintf(line, sizeof line, "COM%zu divisor %u LCR %02X MCR %02X IER %02X%s; ", i + 1,
                      p.divisor, p.lcr, p.mcr, p.ier, p.fifo ? " FIFO on" : "");
        text += line;
    }
    std::snprintf(line, sizeof line, "masks %02X/%02X, in service %02X/%02X, vectors %s %s, %s",
                  s.masterMask, s.slaveMask, s.masterIsr, s.slaveIsr,
                  s.vector0B == pc::DefaultVector(0x0B) ? "0B default" : "0B other",
                  s.vector0C == pc::DefaultVector(0x0C) ? "0C default" : "0C other",
                  s.interruptsEnabled ? "interrupts on" : "interrupts off");
    return text + line;
}

Runner::Runner() : world_(std::make_unique<tqtest::World>()) {}

Runner::~Runner() = default;

Outcome Runner::Run(const Plan& plan) {
    Session session(plan, world_->sim);
    PowerUp(*world_, session);
    WriteFiles(session);
    LeaveTheBbsHardware(plan);
    AttachCaller(session);
    NoteBefore(session);
    RunTheDoor(*world_, session);
    if (plant) plant(session.root);
    NoteAfter(session);
    MakeWritableAgain(session);
    return std::move(session.out);
}

}  // namespace tqs
