// The web codec and the character-set conversion on anything a browser or a caller may send:
// any bytes, split anywhere, decode without fault, and the split never changes the keys for the
// door or what goes back.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/link/charset.h"
#include "platform/link/web.h"
#include "split_feed.h"

namespace {

struct Run {
    std::string keys;
    std::string toBrowser;
    std::string cp437;  // the keys as a UTF-8 caller's, converted
    bool operator==(const Run&) const = default;
};

Run Feed(const uint8_t* data, size_t size, size_t chunk) {
    static const auto files = std::make_shared<const pc::WebFiles>(
        pc::WebFiles{{"/index.html", "text/html; charset=utf-8", "<p>page</p>"}});
    pc::WebCodec codec(files);
    pc::Utf8Encoder encoder;
    Run run;
    tqfuzz::FeedInReads(
        data, size, chunk,
        [&](std::string_view bytes) { codec.Receive(bytes, run.keys, run.toBrowser); },
        [&](uint8_t byte) {
            std::string utf8;
            encoder.Encode(byte, utf8);
            codec.Send(utf8, run.toBrowser);
        });
    pc::Utf8Decoder decoder;
    for (char c : run.keys) decoder.Decode(static_cast<uint8_t>(c), run.cp437);
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tqfuzz::SameInAnyReads(data, size, Feed);
}
