// Which console the host gives the program, from TINSELQZ_CONSOLE and what standard input and
// output are. Pure, so that a table of cases tests it.
#pragma once

#include <string>

namespace pc::term {

enum class ConsoleKind {
    Terminal,  // the sysop's screen and keyboard on this process's terminal
    Headless,  // no screen: the model is kept, nobody sees it
    Refused,   // a setting that cannot be used: the program does not start
};

struct ConsoleChoice {
    ConsoleKind kind;
    std::string message;  // one line for standard error ("" for none)
};

// setting: the variable's value (nullptr when unset); the terminals: whether standard input and
// output are terminals; portOnStdio: a caller's line uses standard input and output.
ConsoleChoice ChooseConsole(const char* setting, bool stdinTerminal, bool stdoutTerminal,
                            bool portOnStdio);

}  // namespace pc::term
