// The modem stand-in between the door and a caller: any mix of the door's bytes (data, escapes,
// AT commands), the caller's bytes, DTR, the link's carrier and the passing of time keeps its
// state sound: on line only with a carrier, and in command mode nothing but its own results.
// Each input byte's top three bits choose the action, the rest its argument.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/hw/memline.h"
#include "platform/hw/modem.h"
#include "platform/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pc::MachineConfig config;
    config.virtualTime = true;
    config.idleRelease = false;
    pc::ResetMachine(config);
    auto owned = std::make_unique<pc::MemLine>();
    pc::MemLine& caller = *owned;
    pc::Modem modem(std::move(owned));
    pc::AddTimedDevice(&modem);
    modem.SetControlLines(true, true);
    static const char kCommand[] =
        "AT\r\x01"
        "0HSO&Z=?\b";
    for (size_t i = 0; i < size; ++i) {
        const uint8_t arg = data[i] & 0x1F;
        switch (data[i] >> 5) {
            case 0:  // the door sends a byte of a command or an escape
                modem.Send(static_cast<uint8_t>(kCommand[arg % (sizeof kCommand - 1)]));
                break;
            case 1:  // the door sends a data byte
                modem.Send(static_cast<uint8_t>('a' + arg));
                break;
            case 2:  // the caller types
                caller.PushChar(static_cast<uint8_t>(arg * 8));
                break;
            case 3:  // time passes: up to about three guard times
                pc::WaitMs(static_cast<uint32_t>(arg) * 50);
                break;
            case 4:
                modem.SetControlLines((arg & 1) != 0, true);
                break;
            case 5:  // the link's carrier goes or comes back
                caller.SetLines((arg & 1) != 0 ? pc::MemLine::Connected() : pc::ModemLines{});
                break;
            default:  // the UART takes what the modem gives it
                while (const pc::LineChar* c = modem.PeekInput()) {
                    const uint8_t b = c->byte;
                    if (!modem.Online()) {
                        const bool result =
                            b == '0' || b == '1' || b == '3' || b == '4' || b == '\r';
                        if (!result) std::abort();  // the caller's bytes wait while off line
                    }
                    modem.PopInput();
                }
                break;
        }
        if (modem.Online() && !modem.Connected()) std::abort();
        if (modem.Lines().dcd != modem.Connected()) std::abort();
    }
    pc::RemoveTimedDevice(&modem);
    return 0;
}
