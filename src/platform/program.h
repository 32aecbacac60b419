// Program services: arguments, the exit-procedure chain and the end of the program, the run-time
// error path, the random generator and display-adapter detection; with them the small text
// services of text.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace pc {

int ArgCount();
std::string ArgValue(int index);  // 1-based; 0 is the program's name; out of range gives ""

// The exit-procedure chain: EndProgram calls ExitProc after setting it to nullptr, again and
// again, until it stays nullptr. A procedure that wants the previous one to run puts it back.
using ExitProcedure = void (*)();
extern ExitProcedure ExitProc;
extern int ExitCode;

// Runs the exit chain once and leaves the program with the code (as an exception that
// RunProgram catches: in-process runs get the code back). Does not return.
[[noreturn]] void EndProgram(int code);
// "Runtime error N." on the console, then EndProgram(N).
[[noreturn]] void RunError(int code);
// The N of the run-time error that ended the latest RunProgram (217 for a fault of the program
// itself), or nothing: what the console shows can be the program's data as well.
std::optional<int> LastRunError();

// Runs a program body with arguments; returns its exit code. The exit chain runs once, whether
// the body returns (code 0), calls EndProgram, or fails with an exception (code 217).
int RunProgram(const std::function<void()>& body, const std::vector<std::string>& args);

// Random numbers: RandomBelow(n) gives 0..n-1 (0 when n <= 0).
void Randomize();  // seeds from the clock
void SetRandomSeed(uint32_t seed);
int32_t RandomBelow(int32_t n);

// Display adapter and mode: -2 when nothing is detected.
void DetectAdapter(int16_t& adapter, int16_t& mode);
void SetAdapterDetected(bool colour);

}  // namespace pc
