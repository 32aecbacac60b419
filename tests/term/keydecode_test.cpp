// The terminal key decoder: what xterm, tmux and the Linux console send for each key, as PC
// keys; the lone-Esc time-out on the clock passed in; and random input never leaking anything
// that is not a key.
#include "platform/term/keydecode.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pc::term::kEscTimeoutUs;
using pc::term::KeyDecoder;
using pc::term::PcKey;

PcKey K(int ch) { return {static_cast<uint8_t>(ch), false}; }
PcKey X(int scan) { return {static_cast<uint8_t>(scan), true}; }

std::string Show(const std::vector<PcKey>& keys) {
    std::ostringstream out;
    for (const PcKey& k : keys) out << (k.extended ? " 0+" : " ") << int(k.code);
    return out.str();
}

// All bytes arriving together, then enough quiet for any time-out.
std::vector<PcKey> Decode(std::string_view bytes) {
    KeyDecoder decoder;
    std::vector<PcKey> keys;
    for (const char c : bytes) decoder.Feed(static_cast<uint8_t>(c), 1000, keys);
    decoder.Expire(1000 + kEscTimeoutUs, keys);
    return keys;
}

struct Case {
    const char* name;
    std::string_view bytes;
    std::vector<PcKey> keys;
};

const Case kCases[] = {
    // ordinary keys
    {"letter", "a", {K('a')}},
    {"Enter is CR", "\r", {K(13)}},
    {"Ctrl-C is the character 3", "\x03", {K(3)}},
    {"Tab", "\t", {K(9)}},
    {"DEL from Backspace becomes BS", "\x7F", {K(8)}},
    {"Ctrl-H stays BS", "\x08", {K(8)}},
    {"Ctrl-@ is the extended key 3, never a bare 0", std::string_view("\0", 1), {X(3)}},
    {"lone Esc after the time-out", "\x1B", {K(27)}},
    {"Esc Esc", "\x1B\x1B", {K(27), K(27)}},
    {"Esc then a letter gives both", "\x1Bx", {K(27), K('x')}},
    {"UTF-8 e acute as CP437", "\xC3\xA9", {K(0x82)}},
    {"UTF-8 box corner as CP437", "\xE2\x95\x94", {K(0xC9)}},
    {"UTF-8 euro has no CP437 form", "\xE2\x82\xAC", {}},
    {"stray continuation byte", "\x80z", {K('z')}},
    {"overlong UTF-8 dropped", "\xE0\x81\x81q", {K('q')}},
    {"cut-off UTF-8 then a letter", "\xC3q", {K('q')}},
    // xterm and tmux
    {"xterm F1", "\x1BOP", {X(59)}},
    {"xterm F4", "\x1BOS", {X(62)}},
    {"xterm F5", "\x1B[15~", {X(63)}},
    {"xterm F6", "\x1B[17~", {X(64)}},
    {"xterm F10", "\x1B[21~", {X(68)}},
    {"xterm F11", "\x1B[23~", {X(133)}},
    {"xterm F12", "\x1B[24~", {X(134)}},
    {"xterm Shift-F1", "\x1B[1;2P", {X(84)}},
    {"xterm Shift-F4", "\x1B[1;2S", {X(87)}},
    {"xterm Shift-F5", "\x1B[15;2~", {X(88)}},
    {"xterm Shift-F9", "\x1B[20;2~", {X(92)}},
    {"xterm Shift-F10", "\x1B[21;2~", {X(93)}},
    {"xterm Ctrl-F1", "\x1B[1;5P", {X(94)}},
    {"xterm Alt-F10", "\x1B[21;3~", {X(113)}},
    {"old style Shift-F1 ESC O 2 P", "\x1BO2P", {X(84)}},
    {"rxvt F1", "\x1B[11~", {X(59)}},
    {"Up", "\x1B[A", {X(72)}},
    {"Down", "\x1B[B", {X(80)}},
    {"Right", "\x1B[C", {X(77)}},
    {"Left", "\x1B[D", {X(75)}},
    {"application Up", "\x1BOA", {X(72)}},
    {"Shift-Up is Up", "\x1B[1;2A", {X(72)}},
    {"Home", "\x1B[H", {X(71)}},
    {"End", "\x1B[F", {X(79)}},
    {"application Home", "\x1BOH", {X(71)}},
    {"application End", "\x1BOF", {X(79)}},
    {"tmux Home", "\x1B[1~", {X(71)}},
    {"Ins", "\x1B[2~", {X(82)}},
    {"Del", "\x1B[3~", {X(83)}},
    {"tmux End", "\x1B[4~", {X(79)}},
    {"PgUp", "\x1B[5~", {X(73)}},
    {"PgDn", "\x1B[6~", {X(81)}},
    {"rxvt Home", "\x1B[7~", {X(71)}},
    {"rxvt End", "\x1B[8~", {X(79)}},
    {"Shift-Tab", "\x1B[Z", {X(15)}},
    // the Linux console
    {"console F1", "\x1B[[A", {X(59)}},
    {"console F5", "\x1B[[E", {X(63)}},
    {"console Shift-F1", "\x1B[25~", {X(84)}},
    {"console Shift-F2", "\x1B[26~", {X(85)}},
    {"console Shift-F3", "\x1B[28~", {X(86)}},
    {"console Shift-F8", "\x1B[34~", {X(91)}},
    // what is not a key is swallowed whole
    {"unknown tilde key", "\x1B[99~", {}},
    {"Ctrl-Up has no key here", "\x1B[1;5A", {}},
    {"cursor report", "\x1B[12;40R", {}},
    {"private mode sequence", "\x1B[?1;2c", {}},
    {"sequence with an intermediate", "\x1B[1 q", {}},
    {"unknown ESC O key", "\x1BOx", {}},
    {"unknown console key", "\x1B[[Z", {}},
    {"overlong parameters", "\x1B[1111111111111111111111~", {}},
    {"huge parameter", "\x1B[99999999999~", {}},
    {"unknown modifier", "\x1B[1;9P", {}},
    {"keys around a swallowed sequence", "a\x1B[99~b", {K('a'), K('b')}},
    {"unfinished sequence dropped at the time-out", "\x1B[1;2", {}},
    {"unfinished ESC O dropped", "\x1BO", {}},
    {"control inside a sequence stands for itself", "\x1B[1\r", {K(13)}},
    {"Esc inside a sequence starts a new one", "\x1B[1\x1B[A", {X(72)}},
    {"two keys in one read", "\x1BOP\x1B[1;2P", {X(59), X(84)}},
};

TEST(KeyDecoder, TerminalSequences) {
    for (const Case& c : kCases) {
        EXPECT_EQ(Show(Decode(c.bytes)), Show(c.keys)) << c.name;
    }
}

// The Esc key waits for the time-out on the clock it is given; a sequence that arrives in time
// is a key, one whose rest comes after the time-out is Esc and then ordinary characters.
TEST(KeyDecoder, LoneEscTimeOut) {
    KeyDecoder d;
    std::vector<PcKey> keys;
    d.Feed(0x1B, 10'000, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(d.DeadlineUs(), 10'000 + kEscTimeoutUs);
    d.Expire(10'000 + kEscTimeoutUs - 1, keys);
    EXPECT_TRUE(keys.empty()) << "Esc given before its time-out";
    d.Feed('[', 10'000 + kEscTimeoutUs - 1, keys);
    d.Feed('A', 10'000 + 2 * kEscTimeoutUs - 2, keys);  // each byte within the time-out of the last
    EXPECT_EQ(Show(keys), Show({X(72)}));
    EXPECT_EQ(d.DeadlineUs(), UINT64_MAX);

    keys.clear();
    d.Feed(0x1B, 500'000, keys);
    d.Expire(500'000 + kEscTimeoutUs, keys);
    EXPECT_EQ(Show(keys), Show({K(27)}));
    d.Feed('[', 600'000, keys);
    d.Feed('A', 600'001, keys);
    EXPECT_EQ(Show(keys), Show({K(27), K('['), K('A')}));

    // A byte arriving late finishes the pending Esc first, without an Expire call in between.
    keys.clear();
    d.Feed(0x1B, 1'000'000, keys);
    d.Feed('O', 1'000'000 + kEscTimeoutUs, keys);
    EXPECT_EQ(Show(keys), Show({K(27), K('O')}));
}

// The extended keys a PC keyboard gives that a terminal can send.
bool IsPcScanCode(uint8_t scan) {
    return scan == 3 || scan == 15 || (scan >= 59 && scan <= 68) || scan == 71 || scan == 72 ||
           scan == 73 || scan == 75 || scan == 77 || (scan >= 79 && scan <= 113) ||
           (scan >= 133 && scan <= 140);
}

// Random bytes, with random gaps, in pieces: nothing crashes, every key is one the PC keyboard
// can give, nothing stays pending after the time-out, and printable text after the noise is read.
TEST(KeyDecoder, RandomInputGivesOnlyKeys) {
    std::mt19937 random(20261224);
    for (int round = 0; round < 2000; ++round) {
        KeyDecoder d;
        std::vector<PcKey> keys;
        uint64_t now = 0;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            // Bias towards the bytes that make up sequences.
            static const uint8_t kInteresting[] = {0x1B, '[', 'O', ';',  '~',  '1',  '2',
                                                   '5',  'P', 'A', 0xC3, 0xE2, 0x80, 0x95};
            const auto byte = random() % 3 == 0 ? kInteresting[random() % sizeof kInteresting]
                                                : static_cast<uint8_t>(random() % 256);
            now += random() % 4 == 0 ? random() % (2 * kEscTimeoutUs) : random() % 100;
            d.Feed(byte, now, keys);
        }
        now += kEscTimeoutUs;
        d.Expire(now, keys);
        ASSERT_FALSE(d.Pending()) << "round " << round;
        for (const PcKey& k : keys) {
            if (k.extended) {
                ASSERT_TRUE(IsPcScanCode(k.code)) << "round " << round << Show(keys);
            }
        }
        const size_t before = keys.size();
        for (const char c : std::string_view("ok")) d.Feed(static_cast<uint8_t>(c), now + 1, keys);
        ASSERT_EQ(Show({keys.begin() + static_cast<long>(before), keys.end()}),
                  Show({K('o'), K('k')}))
            << "round " << round;
    }
}

}  // namespace
