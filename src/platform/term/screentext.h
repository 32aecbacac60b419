// The screen's text as plain lines, for what stays on the host after the program ends: the last
// picture printed to the terminal's normal screen, or copied to standard error by a headless run.
#pragma once

#include <cstddef>
#include <string>

#include "platform/console.h"

namespace pc::term {

// The longest row: 80 glyphs of up to 3 bytes of UTF-8.
constexpr std::size_t kRowTextMax = kScreenColumns * 3;

// One row (1-based) as text without its trailing blanks: each cell's glyph as UTF-8, or as its
// ASCII stand-in when `utf8` is false. Returns the length written to `out`. Async-signal-safe.
std::size_t RowText(const Screen& screen, int row, bool utf8, char (&out)[kRowTextMax]);

// The rows from the first to the last that is not blank, each followed by `lineEnd`.
std::string ScreenText(const Screen& screen, bool utf8, const char* lineEnd);

// The same text written to a descriptor with write(2) alone, so that a signal handler may call
// it. Nothing is written for a blank screen.
void WriteScreenText(int fd, const Screen& screen, bool utf8, const char* lineEnd);

// All of `data` written to a descriptor with write(2) alone (a signal handler may call it), again
// after a signal cuts a write short; an error ends it.
void WriteAll(int fd, const char* data, std::size_t length);

// Whether the locale's character set (LC_CTYPE as the environment sets it) is UTF-8. Leaves the
// program's own locale as it was.
bool LocaleIsUtf8();

}  // namespace pc::term
