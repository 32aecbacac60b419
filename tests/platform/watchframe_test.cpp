// The watch socket's frames and keys: a screen survives the trip whole however the stream cuts
// it, a stream that is not a door's is refused, and an extended key's two bytes may come apart.
#include "platform/watchframe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Fills the cells with values worked out from row and column, so that shifted or swapped cells
// would show: row 2, column 3 gets 17 and 11. The cursor counts from 1 and sits in the last column
// and row, the highest position a frame may carry.
std::unique_ptr<pc::Screen> Sample() {
    auto s = std::make_unique<pc::Screen>();
    for (int r = 0; r < pc::kScreenRows; ++r)
        for (int c = 0; c < pc::kScreenColumns; ++c)
            s->cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = {
                static_cast<uint8_t>(r * 7 + c), static_cast<uint8_t>(r + c * 3)};
    s->cursorX = 80;
    s->cursorY = 25;
    return s;
}

TEST(WatchFrames, AScreenArrivesWholeInAnyCut) {
    const auto sent = Sample();
    const std::string frame = pc::watch::EncodeFrame(*sent, true);
    ASSERT_EQ(frame.size(), pc::watch::kFrameBytes);
    // The whole frame at once, single bytes, and pieces whose edges fall inside the frame.
    for (const std::size_t chunk : {pc::watch::kFrameBytes, std::size_t{1}, std::size_t{1000}}) {
        auto got = std::make_unique<pc::Screen>();
        std::string pending;
        bool bell = false;
        int frames = 0;
        for (std::size_t at = 0; at < frame.size(); at += chunk) {
            pending += frame.substr(at, chunk);
            // TakeFrames removes complete frames from pending and returns how many it took. An
            // incomplete one stays there for the next piece and gives 0; a negative result means
            // the stream was refused.
            const int taken = pc::watch::TakeFrames(pending, *got, bell);
            ASSERT_GE(taken, 0) << "chunk " << chunk << " at " << at;
            frames += taken;
        }
        EXPECT_EQ(frames, 1) << "chunk " << chunk;
        EXPECT_TRUE(pending.empty());
        EXPECT_TRUE(bell);
        EXPECT_EQ(got->cells, sent->cells) << "chunk " << chunk;
        EXPECT_EQ(got->cursorX, 80);
        EXPECT_EQ(got->cursorY, 25);
    }
}

TEST(WatchFrames, TheLastOfSeveralWinsAndACursorOffTheScreenIsSentAsNone) {
    auto first = Sample();
    auto second = Sample();
    second->cells[0][0] = {'X', 0x1E};
    // Only the column is off the screen, yet both coordinates arrive as 0, though the row was 25.
    second->cursorX = 0;  // off the screen
    std::string pending =
        pc::watch::EncodeFrame(*first, false) + pc::watch::EncodeFrame(*second, false);
    auto got = std::make_unique<pc::Screen>();
    bool bell = false;
    EXPECT_EQ(pc::watch::TakeFrames(pending, *got, bell), 2);
    EXPECT_FALSE(bell);
    EXPECT_EQ(got->cells[0][0], (pc::Cell{'X', 0x1E}));
    EXPECT_EQ(got->cursorX, 0);
    EXPECT_EQ(got->cursorY, 0);
}

TEST(WatchFrames, BytesThatAreNotADoorsFramesAreRefused) {
    const std::string good = pc::watch::EncodeFrame(*Sample(), false);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string badRow = good;
    // Byte 2 of a frame holds the cursor's row, and 25 is the last valid one.
    badRow[2] = 26;
    // The greeting is refused on its 17 bytes, without waiting for a frame's length of input. In
    // the last case the good frame in front does not save the stream: the result is -1, not 1.
    const Case cases[] = {
        {"another protocol's greeting", "HTTP/1.1 200 OK\r\n"},
        {"a cursor past the last row", badRow},
        {"a good frame, then junk", good + "x"},
    };
    for (const Case& c : cases) {
        std::string pending = c.bytes;
        auto got = std::make_unique<pc::Screen>();
        bool bell = false;
        EXPECT_EQ(pc::watch::TakeFrames(pending, *got, bell), -1) << c.what;
    }
}

TEST(WatchKeys, AnExtendedKeyMayArriveInTwoPieces) {
    // 'a', Shift-F9 (0, 92), a NUL-scan pair cut between feeds, 'b'.
    const std::string bytes = std::string("a") + '\0' + '\x5C' + '\0';
    // One stream serves the three feeds, since it must remember a NUL until the scan code follows.
    pc::watch::KeyStream stream;
    std::vector<std::pair<bool, int>> keys;
    const auto feed = [&](const std::string& text) {
        for (const char c : text) {
            pc::watch::KeyStream::Key key{};
            // Feed returns true only when a key is complete; on the leading NUL of an extended key
            // it returns false and key is not used.
            if (stream.Feed(static_cast<uint8_t>(c), key))
                keys.emplace_back(key.extended, key.code);
        }
    };
    feed(bytes);
    // The first feed ended on a lone NUL, so this 0x54 completes extended key 84 and is not taken
    // as the letter 'T'. The 'b' after it shows that the stream is back to plain keys.
    feed("\x54");
    feed("b");
    const std::vector<std::pair<bool, int>> want = {
        {false, 'a'}, {true, 92}, {true, 84}, {false, 'b'}};
    EXPECT_EQ(keys, want);
}

}  // namespace
