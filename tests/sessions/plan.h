// A whole session of the door, as the generator builds it from a seed: the machine and the state
// the BBS leaves it in, the door's files and command line, a caller, a sysop and a modem with
// their timing, and at most one fault of the file layer. Beside the session, the facts the
// generator knows about what it built, worked out from the rules the door follows and never from
// the door's own code: the checks start from them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/hw/uart.h"
#include "sessions/chooser.h"

namespace tqs {

// What is on the far side of the caller's port.
enum class Far : uint8_t {
    StandIn,  // the Hayes stand-in, the caller behind it
    Direct,   // the caller's line on the UART with no modem: DTR and escapes change nothing
    Nothing,  // nothing attached: no carrier
};

// How the modem answers the door's escape.
enum class Reply : uint8_t {
    Ok,       // "0" at once
    Late,     // "0", but only after the door's reply wait is over
    Never,    // nothing at all
    Garbage,  // other bytes first, and the "0" after them or not at all
};

// What makes the modem go on hook.
enum class OnHook : uint8_t {
    Obeys,    // "ATH" or a drop of DTR
    DtrOnly,  // ignores "ATH"; a drop of DTR still hangs up
    Never,    // ignores both: the carrier outlives every hang-up
};

enum class Trigger : uint8_t {
    AtUs,      // at a virtual time (microseconds after the start)
    AtOutput,  // once the caller (or, with nobody on line, the screen) has got this many bytes
};

enum class Act : uint8_t {
    CallerTypes,    // bytes from the caller, each waiting for room at the UART
    CallerFloods,   // bytes on the wire at line speed, whether the UART has room or not
    CallerBadChar,  // one byte with line errors (kLine* bits)
    CarrierDrops,   // the caller hangs up
    CtsDown,        // the caller's side holds CTS down for `durationMs`
    SysopKey,       // an ordinary key on the local keyboard
    SysopExtended,  // an extended key (scan code): Shift-F1, Shift-F9, F1, an arrow ...
    ReleaseCts,     // (the script's own: a CTS stall is over)
};

struct Event {
    Trigger trigger = Trigger::AtUs;
    uint64_t at = 0;
    Act act = Act::CallerTypes;
    std::string bytes;        // CallerTypes, CallerFloods, CallerBadChar (one byte)
    uint8_t code = 0;         // SysopKey, SysopExtended; CallerBadChar: the error bits
    uint32_t durationMs = 0;  // CtsDown
};

// What the one at the keyboard (the caller on line, or the local player) does at a prompt.
struct Reaction {
    uint32_t delayMs = 0;      // after the prompt appeared
    std::string keys;          // typed in a row; empty: nothing, the prompt times out
    bool knowsAnswer = false;  // then the right answer, read off the question, after `keys`
};

struct FileToWrite {
    std::string path;  // relative to the session's directory, "/" between parts
    std::string bytes;
    bool directory = false;
    bool readOnly = false;
};

// A fault of the DOS file layer: the nth call of a kind fails.
enum class FaultKind : uint8_t { None, Open, Read, WriteFull, Rename, Lock };
struct Fault {
    FaultKind kind = FaultKind::None;
    uint32_t nth = 0;
    uint16_t openError = 5;  // 5 access denied, 32 sharing violation
};

// A valid line of the play-limit table, in file order.
struct LimitLine {
    int16_t level;
    int16_t minutes;
};

// What the generator knows about the files and the command line it wrote.
struct Facts {
    bool bankOpens = false;      // TINSELQZ.DAT opens and holds a whole record
    bool doorFileOpens = false;  // the door information file the door finds opens
    bool commandLocal = false;   // the command line asks for local play
    int16_t answerSeconds = 10;  // from the last argument with "/D"

    // The door information file's values (when it opens).
    int32_t connectBaud = 0;
    uint8_t comPort = 0;
    int16_t securityLevel = 0;
    int16_t playMinutes = 0;

    std::vector<LimitLine> limitLines;  // the valid lines the door reads, in order

    // The bulletins, relative to the session's directory (matched without regard to case).
    std::string plainName;
    std::string colourName;
    std::string lockName;
    bool plainReadOnly = false;

    bool escapesInText = false;   // a byte 27 in a text the door shows: colours are not checked
    bool questionsKnown = false;  // the bank's questions say which answer is right

    // Derived.
    bool Local() const { return doorFileOpens ? connectBaud == 0 : commandLocal; }
    bool DoorFileMissingEnds() const { return !doorFileOpens && !commandLocal; }
    bool PortAvailable() const { return comPort >= 1 && comPort <= 4; }
    int16_t Security() const { return doorFileOpens ? securityLevel : 10; }
    // The play time the door plays to: the door file's (or local usage's 20 minutes), then the
    // first valid line of the table for the caller's level, then 10 for a 0. A refused open
    // can take the door file or the table away: the longest of those plays.
    int16_t PlayMinutes(bool withDoorFile = true, bool withTable = true) const;
    int16_t LongestPlayMinutes(bool openMayFail) const;
};

struct Plan {
    uint64_t seed = 0;

    // The machine.
    std::array<pc::UartType, 4> uarts{};
    bool paced = false;
    int callerPort = 1;  // where the BBS has its caller and modem
    Far far = Far::StandIn;
    bool telnet = false;  // the caller's link speaks telnet (in front of the modem's far side)
    Reply reply = Reply::Ok;
    uint32_t replyLateMs = 0;
    std::string garbage;  // Reply::Garbage: sent before (or instead of) the "0"
    bool garbageThenOk = false;
    OnHook onHook = OnHook::Obeys;

    // The hardware as the BBS leaves it.
    uint16_t divisor = 6;
    uint8_t lcr = 0x03;
    std::array<uint8_t, 4> mcr{};  // the caller's port has DTR up
    std::array<uint8_t, 4> ier{};
    uint8_t masterMask = 0xB8;
    uint8_t slaveMask = 0x9D;
    bool bbsVector = false;  // the BBS's own routine in the caller's IRQ vector

    // The clock at the start.
    int year = 2026, month = 12, day = 22, hour = 12, minute = 0, second = 0;

    std::vector<FileToWrite> files;
    std::vector<std::string> args;
    bool driveC = false;  // TINSELQZ_DRIVE_C names the session's directory

    // The one at the keyboard: a reaction to each answer prompt in turn, to the ANSI question
    // (it may come twice) and to the ENTER prompt; after the last answer, time-outs.
    std::vector<Reaction> answers;
    std::array<Reaction, 2> ansiReplies{};
    Reaction enterReply;
    std::vector<Event> events;

    Fault fault;
    Facts facts;
};

// The right answer of question k ("Question k") in a bank the generator built: the caller who
// knows it reads the number off the question and types this.
inline char RightAnswerOf(int k) { return static_cast<char>('1' + (k * 5 + 3) % 4); }

// The session of a seed, and the session that a fuzzer's bytes choose.
Plan Generate(uint64_t seed);
Plan Generate(Chooser& choose, uint64_t seed);

// The value of an integer written as the door's files and arguments write them: blanks, a sign,
// then decimal digits or "$" and hexadecimal digits, nothing after. Nothing when the text is not
// one, or when it is too long for its meaning to be clear (the generator writes none of those
// where the value matters).
std::optional<int32_t> IntegerOf(std::string_view text);

// A readable account of the session, for a replay.
std::string Describe(const Plan& plan);

}  // namespace tqs
