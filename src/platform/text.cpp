/*
 * Turns text into numbers, path parts and upper case without consulting the locale. ParseInt makes
 * one pass from left to right and writes its result only on success, so after a nonzero return the
 * caller's value is unchanged. The one-character UpCase is the single rule for case, and both the
 * string form and SameUpCase go through it.
 */
#include "platform/text.h"

#include <limits>

namespace pc {

int ParseInt(std::string_view text, int32_t& value) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const auto bad = [](std::size_t pos) { return static_cast<int>(pos + 1); };
    if (i < n && text[i] == '$') {
        ++i;
        if (i >= n) return bad(i);
        uint64_t v = 0;
        for (; i < n; ++i) {
            const char c = text[i];
            int digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else {
                return bad(i);
            }
            v = v * 16 + static_cast<uint64_t>(digit);
            // Testing after every digit keeps v far below 64-bit overflow however long the text
            // is, while leading zeros stay harmless.
            if (v > 0xFFFFFFFFu) return bad(i);
        }
        // Hexadecimal spells the 32-bit pattern: $FFFFFFFF is -1.
        const auto pattern = static_cast<uint32_t>(v);
        // Negation is done unsigned, where wrapping is defined: -$1 becomes $FFFFFFFF, which is
        // -1.
        const uint32_t result = negative ? 0u - pattern : pattern;
        value = static_cast<int32_t>(result);
        return 0;
    }
    if (i >= n) return bad(i);
    int64_t v = 0;
    // Widened before negating, since 2147483648 does not fit in int32_t; thus -2147483648 parses,
    // but 2147483648 returns 10, the position of its last digit.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    for (; i < n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return bad(i);
        v = v * 10 + (c - '0');
        if (v > limit) return bad(i);
    }
    value = static_cast<int32_t>(negative ? -v : v);
    return 0;
}

// The path must not view the storage of dir or name, which are written while it is still being
// read.
void SplitPath(std::string_view path, std::string& dir, std::string& name, std::string& ext) {
    const std::size_t cut = path.find_last_of("\\:");
    const std::size_t nameStart = cut == std::string_view::npos ? 0 : cut + 1;
    dir = std::string(path.substr(0, nameStart));
    const std::string_view rest = path.substr(nameStart);
    // Searching only after the directory keeps dots in folder names out of it: C:\A.B\X.Y.Z gives
    // C:\A.B\, X and .Y.Z.
    const std::size_t dot = rest.find('.');
    name = std::string(rest.substr(0, dot));
    ext = dot == std::string_view::npos ? std::string() : std::string(rest.substr(dot));
}

char UpCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameUpCase(std::string_view a, std::string_view b) {
    // Equal lengths also keep b[i] in range below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpCase(a[i]) != UpCase(b[i])) return false;
    }
    return true;
}

std::string UpCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = UpCase(c);
    return out;
}

}  // namespace pc
