#include "sessions/checks.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <regex>
#include <set>

#include "platform/link/setting.h"

namespace tqs {

namespace {

const std::string kTitle = ">>>>>>> TINSELQUIZ FOR VELTRANE BBS <<<<<<";
const std::string kHeader = "             - Top Ten Review -";
const std::string kReset = "\x1b[00;40m";
constexpr std::size_t kWriteLimit = 255;

// The door's own messages that tell on the screen which way the session went.
const std::string kBankMissing = "Tinselquiz data file not found!";
const std::string kDoorFileMissing = "VLDOORS.DAT not found!";
const std::string kUartDetected = " UART detected.";
const std::string kPortMissing = " is not available.";
const std::string kSentBack = "Your Sysop is returning you to VELTRANE!";
const std::string kClosing = "Thank you for playing Tinselquiz!";
const std::string kCongratulations = "CONGRATULATIONS... You have entered the TOP TEN WINNERS!";

// ESC "[3N;40;1m", N from 1 to 7: a colour the door sends the caller.
bool IsColour(std::string_view s) {
    return s.size() >= 10 && s.substr(0, 3) == "\x1b[3" && s[3] >= '1' && s[3] <= '7' &&
           s.substr(4, 6) == ";40;1m";
}

bool Has(const std::string& text, std::string_view what) {
    return text.find(what) != std::string::npos;
}

// A whole line on the screen: a line feed under the status row shows in the transcript as
// CR CR LF LF.
bool HasLine(const std::string& screen, const std::string& line) {
    return Has(screen, line + "\r\n") || Has(screen, line + "\r\r\n\n");
}

// What a telnet client shows of the bytes it got: negotiation and other commands taken out, a
// doubled IAC as one, and CR NUL (a CR outside binary mode) as CR.
std::string TelnetShown(std::string_view got) {
    constexpr char kIac = '\xFF';
    std::string shown;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != kIac) {
            shown += got[i];
            if (got[i] == '\r' && i + 1 < got.size() && got[i + 1] == '\0') ++i;
            continue;
        }
        if (++i >= got.size()) break;
        const auto command = static_cast<uint8_t>(got[i]);
        if (command == 0xFF) {
            shown += kIac;
        } else if (command >= 251) {  // WILL, WONT, DO, DONT and their option
            ++i;
        } else if (command == 250) {  // a subnegotiation, to IAC SE
            for (++i; i + 1 < got.size(); ++i) {
                if (got[i] != kIac) continue;
                if (got[i + 1] == '\xF0') break;
                ++i;  // IAC IAC inside it
            }
            ++i;
        }
    }
    return shown;
}

// At most `limit` bytes of the text, with every byte outside printable ASCII as \xNN.
std::string Printable(std::string_view text, std::size_t limit = 80) {
    return pc::PrintableValue(text.substr(0, limit));
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool SysopKeyBefore(const Outcome& out, uint8_t scan) {
    for (const auto& [code, at] : out.sysopExtendedKeys) {
        if (code == scan && at <= out.endUs) return true;
    }
    return false;
}

// ---- the exit code ------------------------------------------------------------------------------

void CheckExitCode(const Plan& plan, const Outcome& out, std::vector<Finding>& findings) {
    const ExitPath path = ExpectedExit(plan, out);
    if (path.codes.empty()) {
        findings.push_back(
            {"exit code", "exit code " + std::to_string(out.exitCode) + ": " + path.why});
        return;
    }
    if (std::find(path.codes.begin(), path.codes.end(), out.exitCode) == path.codes.end()) {
        std::string allowed;
        for (int c : path.codes) allowed += (allowed.empty() ? "" : " or ") + std::to_string(c);
        findings.push_back({"exit code", "exit code " + std::to_string(out.exitCode) +
                                             ", the path (" + path.why + ") calls for " + allowed});
    }
}

// ---- the hardware -------------------------------------------------------------------------------

void CheckHardware(const Plan& plan, const Outcome& out, std::vector<Finding>& findings) {
    // The port the door opens goes back with DTR raised, whatever it was.
    HardwareState expected = out.asFound;
    if (Has(out.console, kUartDetected) && plan.facts.PortAvailable())
        expected.ports[plan.facts.comPort - 1u].mcr |= 0x01;
    if (!(out.atEnd == expected)) {
        findings.push_back({"hardware", "expected: " + Describe(expected) +
                                            "\n  at the end: " + Describe(out.atEnd)});
    }
    if (plan.far == Far::Nothing) return;
    if (!out.dtrAtEnd) findings.push_back({"hardware", "DTR is down at the end"});
    // DTR goes down only in a hang-up, after the door's "ATH".
    std::size_t drops = 0;
    for (const auto& [on, at] : out.dtrChanges) drops += on ? 0 : 1;
    std::size_t ath = 0;
    for (std::size_t at = out.uartSent.find("ATH\r"); at != std::string::npos;
         at = out.uartSent.find("ATH\r", at + 1))
        ++ath;
    if (drops > ath)
        findings.push_back({"hardware", std::to_string(drops) + " drops of DTR with " +
                                            std::to_string(ath) + " hang-up commands sent"});
}

// ---- the top ten and the bulletins --------------------------------------------------------------

bool EndsWithUpper(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && Upper(text.substr(text.size() - tail.size())) == tail;
}

bool LooksLikeNewEntry(const std::string& line) {
    static const std::regex entry(R"([ 0-9]{2}[0-9]% [^\r\n]{30}\.\.[0-9]{2}-[0-9]{2}-[0-9]{2})");
    return std::regex_match(line, entry);
}

void CheckBulletins(const Plan& plan, const Outcome& out, std::vector<Finding>& findings) {
    const Facts& f = plan.facts;
    std::optional<std::vector<std::string>> plainLines;
    const bool plainChanged = out.plainAfter != out.plainBefore;
    if (plainChanged) {
        if (!out.plainAfter) {
            findings.push_back({"bulletins", "the plain bulletin " + f.plainName + " is gone"});
        } else if (!out.plainBefore && out.plainAfter->empty()) {
            // A missing list is created empty when it is first shown.
        } else {
            plainLines = CrLfLines(*out.plainAfter);
            if (!plainLines || plainLines->size() != 12 || (*plainLines)[0] != kTitle ||
                (*plainLines)[1] != kHeader) {
                findings.push_back({"bulletins", "the plain bulletin is not whole: " +
                                                     Printable(*out.plainAfter, 200)});
                plainLines.reset();
            } else if (f.plainReadOnly) {
                findings.push_back({"bulletins", "a read-only bulletin was replaced"});
            }
        }
    }
    if (out.colourAfter != out.colourBefore) {
        const std::optional<std::vector<std::string>> lines =
            out.colourAfter ? CrLfLines(*out.colourAfter) : std::nullopt;
        bool whole = lines && lines->size() == 12 && plainLines;
        // Each line: a colour, the plain bulletin's line, ESC "[0;40m".
        for (std::size_t i = 0; whole && i < 12; ++i) {
            const std::string& line = (*lines)[i];
            whole = IsColour(line) && line.size() == 10 + (*plainLines)[i].size() + 7 &&
                    line.compare(10, (*plainLines)[i].size(), (*plainLines)[i]) == 0 &&
                    line.compare(line.size() - 7, 7, "\x1b[0;40m") == 0;
        }
        if (!whole)
            findings.push_back({"bulletins",
                                "the colour bulletin is neither as it was nor the plain "
                                "one's lines in colour: " +
                                    Printable(out.colourAfter.value_or("(gone)"), 200)});
    }

    // No entry that the list held is lost: an entry may go only to make room for a better one.
    if (plainLines && out.plainBefore) {
        std::multiset<std::string> before;
        for (const std::string& e : TopTenEntries(*out.plainBefore)) before.insert(e);
        std::multiset<std::string> after(plainLines->begin() + 2, plainLines->end());
        std::vector<std::string> lost, added;
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                            std::back_inserter(lost));
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        int best = -1;
        for (const std::string& a : added) {
            if (LooksLikeNewEntry(a)) best = std::max(best, PercentOf(a));
        }
        const bool madeRoom = lost.size() == 1 && best >= 0 && PercentOf(lost[0]) < best;
        if (!lost.empty() && !madeRoom)
            findings.push_back({"top ten", std::to_string(lost.size()) +
                                               " entries lost, the first: " + Printable(lost[0])});
    }

    // The caller hears of an entry only once the plain bulletin holds a new one (a carrier lost
    // in between may keep the caller from hearing of one that was written).
    if (Has(out.console, kCongratulations)) {
        std::multiset<std::string> before;
        if (out.plainBefore) {
            for (const std::string& e : TopTenEntries(*out.plainBefore)) before.insert(e);
        }
        bool holds = false;
        if (plainLines) {
            const std::multiset<std::string> after(plainLines->begin() + 2, plainLines->end());
            for (const std::string& a : after)
                holds = holds || (LooksLikeNewEntry(a) && after.count(a) > before.count(a));
        }
        if (!holds)
            findings.push_back({"top ten",
                                "the caller was congratulated, but the plain bulletin "
                                "holds no new entry"});
        // Nor when the door reported the plain bulletin not written (the colour copy may fail
        // on its own).
        const std::string unwritten = "top ten not written: ";
        for (const std::string& n : out.notices) {
            if (n.rfind(unwritten, 0) != 0) continue;
            // The DOS name ends where its host path or its reason begins.
            const std::size_t end =
                std::min(n.find(" (", unwritten.size()), n.find(": ", unwritten.size()));
            const std::string name = n.substr(unwritten.size(), end - unwritten.size());
            if (!EndsWithUpper(name, ".CLR"))
                findings.push_back({"top ten",
                                    "the caller was congratulated, but the door "
                                    "reported: " +
                                        Printable(n)});
        }
    }
    for (const std::string& n : out.notices) {
        if (n.find('\n') != std::string::npos)
            findings.push_back({"notices", "a notice of more than one line: " + Printable(n)});
    }

    // Nothing left behind: no temporary file, no handle.
    for (const std::string& name : out.filesAfter) {
        const std::string up = Upper(name);
        bool known =
            up == Upper(f.plainName) || up == Upper(f.colourName) || up == Upper(f.lockName);
        for (const FileToWrite& w : plan.files) known = known || up == Upper(w.path);
        if (!known) findings.push_back({"bulletins", "left behind in the door's folder: " + name});
    }
    if (out.lowestFreeFdAfter != out.lowestFreeFdBefore)
        findings.push_back({"bulletins", "a file left open: the lowest free descriptor went from " +
                                             std::to_string(out.lowestFreeFdBefore) + " to " +
                                             std::to_string(out.lowestFreeFdAfter)});
}

// ---- time ---------------------------------------------------------------------------------------

// The session's bound: its play time, the last question's wait, the two prompts of up to 46
// seconds, each hang-up's bound, the caller's stalls and the time the output takes on the line.
uint64_t BoundUs(const Plan& plan, const Outcome& out) {
    constexpr uint64_t kSecond = 1'000'000;
    constexpr uint64_t kPromptUs = 47 * kSecond;
    constexpr uint64_t kHangUpUs = 12 * kSecond;
    const Facts& f = plan.facts;
    const int64_t minutes = f.LongestPlayMinutes(out.fault.kind == FaultKind::Open);
    uint64_t bound = static_cast<uint64_t>(std::max<int64_t>(minutes - 2, 0)) * 60 * kSecond;
    bound += 2 * kPromptUs;
    bound += static_cast<uint64_t>(std::max<int>(f.answerSeconds, 0) + 2) * kSecond;
    bound += 5 * kSecond;  // the top ten's lock
    std::size_t hangUps = 1;
    for (const auto& [code, at] : out.sysopExtendedKeys) hangUps += code == 92 ? 1 : 0;
    bound += hangUps * kHangUpUs;
    bound += out.ctsHeldUs + 2 * kSecond * plan.events.size();
    bound += out.uartSent.size() * out.uartCharUs;
    bound += 10 * kSecond + out.console.size() * 50;  // the primitives' own steps, with room
    return bound;
}

}  // namespace

// ---- the pieces
// -------------------------------------------------------------------------------------

std::optional<std::string> ColourFault(std::string_view s, bool mayEndInside) {
    for (std::size_t i = s.find('\x1b'); i != std::string_view::npos; i = s.find('\x1b', i)) {
        const std::string_view rest = s.substr(i);
        if (rest.substr(0, kReset.size()) == kReset)
            return "a reset with no colour before it at byte " + std::to_string(i);
        if (rest.size() < 10 && mayEndInside &&
            std::string_view("\x1b[31;40;1m").substr(0, std::min<std::size_t>(rest.size(), 3)) ==
                rest.substr(0, 3))
            return std::nullopt;  // the stream ends inside a colour
        if (!IsColour(rest))
            return "an escape the door never writes at byte " + std::to_string(i) + ": " +
                   Printable(rest, 16);
        // A coloured text goes out in one write of at most 255 bytes that starts with its colour
        // and ends with the reset; the next colour starts another write.
        std::size_t next = s.find("\x1b[3", i + 10);
        if (next == std::string_view::npos) next = s.size();
        const std::size_t writeEnd = std::min(next, i + kWriteLimit);
        const std::size_t reset = s.substr(0, writeEnd).find(kReset, i + 10);
        if (reset != std::string_view::npos) {
            i = reset + kReset.size();
            continue;
        }
        // No reset: the write was cut at the limit (and no reset of it comes later), or the
        // stream ends inside it.
        const bool resetLater = s.substr(0, next).find(kReset, writeEnd) != std::string_view::npos;
        if ((next - i >= kWriteLimit && !resetLater) || (next == s.size() && mayEndInside)) {
            i = next;
            continue;
        }
        return "colour at byte " + std::to_string(i) + " not reset before what follows: " +
               Printable(s.substr(i, std::min<std::size_t>(next - i + 12, 100)));
    }
    return std::nullopt;
}

std::vector<std::string> TextLines(std::string_view file) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < file.size() && file[i] != '\x1a') {
        std::string line;
        while (i < file.size() && file[i] != '\r' && file[i] != '\n' && file[i] != '\x1a') {
            if (line.size() < 255) line.push_back(file[i]);
            ++i;
        }
        if (i < file.size() && file[i] == '\r') {
            ++i;
            if (i < file.size() && file[i] == '\n') ++i;
        } else if (i < file.size() && file[i] == '\n') {
            ++i;
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> TopTenEntries(std::string_view file) {
    std::vector<std::string> lines = TextLines(file);
    if (lines.size() <= 2) return {};
    lines.erase(lines.begin(), lines.begin() + 2);
    if (lines.size() > 10) lines.resize(10);
    return lines;
}

int PercentOf(std::string_view entry) {
    const std::optional<int32_t> v = IntegerOf(entry.substr(0, 3));
    return v ? static_cast<int>(static_cast<uint8_t>(*v)) : 0;
}

std::optional<std::vector<std::string>> CrLfLines(std::string_view file) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < file.size()) {
        const std::size_t end = file.find("\r\n", start);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = file.substr(start, end - start);
        if (line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
        lines.emplace_back(line);
        start = end + 2;
    }
    return lines;
}

ExitPath ExpectedExit(const Plan& plan, const Outcome& out) {
    const Facts& f = plan.facts;
    const std::string& screen = out.console;
    const bool openFault = out.fault.kind == FaultKind::Open;

    if (const std::optional<int> n = out.runError) {
        // Only a failed read is fatal, where the door reads its files line by line.
        if (out.fault.kind == FaultKind::Read && *n == 30) return {{30}, "a read failed"};
        return {{},
                "\"Runtime error " + std::to_string(*n) + ".\" with " +
                    (out.fault.kind == FaultKind::None ? "no fault"
                                                       : "a fault that does not call for it")};
    }
    const bool bankMessage = Has(screen, kBankMissing);
    // An abort key typed before the door's first text hides the bank's message too; the door then
    // ends there with nothing on the screen.
    if (!bankMessage && screen.empty() && out.abortKeySent && (!f.bankOpens || openFault))
        return {{1}, "the bank could not be opened, and an abort key hid the message"};
    if (bankMessage != !f.bankOpens && !(bankMessage && openFault))
        return {{},
                bankMessage ? "the bank was reported missing, but it is there"
                            : "the bank is missing, and the door did not say so"};
    if (bankMessage) return {{1}, "the bank is missing"};

    const bool doorMessage = Has(screen, kDoorFileMissing);
    if (doorMessage != f.DoorFileMissingEnds() && !(doorMessage && openFault && !f.commandLocal))
        return {{},
                doorMessage ? "the door file was reported missing, but it is there or local play "
                              "was asked for"
                            : "no door file and no local play, and the door did not stop"};
    if (doorMessage) return {{1}, "no door information file"};

    const bool remote = Has(screen, kUartDetected) || Has(screen, kPortMissing);
    const bool refusedDoorFile = openFault && f.commandLocal;  // then local usage
    if (remote != !f.Local() && !(refusedDoorFile && !remote))
        return {{},
                remote ? "the door opened a port for local play"
                       : "the door played locally for a caller"};
    if (remote && !f.PortAvailable()) {
        if (!Has(screen, "Serial port " + std::to_string(f.comPort) + kPortMissing))
            return {{}, "a port number outside 1 to 4, and no message"};
        return {{1}, "no such serial port"};
    }

    const bool shiftF1 = SysopKeyBefore(out, 84);
    if (remote && HasLine(screen, kSentBack)) return {{1}, "the sysop sent the caller back"};
    // The output's abort check also reads the sysop's keys: a Shift-F1 while the closing is
    // shown may end the door after its first lines, with the sysop's message unless an abort
    // key hides it.
    if (Has(screen, kClosing)) {
        if (shiftF1 && (!remote || out.abortKeySent))
            return {{0, 1}, "the closing, with the sysop's Shift-F1 during it"};
        return {{0}, "the closing"};
    }
    // An abort key stops the text being shown until the next prompt: the closing may go unseen.
    const bool closingUnseen = out.abortKeySent && (!remote || out.carrierAtEnd);
    if (closingUnseen && !shiftF1) return {{0}, "the closing, cut short by an abort key"};
    // A Shift-F1 that the output's abort check takes is not acted on (its scan code is read as an
    // ordinary key later): the game then goes on to its closing, which an abort may hide.
    if (remote) {
        if (!out.carrierAtEnd) {
            if (shiftF1) return {{0, 1}, "the carrier lost around the sysop's Shift-F1"};
            return {{0}, "the carrier lost"};
        }
        if (shiftF1) return {{0, 1}, "the sysop's Shift-F1, acted on or taken by the abort check"};
        return {{}, "the door ended with the carrier up, without its closing or a sysop's key"};
    }
    if (shiftF1)
        return {{0, 1}, "the sysop's Shift-F1 in local play, acted on or taken by the abort check"};
    return {{}, "local play ended without its closing or the sysop's key"};
}

bool QuotesTheDoor(const Plan& plan) {
    for (const FileToWrite& file : plan.files) {
        for (const std::string* message : {&kBankMissing, &kDoorFileMissing, &kUartDetected,
                                           &kPortMissing, &kSentBack, &kClosing}) {
            if (Has(file.bytes, *message)) return true;
        }
    }
    return false;
}

std::vector<Finding> Check(const Plan& plan, const Outcome& out) {
    std::vector<Finding> findings;
    if (out.overran) {
        findings.push_back({"time", "the door had not ended after " +
                                        std::to_string(out.endUs / 1'000'000) +
                                        " s of virtual time"});
        return findings;
    }
    CheckExitCode(plan, out, findings);
    if (out.exitChainRuns != 1)
        findings.push_back({"exit procedure", "the exit chain went past the door's procedure " +
                                                  std::to_string(out.exitChainRuns) + " times"});
    else if (!out.screenLeftAsExitProcLeavesIt)
        findings.push_back({"exit procedure",
                            "the status row or the window not as the exit procedure "
                            "leaves them"});
    CheckHardware(plan, out, findings);
    CheckBulletins(plan, out, findings);
    if (!plan.facts.escapesInText) {
        const bool remote = Has(out.console, kUartDetected);
        // What the door wrote, in front of the modem and any telnet on the link.
        const std::string& stream = remote ? out.uartSent : out.console;
        // The door stops in the middle of a write only where the carrier went.
        const bool mayEndInside = !out.carrierAtEnd || plan.far == Far::Nothing;
        if (const std::optional<std::string> fault = ColourFault(stream, mayEndInside))
            findings.push_back({"colours", *fault});
    }
    // The closing reaches a caller who is still there whole, to its last line end: nothing the
    // door wrote is left behind in the UART when the port is given back. (After a hang-up's
    // escape the modem takes what follows as commands, and the caller sees none of it.)
    if (Has(out.console, kUartDetected) && out.carrierAtEnd && out.carrierAfterExit &&
        out.exitCode == 0 && Has(out.console, kClosing) && !Has(out.uartSent, "\x01\x01\x01")) {
        // A telnet link answers the caller's requests in among the text.
        const std::string got = plan.telnet ? TelnetShown(out.callerGot) : out.callerGot;
        const std::size_t thanks = got.rfind(kClosing);
        // An abort key may stop the closing after any whole write; its last is the line end.
        const auto endsWith = [&](std::string_view tail) {
            return got.size() >= tail.size() &&
                   got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (thanks == std::string::npos ||
            !(endsWith("\r\n") || (out.abortKeySent && endsWith(kReset))))
            findings.push_back(
                {"output",
                 "the caller did not get the closing whole; the last bytes: " +
                     Printable(got.substr(got.size() - std::min<std::size_t>(got.size(), 60)))});
    }
    const uint64_t bound = BoundUs(plan, out);
    if (out.endUs > bound)
        findings.push_back({"time", "ended after " + std::to_string(out.endUs / 1000) +
                                        " ms, bound " + std::to_string(bound / 1000) + " ms"});
    return findings;
}

}  // namespace tqs
