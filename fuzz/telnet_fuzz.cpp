// The telnet codec on the caller's input and the door's output: any bytes, split anywhere, decode
// without fault, and the split never changes what the door gets or what goes back to the caller.
#include <cstdint>
#include <string>

#include "platform/link/telnet.h"
#include "split_feed.h"

namespace {

struct Run {
    std::string keys;
    std::string toCaller;
    bool operator==(const Run&) const = default;
};

Run Feed(const uint8_t* data, size_t size, size_t chunk) {
    pc::TelnetCodec codec;
    Run run;
    codec.Start(run.toCaller);
    tqfuzz::FeedInReads(
        data, size, chunk,
        [&](std::string_view bytes) { codec.Receive(bytes, run.keys, run.toCaller); },
        [&](uint8_t byte) { codec.Send(byte, run.toCaller); });
    codec.Flush(run.toCaller);
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tqfuzz::SameInAnyReads(data, size, Feed);
}
