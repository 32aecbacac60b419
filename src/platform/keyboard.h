// The PC keyboard as the program sees it: a queue of keys. An ordinary key is its character; an
// extended key is 0 followed by its scan code.
#pragma once

#include <cstdint>

namespace pc {

namespace scan {
constexpr uint8_t F1 = 59, F10 = 68, ShiftF1 = 84, ShiftF9 = 92;
constexpr uint8_t Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79, Down = 80,
                  PgDn = 81, Ins = 82, Del = 83;
}  // namespace scan

bool KeyWaiting();
char TakeKey();  // waits (releasing the host processor) when nothing is queued

// Host side: a key pressed. PushExtendedKey queues 0 then the scan code.
void PushKey(uint8_t ch);
void PushExtendedKey(uint8_t scanCode);
void ClearKeyboard();

}  // namespace pc
