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

// The terminal renderer on standard input and output (ncurses), or nullptr when it cannot start;
// whyNot then says why, as one line for the sysop.
std::unique_ptr<HostConsole> OpenTerminalConsole(std::string& whyNot);

// Runs a program on the real machine: real time, the console from TINSELQZ_CONSOLE (tty when
// standard output is a terminal), idle release unless TINSELQZ_IDLE=spin, the serial ports' far
// sides from TINSELQZ_COM1..4. Returns the exit code. A console or port setting that cannot be
// used is one line on standard error and exit code 1, before the program starts. Headless, a
// program that ends with a code other than 0 also leaves its screen's text on standard error,
// where a BBS's log keeps it.
int RunHosted(const std::function<void()>& body, int argc, char** argv);

// A signal that ends the process (a fault, or any other whose default action is to end it) while
// the program runs: these run (at most once) and then the process ends by that signal. The
// terminal restores itself here. A hang-up or termination from the BBS (SIGHUP, SIGTERM, SIGINT,
// SIGQUIT) ends the program instead, like a lost carrier.
void AddEmergencyRestore(void (*restore)());

}  // namespace pc
