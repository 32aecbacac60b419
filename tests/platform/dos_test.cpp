// The DOS file API on the host: how DOS names map to host paths, which host files count as DOS
// files, the safe replacement of a whole file, the fault switch, and the lock service beside it.
#include "platform/dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/machine_internal.h"
#include "platform/sim.h"
#include "support/lock_holder.h"

namespace fs = std::filesystem;

namespace {

using pc::sim::Simulation;

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class EnvVar {
  public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvVar() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DosNames, MapToHostPaths) {
    Simulation sim;
    fs::create_directories(sim.Dir() / "c" / "Bull");
    fs::create_directories(sim.Dir() / "Sub");
    const std::string c = (sim.Dir() / "c").string();
    struct Case {
        const char* name;
        bool driveC;       // TINSELQZ_DRIVE_C set to the test's drive
        const char* host;  // relative to the test's directory; nullptr: error 3
    };
    const Case cases[] = {
        {"TQ.TOP", false, "./TQ.TOP"},
        {"sub\\New.Top", false, "./Sub/New.Top"},
        {"C:\\BULL\\TQ.TOP", true, "c/Bull/TQ.TOP"},
        {"c:bull\\tq.top", true, "c/Bull/tq.top"},
        {"C:\\BULL\\TQ.TOP", false, nullptr},
        // A rooted name is on the current drive, C:, never on the host's own root.
        {"\\BULL\\TQ.TOP", true, "c/Bull/TQ.TOP"},
        {"\\BULL\\TQ.TOP", false, nullptr},
        {"\\TMP", false, nullptr},
        // "/" is no separator in a DOS name.
        {"/tmp/x", false, nullptr},
        {"/tmp/x", true, nullptr},
        {"SUB/X", false, nullptr},
        {"C:\\BULL/TQ", true, nullptr},
        {"C:/BULL", true, nullptr},
        // ".." cannot leave a drive's root.
        {"C:\\..\\X", true, nullptr},
        {"\\BULL\\..\\..\\X", true, nullptr},
        {"C:\\BULL\\..\\X", true, "c/Bull/../X"},
        {"NOSUCH\\X", false, nullptr},
        {"SUB\\", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case& k : cases) {
        EnvVar drive("TINSELQZ_DRIVE_C", k.driveC ? std::optional<std::string>(c) : std::nullopt);
        std::string host;
        const uint16_t err = pc::MapDosName(k.name, host);
        if (k.host == nullptr) {
            EXPECT_EQ(err, pc::doserr::PathNotFound) << k.name << " gave " << host;
        } else {
            EXPECT_EQ(err, 0) << k.name;
            const std::string expected =
                k.host[0] == '.' ? std::string(k.host) : c + std::string(k.host).substr(1);
            EXPECT_EQ(host, expected) << k.name;
        }
    }
}

// The sysop's line on a file that could not be had: the name, its full host path where it maps to
// one, and the reason; a drive that nothing maps is named as the reason. A harness's own drive map
// stands in for the environment, an empty one leaving every drive unmapped.
TEST(DosNames, FailuresSayWhereAndWhy) {
    enum class DriveC { Unset, Environment, Map, EmptyMapOverEnvironment };
    struct Case {
        const char* name;
        DriveC driveC;
        std::string line;  // "<dir>" stands for the working directory, "<c>" for drive C:'s
    };
    const std::string unmapped = ": drive C: is not mapped (TINSELQZ_DRIVE_C is not set)";
    const Case cases[] = {
        {"TQ.TOP", DriveC::Unset, "TQ.TOP (<dir>/TQ.TOP): why"},
        {"NOSUCH\\TQ.TOP", DriveC::Unset, "NOSUCH\\TQ.TOP: why"},
        {"C:\\BULL\\TQ.TOP", DriveC::Environment, "C:\\BULL\\TQ.TOP (<c>/Bull/TQ.TOP): why"},
        {"C:\\BULL\\TQ.TOP", DriveC::Map, "C:\\BULL\\TQ.TOP (<c>/Bull/TQ.TOP): why"},
        {"C:\\BULL\\TQ.TOP", DriveC::Unset, "C:\\BULL\\TQ.TOP" + unmapped},
        {"\\BULL\\TQ.TOP", DriveC::Unset, "\\BULL\\TQ.TOP" + unmapped},
        {"c:tq.top", DriveC::EmptyMapOverEnvironment, "c:tq.top" + unmapped},
    };
    Simulation sim;
    for (const Case& k : cases) {
        sim.Restart();  // a fresh folder, and no drive map
        fs::create_directories(sim.Dir() / "c" / "Bull");
        const std::string c = (sim.Dir() / "c").string();
        const bool inEnvironment =
            k.driveC == DriveC::Environment || k.driveC == DriveC::EmptyMapOverEnvironment;
        EnvVar drive("TINSELQZ_DRIVE_C",
                     inEnvironment ? std::optional<std::string>(c) : std::nullopt);
        if (k.driveC == DriveC::Map) pc::SetDriveDirectories({{'C', c}});
        if (k.driveC == DriveC::EmptyMapOverEnvironment) pc::SetDriveDirectories({});
        std::string line = k.line;
        for (const auto& [mark, path] :
             {std::pair<std::string, std::string>{"<dir>", fs::canonical(sim.Dir()).string()},
              {"<c>", c}}) {
            if (const auto at = line.find(mark); at != std::string::npos)
                line.replace(at, mark.size(), path);
        }
        EXPECT_EQ(pc::DescribeDosFailure(k.name, "why"), line) << k.name;
    }
}

// The names a "/P" argument with a Linux path makes: nothing is created anywhere, least of all in
// the host's own root.
TEST(DosNames, LinuxPathCreatesNothing) {
    Simulation sim;
    EnvVar drive("TINSELQZ_DRIVE_C", std::nullopt);
    const std::string stem = "TQNAMETEST" + std::to_string(getpid());
    const std::string names[] = {"/" + stem + ".BBS", "\\" + stem + ".BBS", stem + "/X.BBS"};
    for (const std::string& name : names) {
        uint16_t handle = 0;
        EXPECT_EQ(pc::DosCreate(name, 0, handle), pc::doserr::PathNotFound) << name;
        EXPECT_EQ(pc::DosOpen(name, 0x40, handle), pc::doserr::PathNotFound) << name;
        EXPECT_EQ(pc::FindFile(name, 0x3F), pc::doserr::PathNotFound) << name;
    }
    std::error_code ec;
    EXPECT_FALSE(fs::exists("/" + stem + ".BBS"));
    fs::remove("/" + stem + ".BBS", ec);
}

// What the host holds under a name, made in the test's directory.
enum class Kind { Fifo, Socket, LinkToDevZero, LinkToDevNull, Directory };

void Make(Kind kind, const fs::path& path) {
    switch (kind) {
        case Kind::Fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
            break;
        case Kind::Socket: {
            const int s = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            ASSERT_LT(path.string().size(), sizeof addr.sun_path);
            path.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
            ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            close(s);  // the socket file stays
            break;
        }
        case Kind::LinkToDevZero:
            fs::create_symlink("/dev/zero", path);
            break;
        case Kind::LinkToDevNull:
            fs::create_symlink("/dev/null", path);
            break;
        case Kind::Directory:
            fs::create_directory(path);
            break;
    }
}

// Interrupts any call that blocks for more than a second, so that a hang fails the test.
class HangGuard {
  public:
    HangGuard() {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, &old_);
        itimerval every{{1, 0}, {1, 0}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~HangGuard() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

  private:
    struct sigaction old_ {};
};

// Only regular files and directories are DOS files: anything else under a name is refused as
// missing, at once (a FIFO with no writer would block an open for ever).
TEST(DosFiles, WhatIsNoDosFileIsMissing) {
    struct Case {
        const char* label;
        Kind kind;
        uint16_t open, create, find;
    };
    const Case cases[] = {
        {"a FIFO", Kind::Fifo, 2, 5, 2},
        {"a socket", Kind::Socket, 2, 5, 2},
        {"a link to /dev/zero", Kind::LinkToDevZero, 2, 5, 2},
        {"a link to /dev/null", Kind::LinkToDevNull, 2, 5, 2},
        {"a directory", Kind::Directory, 5, 5, 2},
    };
    for (const Case& k : cases) {
        Simulation sim;
        Make(k.kind, sim.Dir() / "DOOR.DAT");
        sim.WriteFile("NEW.TMP", "new");
        const auto start = std::chrono::steady_clock::now();
        HangGuard guard;
        uint16_t handle = 0;
        for (const uint8_t mode :
             {uint8_t{0x40}, uint8_t{0x20}, uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x12}})
            EXPECT_EQ(pc::DosOpen("DOOR.DAT", mode, handle), k.open)
                << k.label << " mode " << +mode;
        EXPECT_EQ(pc::DosCreate("door.dat", 0, handle), k.create) << k.label;
        EXPECT_EQ(pc::FindFile("DOOR.DAT", 0x27), k.find) << k.label;
        EXPECT_NE(pc::DosRename("NEW.TMP", "DOOR.DAT"), 0) << k.label;
        EXPECT_NE(pc::DosDelete("DOOR.DAT"), 0) << k.label;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
            << k.label << " blocked";
        struct stat st {};
        ASSERT_EQ(lstat((sim.Dir() / "DOOR.DAT").c_str(), &st), 0) << k.label << " was removed";
        EXPECT_FALSE(S_ISREG(st.st_mode)) << k.label << " was replaced by a file";
        EXPECT_EQ(sim.ReadFile("NEW.TMP"), "new") << k.label;

        // Through the text layer a missing file is what the door sees.
        pc::TextFile f;
        pc::BindFile(f, "DOOR.DAT");
        pc::OpenRead(f);
        EXPECT_EQ(pc::IoResult(), k.open) << k.label;
    }
}

// A question bank larger than 32 bits can count: its records are counted all the same.
TEST(RecordFile, CountsRecordsOfAFileOver4GiB) {
    Simulation sim;
    constexpr uint64_t k4GiB = uint64_t{1} << 32;
    struct Case {
        uint64_t size;
        int32_t records;
    };
    const Case cases[] = {
        {k4GiB - 1, static_cast<int32_t>((k4GiB - 1) / 247)},
        {k4GiB + 100, static_cast<int32_t>((k4GiB + 100) / 247)},
        {k4GiB * 3 + 5, static_cast<int32_t>((k4GiB * 3 + 5) / 247)},
    };
    for (const Case& k : cases) {
        sim.WriteFile("BIG.DAT", "");
        ASSERT_EQ(truncate((sim.Dir() / "BIG.DAT").c_str(), static_cast<off_t>(k.size)), 0);
        pc::RecordFile f;
        pc::BindFile(f, "BIG.DAT");
        pc::OpenRead(f, 247);
        ASSERT_EQ(pc::IoResult(), 0);
        EXPECT_EQ(pc::RecordCount(f), k.records) << k.size;
        EXPECT_EQ(pc::IoResult(), 0) << k.size;
        // Counting leaves the file where it was: the first record is read next.
        char record[247];
        pc::ReadRecord(f, record);
        EXPECT_EQ(pc::IoResult(), 0) << k.size;
        pc::CloseFile(f);
        pc::IoResult();
    }
}

// Writes `text` as the whole new content of `name`; the DOS error of the first step that failed.
uint16_t Replace(const std::string& name, const std::string& text) {
    uint16_t handle = 0;
    if (const uint16_t err = pc::DosCreateReplacement(name, handle)) return err;
    uint16_t done = 0;
    pc::DosWrite(handle, text.data(), static_cast<uint16_t>(text.size()), done);
    return pc::DosReplace(handle);
}

// The names in a directory, sorted.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A whole file replaced in one step: read-only files and directories are kept, a symbolic link
// keeps pointing where it did and the file it points at is replaced, and nothing is left behind.
TEST(DosReplacement, KeepsReadOnlyFilesAndWritesThroughLinks) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> make;  // in the test's directory
        uint16_t result;
        std::vector<std::string> listing;  // of the directory afterwards
        const char* replaced;              // the file that holds "new" afterwards, or nullptr
    };
    const Case cases[] = {
        {"a new file", [](const fs::path&) {}, 0, {"tq.top"}, "tq.top"},
        {"a file there",
         [](const fs::path& d) { std::ofstream(d / "TQ.TOP") << "old"; },
         0,
         {"TQ.TOP"},
         "TQ.TOP"},
        {"a read-only file",
         [](const fs::path& d) {
             std::ofstream(d / "TQ.TOP") << "old";
             chmod((d / "TQ.TOP").c_str(), 0444);
         },
         5,
         {"TQ.TOP"},
         nullptr},
        {"a link into a folder",
         [](const fs::path& d) {
             fs::create_directory(d / "display");
             std::ofstream(d / "display" / "BULL.TOP") << "old";
             fs::create_symlink("display/BULL.TOP", d / "TQ.TOP");
         },
         0,
         {"TQ.TOP", "display"},
         "display/BULL.TOP"},
        {"a link to a link elsewhere",
         [](const fs::path& d) {
             fs::create_directory(d / "display");
             std::ofstream(d / "display" / "BULL.TOP") << "old";
             fs::create_symlink(d / "display" / "BULL.TOP", d / "display" / "LINK");
             fs::create_symlink("display/LINK", d / "TQ.TOP");
         },
         0,
         {"TQ.TOP", "display"},
         "display/BULL.TOP"},
        {"a link to a file not there yet",
         [](const fs::path& d) {
             fs::create_directory(d / "display");
             fs::create_symlink("display/BULL.TOP", d / "TQ.TOP");
         },
         0,
         {"TQ.TOP", "display"},
         "display/BULL.TOP"},
        {"a link to a read-only file",
         [](const fs::path& d) {
             fs::create_directory(d / "display");
             std::ofstream(d / "display" / "BULL.TOP") << "old";
             chmod((d / "display" / "BULL.TOP").c_str(), 0444);
             fs::create_symlink("display/BULL.TOP", d / "TQ.TOP");
         },
         5,
         {"TQ.TOP", "display"},
         nullptr},
        {"a link into a read-only folder",
         [](const fs::path& d) {
             fs::create_directory(d / "display");
             std::ofstream(d / "display" / "BULL.TOP") << "old";
             fs::create_symlink("display/BULL.TOP", d / "TQ.TOP");
             chmod((d / "display").c_str(), 0555);
         },
         5,
         {"TQ.TOP", "display"},
         nullptr},
        {"a loop of links",
         [](const fs::path& d) {
             fs::create_symlink("B", d / "TQ.TOP");
             fs::create_symlink("TQ.TOP", d / "B");
         },
         3,
         {"B", "TQ.TOP"},
         nullptr},
        {"a FIFO",
         [](const fs::path& d) { mkfifo((d / "TQ.TOP").c_str(), 0666); },
         5,
         {"TQ.TOP"},
         nullptr},
    };
    for (const Case& k : cases) {
        Simulation sim;
        k.make(sim.Dir());
        EXPECT_EQ(Replace("tq.top", "new"), k.result) << k.label;
        std::error_code ec;
        if (k.replaced != nullptr) {
            EXPECT_EQ(sim.ReadFile(k.replaced), "new") << k.label;
        } else if (fs::is_regular_file(sim.Dir() / "TQ.TOP", ec)) {
            EXPECT_EQ(sim.ReadFile("TQ.TOP"), "old") << k.label;
        }
        EXPECT_EQ(Listing(sim.Dir()), k.listing) << k.label;
        if (fs::is_directory(sim.Dir() / "display")) {
            chmod((sim.Dir() / "display").c_str(), 0755);
            for (const std::string& name : Listing(sim.Dir() / "display"))
                EXPECT_TRUE(name == "BULL.TOP" || name == "LINK") << k.label << ": " << name;
        }
        if (std::string(k.label).find("link") != std::string::npos) {
            EXPECT_TRUE(fs::is_symlink(sim.Dir() / "TQ.TOP")) << k.label;
        }
    }
}

TEST(DosReplacement, KeepsPermissionsAndLeavesNothingWhenNotPutInPlace) {
    Simulation sim;
    sim.WriteFile("TQ.TOP", "old");
    chmod((sim.Dir() / "TQ.TOP").c_str(), 0640);
    if (getuid() == 0) {
        ASSERT_EQ(chown((sim.Dir() / "TQ.TOP").c_str(), 65534, 65534), 0);  // the BBS's own
    }
    struct stat before {};
    stat((sim.Dir() / "TQ.TOP").c_str(), &before);
    EXPECT_EQ(Replace("TQ.TOP", "new"), 0);
    EXPECT_EQ(ModeOf(sim.Dir() / "TQ.TOP"), 0640u);
    struct stat after {};
    stat((sim.Dir() / "TQ.TOP").c_str(), &after);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);

    // Closed instead of put in place, made read-only meanwhile, or held by an open that denies
    // writing: the old file stays and the new one goes.
    uint16_t handle = 0, held = 0;
    ASSERT_EQ(pc::DosCreateReplacement("TQ.TOP", handle), 0);
    EXPECT_EQ(Listing(sim.Dir()).size(), 2u);
    EXPECT_EQ(pc::DosClose(handle), 0);
    ASSERT_EQ(pc::DosCreateReplacement("TQ.TOP", handle), 0);
    chmod((sim.Dir() / "TQ.TOP").c_str(), 0444);
    EXPECT_EQ(pc::DosReplace(handle), pc::doserr::AccessDenied);
    chmod((sim.Dir() / "TQ.TOP").c_str(), 0644);
    ASSERT_EQ(pc::DosOpen("TQ.TOP", 0x20, held), 0);  // read, deny write
    EXPECT_EQ(pc::DosCreateReplacement("TQ.TOP", handle), pc::doserr::SharingViolation);
    pc::DosClose(held);
    EXPECT_EQ(sim.ReadFile("TQ.TOP"), "new");
    EXPECT_EQ(Listing(sim.Dir()), (std::vector<std::string>{"TQ.TOP"}));

    // A run that ends with a replacement open leaves no new file behind.
    ASSERT_EQ(pc::DosCreateReplacement("TQ.TOP", handle), 0);
    pc::CloseAllHandles();
    EXPECT_EQ(Listing(sim.Dir()), (std::vector<std::string>{"TQ.TOP"}));
}

// The fault switch: the nth call of a kind fails as the host's trouble would make it fail, and
// only that one.
class DosFaultsTest : public ::testing::Test {
  protected:
    Simulation sim;  // its end powers off, faults and all
};

TEST_F(DosFaultsTest, TheNthCallOfItsKindFails) {
    sim.WriteFile("A.TXT", "abc");
    struct Case {
        const char* label;
        pc::DosFaults faults;
        std::function<uint16_t()> call;  // one call of the kind; its DOS error
        uint16_t error;
    };
    const auto open = [] {
        uint16_t h = 0;
        const uint16_t err = pc::DosOpen("A.TXT", 0x40, h);
        if (err == 0) pc::DosClose(h);
        return err;
    };
    const auto create = [] {
        uint16_t h = 0;
        const uint16_t err = pc::DosCreate("B.TXT", 0, h);
        if (err == 0) pc::DosClose(h);
        return err;
    };
    const auto read = [] {
        uint16_t h = 0, done = 0;
        char buf[8];
        pc::DosOpen("A.TXT", 0x40, h);
        const uint16_t err = pc::DosRead(h, buf, sizeof buf, done);
        pc::DosClose(h);
        return err != 0 ? err : done == 3 ? 0 : 999;
    };
    const auto write = [] {
        uint16_t h = 0, done = 0;
        pc::DosCreate("B.TXT", 0, h);
        const uint16_t err = pc::DosWrite(h, "xyz", 3, done);
        pc::DosClose(h);
        return err != 0 ? err : done == 3 ? 0 : 999;  // 999: the disk was full
    };
    const auto rename = [] { return pc::DosRename("A.TXT", "A.TXT"); };
    const auto replace = [] { return Replace("A.TXT", "abc"); };
    const auto lock = [] {
        uint16_t h = 0;
        const uint16_t err = pc::LockFile("A.LCK", 1000, h);
        if (err == 0) pc::UnlockFile(h);
        return err;
    };
    const Case cases[] = {
        {"open, access denied", {.openFailsAt = 2}, open, 5},
        {"open, sharing violation", {.openFailsAt = 2, .openError = 32}, open, 32},
        {"create", {.openFailsAt = 2}, create, 5},
        {"lock file's open", {.openFailsAt = 2}, lock, 5},
        {"read", {.readFailsAt = 2}, read, 30},
        {"write", {.writeFullAt = 2}, write, 999},
        {"rename", {.renameFailsAt = 2}, rename, 5},
        {"replacement", {.renameFailsAt = 2}, replace, 5},
        {"lock", {.lockTimesOutAt = 2}, lock, 33},
    };
    for (const Case& k : cases) {
        pc::SetDosFaults(k.faults);
        EXPECT_EQ(k.call(), 0) << k.label << ": the first";
        EXPECT_EQ(k.call(), k.error) << k.label << ": the second";
        EXPECT_EQ(k.call(), 0) << k.label << ": the third";
        pc::SetDosFaults(k.faults);  // counting starts again
        EXPECT_EQ(k.call(), 0) << k.label << ": the first after setting again";
        EXPECT_EQ(sim.ReadFile("A.TXT"), "abc") << k.label;
    }
    pc::SetDosFaults({});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read(), 0);
        EXPECT_EQ(write(), 0);
    }
    // The faults are DOS state: a power-on clears them with the rest.
    pc::SetDosFaults({.openFailsAt = 1});
    sim.Restart();
    EXPECT_EQ(create(), 0) << "a fault survived the power-on";
}

// Seconds on a host clock.
double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The lock on a host file, shared with other processes: had at once when free, waited for (without
// spinning the processor) while another process holds it, given up when the wait runs out.
TEST(FileLock, WaitsForAnotherProcessWithinItsBound) {
    Simulation sim;
    uint16_t handle = 0;
    ASSERT_EQ(pc::LockFile("TQ.LCK", 1000, handle), 0);
    EXPECT_TRUE(sim.FileExists("TQ.LCK")) << "the lock file is made";
    EXPECT_FALSE(tqtest::LockIsFree(sim.Dir() / "TQ.LCK"));
    EXPECT_EQ(pc::UnlockFile(handle), 0);
    EXPECT_TRUE(tqtest::LockIsFree(sim.Dir() / "TQ.LCK"));

    {
        tqtest::LockHolder holder(sim.Dir() / "TQ.LCK");
        ASSERT_TRUE(holder.Held());
        const double wall = Seconds(CLOCK_MONOTONIC), cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        EXPECT_EQ(pc::LockFile("tq.lck", 300, handle), pc::doserr::LockViolation);
        EXPECT_GE(Seconds(CLOCK_MONOTONIC) - wall, 0.3) << "the holder's time is the host's";
        const double cpuShare =
            (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) / (Seconds(CLOCK_MONOTONIC) - wall);
        EXPECT_LT(cpuShare, 0.5) << "the wait spins";
    }
    {
        tqtest::LockHolder holder(sim.Dir() / "TQ.LCK", 100);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(pc::LockFile("TQ.LCK", 5000, handle), 0) << "had once the holder lets go";
        pc::UnlockFile(handle);
    }
    EXPECT_TRUE(tqtest::LockIsFree(sim.Dir() / "TQ.LCK"));
}

TEST(FileLock, FollowsTheDosFileRules) {
    Simulation sim;
    fs::create_directory(sim.Dir() / "RO");
    fs::create_directory(sim.Dir() / "ROLCK");
    std::ofstream(sim.Dir() / "ROLCK" / "TQ.LCK") << "";
    chmod((sim.Dir() / "ROLCK" / "TQ.LCK").c_str(), 0444);
    chmod((sim.Dir() / "RO").c_str(), 0555);
    chmod((sim.Dir() / "ROLCK").c_str(), 0555);
    mkfifo((sim.Dir() / "FIFO.LCK").c_str(), 0666);
    struct Case {
        const char* name;
        uint16_t result;
    };
    const Case cases[] = {
        {"RO\\TQ.LCK", 5},     // not created in a read-only directory
        {"ROLCK\\TQ.LCK", 0},  // one already there is locked, read-only as it is
        {"FIFO.LCK", 2},       // no DOS file, and no wait on it
        {"/tmp/TQ.LCK", 3},   {"\\TQ.LCK", 3}, {"NOSUCH\\TQ.LCK", 3},
    };
    HangGuard guard;
    for (const Case& k : cases) {
        uint16_t handle = 0;
        EXPECT_EQ(pc::LockFile(k.name, 1000, handle), k.result) << k.name;
        if (k.result == 0) pc::UnlockFile(handle);
    }
    EXPECT_FALSE(fs::exists(sim.Dir() / "RO" / "TQ.LCK"));
    EXPECT_FALSE(fs::exists("/tmp/TQ.LCK"));
    chmod((sim.Dir() / "RO").c_str(), 0755);
    chmod((sim.Dir() / "ROLCK").c_str(), 0755);
}

// A DOS read is an instruction boundary: reading on through a line that never ends (a huge file
// without a line end) still takes a hang-up at once.
TEST(TextFile, ReadingTakesAHangUp) {
    Simulation sim;
    sim.WriteFile("LONG.TXT", std::string(1 << 20, 'x'));
    bool readThrough = false;
    const int code = sim.Run([&] {
        pc::TextFile f;
        pc::BindFile(f, "LONG.TXT");
        pc::OpenRead(f);
        pc::NoteHangupSignal();
        std::string line;
        pc::ReadLine(f, line);
        readThrough = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(readThrough);
}

}  // namespace
