// Carrier watch and the modem hang-up.
#include "door/carrier.h"

#include <cstdlib>
#include <string>

#include "game/gamestate.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/program.h"
#include "serial/comstate.h"
#include "serial/serial.h"

namespace {

// The three escape characters are Ctrl-A, the modem's S2 for this door.
constexpr std::string_view EscapeString = "\x01";
constexpr char ModemOk = '0';

// Before the escape the line is cleared until the caller falls silent, for at most
// ClearLineMaxMs: a caller who never stops sending must not hold the hang-up off for ever, and
// once the carrier is gone there is nobody to wait for.
constexpr int ClearLineMaxMs = 3000;
constexpr int ClearLineStepMs = 50;

// The hang-up's waits compare clock readings by their absolute difference, not modulo a day: a
// wait that spans midnight ends at the first reading after it, which only shortens a guard time.
double SecondsApart(int32_t a, int32_t b) { return static_cast<double>(std::abs(a - b)); }

}  // namespace

bool CarrierDetect() {
    // The standard address, not the driver's port table: the line is watched whether or not the
    // driver has opened the port. A port with no standard address has no carrier.
    if (Game.ComPort >= StandardPortBase.size()) return false;
    const uint16_t base = StandardPortBase[Game.ComPort];
    if (base == 0) return false;
    return (pc::PortIn(static_cast<uint16_t>(base + uart::MSR)) & 0x80) != 0;  // DCD
}

bool CarrierOk() {
    if (!Game.RemoteActive || CarrierDetect()) return true;
    pc::EndProgram(0);
}

char RemoteKey() { return ComCharReady() ? ComReadChar() : '\0'; }

void SendSlow(std::string_view text) {
    text = text.substr(0, 255);
    for (std::size_t i = 0; i < text.size(); ++i) {
        ComSendString(text.substr(i, 1));
        pc::DelayMs(10);
    }
}

void ModemCommand(std::string_view text) { SendSlow(pc::Cut(std::string(text) + '\r', 255)); }

void WaitSeconds(double seconds) {
    const int32_t start = pc::SecondsSinceMidnight();
    while (SecondsApart(pc::SecondsSinceMidnight(), start) < seconds) {
    }
}

// Empties both rings while the caller's bytes keep coming, within the bound above.
void ClearLine() {
    for (int waitedMs = 0; ComCharReady(); waitedMs += ClearLineStepMs) {
        ComFlushRx();
        ComFlushTx();
        if (waitedMs >= ClearLineMaxMs || !CarrierDetect()) return;
        pc::DelayMs(ClearLineStepMs);
    }
}

void HangUp() {
    int attempts = 0;
    ClearLine();
    pc::DelayMs(100);

    while (attempts < 2 && CarrierDetect()) {
        WaitSeconds(2.0);  // guard time before the escape
        ComFlushRx();
        SendSlow(EscapeString);
        pc::DelayMs(10);
        SendSlow(EscapeString);
        pc::DelayMs(10);
        SendSlow(EscapeString);

        // Each look takes one character; anything but the OK digit is dropped.
        const int32_t start = pc::SecondsSinceMidnight();
        for (;;) {
            if (RemoteKey() == ModemOk) break;
            if (SecondsApart(pc::SecondsSinceMidnight(), start) >= 2.0) break;
            WaitSeconds(0.8);
        }
        ModemCommand("ATH");  // whether or not the modem answered
        ++attempts;
        WaitSeconds(0.3);
    }
    if (CarrierDetect()) PulseDTR();
}
