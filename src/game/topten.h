// The top-ten scoreboard and its two bulletin files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

void ShowTopTen(bool entered);
// Puts the caller's entry (slot 10) into the list as it now stands in the plain file and writes
// both bulletins, under the lock that every node shares. True when the plain bulletin now holds
// the entry. False when the caller is not in the list after all: the lock was not had in time, the
// file could not be read, the plain bulletin could not be created, written or put in place, or the
// entries written meanwhile all beat the caller's. Each failure (but not being beaten) is one line
// on standard error naming the file, its host path and the reason.
bool WriteTopTen();
void EnterTopTen();
bool Qualifies(int16_t percent);
std::string DateStamp();
std::string PadZero(std::string_view text);

// The entry shown in every slot that the file does not fill.
inline constexpr std::string_view kDefaultTopEntry =
    "  0% .................YOUR NAME COULD BE HERE";
inline constexpr std::string_view kTopTenHeader = "             - Top Ten Review -";

// Slots [1..10]; [0] unused.
using TopLines = std::array<std::string, 11>;
using TopPercents = std::array<uint8_t, 11>;

// The percentage of an entry line: the integer of its first three characters (leading blanks
// allowed), low 8 bits; 0 when they do not form one.
uint8_t PercentOf(std::string_view line);
// Right answers as a whole percentage of all answers, rounded down; 0 with no answers.
int16_t ScorePercent(int16_t right, int16_t wrong);
// The 45-character entry line: percentage, the name (first 25 characters, upper-cased, control
// bytes as ".", right-aligned with dots to 30), "..", the date.
std::string TopTenEntry(int16_t percent, std::string_view name, std::string_view date);
// Highest percentage first; equal percentages keep their order.
void SortTopTen(TopLines& lines, TopPercents& percents);
// A bulletin line in colour: bold foreground 31 to 37 on black, then the reset.
std::string ColorLine(std::string_view text, int color);
// The plain and the colour bulletin file names, from BulletinBase and BulletinMode.
std::string PlainScoreName();
std::string ColorScoreName();
