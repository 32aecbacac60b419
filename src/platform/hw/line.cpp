#include "platform/hw/line.h"

#include <algorithm>

namespace pc {

namespace {
constexpr uint64_t kClockHz = 115200;  // the UART's divisor counts this
}  // namespace

uint64_t CharTimeUs(const LineSettings& settings) {
    // Start bit, 5 to 8 data bits, parity, 1, 1.5 or 2 stop bits, counted in half bits.
    const uint8_t lcr = settings.lcr;
    uint64_t halfBits = 2 * (1 + 5 + static_cast<uint64_t>(lcr & 0x03));
    if (lcr & 0x08) halfBits += 2;
    if (lcr & 0x04) {
        halfBits += (lcr & 0x03) == 0 ? 3 : 4;
    } else {
        halfBits += 2;
    }
    const uint64_t divisor = settings.divisor != 0 ? settings.divisor : 65536;  // the counter wraps
    const uint64_t us = (halfBits * divisor * 1'000'000 + kClockHz) / (2 * kClockHz);
    return std::max<uint64_t>(us, 1);
}

}  // namespace pc
