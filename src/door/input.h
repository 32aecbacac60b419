// Caller input: keys from the local keyboard and the caller merged, the sysop's keys, and the
// inactivity warning and log-off.
#pragma once

#include <cstdint>

char WaitKey();
char PollKey();
void FlushInput();

// Seconds from start to now, two readings of the seconds since midnight, taken modulo a day so
// that a wait across midnight keeps counting up.
int32_t ElapsedSeconds(int32_t start, int32_t now);
// ElapsedSeconds from start to the clock's reading now.
int32_t SecondsSince(int32_t start);
