// Caller input: one stream of keys from the local keyboard and the caller's line, the sysop's
// function keys, and the warning and log-off of a caller who stops typing.
#include "door/input.h"

#include <string>

#include "door/carrier.h"
#include "door/output.h"
#include "game/gamestate.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "serial/serial.h"

namespace {

constexpr int32_t kSecondsPerDay = 86400;
constexpr int32_t kWarnSeconds = 120;
constexpr int32_t kLogOffSeconds = 180;

// The sysop's extended key: Shift-F1 sends the caller back to the BBS, Shift-F9 hangs up.
void SysopKey(uint8_t scanCode) {
    if (scanCode == pc::scan::ShiftF1) {
        Game.End = GameEnd::SysopReturn;
        if (Game.RemoteActive) {
            NewLine();
            NewLine();
            SendLine("Your Sysop is returning you to VELTRANE!");
        }
        pc::EndProgram(1);
    }
    if (scanCode == pc::scan::ShiftF9 && Game.RemoteActive) {
        Game.End = GameEnd::SysopHangUp;
        NewLine();
        HangUp();
    }
}

}  // namespace

int32_t ElapsedSeconds(int32_t start, int32_t now) {
    return ((now - start) % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay;
}

int32_t SecondsSince(int32_t start) { return ElapsedSeconds(start, pc::SecondsSinceMidnight()); }

char WaitKey() {
    const int32_t start = pc::SecondsSinceMidnight();
    bool warned = false;
    for (;;) {
        // The keyboard is always looked at before the caller's line.
        if (pc::KeyWaiting()) {
            const char key = pc::TakeKey();
            if (key != 0) return key;
            SysopKey(static_cast<uint8_t>(pc::TakeKey()));
            return 0;
        }
        if (Game.RemoteActive && ComCharReady()) return RemoteKey();

        const int32_t elapsed = SecondsSince(start);
        if (elapsed >= kWarnSeconds && !warned && CarrierOk()) {
            const std::string interrupted = Game.CurrentLine;
            warned = true;
            NewLine();
            SendLine("You have another minute to do");
            SendLine("something or you will be logged off!");
            SendText(interrupted);
        }
        if (elapsed >= kLogOffSeconds && CarrierOk()) {
            Game.End = GameEnd::Idle;
            NewLine();
            if (Game.RemoteActive) {
                HangUp();  // the next carrier check ends the program once the line drops
            } else {
                pc::EndProgram(1);
            }
        }
        CarrierOk();
    }
}

char PollKey() {
    Game.LastKey = 0;
    if (pc::KeyWaiting()) Game.LastKey = WaitKey();
    // Both sides may have a key: the caller's, taken second, is the one returned.
    if (Game.RemoteActive && ComCharReady()) Game.LastKey = WaitKey();
    return Game.LastKey;
}

void FlushInput() {
    while (pc::KeyWaiting()) pc::TakeKey();
    if (Game.RemoteActive) ComFlushRx();
    // A new prompt follows: output that the caller stopped comes back for it.
    Game.AbortOutput = false;
}
