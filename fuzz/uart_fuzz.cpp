// The UART's register interface against its line: any sequence of register reads and writes,
// characters (with line errors, on the wire or waiting), modem-line changes and time keeps the
// interrupt line at "an enabled cause pending, OUT2 on, not in loopback", reports every change of
// it, and IIR's bit 0 agrees with the pending cause when read.
#include <cstdint>
#include <cstdlib>

#include "platform/hw/memline.h"
#include "platform/hw/uart.h"
#include "platform/machine.h"
#include "platform/power.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    pc::MachineConfig config;
    config.virtualTime = true;
    config.idleRelease = false;
    pc::PowerOn(config);
    pc::UartConfig uartConfig;
    uartConfig.type = static_cast<pc::UartType>(data[0] & 3);
    uartConfig.paced = (data[0] & 4) != 0;
    pc::Uart uart(0x3F8, uartConfig);
    bool sinkLevel = false;
    uart.SetIrqSink([&](bool level) { sinkLevel = level; });
    pc::MemLine line;
    uart.Attach(&line);
    pc::AddTimedDevice(&uart);
    bool hold = false;
    for (size_t i = 1; i + 2 < size; i += 3) {
        const uint8_t op = data[i], a = data[i + 1], b = data[i + 2];
        const auto reg = static_cast<uint16_t>(0x3F8 + (a & 7));
        switch (op % 7) {
            case 0:
                uart.IoWrite(reg, b);
                break;
            case 1: {
                const bool pending = uart.InterruptOutput();
                const uint8_t value = uart.IoRead(reg);
                const bool dlab = (uart.Lcr() & 0x80) != 0;
                if ((a & 7) == 2 && !dlab && ((value & 1) == 0) != pending) std::abort();
                break;
            }
            case 2:
                line.PushChar(a, static_cast<uint8_t>(b & 0x1E), (b & 1) != 0);
                break;
            case 3:
                line.SetLines({(a & 1) != 0, (a & 2) != 0, (a & 4) != 0, (a & 8) != 0});
                break;
            case 4:
                pc::WaitMs(a % 20);
                break;
            case 5:
                hold = !hold;
                line.HoldReading(hold);
                break;
            default:
                line.Push(std::string_view(reinterpret_cast<const char*>(&a), 1));
                break;
        }
        const uint8_t mcr = uart.Mcr();
        const bool expected = uart.InterruptOutput() && (mcr & 0x08) != 0 && (mcr & 0x10) == 0;
        if (uart.IrqLevel() != expected || sinkLevel != uart.IrqLevel()) std::abort();
    }
    pc::RemoveTimedDevice(&uart);
    uart.Attach(nullptr);
    return 0;
}
