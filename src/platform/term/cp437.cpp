/*
 * Translates single CP437 bytes into what a modern terminal can show, and typed or received
 * Unicode back into bytes. Two constant tables indexed by the byte carry the knowledge: one holds
 * the Unicode glyph, the other a plain fallback. The UTF-8 texts are derived from the glyph table
 * once, on first use, so a glyph is corrected in one place. The way back searches the same glyph
 * table, but just its upper half, so the two directions are not exact inverses for the bytes below
 * 0x20 and for 0x7F.
 */
#include "platform/term/cp437.h"

#include <algorithm>
#include <array>
#include <string>

namespace pc::term {
namespace {

// clang-format off
constexpr std::array<char32_t, 256> kGlyphs = {
    // 0x00-0x1F: the PC's glyphs for the control bytes
    U' ',    U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    // 0x20-0x7E: ASCII
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~',
    U'\u2302',  // 0x7F house
    // 0x80-0xFF
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};
// clang-format on

// The fallbacks, byte by byte: the ACS key (or 0), then the ASCII stand-in. Double lines take the
// terminal's single ones; a double horizontal line is "=" in ASCII.
// clang-format off
constexpr std::array<AsciiGlyph, 256> kAscii = {{
    // 0x00-0x1F
    {0, ' '},   {0, 'o'},   {0, 'o'},   {0, '*'},   {'`', '*'}, {0, '*'},   {0, '*'},   {'~', 'o'},
    {0, '#'},   {0, 'o'},   {0, '#'},   {0, 'o'},   {0, 'o'},   {0, 'd'},   {0, 'd'},   {0, '*'},
    {'+', '>'}, {',', '<'}, {0, '|'},   {0, '!'},   {0, 'P'},   {0, 'S'},   {0, '_'},   {0, '|'},
    {'-', '^'}, {'.', 'v'}, {'+', '>'}, {',', '<'}, {0, 'L'},   {0, '-'},   {'-', '^'}, {'.', 'v'},
    // 0x20-0x7F: ASCII, then the house
    {0, ' '}, {0, '!'}, {0, '"'}, {0, '#'}, {0, '$'}, {0, '%'}, {0, '&'}, {0, '\''},
    {0, '('}, {0, ')'}, {0, '*'}, {0, '+'}, {0, ','}, {0, '-'}, {0, '.'}, {0, '/'},
    {0, '0'}, {0, '1'}, {0, '2'}, {0, '3'}, {0, '4'}, {0, '5'}, {0, '6'}, {0, '7'},
    {0, '8'}, {0, '9'}, {0, ':'}, {0, ';'}, {0, '<'}, {0, '='}, {0, '>'}, {0, '?'},
    {0, '@'}, {0, 'A'}, {0, 'B'}, {0, 'C'}, {0, 'D'}, {0, 'E'}, {0, 'F'}, {0, 'G'},
    {0, 'H'}, {0, 'I'}, {0, 'J'}, {0, 'K'}, {0, 'L'}, {0, 'M'}, {0, 'N'}, {0, 'O'},
    {0, 'P'}, {0, 'Q'}, {0, 'R'}, {0, 'S'}, {0, 'T'}, {0, 'U'}, {0, 'V'}, {0, 'W'},
    {0, 'X'}, {0, 'Y'}, {0, 'Z'}, {0, '['}, {0, '\\'}, {0, ']'}, {0, '^'}, {0, '_'},
    {0, '`'}, {0, 'a'}, {0, 'b'}, {0, 'c'}, {0, 'd'}, {0, 'e'}, {0, 'f'}, {0, 'g'},
    {0, 'h'}, {0, 'i'}, {0, 'j'}, {0, 'k'}, {0, 'l'}, {0, 'm'}, {0, 'n'}, {0, 'o'},
    {0, 'p'}, {0, 'q'}, {0, 'r'}, {0, 's'}, {0, 't'}, {0, 'u'}, {0, 'v'}, {0, 'w'},
    {0, 'x'}, {0, 'y'}, {0, 'z'}, {0, '{'}, {0, '|'}, {0, '}'}, {0, '~'}, {0, '^'},
    // 0x80-0xAF: letters without their accents, currency, punctuation
    {0, 'C'}, {0, 'u'}, {0, 'e'}, {0, 'a'}, {0, 'a'}, {0, 'a'}, {0, 'a'}, {0, 'c'},
    {0, 'e'}, {0, 'e'}, {0, 'e'}, {0, 'i'}, {0, 'i'}, {0, 'i'}, {0, 'A'}, {0, 'A'},
    {0, 'E'}, {0, 'a'}, {0, 'A'}, {0, 'o'}, {0, 'o'}, {0, 'o'}, {0, 'u'}, {0, 'u'},
    {0, 'y'}, {0, 'O'}, {0, 'U'}, {0, 'c'}, {'}', 'L'}, {0, 'Y'}, {0, 'P'}, {0, 'f'},
    {0, 'a'}, {0, 'i'}, {0, 'o'}, {0, 'u'}, {0, 'n'}, {0, 'N'}, {0, 'a'}, {0, 'o'},
    {0, '?'}, {0, '-'}, {0, '-'}, {0, '%'}, {0, '%'}, {0, '!'}, {0, '<'}, {0, '>'},
    // 0xB0-0xDF: shades, lines and blocks
    {'a', ':'}, {'a', '#'}, {'h', '#'}, {'x', '|'}, {'u', '+'}, {'u', '+'}, {'u', '+'}, {'k', '+'},
    {'k', '+'}, {'u', '+'}, {'x', '|'}, {'k', '+'}, {'j', '+'}, {'j', '+'}, {'j', '+'}, {'k', '+'},
    {'m', '+'}, {'v', '+'}, {'w', '+'}, {'t', '+'}, {'q', '-'}, {'n', '+'}, {'t', '+'}, {'t', '+'},
    {'m', '+'}, {'l', '+'}, {'v', '+'}, {'w', '+'}, {'t', '+'}, {'q', '='}, {'n', '+'}, {'v', '+'},
    {'v', '+'}, {'w', '+'}, {'w', '+'}, {'m', '+'}, {'m', '+'}, {'l', '+'}, {'l', '+'}, {'n', '+'},
    {'n', '+'}, {'j', '+'}, {'l', '+'}, {'0', '#'}, {'0', '#'}, {'0', '#'}, {'0', '#'}, {'0', '#'},
    // 0xE0-0xFF: Greek letters and mathematics
    {0, 'a'}, {0, 'B'}, {0, 'G'}, {'{', 'p'}, {0, 'E'}, {0, 's'}, {0, 'u'}, {0, 't'},
    {0, 'O'}, {0, 'O'}, {0, 'O'}, {0, 'd'}, {0, '8'}, {0, 'o'}, {0, 'e'}, {0, 'n'},
    {0, '='}, {'g', '+'}, {'z', '>'}, {'y', '<'}, {0, '('}, {0, ')'}, {0, '/'}, {0, '~'},
    {'f', 'o'}, {0, '.'}, {0, '.'}, {0, 'v'}, {0, 'n'}, {0, '2'}, {0, '#'}, {0, ' '},
}};
// clang-format on

struct Utf8Table {
    // Indexed by the CP437 byte, like the glyph table. Entries differ in length, from one byte to
    // three, so a caller has to use the view's size and cannot take one byte per screen cell.
    std::array<std::string, 256> text;
    Utf8Table() {
        for (std::size_t i = 0; i < kGlyphs.size(); ++i) {
            const char32_t c = kGlyphs[i];
            std::string& s = text[i];
            // One byte for the ASCII range. Byte 0x00 lands here too, since its glyph is a blank.
            if (c < 0x80) {
                s += static_cast<char>(c);
            } else if (c < 0x800) {
                // Two bytes: the top five bits, then the low six. Byte 0x82 is U+00E9, which gives
                // 0xC3 0xA9.
                s += static_cast<char>(0xC0 | (c >> 6));
                s += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                // Three bytes of four, six and six bits: byte 0xDB is U+2588, which gives 0xE2
                // 0x96 0x88. This is the last case because every glyph in the table lies below
                // U+10000; one above that would need a four-byte form here.
                s += static_cast<char>(0xE0 | (c >> 12));
                s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                s += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
};

// Built on the first call and constant from then on; the language makes that first construction
// happen once even when threads race for it.
const Utf8Table& Utf8() {
    static const Utf8Table table;
    return table;
}

}  // namespace

// Every value of a byte has an entry, so no range check is needed. Control bytes give their
// picture, not a control code: 0x1B is a left arrow.
char32_t Cp437ToUnicode(uint8_t byte) { return kGlyphs[byte]; }

// The view points into the shared table, not into a temporary, so it stays valid after the call
// and through later ones.
std::string_view Cp437ToUtf8(uint8_t byte) { return Utf8().text[byte]; }

// Different bytes can share an ACS key and differ only in the ASCII part: 0xC4 gives 'q' and '-',
// 0xCD gives 'q' and '='.
AsciiGlyph Cp437ToAscii(uint8_t byte) { return kAscii[byte]; }

// The result is an int so that -1, for a character CP437 lacks, stays distinct from byte 0xFF,
// which is returned as 255.
int UnicodeToCp437(char32_t code) {
    // ASCII goes through by number, control codes included: 0x1B stays 0x1B and is not looked up
    // as a picture.
    if (code < 0x80) return static_cast<int>(code);
    // Starting at 0x80 leaves the control pictures and the house out: U+2190 and U+2302 give -1,
    // although bytes 0x1B and 0x7F show them.
    const auto upper = std::find(kGlyphs.begin() + 0x80, kGlyphs.end(), code);
    if (upper == kGlyphs.end()) return -1;
    // Measured from the start of the table, not from where the search began, so the offset is the
    // byte itself: U+00E9 gives 130, which is 0x82.
    return static_cast<int>(upper - kGlyphs.begin());
}

}  // namespace pc::term
