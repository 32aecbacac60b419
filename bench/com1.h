// What the serial benchmarks share: the host's clocks, a median, and COM1 opened as the door
// opens it on an unpaced in-memory line.
#pragma once

#include <time.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "door/doorinfo.h"
#include "door/opencomm.h"
#include "platform/hw/memline.h"
#include "platform/hw/serialhw.h"
#include "platform/machine.h"
#include "platform/power.h"
#include "serial/serial.h"

namespace bench {

inline double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double WallSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A fresh machine with COM1 (16550A) on an unpaced in-memory line, opened as the door opens it
// at 115200 bits per second.
inline pc::MemLine& OpenCom1(const pc::MachineConfig& config = {}) {
    pc::PowerOn(config);
    ComInit();
    pc::InstallSerialHardware();
    pc::MemLine& line = pc::Hardware().Attach(1, std::make_unique<pc::MemLine>());
    OpenCallerPort(1, 0);
    return line;
}

inline void CloseCom1() {
    ComClose(true);
    pc::RemoveSerialHardware();
}

}  // namespace bench
