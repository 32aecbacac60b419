// What the codec fuzzers share: a caller's bytes fed in reads of a chosen size, with the door's
// output interleaved, and the check that the size of the reads never changes the outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tqfuzz {

// Feeds data to a codec `chunk` bytes a read through receive(bytes); a byte with the top bit pair
// 11 set and the byte after it stand for the door sending that next byte, through send(byte),
// between the reads.
template <class Receive, class Send>
void FeedInReads(const uint8_t* data, size_t size, size_t chunk, Receive receive, Send send) {
    std::string pending;
    auto flushPending = [&] {
        for (size_t at = 0; at < pending.size(); at += chunk) {
            receive(std::string_view(pending).substr(at, chunk));
        }
        pending.clear();
    };
    for (size_t i = 0; i < size; ++i) {
        if ((data[i] & 0xC0) == 0xC0 && i + 1 < size) {
            flushPending();
            send(data[++i]);
            continue;
        }
        pending.push_back(static_cast<char>(data[i]));
    }
    flushPending();
}

// The first byte chooses the read size; the rest fed whole, in reads of that size and a byte at a
// time must come out the same (feed(data, size, chunk) returns something comparable).
template <class Feed>
int SameInAnyReads(const uint8_t* data, size_t size, Feed feed) {
    if (size == 0) return 0;
    const size_t chunk = 1 + data[0] % 7;
    const auto whole = feed(data + 1, size - 1, size_t{1} << 20);
    if (!(feed(data + 1, size - 1, chunk) == whole)) std::abort();
    if (!(feed(data + 1, size - 1, 1) == whole)) std::abort();
    return 0;
}

}  // namespace tqfuzz
