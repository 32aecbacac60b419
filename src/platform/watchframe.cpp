/*
 * Turns a screen into a fixed-size run of bytes and back again. Both directions walk the cells in
 * the same order, so a change to the layout in one must be matched in the other.
 */
#include "platform/watchframe.h"

namespace pc::watch {

std::string EncodeFrame(const Screen& screen, bool bell) {
    std::string frame(kFrameBytes, '\0');
    // One coordinate out of range sends both as 0: column 81, row 5 goes out as 0, 0.
    const bool onScreen = screen.cursorX >= 1 && screen.cursorX <= kScreenColumns &&
                          screen.cursorY >= 1 && screen.cursorY <= kScreenRows;
    frame[0] = static_cast<char>(kScreenMark);
    frame[1] = static_cast<char>(onScreen ? screen.cursorX : 0);
    frame[2] = static_cast<char>(onScreen ? screen.cursorY : 0);
    frame[3] = static_cast<char>(bell ? kFlagBell : 0);
    std::size_t at = kHeaderBytes;
    for (const auto& row : screen.cells) {
        for (const Cell& cell : row) {
            frame[at++] = static_cast<char>(cell.ch);
            frame[at++] = static_cast<char>(cell.attr);
        }
    }
    return frame;
}

int TakeFrames(std::string& pending, Screen& screen, bool& bell) {
    int taken = 0;
    std::size_t at = 0;
    // `at` never passes the size, so the subtraction cannot wrap. With 4004-byte frames, 9000
    // pending bytes give two and leave 992.
    while (pending.size() - at >= kFrameBytes) {
        const auto* frame = reinterpret_cast<const uint8_t*>(pending.data() + at);
        if (frame[0] != kScreenMark || frame[1] > kScreenColumns || frame[2] > kScreenRows)
            return -1;
        screen.cursorX = frame[1];
        screen.cursorY = frame[2];
        // Only ever set, so a later frame without the flag keeps an earlier ring.
        if ((frame[3] & kFlagBell) != 0) bell = true;
        std::size_t cell = kHeaderBytes;
        for (auto& row : screen.cells) {
            for (Cell& c : row) {
                c.ch = frame[cell++];
                c.attr = frame[cell++];
            }
        }
        at += kFrameBytes;
        ++taken;
    }
    // A frame cut short by the stream waits for its rest; its mark is checked once it starts.
    if (at < pending.size() && static_cast<uint8_t>(pending[at]) != kScreenMark) return -1;
    pending.erase(0, at);
    return taken;
}

}  // namespace pc::watch
