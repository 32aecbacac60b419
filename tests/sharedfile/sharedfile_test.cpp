/*
 * Tests DOS share modes and the text files that use them, on a simulated machine that each test
 * creates before touching any file. AssignShared ties a name to a text file variable, and the
 * ordinary pc open, write, read and close calls then do the work. The global pc::OpenMode links
 * the two halves: SetShareMode sets it, and after a shared open, even a failed one, the tests
 * expect it to be 2.
 */
#include "sharedfile/sharedfile.h"

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/files.h"
#include "platform/sim.h"

namespace {

using pc::sim::Simulation;

TEST(SharedFile, ShareModeTableByDosVersion) {
    Simulation sim;
    // The low bits hold the access and bits 4 to 6 the sharing, which DOS 2 does not know. Its
    // table is this one without those bits, so 0x41 becomes 0x01.
    const uint8_t dos3[] = {0x20, 0x11, 0x02, 0x40, 0x41};
    const uint8_t dos2[] = {0x00, 0x01, 0x02, 0x00, 0x01};
    for (uint8_t code = 0; code < 5; ++code) {
        pc::SetDosVersion(5, 0);
        SetShareMode(code);
        EXPECT_EQ(pc::OpenMode, dos3[code]) << "DOS 5, code " << int(code);
        pc::SetDosVersion(2, 11);
        SetShareMode(code);
        EXPECT_EQ(pc::OpenMode, dos2[code]) << "DOS 2, code " << int(code);
    }
    pc::OpenMode = 0x20;
    // A code past the table must leave OpenMode alone. DOS 2.11 is still set here and its table
    // has no 0x20, so a stray write would show.
    SetShareMode(5);
    EXPECT_EQ(pc::OpenMode, 0x20);
}

TEST(SharedFile, AppendStartsAtFirstCtrlZOfLastBlock) {
    struct Case {
        const char* what;
        std::string before;
        std::size_t expectAt;
    };
    std::string ctrlZAt290(300, 'a');
    // Index 290 is among the last 128 of the 300 bytes; index 100 below is not, so that Ctrl-Z
    // counts as data.
    ctrlZAt290[290] = 0x1A;
    std::string ctrlZAt100(300, 'a');
    ctrlZAt100[100] = 0x1A;
    const Case cases[] = {
        {"empty", "", 0},
        {"Ctrl-Z at 290 of 300", ctrlZAt290, 290},
        {"256 bytes, no Ctrl-Z", std::string(256, 'b'), 256},
        {"only Ctrl-Z before the last block", ctrlZAt100, 300},
    };
    for (const Case& c : cases) {
        Simulation sim;
        sim.WriteFile("F.TXT", c.before);
        pc::TextFile f;
        AssignShared(f, "F.TXT");
        pc::OpenAppend(f);
        ASSERT_EQ(pc::IoResult(), 0) << c.what;
        EXPECT_EQ(pc::OpenMode, 2) << c.what;
        pc::WriteText(f, "XY");
        pc::CloseFile(f);
        EXPECT_EQ(pc::IoResult(), 0) << c.what;
        const std::string after = sim.ReadFile("F.TXT");
        // With Ctrl-Z at 290, XY replaces bytes 290 and 291 and the size stays 300; with it at
        // 100, the file grows to 302.
        EXPECT_EQ(after.substr(c.expectAt, 2), "XY") << c.what;
        // Bytes after the Ctrl-Z stay when fewer are appended.
        EXPECT_EQ(after.size(), std::max(c.before.size(), c.expectAt + 2)) << c.what;
    }
}

TEST(SharedFile, OpenReadWriteCloseAndErrors) {
    Simulation sim;
    pc::TextFile f;
    AssignShared(f, "MISSING.TXT");
    EXPECT_EQ(f.handle, -1);
    pc::OpenRead(f);
    EXPECT_EQ(pc::IoResult(), 2);
    EXPECT_EQ(f.mode, pc::FileMode::Closed);
    EXPECT_EQ(f.handle, -1);
    EXPECT_EQ(pc::OpenMode, 2);

    AssignShared(f, "NEW.TXT");
    pc::OpenWrite(f);
    ASSERT_EQ(pc::IoResult(), 0);
    // Output reaches the disk in 128-byte blocks and at the close.
    pc::WriteLine(f, std::string(130, 'x'));
    // The line is 132 bytes with its CR LF: one full block is out, and the other 4 wait for the
    // close.
    EXPECT_EQ(sim.ReadFile("NEW.TXT").size(), 128u);
    pc::CloseFile(f);
    EXPECT_EQ(pc::IoResult(), 0);
    EXPECT_EQ(pc::OpenMode, 2);
    EXPECT_EQ(sim.ReadFile("NEW.TXT"), std::string(130, 'x') + "\r\n");

    // Read deny-none: the file can be written by others meanwhile.
    pc::OpenRead(f);
    ASSERT_EQ(pc::IoResult(), 0);
    uint16_t h = 0;
    // The reader f is still open here, so this read/write open tests its sharing.
    EXPECT_EQ(pc::DosOpen("NEW.TXT", 0x02, h), 0);
    pc::DosClose(h);
    std::string line;
    pc::ReadLine(f, line);
    EXPECT_EQ(line, std::string(130, 'x'));
    EXPECT_TRUE(pc::AtEnd(f));
    pc::CloseFile(f);
    EXPECT_EQ(pc::IoResult(), 0);

    // A name longer than 65 characters is not cut: its open fails.
    AssignShared(f, std::string(70, 'N'));
    pc::OpenWrite(f);
    // DOS error 3 is path not found, unlike the 2 for the missing file above.
    EXPECT_EQ(pc::IoResult(), 3);
    EXPECT_EQ(pc::OpenMode, 2);
}

}  // namespace
