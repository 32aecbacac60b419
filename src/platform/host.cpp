#include "platform/host.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/hw/serialhw.h"
#include "platform/link/hostlines.h"
#include "platform/link/setting.h"
#include "platform/machine_internal.h"
#include "platform/power.h"
#include "platform/program.h"
#include "platform/term/consolesetting.h"
#include "platform/term/screentext.h"
#include "platform/watch.h"

namespace pc {
namespace {

void OnFatalSignal(int sig) {
    RunEmergencyRestores();
    signal(sig, SIG_DFL);
    raise(sig);
}

void OnHangupSignal(int) { NoteHangupSignal(); }

void InstallSignalHandlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = OnHangupSignal;
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
    // Every other signal whose default action ends the process gives the terminal back first.
    sa.sa_handler = OnFatalSignal;
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGUSR1, SIGUSR2,
                    SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT})
        sigaction(sig, &sa, nullptr);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &sa, nullptr);
    // A write to a closed link is a lost carrier, not the end of the process.
    signal(SIGPIPE, SIG_IGN);
}

// Whether a caller's line uses this process's standard input or output (stdio, or fd:0 / fd:1),
// which the sysop's screen must then keep off.
bool AnyPortOnStdio() {
    for (char n = '1'; n <= '4'; ++n) {
        const std::string var = std::string("TINSELQZ_COM") + n;
        const char* v = std::getenv(var.c_str());
        if (v == nullptr) continue;
        const LinkSettingResult r = ParseLinkSetting(v);
        if (!r.setting) continue;  // the port's own check reports it
        if (r.setting->kind == LinkKind::Stdio) return true;
        if (r.setting->kind == LinkKind::Fd && r.setting->fd <= STDOUT_FILENO) return true;
    }
    return false;
}

// TINSELQZ_IDLE: unset, "release" or "spin"; anything else is one line for standard error.
std::optional<bool> IdleRelease(const char* setting) {
    if (setting == nullptr || std::string_view(setting) == "release") return true;
    if (std::string_view(setting) == "spin") return false;
    HostNotice("TINSELQZ_IDLE=" + PrintableValue(setting) +
               " is not an idle setting: use release or spin");
    return std::nullopt;
}

// A screen (the terminal, the watch socket) is a device of the machine's that shows what the
// program wrote at once when the program starts to wait, not at its next refresh.
template <class Screen>
void InstallScreen(Screen* screen) {
    AddTimedDevice(screen);
    AddIdleHook([screen] {
        screen->Flush();
        return false;
    });
}

// The console that TINSELQZ_CONSOLE and the standard descriptors ask for.
term::ConsoleChoice ChosenConsole() {
    return term::ChooseConsole(std::getenv("TINSELQZ_CONSOLE"), isatty(STDIN_FILENO) != 0,
                               isatty(STDOUT_FILENO) != 0, AnyPortOnStdio());
}

}  // namespace

int RunHosted(const std::function<void()>& body, int argc, char** argv) {
    const term::ConsoleChoice choice = ChosenConsole();
    if (!choice.message.empty()) HostNotice(choice.message);
    if (choice.kind == term::ConsoleKind::Refused) return 1;

    const std::optional<bool> idleRelease = IdleRelease(std::getenv("TINSELQZ_IDLE"));
    if (!idleRelease) return 1;
    const std::optional<bool> watchable = WatchSetting(std::getenv("TINSELQZ_WATCH"));
    if (!watchable) return 1;

    MachineConfig config;
    config.virtualTime = false;
    config.idleRelease = *idleRelease;
    PowerOn(config);
    InstallSignalHandlers();
    // The serial ports' settings are checked, and what they name opened, before anything is drawn.
    std::optional<HostLines> lines = OpenHostLines(std::getenv);
    if (!lines) return 1;
    if (lines->pageServed) return 0;

    std::unique_ptr<HostConsole> console;
    if (choice.kind == term::ConsoleKind::Terminal) {
        std::string whyNot;
        console = OpenTerminalConsole(whyNot);
        if (!console) HostNotice(whyNot);
        if (console && isatty(STDERR_FILENO) != 0) HoldHostNotices(true);
    }
    SetScreenSeen(console != nullptr);
    // A terminal without colours is a PC with no colour adapter detected.
    SetAdapterDetected(console == nullptr || console->Colour());
    if (console) InstallScreen(console.get());
    // Without a screen of its own the door can be watched from another terminal.
    std::unique_ptr<WatchSocket> watch;
    if (!console && *watchable) {
        std::string whyNot;
        watch = WatchSocket::Open(whyNot);
        if (!watch) HostNotice(whyNot);
    }
    if (watch) InstallScreen(watch.get());
    InstallHostLines(std::move(*lines));

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const int code = RunProgram(body, args);

    if (watch) {
        RemoveTimedDevice(watch.get());
        watch->Close();
    }
    RemoveSerialHardware();
    CloseAllHandles();
    if (console) {
        RemoveTimedDevice(console.get());
        console->Restore();
        SkipEmergencyRestores();
        HoldHostNotices(false);
    } else if (code != 0) {
        // Nobody saw the screen: what it said on the way out goes where the BBS logs it.
        term::WriteScreenText(STDERR_FILENO, TheScreen(), term::LocaleIsUtf8(), "\n");
    }
    return code;
}

}  // namespace pc
