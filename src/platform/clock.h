// The clock services: a millisecond delay, the DOS time and date, and seconds since midnight.
#pragma once

#include <cstdint>

namespace pc {

void DelayMs(uint32_t ms);
void ClockTime(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& sec100);
void ClockDate(uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek);
// Hour * 3600 + Minute * 60 + Second of the DOS clock: 0 to 86399.
int32_t SecondsSinceMidnight();

}  // namespace pc
