/*
 * Works only from its arguments: it reads neither the environment nor a descriptor. A named
 * setting is judged first, and only an unset or empty one falls through to what the standard
 * streams are.
 */
#include "platform/term/consolesetting.h"

#include <string_view>

namespace pc::term {

ConsoleChoice ChooseConsole(const char* setting, bool stdinTerminal, bool stdoutTerminal,
                            bool portOnStdio) {
    // A string_view cannot be built from a null pointer, so unset becomes empty text, and a
    // variable set to nothing counts as unset.
    const std::string_view value = setting != nullptr ? setting : "";
    if (value == "none") return {ConsoleKind::Headless, ""};
    if (value == "tty") {
        if (portOnStdio)
            return {ConsoleKind::Refused,
                    "TINSELQZ_CONSOLE=tty: standard input and output belong to the caller on "
                    "stdio; use TINSELQZ_CONSOLE=none"};
        // With neither a terminal, the message names output alone.
        if (!stdoutTerminal || !stdinTerminal)
            return {ConsoleKind::Refused,
                    std::string("TINSELQZ_CONSOLE=tty: standard ") +
                        (!stdoutTerminal ? "output" : "input") +
                        " is not a terminal; run the door in one or use TINSELQZ_CONSOLE=none"};
        return {ConsoleKind::Terminal, ""};
    }
    if (!value.empty()) {
        std::string shown;
        // Forty bytes at most, unprintable ones as "?", keep the message on one line.
        for (const char c : value.substr(0, 40)) {
            shown += c >= 0x20 && c < 0x7F ? c : '?';
        }
        return {ConsoleKind::Refused,
                "TINSELQZ_CONSOLE=" + shown + " is not a console setting: use tty or none"};
    }
    // Unset: the terminal when standard output is one and no caller uses it.
    if (!stdoutTerminal || portOnStdio) return {ConsoleKind::Headless, ""};
    if (!stdinTerminal)
        return {ConsoleKind::Headless,
                "standard input is not a terminal, so the sysop's screen is not shown"};
    return {ConsoleKind::Terminal, ""};
}

}  // namespace pc::term
