// The sysop's play-time table by security level.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

void ReadPlayLimit();

// A whole integer (pc::ParseInt's form) that fits 16 bits signed; nothing for any other text,
// a larger number included.
std::optional<int16_t> Int16Of(std::string_view text);

// One line of the table, "level,minutes" with blanks allowed around the whole line: the minutes
// when the line is well formed and names this level, nothing otherwise.
std::optional<int16_t> LimitFromLine(std::string_view line, int16_t level);
