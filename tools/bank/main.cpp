// tinselqz-bank: builds, dumps and checks the door's question bank.
//
// Exit codes: 0 success; 1 errors in the source (build), problems in the bank (dump, check), or a
// file that cannot be read or written; 2 a wrong command line.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bank.h"
#include "platform/replacefile.h"

namespace {

namespace bank = tq::bank;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// A source holds at most 32768 questions of a few hundred bytes each; this leaves room for
// comments and stops a build from reading an endless stream.
constexpr std::size_t kMaxSourceBytes = std::size_t{64} << 20;

constexpr std::string_view kUsageText =
    "usage: tinselqz-bank build SOURCE.txt BANK.DAT | dump BANK.DAT | check BANK.DAT\n";

constexpr std::string_view kHelpText =
    "       tinselqz-bank --help | --version\n"
    "\n"
    "  build SOURCE.txt BANK.DAT   make the door's question bank from text\n"
    "  dump BANK.DAT               print a bank back as text, in the source's format\n"
    "  check BANK.DAT              report damaged records\n"
    "\n"
    "Exit codes: 0 done; 1 errors in the source, problems in the bank, or a file that cannot\n"
    "be read or written; 2 a wrong command line.\n"
    "\n"
    "See tinselqz-bank(1).\n";

void Fail(const std::string& message) { std::cerr << "tinselqz-bank: " << message << '\n'; }

std::string Error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // The descriptor, no longer closed here.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// What was read of a file: at most the limit, and whether the file goes on past it.
struct Input {
    std::string data;
    bool more = false;
    std::size_t size = 0;  // a regular file's size; 0 for a stream or a device
};

std::optional<Input> ReadLimited(const std::string& path, std::size_t limit) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        Fail(Error("cannot open " + path, errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        Fail(Error("cannot read " + path, errno));
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        Fail(path + " is a directory, not a file");
        return std::nullopt;
    }
    Input input;
    if (S_ISREG(st.st_mode)) input.size = static_cast<std::size_t>(st.st_size);
    char buffer[1 << 16];
    while (input.data.size() <= limit) {
        const std::size_t want = std::min(sizeof buffer, limit + 1 - input.data.size());
        const ssize_t got = ::read(fd.get(), buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            Fail(Error("cannot read " + path, errno));
            return std::nullopt;
        }
        if (got == 0) break;
        input.data.append(buffer, static_cast<std::size_t>(got));
    }
    if (input.data.size() > limit) {
        input.more = true;
        input.data.resize(limit);
    }
    return input;
}

std::span<const std::uint8_t> Bytes(const std::string& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name still stands for the open file.
bool NameIsFile(const std::string& name, int fd) {
    struct stat byName {};
    struct stat byFd {};
    return ::lstat(name.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && SameFile(byName, byFd);
}

// The temporary file that a build of the bank at `target` writes before renaming it into place.
std::string TemporaryOf(const pc::ReplaceTarget& target) { return target.path + ".tmp"; }

enum class LeftOver { None, Removed, InUse, InTheWay };

// A build holds its temporary file locked while it writes it, so a temporary file that no build
// holds was left by a build that was killed: it is removed.
LeftOver RemoveLeftOver(const std::string& temporary) {
    const Descriptor fd(::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 && errno == ENOENT) return LeftOver::None;
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return LeftOver::InTheWay;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return LeftOver::InUse;
    // Another build may have removed it and made its own meanwhile.
    if (!NameIsFile(temporary, fd.get()) || ::unlink(temporary.c_str()) != 0) return LeftOver::None;
    return LeftOver::Removed;
}

void SayLeftOver(LeftOver left, const std::string& temporary, const std::string& bankPath) {
    if (left == LeftOver::Removed)
        Fail("removed " + temporary + ", left by a build of " + bankPath + " that did not finish");
    if (left == LeftOver::InUse)
        Fail("another build is writing " + bankPath + " (" + temporary + " is in use)");
    if (left == LeftOver::InTheWay)
        Fail(temporary + " is in the way and is not a file this tool left; remove it");
}

// Creates the temporary file beside the bank, locked while the build writes it.
int CreateTemporary(const std::string& temporary, const std::string& bankPath) {
    for (int tries = 0; tries < 3; ++tries) {
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Another build may have taken it for a left-over between the create and the lock.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && NameIsFile(temporary, fd)) return fd;
            ::close(fd);
            continue;
        }
        if (errno != EEXIST) {
            Fail(Error("cannot create " + temporary, errno));
            return -1;
        }
        const LeftOver left = RemoveLeftOver(temporary);
        SayLeftOver(left, temporary, bankPath);
        if (left == LeftOver::InUse || left == LeftOver::InTheWay) return -1;
    }
    Fail("cannot create " + temporary);
    return -1;
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Writes the bank beside its target and renames it over the target, so that a door reading the
// bank never sees a half-written file, nor after a power loss an empty or short one. A symbolic
// link stays and its target gets the new bank; a target without a write bit, or in a folder
// without one, is left as it is (root included).
bool WriteBank(const std::string& bankPath, const pc::ReplaceTarget& target,
               pc::ReplaceRefusal refusal, const std::vector<std::uint8_t>& bytes) {
    switch (refusal) {
        case pc::ReplaceRefusal::NotAFile:
            Fail(bankPath + " is not a regular file; it is left as it is");
            return false;
        case pc::ReplaceRefusal::ReadOnly:
            Fail(bankPath + " is read-only; it is left as it is");
            return false;
        case pc::ReplaceRefusal::FolderReadOnly:
            Fail("the folder " + target.folder + " is read-only; " + bankPath + " is not written");
            return false;
        default:
            break;  // creating the temporary file says what else is wrong
    }

    const std::string temporary = TemporaryOf(target);
    Descriptor fd(CreateTemporary(temporary, bankPath));
    if (fd.get() < 0) return false;
    if (!WriteAll(fd.get(), bytes)) {
        Fail(Error("cannot write " + temporary, errno));
        if (NameIsFile(temporary, fd.get())) ::unlink(temporary.c_str());
        return false;
    }
    pc::TakeOverAttributes(fd.get(), target);
    if (const int error = pc::PutInPlace(fd.Release(), temporary, target)) {
        Fail(Error("cannot put " + temporary + " in place of " + target.path, error));
        return false;
    }
    return true;
}

std::string Records(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " record" : " records");
}

int Build(const std::string& sourcePath, const std::string& bankPath) {
    // The source is read whole before the bank is written: a bank written over it would lose it.
    struct stat sourceStat {};
    struct stat bankStat {};
    if (::stat(sourcePath.c_str(), &sourceStat) == 0 && ::stat(bankPath.c_str(), &bankStat) == 0 &&
        SameFile(sourceStat, bankStat)) {
        Fail(bankPath + " is the source itself; name another file for the bank");
        return kUsage;
    }
    const auto source = ReadLimited(sourcePath, kMaxSourceBytes);
    if (!source) return kFailed;
    if (source->more) {
        Fail(sourcePath + " is more than " + std::to_string(kMaxSourceBytes >> 20) +
             " MiB, more than any source of " + std::to_string(bank::kMaxRecords) +
             " questions needs; reading stopped there");
        return kFailed;
    }
    const auto parsed = bank::ParseSource(source->data);
    for (const auto& error : parsed.errors)
        std::cerr << sourcePath << ':' << error.line << ": " << error.message << '\n';
    pc::ReplaceTarget target;
    const pc::ReplaceRefusal refusal = pc::PlanReplacement(bankPath, target);
    if (refusal == pc::ReplaceRefusal::LinkLoop) {
        Fail(Error("cannot follow " + bankPath, ELOOP));
        return kFailed;
    }
    // Whatever becomes of this build, the temporary file of a killed one goes.
    const std::string temporary = TemporaryOf(target);
    if (const LeftOver left = RemoveLeftOver(temporary); left == LeftOver::Removed)
        SayLeftOver(left, temporary, bankPath);
    if (!parsed.errors.empty()) return kFailed;
    if (!WriteBank(bankPath, target, refusal, bank::EncodeBank(parsed.questions))) return kFailed;
    std::cout << bankPath << ": " << Records(parsed.questions.size()) << '\n';
    return kOk;
}

// Reads a bank and lists its problems on `out`; nothing when it cannot be read or has problems.
std::optional<Input> ReadBank(const std::string& bankPath, std::ostream& out) {
    auto input = ReadLimited(bankPath, bank::kMaxBankBytes);
    if (!input) return std::nullopt;
    const auto lines = bank::Report(Bytes(input->data), bankPath, input->more, input->size);
    std::string text;  // one write: standard error is not buffered
    for (const auto& line : lines) text += line + '\n';
    out << text;
    if (!lines.empty()) return std::nullopt;
    return input;
}

int Dump(const std::string& bankPath) {
    const auto input = ReadBank(bankPath, std::cerr);
    if (!input) return kFailed;
    std::cout << bank::FormatSource(bank::DecodeBank(Bytes(input->data)));
    if (!std::cout.flush()) {
        Fail("cannot write the dump of " + bankPath);
        return kFailed;
    }
    return kOk;
}

int Check(const std::string& bankPath) {
    const auto input = ReadBank(bankPath, std::cout);
    if (!input) return kFailed;
    std::cout << bankPath << ": " << Records(input->data.size() / bank::kRecordSize)
              << ", no problems\n";
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::cout << kUsageText << kHelpText << std::flush;
        if (!std::cout) Fail("cannot write to standard output");
        return std::cout ? kOk : kFailed;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "tinselqz-bank " TQ_VERSION "\n" << std::flush;
        if (!std::cout) Fail("cannot write to standard output");
        return std::cout ? kOk : kFailed;
    }
    if (args.size() == 3 && args[0] == "build") return Build(args[1], args[2]);
    if (args.size() == 2 && args[0] == "dump") return Dump(args[1]);
    if (args.size() == 2 && args[0] == "check") return Check(args[1]);
    std::cerr << kUsageText;
    return kUsage;
}
