// Running the emulated PC on the host: the environment settings, the sysop's terminal, the
// idle release, and the process around one run of the program.
#pragma once

#include <functional>

#include "platform/hostconsole.h"

namespace pc {

// Runs a program on the real machine: real time, the console from TINSELQZ_CONSOLE (tty when
// standard output is a terminal), idle release unless TINSELQZ_IDLE=spin, the serial ports' far
// sides from TINSELQZ_COM1..4. Returns the exit code. A console or port setting that cannot be
// used is one line on standard error and exit code 1, before the program starts. Headless, a
// program that ends with a code other than 0 also leaves its screen's text on standard error,
// where a BBS's log keeps it.
int RunHosted(const std::function<void()>& body, int argc, char** argv);

}  // namespace pc
