// The whole simulated PC for a program that runs the door in-process (a test, the session
// generator, a fuzz target, a benchmark), brought up in order and taken down in reverse: the
// simulation (virtual clock, scripted keyboard, screen, a temporary working directory), the serial
// hardware with an in-memory line on each port, a fresh serial driver and a fresh GameState. It
// reports through no test framework: support/world.h puts it into GoogleTest.
//
//   tqtest::World world;  world.sim.WriteFile(...);  world.RunDoor({"/L"});
//
// One world at a time (a second one throws). Restart() gives each case of a table a fresh world;
// WorldOptions picks the UARTs, what is on the far side of the ports, a register file in place of
// the hardware, and the idle release. Below the world: builders of door files and question banks,
// and readers of what the door wrote.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "door/doorinfo.h"
#include "door/opencomm.h"
#include "game/driver.h"
#include "game/gamestate.h"
#include "game/questionrecord.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/hw/memline.h"
#include "platform/hw/modem.h"
#include "platform/hw/pic8259.h"
#include "platform/hw/serialhw.h"
#include "platform/hw/uart.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/machine_internal.h"
#include "platform/sim.h"
#include "serial/comstate.h"
#include "serial/serial.h"

namespace tqtest {

// ---- what the door gives back
// --------------------------------------------------------------------

// COM1's registers, the 8259 masks and IRQ 4's vector.
struct PortState {
    uint16_t divisor;
    uint8_t lcr, mcr, ier;
    bool fifo;
    uint8_t masterMask, slaveMask;
    pc::InterruptRoutine vector;
    bool operator==(const PortState&) const = default;
};

inline PortState Com1State() {
    pc::Uart& u = pc::Hardware().Port(1);
    return {u.Divisor(),
            u.Lcr(),
            u.Mcr(),
            u.Ier(),
            u.FifoWorking(),
            pc::Hardware().Pic().Master().imr,
            pc::Hardware().Pic().Slave().imr,
            pc::GetVector(0x0C)};
}

inline std::ostream& operator<<(std::ostream& os, const PortState& s) {
    return os << "divisor " << s.divisor << " lcr " << int(s.lcr) << " mcr " << int(s.mcr)
              << " ier " << int(s.ier) << " fifo " << s.fifo << " masks " << int(s.masterMask)
              << "/" << int(s.slaveMask)
              << (s.vector == pc::DefaultVector(0x0C) ? " default vector" : " other vector");
}

// ---- a register file in place of the serial hardware
// ---------------------------------------------

// For driving the UART driver through exact register values: a read takes the next value queued
// for its port, else the port's steady value (a function of time, if given), else the last value
// written. Nothing ever raises an interrupt, so a test calls the handler itself and sees precisely
// the accesses it makes. It answers at COM1 to COM4's registers and both 8259s.
class ScriptedPorts : public pc::IoDevice {
  public:
    ScriptedPorts() { Map(this); }
    ~ScriptedPorts() override { Map(nullptr); }
    ScriptedPorts(const ScriptedPorts&) = delete;
    ScriptedPorts& operator=(const ScriptedPorts&) = delete;

    uint8_t IoRead(uint16_t port) override {
        auto& queue = queued[port];
        if (!queue.empty()) {
            const uint8_t v = queue.front();
            queue.pop_front();
            return v;
        }
        if (auto it = live.find(port); it != live.end()) return it->second();
        return value[port];
    }
    void IoWrite(uint16_t port, uint8_t v) override { value[port] = v; }

    std::map<uint16_t, std::deque<uint8_t>> queued;
    std::map<uint16_t, std::function<uint8_t()>> live;
    std::map<uint16_t, uint8_t> value;

  private:
    static void Map(pc::IoDevice* device) {
        for (std::size_t port = 1; port <= 4; ++port)
            pc::MapPorts(StandardPortBase[port], 8, device);
        pc::MapPorts(pic::MasterCommand, 2, device);
        pc::MapPorts(pic::SlaveCommand, 2, device);
    }
};

// ---- the world
// -----------------------------------------------------------------------------------

// What sits on the far side of the serial ports.
enum class FarSide {
    Line,     // a connected in-memory line on each port (DCD, CTS and DSR on)
    Nothing,  // nothing attached: no carrier
    // COM1 as a BBS hands a caller over: the caller's line behind the modem stand-in, a tap in
    // front of the modem, and COM1 left at 19200 bits per second, 8N1, with DTR, RTS and OUT2
    // up (remembered as found). Nothing on the other ports.
    BbsCaller,
};

struct WorldOptions {
    pc::SerialHardwareConfig hardware{};  // the UARTs' types, pacing and MCR as found
    FarSide farSide = FarSide::Line;
    bool scriptedPorts = false;  // a ScriptedPorts register file in place of the serial hardware
    bool idleRelease = true;     // false: polling never jumps virtual time
    bool interrupts = true;      // false: the processor's flag clear, so requests wait in the 8259
};

// All four UARTs of one type, with the MCR values the BBS left and pacing as given.
inline WorldOptions Uarts(pc::UartType type, std::array<uint8_t, 4> mcrAsFound = {},
                          bool paced = false) {
    WorldOptions options;
    for (std::size_t i = 0; i < 4; ++i) {
        options.hardware.ports[i].type = type;
        options.hardware.ports[i].mcr = mcrAsFound[i];
        options.hardware.ports[i].paced = paced;
    }
    return options;
}

// For tests of the device models, driven port by port: nothing attached, the idle release off,
// and the processor's interrupt flag clear so that requests stay visible in the 8259.
inline WorldOptions DeviceModels(pc::UartType type = pc::UartType::k16550A, bool paced = false) {
    WorldOptions options = Uarts(type, {}, paced);
    options.farSide = FarSide::Nothing;
    options.idleRelease = false;
    options.interrupts = false;
    return options;
}

class World {
  public:
    explicit World(const WorldOptions& options = {})
        : sim(pc::sim::SimulationOptions{options.idleRelease}), options_(options) {
        BringUp();
    }
    ~World() { TakeDown(); }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Everything taken down and brought up afresh: a new simulation (directory, clock, seed),
    // hardware, driver and GameState.
    void Restart() { Restart(WorldOptions(options_)); }
    void Restart(const WorldOptions& options) {
        TakeDown();
        options_ = options;
        sim.Restart(pc::sim::SimulationOptions{options_.idleRelease});
        BringUp();
    }

    pc::sim::Simulation sim;

    // ---- running the door
    int Run(const std::function<void()>& body, const std::vector<std::string>& args = {}) {
        return sim.Run(body, args);
    }
    int RunDoor(const std::vector<std::string>& args = {}) { return sim.Run(DoorMain, args); }

    // Inside a body: COM1 opened by the door for a caller at 2400 (its UART report goes to the
    // console).
    static void OpenForCaller() {
        Game.ComPort = 1;
        Game.ConnectBaud = 2400;
        Game.PortBaud = 2400;
        Game.RemoteActive = true;
        OpenComm();
    }
    // Inside a body: what a direct test of the game needs that the driver otherwise sets up: the
    // bank open, twenty minutes to play from now, ten seconds per answer, local play.
    static void OpenBankForPlay();

    // ---- the hardware
    static pc::Uart& UartAt(int port) { return pc::Hardware().Port(port); }
    static pc::Uart& Com1() { return UartAt(1); }
    static pc::Pic8259& Pic() { return pc::Hardware().Pic(); }
    // The in-memory line the UART of that port talks to (with a modem, the tap in front of it).
    static pc::MemLine& Line(int port) {
        auto* line = dynamic_cast<pc::MemLine*>(pc::Hardware().Line(port));
        if (line == nullptr) throw std::logic_error("no in-memory line on that port");
        return *line;
    }
    // COM1's caller: the far end of its line, behind the modem if there is one.
    static pc::MemLine& Caller() {
        pc::MemLine& line = Line(1);
        if (line.Inner() == nullptr) return line;
        return dynamic_cast<pc::MemLine&>(ModemStandIn().Link());
    }
    // What the door sent into COM1's modem stand-in (FarSide::BbsCaller).
    static pc::MemLine& Tap() {
        pc::MemLine& line = Line(1);
        if (line.Inner() == nullptr) throw std::logic_error("COM1 has no tap");
        return line;
    }
    static pc::Modem& ModemStandIn() {
        auto* modem = dynamic_cast<pc::Modem*>(Line(1).Inner());
        if (modem == nullptr) throw std::logic_error("COM1 has no modem stand-in");
        return *modem;
    }
    template <typename T>
    static T& Attach(int port, std::unique_ptr<T> line) {
        return pc::Hardware().Attach(port, std::move(line));
    }
    static pc::MemLine& AttachLine(int port = 1, pc::ModemLines lines = pc::MemLine::Connected()) {
        return Attach(port, std::make_unique<pc::MemLine>(lines));
    }
    // The register file (WorldOptions::scriptedPorts).
    ScriptedPorts& Scripted() {
        if (!scripted_) throw std::logic_error("no register file in this world");
        return *scripted_;
    }

    // ---- COM1's registers, port by port
    static constexpr uint16_t kCom1 = 0x3F8;
    static uint8_t In(int reg) { return pc::PortIn(static_cast<uint16_t>(kCom1 + reg)); }
    static void Out(int reg, uint8_t v) { pc::PortOut(static_cast<uint16_t>(kCom1 + reg), v); }
    static void SetDivisor(uint16_t divisor, uint8_t lcr = 0x03) {
        Out(3, 0x80);
        Out(0, static_cast<uint8_t>(divisor & 0xFF));
        Out(1, static_cast<uint8_t>(divisor >> 8));
        Out(3, lcr);
    }
    // The master 8259's request register (OCW3 read IRR).
    static uint8_t MasterIrr() {
        pc::PortOut(0x20, 0x0A);
        return pc::PortIn(0x20);
    }
    // Everything the receiver holds, read while LSR shows data.
    static std::string Drain() {
        std::string got;
        while ((In(5) & 0x01) && got.size() < 1000) got.push_back(static_cast<char>(In(0)));
        return got;
    }

    // ---- a caller and a sysop from a script: one step each time the door waits with nothing
    // to do, once the door has taken everything the caller typed before
    void CallerTypes(std::string text) {
        steps_.push_back([text] { Caller().Push(text); });
    }
    void SysopPresses(uint8_t scanCode) {
        steps_.push_back([scanCode] { pc::PushExtendedKey(scanCode); });
    }
    void CallerHangsUp() {
        steps_.push_back([] { Caller().SetLines({}); });
    }
    void AddStep(std::function<void()> step) { steps_.push_back(std::move(step)); }
    std::size_t StepsLeft() const { return steps_.size(); }

    // ---- COM1 as the BBS left it (FarSide::BbsCaller)
    const PortState& AsFound() const { return asFound_; }

  private:
    void BringUp() {
        if (options_.scriptedPorts) {
            scripted_ = std::make_unique<ScriptedPorts>();
        } else {
            pc::InstallSerialHardware(options_.hardware);
            AttachFarSides();
        }
        ComInit();
        Game = GameState{};
        pc::AddIdleHook([this] { return NextStep(); });
        if (!options_.interrupts) pc::DisableInterrupts();
    }
    void TakeDown() {
        steps_.clear();
        Game = GameState{};
        ComInit();
        scripted_.reset();
        pc::RemoveSerialHardware();
    }
    void AttachFarSides() {
        switch (options_.farSide) {
            case FarSide::Line:
                for (int port = 1; port <= 4; ++port) AttachLine(port);
                break;
            case FarSide::Nothing:
                break;
            case FarSide::BbsCaller:
                Attach(1, std::make_unique<pc::MemLine>(
                              std::make_unique<pc::Modem>(std::make_unique<pc::MemLine>())));
                pc::PortOut(0x3FB, 0x83);
                pc::PortOut(0x3F8, 6);
                pc::PortOut(0x3F9, 0);
                pc::PortOut(0x3FB, 0x03);
                pc::PortOut(0x3FC, 0x0B);
                asFound_ = Com1State();
                break;
        }
    }
    // The caller waits for the door to take what was typed before: the last characters may still
    // sit in the UART's FIFO until its time-out, and the door idles meanwhile.
    bool NextStep() {
        if (steps_.empty()) return false;
        if (Caller().Pending() != 0 || UartAt(1).RxCount() != 0 || Com.RxCount != 0) return false;
        auto step = std::move(steps_.front());
        steps_.pop_front();
        step();
        return true;
    }

    WorldOptions options_;
    std::unique_ptr<ScriptedPorts> scripted_;
    std::deque<std::function<void()>> steps_;
    PortState asFound_{};
};

// ---- files the door reads -----------------------------------------------------------------------

// The title line that the driver sets.
inline const std::string kTitleLine = ">>>>>>> TINSELQUIZ FOR VELTRANE BBS <<<<<<";
// The plain top ten's second line.
inline const std::string kTopTenHeader = "             - Top Ten Review -";

// Lines joined with CR LF (or `end`) after each.
inline std::string JoinLines(const std::vector<std::string>& lines, std::string_view end = "\r\n") {
    std::string text;
    for (const std::string& line : lines) text += line + std::string(end);
    return text;
}

// A complete door information file as a BBS writes it: Jo Smith, a caller at 2400 on COM1 with
// ANSI, security level 10, 45 minutes, the port at 19200.
inline std::array<std::string, kDoorInfoLines> TypicalDoorLines() {
    return {"0", "Jo Smith", "555-1234", "Somewhere", "2400",  "1",    "0",
            "0", "x",        "TRUE",     "10",        "0",     "0",    "45",
            "0", "0",        "FALSE",    "FALSE",     "FALSE", "19200"};
}

inline std::string DoorFileText(const std::array<std::string, kDoorInfoLines>& lines) {
    return JoinLines({lines.begin(), lines.end()});
}

// A door information file for a caller on COM1: status line on, the name "Remote Caller",
// connect speed 2400, ANSI as given, security 10, the play minutes as given, port speed 19200.
inline std::string DoorFile(bool ansi, int minutes) {
    const std::string lines[20] = {"0",     "Remote Caller",
                                   "",      "",
                                   "2400",  "1",
                                   "0",     "0",
                                   "",      ansi ? "TRUE" : "FALSE",
                                   "10",    "0",
                                   "0",     std::to_string(minutes),
                                   "0",     "0",
                                   "",      "",
                                   "FALSE", "19200"};
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

struct BankQuestion {
    std::string line1;
    std::string line2;
    std::array<std::string, 4> answers;
    char correct = '1';
};

// The record as stored: each field a length byte and its text, the rest of the field zero.
inline QuestionRecord RecordOf(const BankQuestion& q) {
    QuestionRecord record;
    SetQuestionLine(record, 0, q.line1);
    SetQuestionLine(record, 1, q.line2);
    for (std::size_t i = 0; i < q.answers.size(); ++i) SetAnswer(record, i, q.answers[i]);
    record.correctAnswer = static_cast<uint8_t>(q.correct);
    return record;
}

// The 247 bytes of a record.
inline std::string Record(const QuestionRecord& record) {
    const QuestionRecordBytes bytes = EncodeQuestionRecord(record);
    return std::string(bytes.begin(), bytes.end());
}

inline std::string Record(const BankQuestion& q) { return Record(RecordOf(q)); }

inline std::string Bank(const std::vector<BankQuestion>& questions) {
    std::string bytes;
    for (const auto& q : questions) bytes += Record(q);
    return bytes;
}

// A bank of n questions "Question k" whose right answer is always 1.
inline std::string SimpleBank(int n) {
    std::vector<BankQuestion> qs;
    for (int k = 1; k <= n; ++k)
        qs.push_back({"Question " + std::to_string(k), "", {"Yes", "No", "Maybe", "Never"}, '1'});
    return Bank(qs);
}

inline void World::OpenBankForPlay() {
    pc::BindFile(Game.QuestionFile, "TINSELQZ.DAT");
    pc::OpenRead(Game.QuestionFile, kQuestionRecordSize);
    pc::IoCheck();
    Game.LastRecord = static_cast<int16_t>(pc::RecordCount(Game.QuestionFile) - 1);
    Game.TitleLine = kTitleLine;
    Game.PlayMinutes = 20;
    Game.StartTime = pc::SecondsSinceMidnight();
    Game.AnswerSeconds = 10;
    Game.LocalMode = true;
}

// ---- what the door wrote ------------------------------------------------------------------------

inline std::size_t Count(std::string_view hay, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::string_view::npos;
         at = hay.find(needle, at + needle.size()))
        ++n;
    return n;
}

inline bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The transcript cut into lines at CR LF; the last is what follows the last CR LF ("" when the
// text ends with one).
inline std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string_view::npos;
         at = text.find("\r\n", start)) {
        lines.emplace_back(text.substr(start, at - start));
        start = at + 2;
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

// The text of a line of the colour bulletin: ESC "[3N;40;1m" (N from 1 to 7), the text, ESC
// "[0;40m". Nothing when the line is not wrapped that way.
inline std::optional<std::string> ColourLineText(const std::string& line) {
    static const std::regex wrapped("\x1b\\[3[1-7];40;1m(.*)\x1b\\[0;40m");
    std::smatch m;
    if (!std::regex_match(line, m, wrapped)) return std::nullopt;
    return m[1].str();
}

// The screen row (1-based) whose text starts with the given text after leading blanks, searched
// from the bottom; 0 when none does.
inline int FindRow(const pc::sim::Simulation& sim, std::string_view text) {
    for (int row = pc::kScreenRows; row >= 1; --row) {
        const std::string r = sim.Row(row);
        const auto first = r.find_first_not_of(' ');
        if (first != std::string::npos && r.compare(first, text.size(), text) == 0) return row;
    }
    return 0;
}

// The caller's colour sequences and the answer prompt as the caller receives them, and the
// modem escape.
inline const std::string kAnsiReset = "\x1b[00;40m";
inline const std::string kAnsiYellow = "\x1b[33;40;1m";
inline const std::string kAnswerPrompt =
    kAnsiYellow + "Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]? " + kAnsiReset;
inline const std::string kModemEscape = "\x01\x01\x01";

}  // namespace tqtest
