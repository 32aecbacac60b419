// The DOS file API on the host: how DOS names map to host paths, which host files count as DOS
// files, and the safe replacement of a whole file.
#include "platform/dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/sim.h"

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

}  // namespace
