// The emulated PC's cost per primitive in simulation (virtual time): a register read at an open
// UART on an in-memory line, a pause, a byte written to the transmitter, and a byte sent the way
// the door sends its text, one character at a time. Host nanoseconds per primitive, medians of several runs.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door/doorinfo.h"
#include "platform/hw/memline.h"
#include "platform/hw/serialhw.h"
#include "platform/machine.h"
#include "platform/power.h"
#include "serial/comstate.h"
#include "serial/serial.h"

namespace {

constexpr int kRuns = 7;

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A fresh simulated machine with COM1 (16550A) on an unpaced in-memory line, opened as the door
// opens it.
pc::MemLine& OpenCom1() {
    pc::PowerOn(pc::MachineConfig{.virtualTime = true});
    ComInit();
    pc::InstallSerialHardware();
    pc::MemLine& line = pc::Hardware().Attach(1, std::make_unique<pc::MemLine>());
    OpenCallerPort(1, 0);
    return line;
}

void CloseCom1() {
    ComClose(true);
    pc::RemoveSerialHardware();
}

// Nanoseconds of host processor per call of `step`, `count` calls a run.
double NsPer(int count, const std::function<void(pc::MemLine&)>& step) {
    std::vector<double> ns;
    for (int run = 0; run < kRuns; ++run) {
        pc::MemLine& line = OpenCom1();
        const double c0 = CpuSeconds();
        for (int i = 0; i < count; ++i) {
            step(line);
            if ((i & 0x3FFF) == 0) line.TakeSent();
        }
        const double c1 = CpuSeconds();
        ns.push_back((c1 - c0) / count * 1e9);
        CloseCom1();
    }
    return Median(ns);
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
