// The emulated PC's cost per primitive in simulation (virtual time): a register read at an open
// UART on an in-memory line, a pause, a byte written to the transmitter, and a byte sent the way
// the door sends its text, one character at a time. Host nanoseconds per primitive, medians of
// several runs.
#include <cstdio>
#include <functional>
#include <vector>

#include "com1.h"
#include "platform/hw/memline.h"
#include "platform/machine.h"
#include "serial/serial.h"

namespace {

constexpr int kRuns = 7;

// Nanoseconds of host processor per call of `step`, `count` calls a run.
double NsPer(int count, const std::function<void(pc::MemLine&)>& step) {
    std::vector<double> ns;
    for (int run = 0; run < kRuns; ++run) {
        pc::MemLine& line = bench::OpenCom1(pc::MachineConfig{.virtualTime = true});
        const double c0 = bench::CpuSeconds();
        for (int i = 0; i < count; ++i) {
            step(line);
            if ((i & 0x3FFF) == 0) line.TakeSent();
        }
        const double c1 = bench::CpuSeconds();
        ns.push_back((c1 - c0) / count * 1e9);
        bench::CloseCom1();
    }
    return bench::Median(ns);
}

}  // namespace

int main() {
    constexpr int kCount = 2'000'000;
    const uint16_t base = 0x3F8;
    std::printf("LSR read: %.1f ns\n",
                NsPer(kCount, [&](pc::MemLine&) { (void)pc::PortIn(base + 5); }));
    std::printf("MSR read: %.1f ns\n",
                NsPer(kCount, [&](pc::MemLine&) { (void)pc::PortIn(base + 6); }));
    std::printf("Pause: %.1f ns\n", NsPer(kCount, [](pc::MemLine&) { pc::CpuPause(); }));
    // Unpaced, the byte leaves at the boundary after the write, so THR is empty again at once.
    std::printf("THR write: %.1f ns\n",
                NsPer(kCount, [&](pc::MemLine&) { pc::PortOut(base, 'Q'); }));
    std::printf("A character sent as the door sends text: %.1f ns\n",
                NsPer(kCount / 4, [](pc::MemLine&) { ComSendString("Q"); }));
    return 0;
}
