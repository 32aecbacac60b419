// The simulation harness: one run of a program on the emulated PC with a virtual clock, a
// scripted keyboard, a headless screen and a temporary working directory. Time moves only by the
// program's delays, a small step per polling primitive and jumps over idle stretches, so a run is
// the same every time and minutes of waiting take milliseconds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace pc::sim {

class ScriptedKeyboard;

struct SimulationOptions {
    // false: polling never releases the processor, so virtual time moves only by the steps of the
    // primitives and by delays (for device models that a test polls register by register).
    bool idleRelease = true;
};

// One simulation at a time: a second one while another runs would power the machine off under
// it, so its constructor throws std::logic_error.
class Simulation {
  public:
    // Powers the whole PC on (PowerOn) with virtual time, a blank screen and an empty keyboard,
    // makes a fresh temporary directory and enters it. The clock starts on 2026-12-22 at 12:00:00
    // local time unless SetClock says otherwise; the random generator's seed is fixed.
    explicit Simulation(const SimulationOptions& options = {});
    // Leaves and removes the directory and powers the PC on again as a real machine, so that
    // nothing of the simulation is left behind.
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Ends this simulation and starts a fresh one in its place (its directory emptied, or a new
    // one where that cannot be done; the clock and seed at their defaults).
    void Restart(const SimulationOptions& options = {});

    const std::filesystem::path& Dir() const { return dir_; }
    void WriteFile(const std::string& name, std::string_view bytes) const;
    std::string ReadFile(const std::string& name) const;  // "" when missing
    bool FileExists(const std::string& name) const;

    // Before Run: the date and time of day at virtual time 0.
    void SetClock(int year, int month, int day, int hour, int minute, int second);
    void SetSeed(uint32_t seed);

    // Keys at a virtual time, in seconds after the start of the run.
    void KeyAt(double seconds, uint8_t ch);
    void ExtendedKeyAt(double seconds, uint8_t scanCode);
    // Keys given one at a time whenever the program next waits with nothing to do.
    void TypeWhenWaiting(std::string_view text);

    // Runs the program body in-process with these arguments; returns its exit code. The exit
    // procedures run once. Can be called more than once (the machine is not reset in between).
    int Run(const std::function<void()>& body, const std::vector<std::string>& args = {});

    // Virtual seconds since the simulation started.
    double ElapsedSeconds() const;

    // The screen as it stands: a row as CP437 bytes (1-based), a cell's attribute.
    std::string Row(int row) const { return RowText(row); }
    uint8_t Attr(int column, int row) const { return CellAt(column, row).attr; }
    // All rows, "\n" between them, trailing blanks cut (for failure messages).
    std::string ScreenText() const;

  private:
    void Start(const SimulationOptions& options);
    void Stop();
    // The parts of both: the folder (made and entered, left and removed) and the machine.
    void MakeFolder();
    void LeaveFolder();
    void StartMachine(const SimulationOptions& options);
    void StopMachine();

    std::unique_ptr<ScriptedKeyboard> keys_;
    std::filesystem::path dir_;
    std::filesystem::path oldDir_;
};

}  // namespace pc::sim
