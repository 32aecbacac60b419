// The character-set conversion: the door's CP437 as UTF-8 with its controls and ANSI sequences
// untouched, the caller's UTF-8 back as CP437 with nothing that could turn into a control key,
// and the link that chooses by the caller's terminal type.
#include "platform/link/charset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/hw/memline.h"
#include "platform/link/telnet.h"

namespace {

// Bytes as text a failure message can show.
std::string Visible(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        // Plain char may be signed; without the cast a byte such as 0xC9 would be negative, fail
        // the range test and print as FFFFFFC9, which hex[8] would cut short.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out.push_back(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", u);
            out += hex;
        }
    }
    return out;
}

// One encoder takes the whole string, since a byte's meaning depends on those before it: the "K"
// of an ANSI sequence belongs to the sequence, and 0xCD in the middle of one ends it. A new
// encoder for each call keeps an unfinished sequence out of the next case.
std::string Encoded(std::string_view door) {
    pc::Utf8Encoder encoder;
    std::string out;
    for (char c : door) encoder.Encode(static_cast<uint8_t>(c), out);
    return out;
}

// The decoder gets single bytes, so a character of several bytes has to be remembered between
// calls. A sequence still incomplete when the string ends adds nothing to the result.
std::string Decoded(std::string_view caller) {
    pc::Utf8Decoder decoder;
    std::string out;
    for (char c : caller) decoder.Decode(static_cast<uint8_t>(c), out);
    return out;
}

// The texts are std::string rather than const char* so that a case can hold a NUL byte; the name
// only labels a failure.
struct Conversion {
    const char* name;
    std::string from;
    std::string to;
};

TEST(Utf8Encoder, GlyphsBecomeUtf8AndControlsStay) {
    // The explicit length 6 keeps the trailing NUL in the controls case. The literals around "c"
    // are split because a hex escape takes in every hex digit that follows, so "\x1Bc" would be
    // read as one escape.
    const Conversion cases[] = {
        {"a box's frame", "\xC9\xCD\xBB\r\n\xBA \xBA\r\n\xC8\xCD\xBC", "╔═╗\r\n║ ║\r\n╚═╝"},
        {"plain text", "Hello, 1234!", "Hello, 1234!"},
        {"terminal controls", std::string("\a\b\t\r\n\0", 6), std::string("\a\b\t\r\n\0", 6)},
        {"the PC's glyphs for other control bytes", "\x01\x03\x0C\x1A\x7F", "☺♥♀→⌂"},
        {"a colour sequence", "\x1B[31;40;1mRed\x1B[00;40m", "\x1B[31;40;1mRed\x1B[00;40m"},
        {"a sequence's letters are not glyphs", "\x1B[2J\x1B[K", "\x1B[2J\x1B[K"},
        {"a sequence cut short by a glyph", "\x1B[3\xCD", "\x1B[3═"},
        {"an escape without a bracket",
         "\x1B"
         "c\xB0",
         "\x1B"
         "c░"},
        {"the upper half", "\x80\x82\xE1\xFE\xFF", "Çéß■\u00A0"},
    };
    for (const Conversion& c : cases) EXPECT_EQ(Encoded(c.from), c.to) << c.name;
}

TEST(Utf8Decoder, TakesWhatCp437HasAndDropsTheRest) {
    // The overlong forms matter because C0 8D and E0 80 8D both carry the bits of 0x0D: a lenient
    // decoder would turn them into Enter. Likewise ♥ is CP437's 0x03, which as a key is Ctrl-C, so
    // it has to vanish. After a sequence cut short, the byte that broke it still counts: C3 is
    // dropped and "A" kept.
    const Conversion cases[] = {
        {"ASCII and its controls", "y1\r\x1B[A", "y1\r\x1B[A"},
        {"an accented letter", "caf\xC3\xA9", "caf\x82"},
        {"a box character", "═", "\xCD"},
        {"no CP437 form", "€😀x", "x"},
        {"a glyph of the control range is no control key", "☺♥⌂", ""},
        {"an overlong CR", "\xC0\x8D\xE0\x80\x8D", ""},
        {"a sequence cut short",
         "\xC3"
         "A\xE2\x95"
         "B",
         "AB"},
        {"stray continuation bytes and bytes UTF-8 never has", "\x80\xBFx\xF8\xFF", "x"},
    };
    for (const Conversion& c : cases) EXPECT_EQ(Visible(Decoded(c.from)), Visible(c.to)) << c.name;
}

TEST(Utf8Decoder, EveryGlyphOfTheUpperHalfComesBack) {
    // The counter is an int because a uint8_t could never exceed 0xFF and the loop would not end.
    // The lower half is left out as it does not round-trip: 0x01 goes out as ☺, which the decoder
    // drops.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(Decoded(Encoded(byte)), byte) << "byte " << b;
    }
}

TEST(IsUtf8Terminal, KnownUnicodeTerminalsOnly) {
    // Case is ignored, and a known name may follow a prefix, as in "screen.xterm-256color", but it
    // must stand as a whole word: "xtermish" and "stx" are refused.
    const struct {
        const char* type;
        bool utf8;
    } cases[] = {
        {"xterm", true},
        {"XTERM-256COLOR", true},
        {"screen.xterm-256color", true},
        {"tmux-256color", true},
        {"linux", true},
        {"rxvt-unicode-256color", true},
        {"foot", true},
        {"ANSI", false},
        {"ANSI-BBS", false},
        {"PCANSI", false},
        {"VT100", false},
        {"rxvt", false},
        {"xtermish", false},
        {"", false},
        {"stx", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::IsUtf8Terminal(c.type), c.utf8) << c.type;
}

// What `auto` goes by: the terminal type a telnet caller reports, or its refusal to report one
// (a BBS terminal program that says WONT TERMINAL-TYPE keeps CP437 at once, without a wait).
TEST(TelnetCodec, TellsATerminalTypeAndARefusal) {
    const std::string willTtype = "\xFF\xFB\x18";
    // The NUL is appended as a char, because a NUL inside the literal would end the string there.
    const std::string isXterm = std::string("\xFF\xFA\x18") + '\0' + "xterm-256color\xFF\xF0";
    // The last case refuses a different option (01, not 18), which must not be taken for a refusal
    // of the terminal type.
    const struct {
        const char* name;
        std::string fromCaller;
        std::string type;
        bool refused;
    } cases[] = {
        {"a reported type", willTtype + isXterm, "xterm-256color", false},
        {"a refusal", "\xFF\xFC\x18", "", true},
        {"nothing yet", "\xFF\xFC\x01", "", false},
    };
    for (const auto& c : cases) {
        pc::TelnetCodec codec;
        std::string out;
        std::string keys;
        codec.Start(out);
        codec.Receive(c.fromCaller, keys, out);
        EXPECT_EQ(codec.TerminalType(), c.type) << c.name;
        EXPECT_EQ(codec.TerminalTypeRefused(), c.refused) << c.name;
        // Negotiation bytes must be consumed by the codec; none may reach the door as typing.
        EXPECT_EQ(keys, "") << c.name;
    }
}

// The link on an in-memory caller.
struct Linked {
    explicit Linked(pc::Charset charset, pc::CharsetLink::Decider decider = {}) {
        auto inner = std::make_unique<pc::MemLine>();
        // Taken before the move, which leaves `inner` null. The line then belongs to the link, so
        // this pointer must not be used after `link` is gone.
        caller = inner.get();
        link = std::make_unique<pc::CharsetLink>(std::move(inner), charset, std::move(decider));
    }
    void Send(std::string_view bytes) {
        for (char c : bytes) link->Send(static_cast<uint8_t>(c));
    }
    std::string Keys() {
        std::string keys;
        // A null from PeekInput ends the loop, whether the input is used up or the link is still
        // undecided. The byte is copied before PopInput discards it.
        while (const pc::LineChar* k = link->PeekInput()) {
            keys.push_back(static_cast<char>(k->byte));
            link->PopInput();
        }
        return keys;
    }
    pc::MemLine* caller;
    std::unique_ptr<pc::CharsetLink> link;
};

TEST(CharsetLink, ConvertsBothWays) {
    Linked l(pc::Charset::Utf8);
    l.Send("\xC9\xCD\x1B[1m");
    EXPECT_EQ(l.caller->TakeSent(), "╔═\x1B[1m");
    l.caller->Push("é1");
    EXPECT_EQ(l.Keys(),
              "\x82"
              "1");
}

TEST(CharsetLink, AutoWaitsForTheTerminalType) {
    std::optional<bool> utf8;
    // The lambda captures by reference, so the assignment further down changes what the link is
    // told; an empty optional means not known yet.
    Linked l(pc::Charset::Auto, [&utf8] { return utf8; });
    l.Send("\xCD");
    l.caller->Push("\xC3\xA9");
    EXPECT_EQ(l.caller->Sent(), "") << "nothing goes before the set is known";
    EXPECT_EQ(l.Keys(), "") << "nor is the caller's typing read";
    EXPECT_EQ(l.link->Chosen(), pc::Charset::Auto);

    utf8 = true;
    l.caller->Push("1");  // the line moves (the terminal type came in on it)
    EXPECT_EQ(l.link->Chosen(), pc::Charset::Utf8);
    EXPECT_EQ(l.caller->TakeSent(), "═");
    // The é typed before the decision was kept as raw bytes, and is now converted and delivered
    // ahead of the 1.
    EXPECT_EQ(l.Keys(),
              "\x82"
              "1");
}

TEST(CharsetLink, AutoKeepsCp437WhenTheTerminalNeverSays) {
    // This decider never gives an answer, so only the passing of time can settle the set. The two
    // Advance calls test both sides of the limit.
    Linked l(pc::Charset::Auto, [] { return std::optional<bool>(); });
    l.Send("\xCD");
    l.link->Advance(pc::CharsetLink::kDecideUs - 1);
    EXPECT_EQ(l.caller->Sent(), "");
    l.link->Advance(pc::CharsetLink::kDecideUs);
    EXPECT_EQ(l.link->Chosen(), pc::Charset::Cp437);
    EXPECT_EQ(l.caller->TakeSent(), "\xCD") << "the door's own byte";
}

TEST(CharsetLink, AFullLinkHoldsTheDoorBackAndLosesNothing) {
    Linked l(pc::Charset::Utf8);
    l.caller->HoldReading(true);
    std::size_t taken = 0;
    // The cap of ten times kPendingMax stops the loop if the link never refuses a byte; the check
    // after it then fails instead of the test hanging.
    while (l.link->CanSend() && taken < 10 * pc::CharsetLink::kPendingMax) {
        l.link->Send(0xCD);
        ++taken;
    }
    EXPECT_LT(taken, 10 * pc::CharsetLink::kPendingMax);
    l.caller->HoldReading(false);
    l.Send("");
    l.link->Send('.');
    // `taken` counts the door's bytes, each of which leaves as the three bytes of "═". The full
    // comparison shows a lost, repeated or reordered byte, and the final dot shows that the
    // backlog goes out before anything newer.
    std::string expected;
    for (std::size_t i = 0; i < taken; ++i) expected += "═";
    EXPECT_EQ(l.caller->TakeSent(), expected + ".");
}

}  // namespace
