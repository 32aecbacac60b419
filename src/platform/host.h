// Running the emulated PC on the host: the environment settings, the sysop's terminal, the
// idle release, and the process around one run of the program.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
};

// The terminal renderer on standard input and output (ncurses), or nullptr when it cannot start.
std::unique_ptr<HostConsole> OpenTerminalConsole();

// Runs a program on the real machine: real time, the console from TINSELQZ_CONSOLE (tty when
// standard output is a terminal), idle release unless TINSELQZ_IDLE=spin, the serial ports'
// far sides from TINSELQZ_COM1..4. Returns the exit code: 1 at once when a port's setting cannot
// be used.
int RunHosted(const std::function<void()>& body, int argc, char** argv);

// A fatal signal or a hang-up from the BBS while the program runs: these run (at most once) and
// then the process ends. Set by the host layer; the terminal restores itself here.
void AddEmergencyRestore(void (*restore)());

}  // namespace pc
