// The bank tool's source parser: any text parses without fault, its errors name lines of the
// text in order, and a source without errors gives sound records that dump to the same questions.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bank/bank.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace bank = tq::bank;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = bank::ParseSource(text);
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const auto& error : parsed.errors) {
        if (error.line < 1 || error.line > lines || error.message.empty()) std::abort();
    }
    const auto by_line = [](const auto& a, const auto& b) { return a.line < b.line; };
    if (!std::is_sorted(parsed.errors.begin(), parsed.errors.end(), by_line)) std::abort();
    if (!parsed.errors.empty()) return 0;
    if (parsed.questions.empty()) std::abort();
    const auto bytes = bank::EncodeBank(parsed.questions);
    if (!bank::CheckFile(bytes).empty() || bank::DecodeBank(bytes) != parsed.questions)
        std::abort();
    const auto again = bank::ParseSource(bank::FormatSource(parsed.questions));
    if (!again.errors.empty() || again.questions != parsed.questions) std::abort();
    return 0;
}
