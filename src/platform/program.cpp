#include "platform/program.h"

#include <exception>

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/machine_internal.h"
#include "platform/power_internal.h"
#include "platform/program_internal.h"

namespace pc {

ExitProcedure ExitProc = nullptr;
int ExitCode = 0;

namespace {

// The module's own state, each at its power-on value; with ExitProc and ExitCode (which keep
// the names the program's code uses) ResetProgram assigns it afresh.
struct ProgramState {
    std::vector<std::string> args;
    uint32_t randSeed = 0;
    bool randomizeFromClock = true;
    uint32_t fixedSeed = 0;
    bool adapterColour = true;
    std::optional<int> runError;
};

ProgramState& TheProgram() {
    static ProgramState state;
    return state;
}

// Runs every exit procedure once, the most recently installed first. A procedure that ends the
// program itself only changes the exit code; the chain goes on. A hang-up signal that arrives
// meanwhile changes nothing: the program is already ending.
void RunExitChain() {
    HoldHangupSignal(true);
    while (ExitProc != nullptr) {
        ExitProcedure p = ExitProc;
        ExitProc = nullptr;
        // Whatever the program was polling for when it ended is over: the procedure starts at
        // work, not in the middle of a wait.
        NoteActivity();
        try {
            p();
        } catch (const ProgramEnd& end) {
            ExitCode = end.code;
        }
    }
    HoldHangupSignal(false);
}

}  // namespace

void ResetProgram() {
    TheProgram() = ProgramState{};
    ExitProc = nullptr;
    ExitCode = 0;
}

void SetRandomizeFromClock(bool fromClock, uint32_t seed) {
    TheProgram().randomizeFromClock = fromClock;
    TheProgram().fixedSeed = seed;
}

int ArgCount() { return static_cast<int>(TheProgram().args.size()) - 1; }

std::string ArgValue(int index) {
    const auto& a = TheProgram().args;
    if (index < 0 || index >= static_cast<int>(a.size())) return {};
    return a[static_cast<std::size_t>(index)];
}

void EndProgram(int code) { throw ProgramEnd{code}; }

void RunError(int code) {
    TheProgram().runError = code;
    WriteLine("Runtime error " + std::to_string(code) + ".");
    EndProgram(code);
}

std::optional<int> LastRunError() { return TheProgram().runError; }

int RunProgram(const std::function<void()>& body, const std::vector<std::string>& args) {
    ProgramState& p = TheProgram();
    p.args.clear();
    p.args.push_back("TINSELQZ.EXE");
    p.args.insert(p.args.end(), args.begin(), args.end());
    p.runError.reset();
    ExitProc = nullptr;
    ExitCode = 0;
    // A hang-up signal ends this run as EndProgram(0) would.
    struct Installed {
        EndOfProgram was = SetEndOfProgram(&EndProgram);
        ~Installed() { SetEndOfProgram(was); }
    } installed;
    try {
        body();
    } catch (const ProgramEnd& end) {
        ExitCode = end.code;
    } catch (const std::exception&) {
        // A fault of the program itself: reported like the runtime's own errors.
        p.runError = 217;
        try {
            WriteLine("Runtime error 217.");
        } catch (...) {
        }
        ExitCode = 217;
    }
    RunExitChain();
    return ExitCode;
}

void Randomize() {
    ProgramState& p = TheProgram();
    if (!p.randomizeFromClock) {
        p.randSeed = p.fixedSeed;
        return;
    }
    p.randSeed = static_cast<uint32_t>(WallClockUs() / 10'000);
}

void SetRandomSeed(uint32_t seed) { TheProgram().randSeed = seed; }

int32_t RandomBelow(int32_t n) {
    ProgramState& p = TheProgram();
    p.randSeed = p.randSeed * 134775813u + 1u;
    if (n <= 0) return 0;
    return static_cast<int32_t>((static_cast<uint64_t>(p.randSeed) * static_cast<uint32_t>(n)) >>
                                32);
}

void DetectAdapter(int16_t& adapter, int16_t& mode) {
    if (TheProgram().adapterColour) {
        adapter = 1;  // colour adapter
        mode = 3;     // 80x25 colour text
    } else {
        adapter = -2;
        mode = -2;
    }
}

void SetAdapterDetected(bool colour) { TheProgram().adapterColour = colour; }

}  // namespace pc
