// tinselqz-bank: builds, dumps and checks the door's question bank.
//
// Exit codes: 0 success; 1 errors in the source (build) or problems in the
// bank (dump, check); 2 usage or file errors.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bank.h"

namespace {

namespace bank = tq::bank;

constexpr int kOk = 0;
constexpr int kProblems = 1;
constexpr int kUsage = 2;

constexpr std::string_view kUsageText =
    "usage: tinselqz-bank build SOURCE.txt BANK.DAT | dump BANK.DAT | check BANK.DAT\n";

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "tinselqz-bank: cannot open " << path << ": " << std::strerror(errno) << '\n';
        return std::nullopt;
    }
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        std::cerr << "tinselqz-bank: cannot read " << path << '\n';
        return std::nullopt;
    }
    return data;
}

std::span<const std::uint8_t> Bytes(const std::string& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// Writes next to the target and renames over it, so that a door reading the
// bank never sees a half-written file.
bool WriteFileWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out)
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        if (out) out.close();
        if (!out) {
            std::cerr << "tinselqz-bank: cannot write " << temporary << ": " << std::strerror(errno)
                      << '\n';
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::cerr << "tinselqz-bank: cannot replace " << path << ": " << error.message() << '\n';
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

int Build(const std::string& source_path, const std::string& bank_path) {
    const auto source = ReadFile(source_path);
    if (!source) return kUsage;
    const auto parsed = bank::ParseSource(*source);
    for (const auto& error : parsed.errors)
        std::cerr << source_path << ':' << error.line << ": " << error.message << '\n';
    if (!parsed.errors.empty()) return kProblems;
    if (!WriteFileWhole(bank_path, bank::EncodeBank(parsed.questions))) return kUsage;
    std::cout << bank_path << ": " << parsed.questions.size() << " records\n";
    return kOk;
}

int Dump(const std::string& bank_path) {
    const auto data = ReadFile(bank_path);
    if (!data) return kUsage;
    const auto problems = bank::CheckFile(Bytes(*data));
    for (const auto& problem : problems)
        std::cerr << bank_path << ": " << bank::Describe(problem) << '\n';
    if (!problems.empty()) return kProblems;
    std::cout << bank::FormatSource(bank::DecodeBank(Bytes(*data)));
    return std::cout.flush() ? kOk : kUsage;
}

int Check(const std::string& bank_path) {
    const auto data = ReadFile(bank_path);
    if (!data) return kUsage;
    const auto problems = bank::CheckFile(Bytes(*data));
    for (const auto& problem : problems)
        std::cout << bank_path << ": " << bank::Describe(problem) << '\n';
    if (!problems.empty()) return kProblems;
    std::cout << bank_path << ": " << data->size() / bank::kRecordSize << " records, no problems\n";
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::cout << kUsageText;
        return kOk;
    }
    if (args.size() == 3 && args[0] == "build") return Build(args[1], args[2]);
    if (args.size() == 2 && args[0] == "dump") return Dump(args[1]);
    if (args.size() == 2 && args[0] == "check") return Check(args[1]);
    std::cerr << kUsageText;
    return kUsage;
}
