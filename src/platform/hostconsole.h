// The sysop's terminal as the host layer runs it, and the emergency restore that gives the host
// back what a run changed (the terminal's modes, a socket in the door's folder) when a signal
// ends the process.
#pragma once

#include <memory>
#include <string>

#include "platform/machine.h"

namespace pc {

// The sysop's terminal: renders the screen model and turns the terminal's keys into PC keys.
// It is a timed device: it refreshes the host screen shortly after the model changes and reads
// the terminal when it has input.
class HostConsole : public TimedDevice {
  public:
    // Gives the terminal back as it was found (also called on every way out of the process).
    virtual void Restore() = 0;
    // Shows the screen as it stands now (the program is about to wait).
    virtual void Flush() = 0;
    // The terminal shows colours: the PC has a colour adapter.
    virtual bool Colour() const = 0;
};

// The terminal renderer on standard input and output (ncurses), or nullptr when it cannot start;
// whyNot then says why, as one line for the sysop.
std::unique_ptr<HostConsole> OpenTerminalConsole(std::string& whyNot);

// A signal that ends the process (a fault, or any other whose default action is to end it) while
// the program runs: these run (at most once) and then the process ends by that signal. The
// terminal restores itself here. A hang-up or termination from the BBS (SIGHUP, SIGTERM, SIGINT,
// SIGQUIT) ends the program instead, like a lost carrier.
void AddEmergencyRestore(void (*restore)());
// Runs them, once at most. Async-signal-safe.
void RunEmergencyRestores();
// The run ended and gave everything back in the ordinary way: none of them runs after this.
void SkipEmergencyRestores();

}  // namespace pc
