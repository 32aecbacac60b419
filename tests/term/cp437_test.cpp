// The CP437 glyph table: the PC's graphic glyphs for the control range, the upper half as the
// host's own CP437 converter has it, valid UTF-8 throughout, and the way back for typed text.
#include "platform/term/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>

namespace {

using pc::term::Cp437ToUnicode;
using pc::term::Cp437ToUtf8;
using pc::term::UnicodeToCp437;

// Decodes one UTF-8 character that must fill the whole text; -1 when it is not exactly that.
long DecodeWhole(std::string_view s) {
    if (s.empty()) return -1;
    const auto b0 = static_cast<unsigned char>(s[0]);
    size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : 0;
    if (length == 0 || s.size() != length) return -1;
    long code = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : (b0 & 0x0F);
    for (size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return -1;
        code = (code << 6) | (b & 0x3F);
    }
    static const long kMinimum[] = {0, 0, 0x80, 0x800};
    if (code < kMinimum[length]) return -1;
    return code;
}

TEST(Cp437, SampleGlyphs) {
    struct Case {
        int byte;
        const char* utf8;
    } const kCases[] = {
        {0x00, " "}, {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x07, "•"}, {0x0A, "◙"},
        {0x0D, "♪"}, {0x10, "►"}, {0x1A, "→"}, {0x1B, "←"}, {0x1F, "▼"}, {0x20, " "},
        {0x41, "A"}, {0x7E, "~"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0x9E, "₧"}, {0xB0, "░"},
        {0xB3, "│"}, {0xBA, "║"}, {0xBB, "╗"}, {0xBC, "╝"}, {0xC8, "╚"}, {0xC9, "╔"},
        {0xCD, "═"}, {0xDB, "█"}, {0xE1, "ß"}, {0xE3, "π"}, {0xFE, "■"}, {0xFF, "\u00A0"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(Cp437ToUtf8(static_cast<uint8_t>(c.byte)), c.utf8)
            << "byte 0x" << std::hex << c.byte;
    }
}

TEST(Cp437, EveryEntryIsOneValidCharacterMatchingItsCodePoint) {
    std::set<char32_t> seen;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        const long code = DecodeWhole(Cp437ToUtf8(byte));
        ASSERT_GE(code, 0) << "byte " << b << " is not one UTF-8 character";
        EXPECT_EQ(static_cast<char32_t>(code), Cp437ToUnicode(byte)) << "byte " << b;
        EXPECT_TRUE(code >= 0x20 && (code < 0x7F || code >= 0xA0))
            << "byte " << b << " shows as a control character";
        // 0x00 and 0xFF are blanks like the space; every other glyph is its own.
        if (b != 0x00 && b != 0xFF) {
            EXPECT_TRUE(seen.insert(Cp437ToUnicode(byte)).second) << "byte " << b << " repeats";
        }
    }
}

TEST(Cp437, UpperHalfAgreesWithTheHostConverter) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter on this host";
    for (int b = 0x80; b < 0x100; ++b) {
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char* inp = in;
        char* outp = out;
        size_t inLeft = 1, outLeft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1)) << b;
        EXPECT_EQ(Cp437ToUtf8(static_cast<uint8_t>(b)), std::string(out, sizeof out - outLeft))
            << "byte 0x" << std::hex << b;
    }
    iconv_close(cd);
}

TEST(Cp437, TypedCharactersMapBack) {
    for (int b = 0x80; b < 0x100; ++b) {
        EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b) << b;
    }
    EXPECT_EQ(UnicodeToCp437(U'a'), 'a');
    EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);  // euro sign: not in the code page
    EXPECT_EQ(UnicodeToCp437(U'\u263A'), -1);  // a control-range glyph is not typed as a control
}

}  // namespace

namespace {

using pc::term::Cp437ToAscii;

// A terminal without Unicode: line drawing from the terminal's own set, plain ASCII otherwise.
TEST(Cp437Ascii, SampleGlyphs) {
    struct Case {
        int byte;
        char acs;
        char ascii;
    } const kCases[] = {
        {0x00, 0, ' '},   {0x41, 0, 'A'},   {0x7E, 0, '~'},   {0x03, 0, '*'},   {0x1B, ',', '<'},
        {0x10, '+', '>'}, {0x82, 0, 'e'},   {0x9C, '}', 'L'}, {0xB0, 'a', ':'}, {0xB3, 'x', '|'},
        {0xBA, 'x', '|'}, {0xC4, 'q', '-'}, {0xCD, 'q', '='}, {0xC9, 'l', '+'}, {0xDA, 'l', '+'},
        {0xBB, 'k', '+'}, {0xBF, 'k', '+'}, {0xC8, 'm', '+'}, {0xC0, 'm', '+'}, {0xBC, 'j', '+'},
        {0xD9, 'j', '+'}, {0xC5, 'n', '+'}, {0xCE, 'n', '+'}, {0xC3, 't', '+'}, {0xB4, 'u', '+'},
        {0xC2, 'w', '+'}, {0xC1, 'v', '+'}, {0xDB, '0', '#'}, {0xF1, 'g', '+'}, {0xF8, 'f', 'o'},
        {0xFF, 0, ' '},
    };
    for (const Case& c : kCases) {
        const auto g = Cp437ToAscii(static_cast<uint8_t>(c.byte));
        EXPECT_EQ(g.acs, c.acs) << "byte 0x" << std::hex << c.byte;
        EXPECT_EQ(g.ascii, c.ascii) << "byte 0x" << std::hex << c.byte;
    }
}

TEST(Cp437Ascii, PrintableEverywhereAndLinesAlwaysDrawn) {
    const std::string acsKeys = "`afgjklmnqtuvwxyz{|}~,+.-0h";
    for (int b = 0; b < 256; ++b) {
        const auto g = Cp437ToAscii(static_cast<uint8_t>(b));
        EXPECT_TRUE(g.ascii >= 0x20 && g.ascii < 0x7F) << "byte " << b;
        if (g.acs != 0) {
            EXPECT_NE(acsKeys.find(g.acs), std::string::npos) << "byte " << b;
        }
        if (b >= 0x20 && b < 0x7F) {
            EXPECT_EQ(g.ascii, b) << "ASCII stays itself";
        }
        // Every box-drawing and block glyph of the code page uses the terminal's line drawing.
        const char32_t u = Cp437ToUnicode(static_cast<uint8_t>(b));
        if (u >= 0x2500 && u <= 0x259F) {
            EXPECT_NE(g.acs, 0) << "byte " << b;
        }
    }
}

}  // namespace
