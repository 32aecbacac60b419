// The built tinselqz-bank as a sysop runs it: exit codes and messages, files it must not
// replace, a build killed half-way, and inputs that never end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bank.h"

namespace fs = std::filesystem;

namespace {

// Run fills in one of the two numbers: a normal exit leaves signal at 0, and a kill leaves code at
// -1. Codes 126 and 127 mean that the tool was never started.
struct Result {
    int code = -1;   // the exit code; -1 when a signal ended the tool
    int signal = 0;  // the signal that ended it
    std::string out;
    std::string err;
};

// A missing file reads as an empty string, just like an empty one, so tests for absence use
// fs::exists.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the tool starts.
void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Question(int n, char right = '1') {
    return "Q: Question " + std::to_string(n) + "?\n1: a\n2: b\n3: c\n4: d\nA: " + right + "\n\n";
}

std::string Source(int questions) {
    std::string text;
    // The right answers run 2, 3, 4, 1 and round again, so neighbouring records differ in more
    // than their number.
    for (int n = 1; n <= questions; ++n) text += Question(n, static_cast<char>('1' + n % 4));
    return text;
}

// The bank that the tool builds from the source.
std::string BankOf(const std::string& source) {
    const auto bytes = tq::bank::EncodeBank(tq::bank::ParseSource(source).questions);
    return {bytes.begin(), bytes.end()};
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Gives each test its own folder tree and runs the tool as a child process inside its work folder,
// so that short relative names appear in the messages. The captured output goes to the io folder
// beside it, which keeps the work folder free of files the tool did not make.
class BankTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time apart. An old folder
        // of the same name is removed first.
        root_ = fs::temp_directory_path() /
                ("tq-bank-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "work");
        fs::create_directories(root_ / "io");
    }
    void TearDown() override {
        // A folder made read-only by a test must be writable again to be removed.
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            // Deleting a file needs write permission on its folder, not on the file, so only
            // folders are opened up. Links are skipped because the change would reach through to
            // their target.
            if (entry.is_directory() && !entry.is_symlink())
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        }
        fs::remove_all(root_);
    }

    fs::path Work() const { return root_ / "work"; }

    // Runs the tool in the work folder; with a file-size limit, the kernel ends it with SIGXFSZ
    // when a write would pass the limit.
    Result Run(const std::vector<std::string>& args,
               std::optional<rlim_t> file_size_limit = std::nullopt) {
        const fs::path out = root_ / "io" / "out";
        const fs::path err = root_ / "io" / "err";
        const pid_t pid = fork();
        // The child leaves by execv or _exit only; a normal exit would run the test program's own
        // clean-up a second time and could write its buffered output twice.
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(Work().c_str()) != 0)
                _exit(126);
            if (file_size_limit) {
                // SIGXFSZ dumps core by default, so core files are switched off. Both limits
                // survive execv, and the size limit also applies to the files that catch the
                // tool's output.
                const rlimit no_core{0, 0};
                const rlimit limit{*file_size_limit, *file_size_limit};
                setrlimit(RLIMIT_CORE, &no_core);
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<char*> argv{const_cast<char*>(TQ_BANK_TOOL)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(TQ_BANK_TOOL, argv.data());
            _exit(127);
        }
        Result result;
        int status = 0;
        const auto start = std::chrono::steady_clock::now();
        // WNOHANG returns 0 while the child still runs, which lets the loop watch the clock. A
        // blocking wait would hang the whole test run if the tool never ended.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
                kill(pid, SIGKILL);
                // Collects the killed child, so no zombie stays behind and status holds the
                // SIGKILL reported below.
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the tool ran for more than 30 seconds";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        result.out = ReadAll(out);
        result.err = ReadAll(err);
        return result;
    }

    fs::path root_;
};

// Trouble with a file ends with code 1, a wrong command line with code 2 and the usage text.
// Messages must match in full, and standard output must stay empty. The checks after the loop show
// that failed builds leave no file behind.
TEST_F(BankTool, WhatCannotBeReadEndsWithAMessage) {
    fs::create_directory(Work() / "dir");
    WriteAll(Work() / "src.txt", Source(1));
    const struct {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{"check", "dir"}, 1, "tinselqz-bank: dir is a directory, not a file\n"},
        {{"dump", "dir"}, 1, "tinselqz-bank: dir is a directory, not a file\n"},
        {{"build", "dir", "out.dat"}, 1, "tinselqz-bank: dir is a directory, not a file\n"},
        {{"check", "none.dat"},
         1,
         "tinselqz-bank: cannot open none.dat: No such file or directory\n"},
        {{"build", "src.txt", "dir"},
         1,
         "tinselqz-bank: dir is not a regular file; it is left as it is\n"},
        {{"build", "src.txt", "none/out.dat"},
         1,
         "tinselqz-bank: cannot create none/out.dat.tmp: No such file or directory\n"},
        {{"frobnicate", "x"},
         2,
         "usage: tinselqz-bank build SOURCE.txt BANK.DAT | dump BANK.DAT | check BANK.DAT\n"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.signal, 0) << c.args[0] << ' ' << c.args[1];
        EXPECT_EQ(r.code, c.code) << c.args[0] << ' ' << c.args[1];
        EXPECT_EQ(r.err, c.message) << c.args[0] << ' ' << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[0] << ' ' << c.args[1];
    }
    EXPECT_FALSE(fs::exists(Work() / "out.dat"));
    EXPECT_TRUE(fs::is_empty(Work() / "dir"));
}

// Comparing names would catch only the first of the five. The others reach the same file by
// another path, a symbolic link or a hard link, and the hard link can be recognised only by the
// file's identity, not by resolving its path.
TEST_F(BankTool, AnOutputThatIsTheSourceIsRefused) {
    const std::string source = Source(2);
    WriteAll(Work() / "same.txt", source);
    fs::create_symlink("same.txt", Work() / "link.txt");
    fs::create_hard_link(Work() / "same.txt", Work() / "hard.txt");
    for (const std::string bank :
         {"same.txt", "./same.txt", "../work/same.txt", "link.txt", "hard.txt"}) {
        const Result r = Run({"build", "same.txt", bank});
        EXPECT_EQ(r.code, 2) << bank;
        EXPECT_EQ(r.err, "tinselqz-bank: " + bank +
                             " is the source itself; name another file for the bank\n")
            << bank;
        EXPECT_EQ(ReadAll(Work() / "same.txt"), source) << bank;
    }
    EXPECT_TRUE(fs::is_symlink(Work() / "link.txt"));
}

TEST_F(BankTool, CountsAreSaidInWords) {
    for (const int n : {1, 2}) {
        WriteAll(Work() / "src.txt", Source(n));
        const std::string records = n == 1 ? "1 record" : "2 records";
        const Result built = Run({"build", "src.txt", "bank.dat"});
        EXPECT_EQ(built.code, 0);
        EXPECT_EQ(built.out, "bank.dat: " + records + "\n");
        const Result checked = Run({"check", "bank.dat"});
        EXPECT_EQ(checked.code, 0);
        EXPECT_EQ(checked.out, "bank.dat: " + records + ", no problems\n");
    }
}

TEST_F(BankTool, ASourceGivenAsABankIsNamedOnce) {
    WriteAll(Work() / "src.txt", Source(3));
    // One text serves both commands, but check says it on standard output and dump on standard
    // error, since dump's standard output is for the source it makes. Comparing the whole output
    // also rules out a list of problems for each record.
    const std::string said =
        "src.txt: this looks like a question source, not a bank: build a bank "
        "from it with 'tinselqz-bank build src.txt BANK.DAT'\n";
    const Result checked = Run({"check", "src.txt"});
    EXPECT_EQ(checked.code, 1);
    EXPECT_EQ(checked.out, said);
    const Result dumped = Run({"dump", "src.txt"});
    EXPECT_EQ(dumped.code, 1);
    EXPECT_EQ(dumped.err, said);
    EXPECT_EQ(dumped.out, "");
}

TEST_F(BankTool, WritesThroughASymbolicLinkAndKeepsThePermissions) {
    const std::string source = Source(3);
    WriteAll(Work() / "src.txt", source);
    fs::create_directory(Work() / "store");
    WriteAll(Work() / "store" / "real.dat", "old");
    fs::permissions(Work() / "store" / "real.dat", fs::perms(0640));
    fs::create_symlink("store/real.dat", Work() / "bank.dat");  // relative to the link's folder
    // A relative link counts from its own folder, so this one means new.dat in work/store.
    // Resolved from the work folder it would point to a store folder beside work, which does not
    // exist.
    fs::create_symlink("../store/new.dat", Work() / "store" / "dangling.dat");
    fs::create_symlink("store/dangling.dat", Work() / "chain.dat");

    ASSERT_EQ(Run({"build", "src.txt", "bank.dat"}).code, 0);
    EXPECT_TRUE(fs::is_symlink(Work() / "bank.dat"));
    EXPECT_EQ(ReadAll(Work() / "store" / "real.dat"), BankOf(source));
    EXPECT_EQ(fs::status(Work() / "store" / "real.dat").permissions(), fs::perms(0640));

    // A chain of links to a file not there yet: the file is made where the last link points.
    ASSERT_EQ(Run({"build", "src.txt", "chain.dat"}).code, 0);
    EXPECT_TRUE(fs::is_symlink(Work() / "chain.dat"));
    EXPECT_TRUE(fs::is_symlink(Work() / "store" / "dangling.dat"));
    EXPECT_EQ(ReadAll(Work() / "store" / "new.dat"), BankOf(source));

    for (const auto& entry : fs::recursive_directory_iterator(Work()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// Renaming a file over a read-only one needs only a writable folder, so the system alone would not
// protect locked.dat; the tool must refuse it. Opening a fifo for writing normally waits for a
// reader, so it must be refused before that, or the run would last until the time limit.
TEST_F(BankTool, ProtectedAndOddOutputsAreLeftAsTheyAre) {
    WriteAll(Work() / "src.txt", Source(2));
    WriteAll(Work() / "locked.dat", "old");
    fs::permissions(Work() / "locked.dat", fs::perms(0444));
    fs::create_symlink("locked.dat", Work() / "to-locked.dat");
    fs::create_directory(Work() / "shut");
    WriteAll(Work() / "shut" / "bank.dat", "old");
    fs::permissions(Work() / "shut", fs::perms(0555));
    ASSERT_EQ(mkfifo((Work() / "fifo").c_str(), 0644), 0);
    const struct {
        const char* bank;
        const char* message;
    } cases[] = {
        {"locked.dat", "tinselqz-bank: locked.dat is read-only; it is left as it is\n"},
        {"to-locked.dat", "tinselqz-bank: to-locked.dat is read-only; it is left as it is\n"},
        {"shut/bank.dat",
         "tinselqz-bank: the folder shut is read-only; shut/bank.dat is not written\n"},
        {"fifo", "tinselqz-bank: fifo is not a regular file; it is left as it is\n"},
    };
    for (const auto& c : cases) {
        const Result r = Run({"build", "src.txt", c.bank});
        EXPECT_EQ(r.code, 1) << c.bank;
        EXPECT_EQ(r.err, c.message) << c.bank;
    }
    EXPECT_EQ(ReadAll(Work() / "locked.dat"), "old");
    EXPECT_EQ(fs::status(Work() / "locked.dat").permissions(), fs::perms(0444));
    EXPECT_EQ(ReadAll(Work() / "shut" / "bank.dat"), "old");
    EXPECT_EQ(fs::status(Work() / "fifo").type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(Work() / "locked.dat.tmp"));
}

TEST_F(BankTool, AKilledBuildLeavesTheOldBankAndTheNextBuildClearsItsTemporaryFile) {
    const std::string small = Source(2);
    const std::string large = Source(200);  // 49,400 bytes of bank
    WriteAll(Work() / "small.txt", small);
    WriteAll(Work() / "large.txt", large);
    ASSERT_EQ(Run({"build", "small.txt", "bank.dat"}).code, 0);

    // The large bank needs 200 * 247 = 49,400 bytes, so the limit of 4096 ends the tool in the
    // middle of writing. The old bank survives because the new bytes go to bank.dat.tmp first.
    const Result killed = Run({"build", "large.txt", "bank.dat"}, 4096);
    EXPECT_EQ(killed.signal, SIGXFSZ);
    EXPECT_EQ(ReadAll(Work() / "bank.dat"), BankOf(small));
    ASSERT_TRUE(fs::exists(Work() / "bank.dat.tmp"));  // what a killed build leaves
    EXPECT_LE(fs::file_size(Work() / "bank.dat.tmp"), 4096u);

    // Even a build that stops at an error in its source clears it.
    WriteAll(Work() / "faulty.txt", "Q: x\n");
    const Result faulty = Run({"build", "faulty.txt", "bank.dat"});
    EXPECT_EQ(faulty.code, 1);
    // Searched for, not compared, because standard error also holds the error in the faulty
    // source.
    EXPECT_NE(faulty.err.find("tinselqz-bank: removed bank.dat.tmp, left by a build of bank.dat "
                              "that did not finish\n"),
              std::string::npos)
        << faulty.err;
    EXPECT_FALSE(fs::exists(Work() / "bank.dat.tmp"));
    EXPECT_EQ(ReadAll(Work() / "bank.dat"), BankOf(small));

    const Result again = Run({"build", "large.txt", "bank.dat"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(ReadAll(Work() / "bank.dat"), BankOf(large));
    EXPECT_FALSE(fs::exists(Work() / "bank.dat.tmp"));
}

TEST_F(BankTool, ATemporaryFileInUseByAnotherBuildIsNotTouched) {
    WriteAll(Work() / "src.txt", Source(2));
    WriteAll(Work() / "bank.dat", "old");
    WriteAll(Work() / "bank.dat.tmp", "half");
    const int held = ::open((Work() / "bank.dat.tmp").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file, not to the process, so it lasts until held is closed and
    // must outlive the run. The tool inherits this descriptor, but opening the file again gives it
    // a separate one, which conflicts with the lock.
    ASSERT_EQ(flock(held, LOCK_EX), 0);  // as a build that is writing it holds it
    const Result r = Run({"build", "src.txt", "bank.dat"});
    close(held);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "tinselqz-bank: another build is writing bank.dat (bank.dat.tmp is in use)\n");
    EXPECT_EQ(ReadAll(Work() / "bank.dat.tmp"), "half");
    EXPECT_EQ(ReadAll(Work() / "bank.dat"), "old");
}

TEST_F(BankTool, CheckReadsNoMoreThanABankCanHold) {
    const fs::path big = Work() / "big.dat";
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // The type matters: 2 << 30 is 2147483648, one more than a 32-bit int can hold. The file
        // has this length but takes almost no disk space.
        ASSERT_EQ(ftruncate(fd, off_t{2} << 30), 0) << "a 2 GiB sparse file";
        close(fd);
    }
    const std::string most =
        "32768 records (8093696 bytes), the most a bank holds: reading stopped there\n";
    // The two cases reach the limit differently: /dev/zero has no length to ask for, so its end
    // can only be missed by reading on, while big.dat has a size that the message can state. The
    // limit itself is 32768 * 247 = 8093696 bytes.
    const struct {
        std::string bank;
        std::string last;
    } cases[] = {
        {"/dev/zero", "/dev/zero: the file goes on past " + most},
        {"big.dat", "big.dat: the file is 2147483648 bytes, more than " + most},
    };
    for (const auto& c : cases) {
        const Result checked = Run({"check", c.bank});
        EXPECT_EQ(checked.code, 1) << c.bank;
        // Without this, the subtraction below would wrap round on a shorter output and substr
        // would throw.
        ASSERT_GE(checked.out.size(), c.last.size()) << c.bank;
        EXPECT_EQ(checked.out.substr(checked.out.size() - c.last.size()), c.last) << c.bank;
        // Every record read is zero bytes, so each has a right answer of 0x00.
        EXPECT_EQ(Count(checked.out, "right answer byte 0x00"), tq::bank::kMaxRecords) << c.bank;

        const Result dumped = Run({"dump", c.bank});
        EXPECT_EQ(dumped.code, 1) << c.bank;
        // Dump must not write part of a source before it finds that the file is too long.
        EXPECT_EQ(dumped.out, "") << c.bank;
        EXPECT_TRUE(dumped.err.ends_with(c.last)) << c.bank;
    }
}

}  // namespace
