#include "platform/clock.h"

#include <time.h>

#include "platform/machine.h"

namespace pc {
namespace {

// The wall clock in whole seconds, rounded down, and the hundredths past them.
int64_t WallSeconds(uint16_t& sec100) {
    const int64_t us = WallClockUs();
    int64_t secs = us / 1'000'000;
    int64_t frac = us % 1'000'000;
    if (frac < 0) {
        frac += 1'000'000;
        --secs;
    }
    sec100 = static_cast<uint16_t>(frac / 10'000);
    return secs;
}

// The DOS clock's broken-down local time. In simulation the virtual wall clock already counts
// local time, so it is broken down without a zone.
tm LocalTime(int64_t secs) {
    const time_t t = static_cast<time_t>(secs);
    tm out{};
    if (CurrentMachineConfig().virtualTime) {
        gmtime_r(&t, &out);
    } else {
        localtime_r(&t, &out);
    }
    return out;
}

}  // namespace

void DelayMs(uint32_t ms) { WaitMs(ms); }

void ClockTime(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& sec100) {
    InstructionBoundary(Boundary::Poll);
    const int64_t secs = WallSeconds(sec100);
    if (CurrentMachineConfig().virtualTime) {
        // The virtual wall clock counts local time with no zone and no leap seconds: the time of
        // day is what is left of the day, with no calendar to work out.
        // A program waiting on the clock reads it thousands of times a second: the second last
        // broken down is kept.
        struct Broken {
            int64_t secs = INT64_MIN;
            uint16_t hour = 0, minute = 0, second = 0;
        };
        static Broken last;
        if (secs != last.secs) {
            constexpr int64_t kDaySeconds = 86'400;
            const int64_t of = (secs % kDaySeconds + kDaySeconds) % kDaySeconds;
            last = {secs, static_cast<uint16_t>(of / 3600), static_cast<uint16_t>(of / 60 % 60),
                    static_cast<uint16_t>(of % 60)};
        }
        hour = last.hour;
        minute = last.minute;
        second = last.second;
        return;
    }
    const tm t = LocalTime(secs);
    hour = static_cast<uint16_t>(t.tm_hour);
    minute = static_cast<uint16_t>(t.tm_min);
    second = static_cast<uint16_t>(t.tm_sec > 59 ? 59 : t.tm_sec);  // no leap second on DOS
}

void ClockDate(uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek) {
    InstructionBoundary(Boundary::Poll);
    uint16_t sec100 = 0;
    const tm t = LocalTime(WallSeconds(sec100));
    year = static_cast<uint16_t>(t.tm_year + 1900);
    month = static_cast<uint16_t>(t.tm_mon + 1);
    day = static_cast<uint16_t>(t.tm_mday);
    dayOfWeek = static_cast<uint16_t>(t.tm_wday);
}

int32_t SecondsSinceMidnight() {
    uint16_t h = 0, m = 0, s = 0, hs = 0;
    ClockTime(h, m, s, hs);
    return static_cast<int32_t>(h) * 3600 + static_cast<int32_t>(m) * 60 + s;
}

}  // namespace pc
