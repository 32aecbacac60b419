// The guest's name and colour questions as a caller types them.
#include "guest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tq::drop::GuestDialog;

// Feeds GuestDialog single bytes, as a link would deliver them, and checks what it makes of them.
// The table test runs whole key sequences through a fresh dialog and compares the end state:
// finished or not, the name, the colour answer. The second test looks at the text that Start and
// Key return: the echo and the next question.
struct Case {
    const char* name;
    // A std::string carries its own length, which the row with a NUL byte needs: a C string would
    // end there.
    std::string keys;
    bool done;
    std::string wantName;
    bool ansi = false;
};

TEST(GuestDialog, WhatTheCallerTypes) {
    const Case cases[] = {
        {"a name and yes", "Jo Smith\ry", true, "Jo Smith", true},
        {"a name and no, CR LF after the name", "Jo\r\nN", true, "Jo", false},
        {"a LF alone ends the name", "Jo\nY", true, "Jo", true},
        {"an empty name is asked again", "\r\r  \rAl\ry", true, "Al", true},
        {"backspace and delete take back a letter", "Jx\bo\x7fo\r\x7fy", true, "Jo", true},
        {"control bytes, 255 and NUL are dropped", std::string("J\x01o\x07\xff\0\ry", 8), true,
         "Jo", true},
        {"an arrow key's sequence is no part of the name", "\x1b[AJo\x1bOB\x1b[1;5C\ry", true, "Jo",
         true},
        {"CP437 letters stay", "Jos\x82\ry", true, "Jos\x82", true},
        {"blanks at both ends go", "   Jo Smith   \rn", true, "Jo Smith", false},
        {"a long name keeps its first 25", std::string(40, 'x') + "\rY", true, std::string(25, 'x'),
         true},
        {"other keys at the colour question wait for Y or N", "Jo\rxz\r1n", true, "Jo", false},
        {"no line end yet", "Jo Smith", false, "Jo Smith"},
        {"keys after the answer are not taken", "Jo\ryAnother\r", true, "Jo", true},
    };
    for (const Case& c : cases) {
        GuestDialog d;
        // Plain char may be signed: '\x82' is then -126, and the cast gives Key the byte 130.
        for (const char k : c.keys) d.Key(static_cast<uint8_t>(k));
        EXPECT_EQ(d.Done(), c.done) << c.name;
        EXPECT_EQ(d.Name(), c.wantName) << c.name;
        // The unfinished row has no colour answer to compare, so it leaves ansi at its default.
        if (c.done) {
            EXPECT_EQ(d.Ansi(), c.ansi) << c.name;
        }
    }
}

TEST(GuestDialog, EchoesWhatItTakesAndAsksAgain) {
    GuestDialog d;
    EXPECT_NE(d.Start().find("Your name for the top ten: "), std::string::npos);
    std::string out;
    for (const char k : std::string("J\x01x\bo\r")) out += d.Key(static_cast<uint8_t>(k));
    // J echoed, the control byte not, x echoed and rubbed out, then o.
    EXPECT_EQ(out.substr(0, 5), "Jx\b \b");
    EXPECT_NE(out.find("Is this word in colour"), std::string::npos);
    EXPECT_EQ(d.Name(), "Jo");
    GuestDialog empty;
    EXPECT_NE(empty.Key('\r').find("A name, please"), std::string::npos);
}

}  // namespace
