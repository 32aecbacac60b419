// Small text services as the DOS side of the PC has them: numbers and paths parsed, upper case
// of the letters a-z, a text cut to a length-prefixed string's capacity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// An integer: any number of leading blanks, an optional sign, then decimal digits or "$" and
// hexadecimal digits, and nothing after. Returns 0 when the text is a number, else the 1-based
// position of the first bad character (the length + 1 for a text that ends too soon).
int ParseInt(std::string_view text, int32_t& value);

// Splits a path at the last "\" or ":" (directory, with it) and the first "." after it (name,
// then extension with its dot).
void SplitPath(std::string_view path, std::string& dir, std::string& name, std::string& ext);

// Upper case of the letters a-z only.
char UpCase(char c);
std::string UpCase(std::string_view text);
// The same text once both are in upper case (as DOS matches names).
bool SameUpCase(std::string_view a, std::string_view b);
// The text cut to a capacity, as a length-prefixed string of that capacity holds it.
inline std::string Cut(std::string_view text, std::size_t capacity) {
    return std::string(text.substr(0, capacity));
}

}  // namespace pc
