// Serial driver figures: polled sending to an unpaced in-memory line, the interrupt routine's cost
// per received byte, and how long an ~800-byte question screen takes to leave the door when it is
// sent a character at a time, as the caller output does. Medians of several runs.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "com1.h"
#include "platform/hw/memline.h"
#include "platform/machine.h"
#include "platform/power.h"
#include "serial/comstate.h"
#include "serial/serial.h"

namespace {

using bench::CloseCom1;
using bench::CpuSeconds;
using bench::Median;
using bench::OpenCom1;
using bench::WallSeconds;

constexpr int kRuns = 7;

// Stands in for a UART with `remaining` bytes in its receive FIFO: just the register answers the
// handler needs, so that the figure is the handler's own.
class ReceiveStub : public pc::IoDevice {
  public:
    int remaining = 0;
    uint8_t IoRead(uint16_t port) override {
        switch (port & 7) {
            case 0:
                --remaining;
                return 'x';
            case 2:
                return remaining > 0 ? 0xC4 : 0x01;
            case 5:
                return remaining > 0 ? 0x61 : 0x60;
            default:
                return 0;
        }
    }
    void IoWrite(uint16_t, uint8_t) override {}
};
class PicStub : public pc::IoDevice {
  public:
    uint8_t IoRead(uint16_t) override { return 0; }
    void IoWrite(uint16_t, uint8_t) override {}
};

}  // namespace

int main() {
    // 1. ComSendString to an unpaced line: 255-byte blocks, polled as the door sends.
    {
        std::vector<double> rate, cpuPerByte;
        const std::string block(255, 'Q');
        constexpr int kBlocks = 400;
        for (int run = 0; run < kRuns; ++run) {
            pc::MemLine& line = OpenCom1();
            const double c0 = CpuSeconds(), w0 = WallSeconds();
            for (int i = 0; i < kBlocks; ++i) {
                ComSendString(block);
                if (line.Sent().size() > 16384) line.TakeSent();
            }
            const double c1 = CpuSeconds(), w1 = WallSeconds();
            const double bytes = 255.0 * kBlocks;
            rate.push_back(bytes / (w1 - w0));
            cpuPerByte.push_back((c1 - c0) / bytes * 1e9);
            CloseCom1();
        }
        std::printf("ComSendString, unpaced line: %.0f bytes/s, %.0f ns host CPU per byte\n",
                    Median(rate), Median(cpuPerByte));
    }

    // 2. The interrupt routine per received byte, 14 bytes (the FIFO's trigger and more) a call.
    {
        std::vector<double> perByte;
        constexpr int kCalls = 20000, kPerCall = 14;
        for (int run = 0; run < kRuns; ++run) {
            pc::PowerOn(pc::MachineConfig{});
            ComInit();
            ReceiveStub uart;
            PicStub pic;
            pc::MapPorts(0x3F8, 8, &uart);
            pc::MapPorts(0x20, 2, &pic);
            Com.UartBase = 0x3F8;
            ComputeRegisterPorts();
            Com.IrqLine = 4;
            Com.FlowControl = true;
            const double c0 = CpuSeconds();
            for (int i = 0; i < kCalls; ++i) {
                uart.remaining = kPerCall;
                ComIsrFifo();
                while (ComCharReady()) (void)ComReadChar();
            }
            const double c1 = CpuSeconds();
            perByte.push_back((c1 - c0) / (kCalls * kPerCall) * 1e9);
            pc::MapPorts(0x3F8, 8, nullptr);
            pc::MapPorts(0x20, 2, nullptr);
            ComInit();
        }
        std::printf("Interrupt routine: %.0f ns host CPU per received byte (with its read)\n",
                    Median(perByte));
    }

    // 3. A question screen of ~800 bytes, one character per ComSendString.
    {
        std::string screen;
        for (int row = 0; row < 13; ++row) {
            screen += "\x1b[1;33m  Which of these is hung on the tree first, by tradition?  \r\n";
        }
        screen.resize(800);
        std::vector<double> ms;
        for (int run = 0; run < kRuns; ++run) {
            pc::MemLine& line = OpenCom1();
            const double w0 = WallSeconds();
            for (char ch : screen) ComSendString(std::string_view(&ch, 1));
            const double w1 = WallSeconds();
            ms.push_back((w1 - w0) * 1e3);
            if (line.Sent().size() < screen.size() - 16)
                std::printf("short: %zu\n", line.Sent().size());
            CloseCom1();
        }
        const double m = Median(ms);
        std::printf("Question screen, %zu bytes a character at a time: %.3f ms (%s 2 ms)\n",
                    screen.size(), m, m < 2.0 ? "under" : "NOT under");
    }
    return 0;
}
