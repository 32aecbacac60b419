#include "platform/machine.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/machine_internal.h"

namespace pc {

uint32_t detail::g_powerOns = 0;
uint64_t detail::g_boundaryUs = 0;

namespace {

// Consecutive polling primitives with nothing happening after which the program counts as idle.
constexpr uint32_t kIdlePollLimit = 16;
// A wait that ends sooner than this is spun through, not slept: the host wakes a process from a
// timed sleep some tens of microseconds late, which is longer than the wait.
constexpr uint64_t kShortestReleaseUs = 100;
// How often a running (not idle) program looks at the host's descriptors.
constexpr uint64_t kHostPollIntervalUs = 1000;
// The longest single release of the host processor.
constexpr uint64_t kMaxIdleBlockUs = 1'000'000;

int64_t HostWallUs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// The BIOS's handlers for the hardware interrupts: acknowledge the IRQ at the 8259 and return.
template <int Irq>
void DefaultIrqRoutine() {
    if constexpr (Irq >= 8) PortOut(0xA0, 0x20);
    PortOut(0x20, 0x20);
}

template <int... Irqs>
constexpr std::array<InterruptRoutine, 16> MakeIrqRoutines(std::integer_sequence<int, Irqs...>) {
    return {&DefaultIrqRoutine<Irqs>...};
}
constexpr auto kIrqRoutines = MakeIrqRoutines(std::make_integer_sequence<int, 16>{});

void IretOnly() {}

std::array<InterruptRoutine, 256> PowerOnVectors() {
    std::array<InterruptRoutine, 256> vectors{};
    for (int v = 0; v < 256; ++v)
        vectors[static_cast<std::size_t>(v)] = DefaultVector(static_cast<uint8_t>(v));
    return vectors;
}

// 256 ports of the I/O map, made when a device is first mapped among them: a PC uses a few
// pages of the 64 K, and power-on then clears a small table instead of half a megabyte.
using PortPage = std::array<IoDevice*, 256>;

// A timed device, and whether the machine keeps its deadline.
struct DeviceSlot {
    TimedDevice* device;
    bool kept;
};

// Everything the machine holds, each at its power-on value: ResetMachine assigns a fresh one.
struct Machine {
    MachineConfig config{};
    std::array<std::unique_ptr<PortPage>, 256> ports{};
    std::vector<DeviceSlot> devices{};        // in the order they were added, the order they run in
    std::vector<TimedDevice*> keptDevices{};  // those that keep their deadline, in that order
    std::vector<TimedDevice*> staleKept{};    // kept devices whose deadline may have moved
    bool allKeptStale = true;                 // every kept device's may have
    uint64_t keptEarliest = kNever;           // the earliest deadline the kept devices gave
    bool keptStale = true;                    // some kept device's deadline may have moved
    // No device is asked at every boundary: the two lists' sizes compared once a change, not at
    // every boundary.
    bool allKept = true;
    std::vector<IdleHook> idleHooks{};
    InterruptController* pic = nullptr;
    std::array<InterruptRoutine, 256> vectors = PowerOnVectors();
    bool interruptFlag = true;
    bool inInterrupt = false;
    uint64_t virtualNow = 0;
    uint64_t realOrigin = HostMonotonicUs();
    uint64_t lastHostPollUs = 0;
    uint32_t idlePolls = 0;
    // Bytes of input the program took from devices since its last action: each buys it another
    // run of polls before it counts as idle, since it may still be dealing with them in a loop
    // that empties a ring in memory and does nothing else the machine sees.
    uint32_t inputToDealWith = 0;
    // The device whose status the program last read as one only the device's next event changes,
    // with no action since: a second such read shows the program waiting on it.
    const void* waitingOn = nullptr;
    int64_t virtualWallBase = 0;  // virtual time 0 is 1970-01-01 00:00:00 until the harness sets it
    bool tracing = false;
    std::vector<PortAccess> trace{};
    MachineStats stats{};
    std::vector<pollfd> fdScratch{};
    std::vector<TimedDevice*> fdOwners{};
    // Declared last, so that at the end of the process it goes first, while the bus it sits on
    // still stands.
    std::unique_ptr<Board> board{};
};

// At namespace scope, not inside TheMachine(): every primitive reaches it several times, and a
// function's own static would be looked at for its first use each time.
Machine g_machine;

inline Machine& TheMachine() { return g_machine; }

// A hang-up signal noted and not yet acted on, and whether the exit procedures hold it off. Apart
// from the machine, at a fixed place, because a signal handler writes it.
struct Hangup {
    volatile sig_atomic_t noted = 0;
    volatile sig_atomic_t seen = 0;  // since power-on, even once acted on
    bool held = false;               // the exit procedures are running
};
Hangup g_hangup;
// What ends the program on a hang-up; the program services install it for a run.
EndOfProgram g_endOfProgram = nullptr;

}  // namespace

// The machine's side of a device's kept deadline.
struct KeptDeadlines {
    // Asks the devices whose deadline may have moved, and finds the earliest again: by looking
    // at them all only when the one that held the earliest moved later.
    static void Refresh() {
        Machine& m = TheMachine();
        m.keptStale = false;
        bool lookAtAll = m.allKeptStale;
        uint64_t earliest = m.keptEarliest;
        if (m.allKeptStale) {
            m.allKeptStale = false;
            for (TimedDevice* d : m.keptDevices) Ask(d);
        } else {
            for (TimedDevice* d : m.staleKept) {
                if (!d->deadlineStale_) continue;
                const uint64_t was = d->keptDeadlineUs_;
                const uint64_t now = Ask(d);
                if (was == m.keptEarliest && now > was) lookAtAll = true;
                earliest = std::min(earliest, now);
            }
        }
        m.staleKept.clear();
        if (lookAtAll) {
            earliest = kNever;
            for (const TimedDevice* d : m.keptDevices)
                earliest = std::min(earliest, d->keptDeadlineUs_);
        }
        m.keptEarliest = earliest;
    }
    static uint64_t Ask(TimedDevice* d) {
        d->deadlineStale_ = false;
        d->keptPowerOn_ = detail::g_powerOns;
        return d->keptDeadlineUs_ = d->NextDeadlineUs();
    }
    // A device the machine keeps whose deadline may have moved, once until it is asked again.
    static void Changed(TimedDevice* d) {
        Machine& m = TheMachine();
        m.keptStale = true;
        if (d->deadlineStale_) return;
        d->deadlineStale_ = true;
        if (d->keptPowerOn_ == detail::g_powerOns) m.staleKept.push_back(d);
    }
    static uint64_t Kept(const TimedDevice* d) { return d->keptDeadlineUs_; }
    static bool Fresh(const TimedDevice* d) { return !d->deadlineStale_; }
    // Not due by its kept deadline, which has not moved since: no need to ask.
    static bool NotDue(const TimedDevice* d, uint64_t now) {
        return !d->deadlineStale_ && d->keptDeadlineUs_ > now;
    }
    // Every kept deadline is to be asked for afresh (an idle jump, a device added or removed).
    static void ForgetAll() {
        Machine& m = TheMachine();
        for (TimedDevice* d : m.keptDevices) d->deadlineStale_ = true;
        m.staleKept.clear();
        m.allKeptStale = true;
        m.keptStale = true;
    }
    static void Forget(TimedDevice* d) { d->deadlineStale_ = true; }
};

void TimedDevice::DeadlineChanged() { KeptDeadlines::Changed(this); }

namespace {

// Whether every boundary checks the kept deadlines: on in builds with assertions, and wherever a
// test turns it on. Apart from the machine, so that a power-on keeps it.
#ifdef NDEBUG
bool g_checkKeptDeadlines = false;
#else
bool g_checkKeptDeadlines = true;
#endif

// A kept deadline must not hide a device that is due: with the check on, every boundary asks
// each kept device itself and stops on a difference.
[[gnu::noinline]] void CheckKeptDeadlinesNow(uint64_t now) {
    for (const TimedDevice* d : TheMachine().keptDevices) {
        const uint64_t kept = KeptDeadlines::Kept(d);
        const uint64_t asked = d->NextDeadlineUs();
        if (kept > now && asked <= now) {
            std::fprintf(stderr,
                         "machine: %s is due at %llu us (now %llu us) but its kept deadline is "
                         "%llu us: the deadline moved without DeadlineChanged\n",
                         typeid(*d).name(), static_cast<unsigned long long>(asked),
                         static_cast<unsigned long long>(now),
                         static_cast<unsigned long long>(kept));
            std::abort();
        }
    }
}

// With the check on, every boundary is a full one, so that the check runs at each: the kept
// deadlines always count as possibly moved, which costs a look at no device.
inline void CheckKeptDeadlines(uint64_t now) {
    if (!g_checkKeptDeadlines) return;
    CheckKeptDeadlinesNow(now);
    TheMachine().keptStale = true;
}

// Most boundaries find no device due and no kept deadline moved: one look, then nothing to do.
inline bool NothingDue(uint64_t now) {
    const Machine& m = TheMachine();
    return !m.keptStale && m.keptEarliest > now && m.allKept;
}

void RunDueDevices(uint64_t now) {
    Machine& m = TheMachine();
    detail::g_boundaryUs = now;
    if (m.keptStale) KeptDeadlines::Refresh();
    if (m.keptEarliest > now && m.allKept) {
        CheckKeptDeadlines(now);
        return;
    }
    // A device's Advance may change any device's deadline; one pass in order is enough, since
    // the next boundary looks again.
    for (std::size_t i = 0; i < m.devices.size(); ++i) {
        const DeviceSlot s = m.devices[i];  // a copy: an Advance may add or remove devices
        if (s.kept && KeptDeadlines::NotDue(s.device, now)) continue;
        // A kept deadline that has not moved is due by now; any other is asked for.
        if ((s.kept && KeptDeadlines::Fresh(s.device)) || s.device->NextDeadlineUs() <= now) {
            s.device->Advance(now);
            s.device->DeadlineChanged();
        }
    }
    // Asked now, so that the boundaries after this one find the kept deadlines in order.
    if (m.keptStale) KeptDeadlines::Refresh();
    CheckKeptDeadlines(now);
}

// Asks every device, so that an idle jump never rests on a kept value; the kept ones are asked
// again once time has jumped.
uint64_t EarliestDeadline() {
    uint64_t earliest = kNever;
    for (const DeviceSlot& s : TheMachine().devices)
        earliest = std::min(earliest, s.device->NextDeadlineUs());
    KeptDeadlines::ForgetAll();
    return earliest;
}

// Machine time at which the DOS clock's second next changes.
uint64_t NextSecondChange(uint64_t now) {
    const int64_t wall = WallClockUs();
    int64_t intoSecond = wall % 1'000'000;
    if (intoSecond < 0) intoSecond += 1'000'000;
    return now + static_cast<uint64_t>(1'000'000 - intoSecond);
}

// Looks at the host's descriptors, waiting up to timeoutUs, and advances the devices that own
// the ready ones.
void PollHost(uint64_t timeoutUs) {
    Machine& m = TheMachine();
    m.fdScratch.clear();
    m.fdOwners.clear();
    for (const DeviceSlot& s : m.devices) {
        const std::size_t before = m.fdScratch.size();
        s.device->AddPollFds(m.fdScratch);
        for (std::size_t i = before; i < m.fdScratch.size(); ++i) m.fdOwners.push_back(s.device);
    }
    if (m.fdScratch.empty() && timeoutUs == 0) {
        // Nothing to look at: the next look is still one interval away, not at the next boundary.
        m.lastHostPollUs = NowUs();
        return;
    }
    timespec ts{static_cast<time_t>(timeoutUs / 1'000'000),
                static_cast<long>((timeoutUs % 1'000'000) * 1000)};
    const int ready = ppoll(m.fdScratch.data(), m.fdScratch.size(), &ts, nullptr);
    const uint64_t now = NowUs();
    m.lastHostPollUs = now;
    if (ready <= 0) return;
    detail::g_boundaryUs = now;
    TimedDevice* last = nullptr;
    for (std::size_t i = 0; i < m.fdScratch.size(); ++i) {
        if (m.fdScratch[i].revents != 0 && m.fdOwners[i] != last) {
            last = m.fdOwners[i];
            last->Advance(now);
            last->DeadlineChanged();
        }
    }
}

// The processor may take an interrupt now: the flag set, no routine running, a request there.
inline bool MayTakeInterrupt() {
    const Machine& m = TheMachine();
    return m.interruptFlag && !m.inInterrupt && m.pic != nullptr && m.pic->MayInterrupt();
}

// The program's polling starts again: a device changed, an interrupt routine ran, a delay ended.
inline void PollingStartsAgain(Machine& m) {
    m.idlePolls = 0;
    m.waitingOn = nullptr;
}

// The program did something other than poll: it is at work, with any input it took dealt with.
inline void AtWork(Machine& m) {
    PollingStartsAgain(m);
    m.inputToDealWith = 0;
}

// A run of polls with nothing happening: the program is idle unless input it took may still be
// keeping it busy.
inline bool IdleAfterQuietPolls(Machine& m) {
    m.idlePolls = 0;
    if (m.inputToDealWith == 0) return true;
    --m.inputToDealWith;
    return false;
}

void DeliverInterrupts() {
    Machine& m = TheMachine();
    // After each interrupt return the processor looks again, as the flag is set once more.
    int guard = 0;
    for (; guard < 64 && MayTakeInterrupt() && m.pic->InterruptPending(); ++guard) {
        const uint8_t vector = m.pic->Acknowledge();
        m.interruptFlag = false;
        m.inInterrupt = true;
        ++m.stats.interruptsTaken;
        struct Iret {
            Machine& m;
            ~Iret() {
                m.inInterrupt = false;
                m.interruptFlag = true;
            }
        } iret{m};
        if (InterruptRoutine r = m.vectors[vector]) r();
    }
    // A routine ran: whatever the program polls for may have changed under it.
    if (guard > 0) PollingStartsAgain(m);
}

// The program has polled with nothing happening: let time pass until something can happen.
void ReleaseProcessor() {
    Machine& m = TheMachine();
    m.idlePolls = 0;
    for (const IdleHook& hook : m.idleHooks) {
        if (hook()) return;
    }
    const uint64_t now = NowUs();
    uint64_t until = std::min(EarliestDeadline(), NextSecondChange(now));
    until = std::min(until, now + kMaxIdleBlockUs);
    if (!m.config.virtualTime && until < now + kShortestReleaseUs) {
        // Something falls due in a moment: the program polls on until then, hearing the host.
        PollHost(0);
        RunDueDevices(NowUs());
        return;
    }
    ++m.stats.idleBlocks;
    if (m.config.virtualTime) {
        if (until > m.virtualNow) m.virtualNow = until;
        RunDueDevices(m.virtualNow);
    } else {
        PollHost(until > now ? until - now : 0);
        RunDueDevices(NowUs());
    }
}

}  // namespace

// ---- internal interface -------------------------------------------------------------------------

void AddIdleHook(IdleHook hook) { TheMachine().idleHooks.push_back(std::move(hook)); }

bool SetKeptDeadlineCheck(bool on) {
    const bool was = g_checkKeptDeadlines;
    g_checkKeptDeadlines = on;
    return was;
}

void NoteHangupSignal() {
    g_hangup.noted = 1;
    g_hangup.seen = 1;
}

bool HangupSignalPending() { return g_hangup.noted != 0 && !g_hangup.held; }

bool HangupSignalSeen() { return g_hangup.seen != 0; }

EndOfProgram SetEndOfProgram(EndOfProgram end) {
    const EndOfProgram was = g_endOfProgram;
    g_endOfProgram = end;
    return was;
}

void HoldHangupSignal(bool hold) {
    g_hangup.held = hold;
    if (!hold) g_hangup.noted = 0;
}

Board& InstallBoard(const std::function<std::unique_ptr<Board>()>& make) {
    RemoveBoard();
    TheMachine().board = make();
    return *TheMachine().board;
}

void RemoveBoard() { TheMachine().board.reset(); }

Board* InstalledBoard() { return TheMachine().board.get(); }

// ---- time ---------------------------------------------------------------------------------------

uint64_t HostMonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u +
           static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

namespace {

[[gnu::noinline]] uint64_t RealNowUs() { return HostMonotonicUs() - TheMachine().realOrigin; }

}  // namespace

uint64_t NowUs() {
    Machine& m = TheMachine();
    if (m.config.virtualTime) return m.virtualNow;
    return RealNowUs();
}

int64_t WallClockUs() {
    Machine& m = TheMachine();
    if (m.config.virtualTime) return m.virtualWallBase + static_cast<int64_t>(m.virtualNow);
    return HostWallUs();
}

void SetVirtualWallClockBase(int64_t epochUs) { TheMachine().virtualWallBase = epochUs; }

// ---- devices ------------------------------------------------------------------------------------

void MapPorts(uint16_t first, uint16_t count, IoDevice* device) {
    auto& pages = TheMachine().ports;
    for (uint32_t p = first; p < static_cast<uint32_t>(first) + count && p < 65536; ++p) {
        std::unique_ptr<PortPage>& page = pages[p >> 8];
        if (page == nullptr) {
            if (device == nullptr) continue;
            page = std::make_unique<PortPage>();
        }
        (*page)[p & 0xFF] = device;
    }
}

void AddTimedDevice(TimedDevice* device) {
    Machine& m = TheMachine();
    auto& d = m.devices;
    if (std::any_of(d.begin(), d.end(), [&](const DeviceSlot& s) { return s.device == device; }))
        return;
    const bool kept = device->KeepsDeadline();
    d.push_back({device, kept});
    if (kept) {
        m.keptDevices.push_back(device);
        KeptDeadlines::ForgetAll();
    }
    m.allKept = m.keptDevices.size() == m.devices.size();
}

void RemoveTimedDevice(TimedDevice* device) {
    Machine& m = TheMachine();
    KeptDeadlines::Forget(device);  // nothing keeps it now
    std::erase_if(m.devices, [&](const DeviceSlot& s) { return s.device == device; });
    std::erase(m.keptDevices, device);
    m.allKept = m.keptDevices.size() == m.devices.size();
    KeptDeadlines::ForgetAll();
}

void SetInterruptController(InterruptController* controller) { TheMachine().pic = controller; }

void NoteActivity() { PollingStartsAgain(TheMachine()); }

void NoteInputTaken() {
    Machine& m = TheMachine();
    if (m.inputToDealWith < UINT32_MAX) ++m.inputToDealWith;
}

void NoteWaitingOnDevice(const void* device) {
    Machine& m = TheMachine();
    // A routine's look says nothing of what the program waits for; a program that spins is left
    // to spin.
    if (m.inInterrupt || !m.config.idleRelease) return;
    // One look may be the last before the program moves on; the same look again, with nothing
    // done in between, is a loop.
    if (m.waitingOn == device) {
        m.idlePolls = std::max(m.idlePolls, kIdlePollLimit - 1);
    } else {
        m.waitingOn = device;
    }
}

// ---- the processor ------------------------------------------------------------------------------

namespace {

// Out of line, so that an access with no trace running carries none of its code.
[[gnu::noinline]] void Trace(uint16_t port, uint8_t value, bool write) {
    TheMachine().trace.push_back({port, value, write});
}

// InstructionBoundary's body, inline in the port accesses: a program polling a port spends most
// of its time at their boundaries.
[[gnu::always_inline]] inline void TakeBoundary(Boundary kind);

}  // namespace

uint8_t PortIn(uint16_t port) {
    TakeBoundary(Boundary::Poll);
    Machine& m = TheMachine();
    uint8_t value = 0xFF;  // an empty bus floats high
    if (const PortPage* page = m.ports[port >> 8].get()) {
        if (IoDevice* d = (*page)[port & 0xFF]) value = d->IoRead(port);
    }
    if (m.tracing) Trace(port, value, false);
    return value;
}

void PortOut(uint16_t port, uint8_t value) {
    Machine& m = TheMachine();
    if (m.tracing) Trace(port, value, true);
    if (const PortPage* page = m.ports[port >> 8].get()) {
        if (IoDevice* d = (*page)[port & 0xFF]) d->IoWrite(port, value);
    }
    TakeBoundary(Boundary::Action);
}

void DisableInterrupts() { TheMachine().interruptFlag = false; }

void EnableInterrupts() {
    if (TheMachine().inInterrupt) return;  // the routine's own flag comes back with its return
    TheMachine().interruptFlag = true;
    InstructionBoundary(Boundary::Action);
}

bool InterruptsEnabled() { return TheMachine().interruptFlag; }

bool InInterruptRoutine() { return TheMachine().inInterrupt; }

InterruptRoutine GetVector(uint8_t number) { return TheMachine().vectors[number]; }

void SetVector(uint8_t number, InterruptRoutine routine) { TheMachine().vectors[number] = routine; }

InterruptRoutine DefaultVector(uint8_t number) {
    if (number >= 0x08 && number <= 0x0F) return kIrqRoutines[number - 0x08];
    if (number >= 0x70 && number <= 0x77) return kIrqRoutines[number - 0x70 + 8];
    return &IretOnly;
}

void CpuPause() { InstructionBoundary(Boundary::Poll); }

namespace {

// A boundary in virtual time at which nothing is due, no routine runs, no hang-up waits and the
// program does not yet count as idle: all of it but the interrupt check, inline. False: the full
// boundary is to be taken (with the time already moved on).
inline bool QuietBoundary(Boundary kind, uint64_t now) {
    Machine& m = TheMachine();
    if (!NothingDue(now) || m.inInterrupt || g_hangup.noted != 0) return false;
    if (kind == Boundary::Poll) {
        if (m.idlePolls + 1 >= kIdlePollLimit) return false;
        ++m.idlePolls;
    } else {
        AtWork(m);
    }
    detail::g_boundaryUs = now;
    if (MayTakeInterrupt()) DeliverInterrupts();
    return true;
}

// Everything a boundary does once its time is known.
[[gnu::noinline]] void FullBoundary(Boundary kind, uint64_t now);

inline void TakeBoundary(Boundary kind) {
    Machine& m = TheMachine();
    if (m.config.virtualTime) {
        m.virtualNow += kind == Boundary::Poll ? m.config.pollStepUs : m.config.actionStepUs;
        if (QuietBoundary(kind, m.virtualNow)) return;
        FullBoundary(kind, m.virtualNow);
    } else {
        FullBoundary(kind, RealNowUs());
    }
}

}  // namespace

void InstructionBoundary(Boundary kind) { TakeBoundary(kind); }

namespace {

void FullBoundary(Boundary kind, uint64_t now) {
    Machine& m = TheMachine();
    RunDueDevices(now);
    if (!m.config.virtualTime && now - m.lastHostPollUs >= kHostPollIntervalUs) PollHost(0);
    if (m.inInterrupt) return;
    if (HangupSignalPending() && g_endOfProgram != nullptr) {
        g_hangup.noted = 0;
        g_endOfProgram(0);
    }
    if (kind == Boundary::Poll) {
        // An interrupt that a device raised just now is taken before the program can count as
        // idle: released first, the processor would hold it until the next deadline or second.
        if (MayTakeInterrupt() && m.pic->InterruptPending()) DeliverInterrupts();
        if (++m.idlePolls >= kIdlePollLimit && IdleAfterQuietPolls(m)) {
            if (m.config.idleRelease) {
                ReleaseProcessor();
            } else if (!m.config.virtualTime) {
                // A program that spins still hears its host descriptors as soon as it waits.
                m.idlePolls = 0;
                PollHost(0);
            }
        }
    } else {
        AtWork(m);
    }
    if (MayTakeInterrupt()) DeliverInterrupts();
}

}  // namespace

void WaitMs(uint32_t ms) {
    Machine& m = TheMachine();
    const uint64_t target = NowUs() + static_cast<uint64_t>(ms) * 1000u;
    InstructionBoundary(Boundary::Action);
    for (;;) {
        const uint64_t now = NowUs();
        if (now >= target) break;
        const uint64_t until = std::min(target, EarliestDeadline());
        if (m.config.virtualTime) {
            // Time always moves on, even past a device whose deadline stays in the past.
            m.virtualNow = std::max(now + m.config.actionStepUs, until);
        } else if (m.config.idleRelease) {
            PollHost(until > now ? until - now : 0);
        } else if (now - m.lastHostPollUs >= kHostPollIntervalUs) {
            PollHost(0);
        }
        RunDueDevices(NowUs());
        if (!m.inInterrupt) DeliverInterrupts();
    }
    PollingStartsAgain(m);
}

// ---- port trace ---------------------------------------------------------------------------------

void StartPortTrace() {
    TheMachine().trace.clear();
    TheMachine().tracing = true;
}

void StopPortTrace() { TheMachine().tracing = false; }

const std::vector<PortAccess>& PortTrace() { return TheMachine().trace; }

// ---- set-up -------------------------------------------------------------------------------------

void ResetMachine(const MachineConfig& config) {
    // The board goes first, while the machine it is plugged into still stands, then everything
    // else is power-on fresh.
    RemoveBoard();
    ++detail::g_powerOns;  // what a device kept from an earlier machine no longer counts
    TheMachine() = Machine{.config = config};
    detail::g_boundaryUs = 0;
    g_hangup = Hangup{};
}

const MachineConfig& CurrentMachineConfig() { return TheMachine().config; }

const MachineStats& Stats() { return TheMachine().stats; }

}  // namespace pc
