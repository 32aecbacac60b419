// Whether the terminal that TERM names can show the PC's screen: it must be known to terminfo and
// able to move its cursor (a "dumb" terminal cannot).
#pragma once

#include <string>

namespace pc::term {

// Why the terminal on standard output cannot show the screen, as one line for the sysop; ""
// when it can.
std::string TerminalUnusable();

}  // namespace pc::term
