// Apart from the renderer: terminfo's header defines capability names (lines, columns, bell ...)
// as macros.
#include "platform/term/termprobe.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>

namespace pc::term {

// Loads the terminfo entry only long enough to ask for cursor addressing; the first failed check
// picks the message.
std::string TerminalUnusable() {
    const char* name = std::getenv("TERM");
    if (name == nullptr || *name == '\0')
        return "TERM is not set, so the sysop's screen is not shown";
    int status = 0;
    // Given a status pointer, setupterm returns ERR on failure; with null it would print a message
    // and exit.
    if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) {
        return "the terminal type TERM=" + std::string(name) +
               " is not known here, so the sysop's screen is not shown";
    }
    const char* move = tigetstr("cup");
    // Null means the capability is absent, -1 that it is no string capability.
    const bool addressable = move != nullptr && move != reinterpret_cast<const char*>(-1);
    // Frees the entry move may point into, so the test precedes it.
    del_curterm(cur_term);
    if (!addressable) {
        return "the terminal TERM=" + std::string(name) +
               " cannot move its cursor, so the sysop's screen is not shown";
    }
    return "";
}

}  // namespace pc::term
