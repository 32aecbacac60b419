// tinselqz: the door. Runs the door's program on the emulated PC of this host.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "game/driver.h"
#include "platform/host.h"

namespace {

constexpr const char kHelp[] =
    "usage: tinselqz [/L] [/Dn] [/P PATH]\n"
    "       tinselqz --help | --version\n"
    "\n"
    "A BBS door: a multiple-choice holiday quiz. Run it in the door's folder, which holds\n"
    "TINSELQZ.DAT (the question bank) and the door information file VLDOORS.DAT that the BBS\n"
    "writes; the top-ten bulletins TINSELQZ.TOP and TINSELQZ.CLR are kept there.\n"
    "\n"
    "  /L, LOCAL   local play when the folder holds no door information file\n"
    "  /Dn         n seconds to answer each question (default 10)\n"
    "  /P PATH     the top-ten bulletins are PATH's base with .BBS and .CLR (a DOS path)\n"
    "\n"
    "The caller's link is set in the environment: TINSELQZ_COM1=fd:N, stdio, tty:DEVICE,\n"
    "tcp-listen:HOST:PORT or tcp:HOST:PORT, with options after commas (telnet, raw or web;\n"
    "charset=cp437, utf8 or auto; modem or nomodem; pace; uart=TYPE).\n"
    "Other settings: TINSELQZ_CONSOLE, TINSELQZ_DRIVE_C (any letter), TINSELQZ_IDLE,\n"
    "TINSELQZ_LOG, TINSELQZ_WATCH, TINSELQZ_WEB.\n"
    "\n"
    "Exit codes: 0 a normal end or a lost carrier; 1 no question bank, no door information\n"
    "file, a setting that cannot be used, the sysop's Shift-F1 or an idle local player;\n"
    "another number: a file operation failed with that DOS error.\n"
    "\n"
    "See tinselqz(1) and the sysop guide.\n";

// Writes the text to standard output; a text that did not get there (a full disk) is one line
// on standard error and exit code 1.
int Print(const char* text) {
    if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "tinselqz: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Only as the sole argument: a BBS never passes these, and every door argument keeps its
    // meaning (the door looks for its switches inside every argument).
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return Print(kHelp);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return Print("tinselqz " TQ_VERSION "\n");
    return pc::RunHosted(DoorMain, argc, argv);
}
