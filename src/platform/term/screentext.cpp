/*
 * Turns the cell grid of a screen into plain lines, skipping blank rows above and below the text
 * but keeping those between. Both outputs find the same row range and convert row by row through
 * one fixed stack buffer; one collects a string, the other writes straight to a descriptor. The
 * locale check is separate and tells a caller which glyph form to ask for.
 */
#include "platform/term/screentext.h"

#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "platform/term/cp437.h"

namespace pc::term {
namespace {

// Blank cells: the space, and NUL and 255, which the PC shows as blanks too.
bool Blank(const Cell& cell) { return cell.ch == ' ' || cell.ch == 0x00 || cell.ch == 0xFF; }

bool RowBlank(const Screen& screen, int row) {
    for (const Cell& cell : screen.cells[static_cast<std::size_t>(row - 1)]) {
        if (!Blank(cell)) return false;
    }
    return true;
}

// The rows worth keeping: first and last that are not blank; first > last when there are none.
void TextRows(const Screen& screen, int& first, int& last) {
    // With text only on rows 3 and 7 this gives 3 and 7; on a blank screen first runs past
    // kScreenRows while last stays there, so the callers' loops do nothing.
    first = 1;
    while (first <= kScreenRows && RowBlank(screen, first)) ++first;
    last = kScreenRows;
    while (last >= first && RowBlank(screen, last)) --last;
}

}  // namespace

void WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 ends the loop too, since retrying without progress could spin forever.
        if (n <= 0) return;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

// The result has no terminating NUL, so callers must use the returned length.
std::size_t RowText(const Screen& screen, int row, bool utf8, char (&out)[kRowTextMax]) {
    const auto& cells = screen.cells[static_cast<std::size_t>(row - 1)];
    int end = kScreenColumns;
    while (end > 0 && Blank(cells[static_cast<std::size_t>(end - 1)])) --end;
    std::size_t length = 0;
    for (int c = 0; c < end; ++c) {
        const uint8_t byte = cells[static_cast<std::size_t>(c)].ch;
        if (utf8) {
            const std::string_view glyph = Cp437ToUtf8(byte);
            std::memcpy(out + length, glyph.data(), glyph.size());
            length += glyph.size();
        } else {
            out[length++] = Cp437ToAscii(byte).ascii;
        }
    }
    return length;
}

std::string ScreenText(const Screen& screen, bool utf8, const char* lineEnd) {
    int first = 0, last = 0;
    TextRows(screen, first, last);
    std::string text;
    char row[kRowTextMax];
    for (int r = first; r <= last; ++r) {
        // RowText fills the buffer while the arguments are evaluated, before append reads it.
        text.append(row, RowText(screen, r, utf8, row));
        text += lineEnd;
    }
    return text;
}

void WriteScreenText(int fd, const Screen& screen, bool utf8, const char* lineEnd) {
    int first = 0, last = 0;
    TextRows(screen, first, last);
    char row[kRowTextMax];
    for (int r = first; r <= last; ++r) {
        WriteAll(fd, row, RowText(screen, r, utf8, row));
        WriteAll(fd, lineEnd, std::strlen(lineEnd));
    }
}

bool LocaleIsUtf8() {
    std::string before;
    // Copied because a later setlocale call may overwrite the returned string.
    if (const char* current = setlocale(LC_CTYPE, nullptr)) before = current;
    setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = codeset != nullptr &&
                      (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    // Comes after the comparison, as changing the locale may invalidate codeset.
    if (!before.empty()) setlocale(LC_CTYPE, before.c_str());
    return utf8;
}

}  // namespace pc::term
