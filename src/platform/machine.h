// The emulated PC's processor side: time, I/O ports, the interrupt flag, the vectors, and the
// instruction boundaries at which devices run and interrupts are taken.
//
// One thread runs everything. Devices never run on their own: the program's primitives (a port
// access, a key test, a clock read, a delay, CpuPause) are the machine's instruction boundaries,
// and at each one the machine lets the devices catch up with the clock and delivers a pending
// interrupt when the interrupt flag is set. A simulation is therefore deterministic.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

namespace pc {

// ---- time ------------------------------------------------------------------------------------

// Microseconds on the machine's monotonic clock: the host's in a real run, virtual in simulation.
uint64_t NowUs();
constexpr uint64_t kNever = UINT64_MAX;
namespace detail {
extern uint64_t g_boundaryUs;  // written by the machine alone
}
// The machine time of the latest instruction boundary: a device answering a port access (or a
// line calling back while the machine looks at the host) takes its time from here, so that one
// primitive reads the host's clock once, not once per device it passes. With virtual time it is
// the virtual clock, which moves only at boundaries and idle jumps.
inline uint64_t BoundaryUs() { return detail::g_boundaryUs; }

// ---- devices ---------------------------------------------------------------------------------
//
// The program's own code gives the machine no hints: the machine learns what it needs at its own
// primitives. A program counts as idle (and the host processor is released until the next device
// deadline, host input or change of the clock's second) after a run of polls (key tests, port
// and clock reads, CpuPause) with nothing happening in between: no action (a port write, output,
// a colour chosen, a key taken), no interrupt delivered, no delay.
// Each byte of input the program took from a device since its last action buys it another run of
// polls: it may be emptying a ring in memory, which the machine does not see. A wait that ends
// within a moment is polled through rather than slept.
//
// A device's side of the rule, all of it:
//  1. Its next event moved outside its own Advance (a port access, a line calling back, a key
//     scheduled): a device whose KeepsDeadline() is true calls DeadlineChanged(), or
//     RecheckDeadline() where comparing first is cheaper, before control returns to the machine.
//     A device that keeps no deadline is asked at every boundary and calls nothing.
//  2. Its state changed in a way a polling program may be waiting for (a byte arrived, a modem
//     line moved, the transmitter emptied): NoteActivity().
//  3. The program read a byte of input from it: NoteInputTaken(). It read a status that only the
//     device's own next event changes: NoteWaitingOnDevice(this).
// A miss of rule 1 hides a due device; SetKeptDeadlineCheck (machine_internal.h) makes every
// boundary look for one, and the tests run the devices with it on.

namespace detail {
extern uint32_t g_powerOns;  // machines powered on so far
}

// Something on the I/O bus.
class IoDevice {
  public:
    virtual ~IoDevice() = default;
    virtual uint8_t IoRead(uint16_t port) = 0;
    virtual void IoWrite(uint16_t port, uint8_t value) = 0;
};

// Something that keeps time or talks to the host: the machine asks it for its next deadline and
// calls Advance when that falls due, or when one of its host descriptors is ready.
class TimedDevice {
  public:
    virtual ~TimedDevice() = default;
    // Bring the device's state up to time nowUs (deadlines passed, host input read, ...).
    virtual void Advance(uint64_t nowUs) = 0;
    // The earliest time at which the device changes state on its own, or kNever.
    virtual uint64_t NextDeadlineUs() const = 0;
    // Host descriptors to wait on while the machine is idle (events = POLLIN and/or POLLOUT).
    virtual void AddPollFds(std::vector<pollfd>& fds) const { (void)fds; }
    // True for a device whose deadline moves only in its Advance or where it calls
    // DeadlineChanged: the machine then keeps the deadline between those instead of asking at
    // every instruction boundary. Asked once, when the device is added.
    virtual bool KeepsDeadline() const { return false; }

    // The device's deadline may have moved (a port access, a line calling back, a key
    // scheduled): the machine asks for it again at the next boundary.
    void DeadlineChanged();

  protected:
    // The machine keeps this device's deadline, unchanged since it last asked, and it lies after
    // nowUs: nothing of the device's own falls due by then. False whenever the machine does not
    // know (a device not added, or one whose deadline may have moved).
    bool KeptNotDueBy(uint64_t nowUs) const {
        return !deadlineStale_ && keptPowerOn_ == detail::g_powerOns && keptDeadlineUs_ > nowUs;
    }
    // DeadlineChanged only when NextDeadlineUs differs from the deadline the machine keeps:
    // cheaper for a device that is touched often and whose deadline seldom moves.
    void RecheckDeadline() {
        if (!deadlineStale_ && NextDeadlineUs() != keptDeadlineUs_) DeadlineChanged();
    }

  private:
    friend struct KeptDeadlines;  // the machine's side
    uint64_t keptDeadlineUs_ = UINT64_MAX;
    uint32_t keptPowerOn_ = 0;  // the machine that kept it, counted in power-ons
    bool deadlineStale_ = true;
};

// The interrupt controller as the processor sees it.
class InterruptController {
  public:
    virtual ~InterruptController() = default;
    // An unmasked request outranks everything in service: the processor may take it.
    virtual bool InterruptPending() const = 0;
    // The processor's acknowledge cycle: the request moves to in-service; returns the vector.
    virtual uint8_t Acknowledge() = 0;

    // False only when InterruptPending is certainly false: the processor then does not ask at
    // its boundaries. A controller that says nothing is asked at every one.
    bool MayInterrupt() const { return mayInterrupt_; }

  protected:
    // For a controller that works out after every change whether a request may be taken.
    void SetMayInterrupt(bool may) { mayInterrupt_ = may; }

  private:
    bool mayInterrupt_ = true;
};

void MapPorts(uint16_t first, uint16_t count, IoDevice* device);  // nullptr unmaps
void AddTimedDevice(TimedDevice* device);
void RemoveTimedDevice(TimedDevice* device);
void SetInterruptController(InterruptController* controller);  // nullptr: no interrupts

// A device's state changed in a way the program may be waiting for (a byte arrived, a line
// moved): the machine starts counting the program's polls afresh.
void NoteActivity();
// The program took a byte of input from the device (a received character read): until its next
// action it has one more run of polls before it counts as idle.
void NoteInputTaken();
// The program has read a status of `device` that only the device's own next event can change (a
// transmitter still sending). Read so twice with nothing done in between, the program is waiting
// on it: the machine counts it as idle at its next poll rather than after its usual count of quiet
// polls.
void NoteWaitingOnDevice(const void* device);

// ---- the processor ---------------------------------------------------------------------------

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();
// The processor is running an interrupt routine.
bool InInterruptRoutine();

// An interrupt routine. It runs with the interrupt flag clear; returning is the interrupt return.
// To chain, a routine calls the previous routine and returns what it did.
using InterruptRoutine = void (*)();
InterruptRoutine GetVector(uint8_t number);
void SetVector(uint8_t number, InterruptRoutine routine);
// The routine the vector held at power-on (a BIOS-like default that acknowledges its IRQ).
InterruptRoutine DefaultVector(uint8_t number);

// Every busy-wait on memory that an interrupt routine changes calls this once per pass.
void CpuPause();

// ---- boundaries (used by the platform's own primitives) -------------------------------------

enum class Boundary : uint8_t {
    Poll,    // a test that may be repeated in a loop: key test, clock read, port read, pause
    Action,  // something that changes state: a port write, output, a key taken
};
// An instruction boundary: advances virtual time by a small step, lets the devices catch up,
// releases the host processor when the program has been polling with nothing happening, and
// takes a pending interrupt when the interrupt flag is set.
void InstructionBoundary(Boundary kind);

// Lets time pass for ms milliseconds with devices and interrupts running (the delay primitive).
void WaitMs(uint32_t ms);

// ---- port trace (for tests) ----------------------------------------------------------------

struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
    bool operator==(const PortAccess&) const = default;
};
void StartPortTrace();  // clears the trace and records every access from now on
void StopPortTrace();
const std::vector<PortAccess>& PortTrace();

// ---- set-up ---------------------------------------------------------------------------------

struct MachineConfig {
    bool virtualTime =
        false;  // simulation: time moves only as the program and the idle jumps move it
    bool idleRelease = true;    // false: busy loops spin on the host processor (TINSELQZ_IDLE=spin)
    uint64_t pollStepUs = 2;    // virtual time per polling primitive
    uint64_t actionStepUs = 1;  // virtual time per other primitive
};
// Power-on of the processor side: the installed serial hardware taken away, then a fresh machine:
// an empty I/O map, no devices or idle hooks, the vectors at their defaults, the interrupt flag
// set, no trace, zero counts, no hang-up noted and, with virtual time, the clock at 0 and the
// wall clock at 1970-01-01 00:00:00 until SetVirtualWallClockBase. The rest of the PC's state is
// the other modules'; PowerOn (platform/power.h) resets them all.
void ResetMachine(const MachineConfig& config);
const MachineConfig& CurrentMachineConfig();

// Counters for tests and the idle benchmark.
struct MachineStats {
    uint64_t idleBlocks = 0;  // times the host processor was released
    uint64_t interruptsTaken = 0;
};
const MachineStats& Stats();

// Host wall-clock microseconds since the epoch at machine time nowUs (real runs: the host's
// clock; simulation: a base set by the harness plus virtual time).
int64_t WallClockUs();
void SetVirtualWallClockBase(int64_t epochUs);

}  // namespace pc
