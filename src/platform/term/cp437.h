// Code page 437 as the sysop's terminal shows it: every byte of the PC's character set as its
// Unicode glyph, and back again for the sysop's typing.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc::term {

// The glyph of a CP437 byte. The control range 0x01-0x1F and 0x7F are the PC's graphic
// characters (a screen cell holds a glyph, never a control); 0x00 shows as a blank.
char32_t Cp437ToUnicode(uint8_t byte);

// The same glyph as UTF-8 (1 to 3 bytes).
std::string_view Cp437ToUtf8(uint8_t byte);

// A CP437 glyph on a terminal that cannot show Unicode: the terminal's own line-drawing
// character where one fits (`acs` is its key in the terminfo "acsc" table: 'q' a horizontal line,
// 'l' the upper left corner, 'a' a checker board ...; 0 for none), else `ascii`, a plain
// character that looks like it. `ascii` also stands in for the line-drawing character where the
// terminal has none.
struct AsciiGlyph {
    char acs;
    char ascii;
};
AsciiGlyph Cp437ToAscii(uint8_t byte);

// The byte whose glyph is this character, for text the sysop types: ASCII 0x00-0x7F as itself,
// the upper half by its glyph. -1 when CP437 has no such character.
int UnicodeToCp437(char32_t code);

}  // namespace pc::term
