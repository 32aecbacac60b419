// The drop-file readers on any bytes: no fault, a result or a line at fault within the file, and
// a file read alike with LF and with CR LF line ends. The first byte chooses the format.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dropfile.h"

namespace {

bool Same(const tq::drop::DropResult& a, const tq::drop::DropResult& b) {
    if (a.file.has_value() != b.file.has_value() || a.line != b.line || a.error != b.error) {
        return false;
    }
    if (!a.file) return true;
    const tq::drop::DropFile& x = *a.file;
    const tq::drop::DropFile& y = *b.file;
    return x.realName == y.realName && x.alias == y.alias && x.link == y.link &&
           x.handle == y.handle && x.comPort == y.comPort && x.speed == y.speed &&
           x.ansi == y.ansi && x.security == y.security && x.minutes == y.minutes &&
           x.node == y.node && x.lines == y.lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto kind = static_cast<tq::drop::DropKind>(data[0] % 3);
    std::string lf;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] != '\r') lf += static_cast<char>(data[i]);
    }
    std::string crlf;
    for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const tq::drop::DropResult a = tq::drop::ReadDropFile(kind, lf, data[0] / 3 % 4);
    const tq::drop::DropResult b = tq::drop::ReadDropFile(kind, crlf, data[0] / 3 % 4);
    if (!Same(a, b)) std::abort();
    if (!a.file && (a.line == 0 || a.line > tq::drop::SplitLines(lf).size() + 1)) std::abort();
    if (a.file) {
        for (const std::string& line : tq::drop::DoorFileLines(*a.file, true)) {
            for (const char c : line) {
                if (static_cast<unsigned char>(c) < 32) std::abort();  // one line each
            }
        }
    }
    return 0;
}
