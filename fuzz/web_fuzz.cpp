// The web codec and the character-set conversion on anything a browser or a caller may send:
// any bytes, split anywhere, decode without fault, and the split never changes the keys for the
// door or what goes back. The first byte chooses the read sizes; after it, a byte with the top
// bit pair 11 set and the next one make the door send that next byte instead.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/link/charset.h"
#include "platform/link/web.h"

namespace {

struct Run {
    std::string keys;
    std::string toBrowser;
    std::string cp437;  // the keys as a UTF-8 caller's, converted
};

Run Feed(const uint8_t* data, size_t size, size_t chunk) {
    static const auto files = std::make_shared<const pc::WebFiles>(
        pc::WebFiles{{"/index.html", "text/html; charset=utf-8", "<p>page</p>"}});
    pc::WebCodec codec(files);
    pc::Utf8Encoder encoder;
    Run run;
    std::string pending;
    auto flushPending = [&] {
        for (size_t at = 0; at < pending.size(); at += chunk) {
            codec.Receive(std::string_view(pending).substr(at, chunk), run.keys, run.toBrowser);
        }
        pending.clear();
    };
    for (size_t i = 0; i < size; ++i) {
        if ((data[i] & 0xC0) == 0xC0 && i + 1 < size) {
            flushPending();
            std::string utf8;
            encoder.Encode(data[++i], utf8);
            codec.Send(utf8, run.toBrowser);
            continue;
        }
        pending.push_back(static_cast<char>(data[i]));
    }
    flushPending();
    pc::Utf8Decoder decoder;
    for (char c : run.keys) decoder.Decode(static_cast<uint8_t>(c), run.cp437);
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
    if (whole.toBrowser != split.toBrowser || whole.toBrowser != bytes.toBrowser) std::abort();
    if (whole.cp437 != bytes.cp437) std::abort();
    return 0;
}
