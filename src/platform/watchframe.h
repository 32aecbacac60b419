// What a headless door and tinselqz-watch say to each other on the door's watch socket.
//
// The door sends screens, each a whole snapshot of the 80x25 model:
//   byte 0      'S'
//   byte 1, 2   the cursor's column and row, 1-based (0 when it is off the screen)
//   byte 3      flags: bit 0, the door rang the bell since the last screen
//   byte 4...   every cell row by row, left to right: its character, then its attribute
// The watcher sends keys as the PC's keyboard queue holds them: an ordinary key as its byte, an
// extended key as 0 and then its scan code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/console.h"

namespace pc::watch {

// The socket's name in the door's folder.
inline constexpr const char* kSocketName = ".tinselqz.watch";

inline constexpr uint8_t kScreenMark = 'S';
inline constexpr uint8_t kFlagBell = 0x01;
inline constexpr std::size_t kHeaderBytes = 4;
inline constexpr std::size_t kFrameBytes = kHeaderBytes + kScreenRows * kScreenColumns * 2;

// The screen as one frame.
std::string EncodeFrame(const Screen& screen, bool bell);

// Takes every whole frame from the front of `pending` into `screen` (cells and cursor; the last
// frame wins) and sets `bell` when one of them rang it. Returns the number of frames taken, or -1
// when the bytes are not a door's frames.
int TakeFrames(std::string& pending, Screen& screen, bool& bell);

// The watcher's keys, a byte at a time: an extended key's two bytes may arrive apart.
class KeyStream {
  public:
    struct Key {
        bool extended;
        uint8_t code;
    };
    // True with `key` set when the byte completes a key.
    bool Feed(uint8_t byte, Key& key) {
        if (extended_) {
            extended_ = false;
            key = {true, byte};
            return true;
        }
        if (byte == 0) {
            extended_ = true;
            return false;
        }
        key = {false, byte};
        return true;
    }

  private:
    bool extended_ = false;
};

}  // namespace pc::watch
