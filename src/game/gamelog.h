// The game log: with TINSELQZ_LOG set to a host path, each run of the door appends one line
// saying who played, how it went and how it ended. Unset, nothing is written.
//
//   2026-12-22 12:04:31 node="/srv/tq/node1" caller="Jo Smith" right=12 wrong=3 timeouts=1
//   minutes=4 topten=no end=quit exit=0                              (one line, blank-separated)
//
// end is quit, time (the play time ran out), timeouts (thirteen in a row), noquestion (no record
// of the bank could be read), idle (the caller typed nothing for three minutes), carrier (lost,
// or the BBS ended the door), hangup (the sysop's Shift-F9), return (the sysop's Shift-F1) or
// error:N (a run-time error N, or a door that could not start a game and left with code N).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game/gamestate.h"

struct GameLogRecord {
    std::string when;  // "YYYY-MM-DD HH:MM:SS", the door's local time
    std::string node;  // the folder the door ran in
    std::string caller;
    int right = 0;
    int wrong = 0;
    int timeouts = 0;
    int minutes = 0;
    bool topTen = false;
    std::string end;  // as GameEndText gives it
    int exitCode = 0;
};

// The text in double quotes: a quote or backslash escaped with a backslash, a control byte
// (0-31, 127) as "." so that a name can never start a line of its own or move a terminal.
std::string LogQuoted(std::string_view text);

// The end field: what the door decided, else what the way out says.
std::string GameEndText(GameEnd end, std::optional<int> runError, int exitCode);

// The whole line, with its line end.
std::string GameLogLine(const GameLogRecord& record);

// Appends this run's line when TINSELQZ_LOG is set (the exit procedure calls it). A log that
// cannot be written is one line on standard error, and the door ends as it would have.
void WriteGameLog();
