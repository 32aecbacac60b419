/*
 * Turns the state a run leaves in Game into one line of text and appends it to a host file.
 * WriteGameLog fills a GameLogRecord, with GameEndText choosing the end field, and GameLogLine
 * lays it out, passing node and caller through LogQuoted. Those helpers work only on their
 * arguments, while WriteGameLog reads Game and pc::ExitCode, so it belongs after the last change
 * to either.
 */
#include "game/gamelog.h"

#include <cstdio>

#include "door/input.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/hostlog.h"
#include "platform/link/setting.h"
#include "platform/program.h"

namespace {

std::string TimeStamp() {
    uint16_t year = 0, month = 0, day = 0, dayOfWeek = 0;
    uint16_t hour = 0, minute = 0, second = 0, sec100 = 0;
    pc::ClockDate(year, month, day, dayOfWeek);
    pc::ClockTime(hour, minute, second, sec100);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour,
                  minute, second);
    return text;
}

}  // namespace

std::string LogQuoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte above 127 would compare as below 32 and come out as a dot.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += b < 32 || b == 127 ? '.' : c;
        }
    }
    return out + "\"";
}

std::string GameEndText(GameEnd end, std::optional<int> runError, int exitCode) {
    // A run-time error outranks the door's own decision: error 103 after Quit gives "error:103",
    // not "quit".
    if (runError) return "error:" + std::to_string(*runError);
    switch (end) {
        case GameEnd::Quit:
            return "quit";
        case GameEnd::TimeUsed:
            return "time";
        case GameEnd::TimeOuts:
            return "timeouts";
        case GameEnd::NoQuestion:
            return "noquestion";
        case GameEnd::Idle:
            return "idle";
        case GameEnd::SysopHangUp:
            return "hangup";
        case GameEnd::SysopReturn:
            return "return";
        case GameEnd::Unknown:
            break;
    }
    // Nothing the door decided: a way out with code 0 is the carrier's (or the BBS's signal,
    // which counts as one), any other a door that could not go on.
    return exitCode == 0 ? "carrier" : "error:" + std::to_string(exitCode);
}

std::string GameLogLine(const GameLogRecord& r) {
    return r.when + " node=" + LogQuoted(r.node) + " caller=" + LogQuoted(r.caller) +
           " right=" + std::to_string(r.right) + " wrong=" + std::to_string(r.wrong) +
           " timeouts=" + std::to_string(r.timeouts) + " minutes=" + std::to_string(r.minutes) +
           " topten=" + (r.topTen ? "yes" : "no") + " end=" + r.end +
           " exit=" + std::to_string(r.exitCode) + "\n";
}

void WriteGameLog() {
    const std::optional<std::string> path = pc::HostSetting("TINSELQZ_LOG");
    if (!path) return;
    if (path->empty()) {
        pc::HostNotice("TINSELQZ_LOG is empty: set it to a file's path, or unset it for no log");
        return;
    }
    GameLogRecord r;
    r.when = TimeStamp();
    r.node = pc::HostDirectory();
    // LogCaller is set only once ReadDoorInfo has returned, so a run that ends earlier falls back
    // to UserName.
    r.caller = Game.LogCaller.empty() ? Game.UserName : Game.LogCaller;
    r.right = Game.RightCount;
    r.wrong = Game.WrongCount;
    // Judge counts a time-out as wrong too, so wrong=3 timeouts=1 means two wrong keys and one
    // unanswered question.
    r.timeouts = Game.TimeoutTotal;
    // Whole minutes, rounded down: 299 seconds give 4.
    r.minutes = SecondsSince(Game.StartTime) / 60;
    r.topTen = Game.EnteredTopTen;
    r.end = GameEndText(Game.End, pc::LastRunError(), pc::ExitCode);
    r.exitCode = pc::ExitCode;
    std::string why;
    if (!pc::AppendToHostFile(*path, GameLogLine(r), why)) {
        pc::HostNotice("TINSELQZ_LOG=" + pc::PrintableValue(*path) + " cannot be written: " + why);
    }
}
