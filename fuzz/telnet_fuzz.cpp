// The telnet codec on the caller's input and the door's output: any bytes, split anywhere, decode
// without fault, and the split never changes what the door gets or what goes back to the caller.
// The first byte chooses the read sizes; after it, a byte with the top bit pair 11 set and the
// next one make the door send that next byte instead.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/link/telnet.h"

namespace {

struct Run {
    std::string keys;
    std::string toCaller;
};

Run Feed(const uint8_t* data, size_t size, size_t chunk) {
    pc::TelnetCodec codec;
    Run run;
    codec.Start(run.toCaller);
    std::string pending;
    auto flushPending = [&] {
        for (size_t at = 0; at < pending.size(); at += chunk) {
            codec.Receive(std::string_view(pending).substr(at, chunk), run.keys, run.toCaller);
        }
        pending.clear();
    };
    for (size_t i = 0; i < size; ++i) {
        if ((data[i] & 0xC0) == 0xC0 && i + 1 < size) {
            flushPending();
            codec.Send(data[++i], run.toCaller);
            continue;
        }
        pending.push_back(static_cast<char>(data[i]));
    }
    flushPending();
    codec.Flush(run.toCaller);
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = 1 + data[0] % 7;
    const Run whole = Feed(data + 1, size - 1, 1u << 20);
    const Run split = Feed(data + 1, size - 1, chunk);
    const Run bytes = Feed(data + 1, size - 1, 1);
    if (whole.keys != split.keys || whole.keys != bytes.keys) std::abort();
    if (whole.toCaller != split.toCaller || whole.toCaller != bytes.toCaller) std::abort();
    return 0;
}
