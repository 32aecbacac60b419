// The sysop terminal's key decoder: any byte stream at any timing decodes without fault, and once
// time runs past the escape time-out nothing is left pending.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/term/keydecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pc::term::KeyDecoder decoder;
    std::vector<pc::term::PcKey> keys;
    uint64_t nowUs = 0;
    for (size_t i = 0; i < size; ++i) {
        // A byte's top bit pair also moves time on: now and then past the escape time-out.
        nowUs += (data[i] & 0xC0) == 0xC0 ? pc::term::kEscTimeoutUs + 1 : 10;
        decoder.Feed(data[i], nowUs, keys);
        if (decoder.Pending() && decoder.DeadlineUs() <= nowUs) decoder.Expire(nowUs, keys);
    }
    decoder.Expire(nowUs + pc::term::kEscTimeoutUs + 1, keys);
    if (decoder.Pending()) std::abort();
    for (const pc::term::PcKey& key : keys) {
        if (key.extended && key.code == 0) std::abort();
    }
    return 0;
}
