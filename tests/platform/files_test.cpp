/*
 * Runs the platform's DOS-style file calls against real files in a simulation's folder, from
 * buffered text and record files down to raw handles. Each test first creates a Simulation, plants
 * files through it, then works on them through the pc calls. Text and record operations report
 * through pc::IoResult, which hands over the pending error and clears it, so where it is called
 * decides which step an error is charged to. The Dos calls return their error code directly and
 * give counts, handles and positions through reference arguments.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/dos.h"
#include "platform/sim.h"

namespace {

using pc::sim::Simulation;

// Gathers the lines until AtEnd. IoResult is read once after the open and once after the close, so
// an error in the reading loop shows up at the second check.
std::vector<std::string> ReadAll(const std::string& name) {
    pc::TextFile f;
    pc::BindFile(f, name);
    pc::OpenRead(f);
    EXPECT_EQ(pc::IoResult(), 0);
    std::vector<std::string> lines;
    while (!pc::AtEnd(f)) {
        std::string line;
        pc::ReadLine(f, line);
        lines.push_back(line);
    }
    pc::CloseFile(f);
    EXPECT_EQ(pc::IoResult(), 0);
    return lines;
}

TEST(TextFile, LineEndsLongLinesAndCtrlZ) {
    Simulation sim;
    const std::string longLine(300, 'x');
    // A lone CR ends a line just as CR LF does, so b and c come apart. Of the 300 x's the first
    // 255 are kept and the other 45 are dropped, not returned as a further line. The 0x1A ends the
    // file, so "ignored" is never seen and six lines result.
    sim.WriteFile("t.txt", "a\r\nb\rc\nd\r\n" + longLine + "\r\nlast\x1Aignored\r\n");
    const auto lines = ReadAll("t.txt");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], "b");
    EXPECT_EQ(lines[2], "c");
    EXPECT_EQ(lines[3], "d");
    EXPECT_EQ(lines[4], std::string(255, 'x'));
    EXPECT_EQ(lines[5], "last");
}

TEST(TextFile, WriteThenAppendAndNameCase) {
    Simulation sim;
    pc::TextFile f;
    pc::BindFile(f, "Out.Txt");
    pc::OpenWrite(f);
    pc::WriteLine(f, "one");
    // No line end is written here, so the "o" appended later completes this same line to "two".
    pc::WriteText(f, "tw");
    pc::CloseFile(f);
    EXPECT_EQ(pc::IoResult(), 0);
    pc::BindFile(f, "OUT.TXT");  // another case finds the same file
    pc::OpenAppend(f);
    pc::WriteLine(f, "o");
    pc::CloseFile(f);
    EXPECT_EQ(pc::IoResult(), 0);
    EXPECT_EQ(sim.ReadFile("Out.Txt"), "one\r\ntwo\r\n");
    EXPECT_FALSE(sim.FileExists("OUT.TXT"));
}

TEST(TextFile, ErrorsAsDosGivesThem) {
    Simulation sim;
    std::filesystem::create_directory(sim.Dir() / "sub");
    sim.WriteFile("ro.txt", "x");
    chmod((sim.Dir() / "ro.txt").c_str(), 0444);
    // The variable maps drive Q to the simulation's folder. R is unset so that a value inherited
    // from the environment cannot give that drive a folder.
    setenv("TINSELQZ_DRIVE_Q", sim.Dir().c_str(), 1);
    unsetenv("TINSELQZ_DRIVE_R");
    struct Case {
        const char* name;
        bool write;
        uint16_t code;
    };
    // Order matters: the write to SUB\new.txt creates the file that the last case reads through
    // drive Q. The codes are DOS's own: 2 file not found, 3 path not found, 5 access denied.
    const Case cases[] = {
        {"missing.txt", false, 2}, {"nodir\\x.txt", false, 3},   {"R:\\x.txt", false, 3},
        {"sub", false, 5},         {"ro.txt", true, 5},          {"SUB\\new.txt", true, 0},
        {"Q:\\RO.TXT", false, 0},  {"q:sub\\new.txt", false, 0},
    };
    for (const Case& c : cases) {
        pc::TextFile f;
        pc::BindFile(f, c.name);
        if (c.write) {
            pc::OpenWrite(f);
        } else {
            pc::OpenRead(f);
        }
        EXPECT_EQ(pc::IoResult(), c.code) << c.name;
        if (c.code == 0) {
            pc::CloseFile(f);
            EXPECT_EQ(pc::IoResult(), 0) << c.name;
        } else {
            EXPECT_EQ(f.mode, pc::FileMode::Closed) << c.name;
            pc::CloseFile(f);
            EXPECT_EQ(pc::IoResult(), 103) << c.name;  // never opened
        }
    }
    uint16_t done = 0;
    char byte = 0;
    // The loop has closed each file it opened, so neither 99 nor 3 is an open handle here.
    EXPECT_EQ(pc::DosRead(99, &byte, 1, done), pc::doserr::InvalidHandle);
    EXPECT_EQ(pc::DosClose(3), pc::doserr::InvalidHandle);
    // The environment belongs to the process and would outlast this test.
    unsetenv("TINSELQZ_DRIVE_Q");
}

TEST(TextFile, PendingErrorStopsLaterOperationsUntilRead) {
    Simulation sim;
    sim.WriteFile("a.txt", "x\r\n");
    pc::TextFile missing, present;
    pc::BindFile(missing, "none.txt");
    pc::BindFile(present, "a.txt");
    pc::OpenRead(missing);
    pc::OpenRead(present);  // skipped: the first error is still pending
    EXPECT_EQ(present.mode, pc::FileMode::Closed);
    // The first call returns the error of the missing file and clears it, so the second finds
    // nothing pending.
    EXPECT_EQ(pc::IoResult(), 2);
    EXPECT_EQ(pc::IoResult(), 0);
}

TEST(RecordFile, CountSeekReadAndPartialRecord) {
    Simulation sim;
    std::string data;
    // Builds AAAABBBBCCCC; with the two z's that is 14 bytes, which at 4 bytes a record counts as
    // 3 whole records.
    for (char c : std::string("ABC")) data += std::string(4, c);
    data += "zz";  // a trailing partial record
    sim.WriteFile("R.DAT", data);
    pc::RecordFile f;
    pc::BindFile(f, "r.dat");
    // Read access with deny-write sharing. OpenRead takes it from this global, so it must be set
    // before the open.
    pc::OpenMode = 0x20;
    pc::OpenRead(f, 4);
    ASSERT_EQ(pc::IoResult(), 0);
    EXPECT_EQ(pc::RecordCount(f), 3);
    char rec[4];
    // Records count from 0, so record 2 starts at byte 8.
    pc::SeekRecord(f, 2);
    pc::ReadRecord(f, rec);
    EXPECT_EQ(pc::IoResult(), 0);
    EXPECT_EQ(std::string(rec, 4), "CCCC");
    pc::ReadRecord(f, rec);  // only two bytes left
    EXPECT_EQ(pc::IoResult(), 100);
    // Deny-write: another open for writing is refused while this one stands.
    uint16_t h = 0;
    EXPECT_EQ(pc::DosOpen("R.DAT", 0x02, h), pc::doserr::SharingViolation);
    EXPECT_EQ(pc::DosOpen("R.DAT", 0x40, h), 0);
    pc::DosClose(h);
    pc::CloseFile(f);
    EXPECT_EQ(pc::IoResult(), 0);
    // Puts the global back, so that later opens do not inherit the deny-write mode.
    pc::OpenMode = 2;
}

// Seeks from the start, the position and the end, reads and writes where the position is, and
// two handles on one file that do not move each other.
TEST(Dos, SeekReadAndWriteAtEachHandlesPosition) {
    Simulation sim;
    sim.WriteFile("P.DAT", "abcdef");
    uint16_t h = 0, other = 0;
    // Both opens use deny-none sharing, which lets the writing handle and the reading one stand
    // together.
    ASSERT_EQ(pc::DosOpen("P.DAT", 0x42, h), 0);
    ASSERT_EQ(pc::DosOpen("P.DAT", 0x40, other), 0);
    struct Case {
        int32_t offset;
        uint8_t method;
        uint16_t err;
        uint32_t position;  // where the handle is afterwards (a refused seek leaves it)
        char next;          // the byte read there, which moves it on by one
    };
    // Each case starts where the one before left the handle. After 'b' at 1 the position is 2, so
    // -3 from there would be -1 and is refused; the read then gives 'c' at 2. Likewise -7 from the
    // end of six bytes is -1.
    const Case cases[] = {
        {2, 0, 0, 2, 'c'},
        {1, 1, 0, 4, 'e'},
        {-2, 2, 0, 4, 'e'},
        {-4, 1, 0, 1, 'b'},
        {-3, 1, pc::doserr::AccessDenied, 2, 'c'},
        {-7, 2, pc::doserr::AccessDenied, 3, 'd'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << int{c.method});
        uint32_t pos = 99;
        EXPECT_EQ(pc::DosSeek(h, c.offset, c.method, pos), c.err);
        // A seek by 0 from the current position reports it without moving the handle.
        EXPECT_EQ(pc::DosSeek(h, 0, 1, pos), 0);
        EXPECT_EQ(pos, c.position);
        char b = 0;
        uint16_t done = 0;
        EXPECT_EQ(pc::DosRead(h, &b, 1, done), 0);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(b, c.next);
    }
    uint16_t done = 0;
    EXPECT_EQ(pc::DosWrite(h, "XY", 2, done), 0);  // at 4, after the last read
    EXPECT_EQ(done, 2);
    uint32_t pos = 0;
    EXPECT_EQ(pc::DosSeek(h, 0, 1, pos), 0);
    EXPECT_EQ(pos, 6u);
    EXPECT_EQ(pc::DosWrite(h, "!", 1, done), 0);  // past the old end
    char all[8] = {};
    EXPECT_EQ(pc::DosRead(other, all, sizeof all, done), 0);  // the other handle is still at 0
    EXPECT_EQ(std::string(all, done), "abcdXY!");
    // Reading at the end of the file is no error: the call succeeds with a count of 0.
    EXPECT_EQ(pc::DosRead(other, all, sizeof all, done), 0);
    EXPECT_EQ(done, 0);
    pc::DosClose(other);
    pc::DosClose(h);
}

TEST(Dos, FindFileAndRename) {
    Simulation sim;
    sim.WriteFile("VLMain.dat", "");
    std::filesystem::create_directory(sim.Dir() / "DIR");
    // Attribute 0x3F includes the directory bit, so the same search also matches "dir" below; with
    // 0x00 the directory is passed over.
    EXPECT_EQ(pc::FindFile("VLMAIN.DAT", 0x3F), 0);
    EXPECT_EQ(pc::FindResult(), 0);
    EXPECT_NE(pc::FindFile("VLDOORS.DAT", 0x3F), 0);
    EXPECT_EQ(pc::FindFile("dir", 0x3F), 0);
    EXPECT_NE(pc::FindFile("dir", 0x00), 0);
    sim.WriteFile("new.tmp", "fresh");
    // The target exists and is replaced; the new content is then found under the old file's
    // spelling.
    EXPECT_EQ(pc::DosRename("NEW.TMP", "vlmain.dat"), 0);
    EXPECT_EQ(sim.ReadFile("VLMain.dat"), "fresh");
}

}  // namespace
