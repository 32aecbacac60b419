// Which console a run gets from TINSELQZ_CONSOLE and its standard descriptors, and the one line
// the sysop reads when a setting cannot be used.
#include "platform/term/consolesetting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pc::term::ChooseConsole;
using pc::term::ConsoleKind;

// The inputs go in as plain arguments, so the test neither sets the environment variable nor needs
// a real terminal.
TEST(ConsoleSetting, ChoiceAndMessage) {
    // A null setting stands for a variable that is not set, as distinct from one set to an empty
    // string.
    struct Case {
        const char* what;
        const char* setting;
        bool stdinTerminal, stdoutTerminal, portOnStdio;
        ConsoleKind kind;
        std::string message;  // "" for none; otherwise a part the line must hold
    };
    // Without a setting, an unsuitable descriptor leads to Headless; an explicit tty in the same
    // place is Refused with a reason. The bogus row also has its output off the terminal, yet
    // expects the complaint about the value, which pins down which message wins. In the last row
    // only the ESC byte turns into a question mark: a, ESC, [2Jb is shown as a?[2Jb.
    const Case cases[] = {
        {"unset on a terminal", nullptr, true, true, false, ConsoleKind::Terminal, ""},
        {"empty is unset", "", true, true, false, ConsoleKind::Terminal, ""},
        {"unset, output to a file", nullptr, true, false, false, ConsoleKind::Headless, ""},
        {"unset, caller on stdio", nullptr, true, true, true, ConsoleKind::Headless, ""},
        {"unset, input not a terminal", nullptr, false, true, false, ConsoleKind::Headless,
         "standard input is not a terminal"},
        {"none on a terminal", "none", true, true, false, ConsoleKind::Headless, ""},
        {"tty on a terminal", "tty", true, true, false, ConsoleKind::Terminal, ""},
        {"tty, output not a terminal", "tty", true, false, false, ConsoleKind::Refused,
         "TINSELQZ_CONSOLE=tty: standard output is not a terminal"},
        {"tty, input not a terminal", "tty", false, true, false, ConsoleKind::Refused,
         "TINSELQZ_CONSOLE=tty: standard input is not a terminal"},
        {"tty beside a caller on stdio", "tty", true, true, true, ConsoleKind::Refused,
         "TINSELQZ_CONSOLE=tty: standard input and output belong to the caller"},
        {"upper case", "TTY", true, true, false, ConsoleKind::Refused,
         "TINSELQZ_CONSOLE=TTY is not a console setting: use tty or none"},
        {"unknown", "bogus", true, false, false, ConsoleKind::Refused,
         "TINSELQZ_CONSOLE=bogus is not a console setting"},
        {"control bytes shown safely", "a\x1b[2Jb", true, true, false, ConsoleKind::Refused,
         "TINSELQZ_CONSOLE=a?[2Jb is not"},
    };
    for (const Case& c : cases) {
        const auto choice =
            ChooseConsole(c.setting, c.stdinTerminal, c.stdoutTerminal, c.portOnStdio);
        EXPECT_EQ(choice.kind, c.kind) << c.what;
        // Silence needs an exact comparison: find with an empty string succeeds at position 0 in
        // any text, so an unwanted message would pass.
        if (c.message.empty()) {
            EXPECT_EQ(choice.message, "") << c.what;
        } else {
            EXPECT_NE(choice.message.find(c.message), std::string::npos)
                << c.what << ": " << choice.message;
            // The message must stay on one line even when it quotes the setting.
            EXPECT_EQ(choice.message.find('\n'), std::string::npos) << c.what;
        }
    }
}

}  // namespace
