// Platform-internal hooks of the machine core, for the host layer and the simulation harness.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace pc {

// The host's monotonic clock in microseconds (the machine's clock may be virtual).
uint64_t HostMonotonicUs();

// Hardware plugged into the machine: the serial ports with their 8259s. The machine owns it, and
// power-on (ResetMachine) takes it off the bus and destroys it before anything else, so that no
// board outlives the bus it was mapped on.
class Board {
  public:
    virtual ~Board() = default;
};
// Takes the installed board away, then makes the new one (which maps itself) and installs it.
Board& InstallBoard(const std::function<std::unique_ptr<Board>()>& make);
void RemoveBoard();
Board* InstalledBoard();  // nullptr when none is installed

// Asked, in order, when the program has gone idle; a hook that made something happen (a
// scripted key given) returns true and the machine does not wait this time.
using IdleHook = std::function<bool()>;
void AddIdleHook(IdleHook hook);

// With the check on, every instruction boundary asks each device whose deadline the machine keeps
// for its deadline, and stops the process with a message naming the device when one is due that
// the kept deadline hides (a device that moved its deadline without saying so). On by default in
// builds with assertions; it outlasts power-ons. Returns the setting it replaced.
bool SetKeptDeadlineCheck(bool on);

// A hang-up or termination signal arrived from the host: the program ends at its next instruction
// boundary outside an interrupt routine, as at a lost carrier, with exit code 0. Async-signal-safe.
void NoteHangupSignal();
// A hang-up signal waits to end the program (a host wait that blocks gives up on it).
bool HangupSignalPending();
// A hang-up signal arrived at some point of this run (the program may already be ending on it).
bool HangupSignalSeen();

// How a hang-up signal ends the program: the program services install their end of the program
// for the length of a run. The machine calls it with exit code 0 at the boundary that acts on the
// signal; with none installed, the signal waits. Returns the one it replaces.
using EndOfProgram = void (*)(int code);
EndOfProgram SetEndOfProgram(EndOfProgram end);

// While held, the program is already ending (its exit procedures run): a hang-up signal no longer
// ends it, so that an exit procedure is never cut short. Releasing drops a signal noted meanwhile.
void HoldHangupSignal(bool hold);

}  // namespace pc
