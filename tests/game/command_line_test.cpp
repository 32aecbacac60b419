// The door's command line, read in runs that stop at the missing question bank: by then every
// argument has been read and nothing else has touched the values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/driver.h"
#include "game/gamestate.h"
#include "support/world.h"

namespace {

struct ArgCase {
    std::vector<std::string> args;
    bool localMode;
    // 10 unless a "/D" argument gives a number that fits 16 bits.
    int16_t answerSeconds;
    // The bulletin path upper-cased, without its extension and with the file name cut to 8
    // characters.
    std::string bulletinBase;
    std::string scoreExt;
};

// Brackets keep the arguments apart in a failure message and make an empty one visible: "/P" with
// "" prints as [/P][].
std::string Joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += "[" + a + "]";
    return s;
}

TEST(CommandLine, EachArgumentUpperCasedThenExamined) {
    const std::string longDir = "C:\\" + std::string(70, 'd') + "\\b.txt";  // 79 characters
    // Switches are found anywhere in an argument, even in the path after "/P": "c:\local\bull"
    // also turns local mode on, and "D:/DOORS" counts as a "/D" without a number, putting the 30
    // before it back to 10. The last "/D" or "/P" wins. In the long path the directory part is cut
    // to 67 characters, which drops its final backslash, so "B" follows the D's directly.
    const ArgCase cases[] = {
        {{}, false, 10, "TINSELQZ", ".TOP"},
        {{"/l"}, true, 10, "TINSELQZ", ".TOP"},
        {{"local"}, true, 10, "TINSELQZ", ".TOP"},
        {{"X/LY"}, true, 10, "TINSELQZ", ".TOP"},
        {{"/D25"}, false, 25, "TINSELQZ", ".TOP"},
        {{"/d25"}, false, 25, "TINSELQZ", ".TOP"},
        {{"/D"}, false, 10, "TINSELQZ", ".TOP"},
        {{"/DX"}, false, 10, "TINSELQZ", ".TOP"},
        {{"/D2X"}, false, 10, "TINSELQZ", ".TOP"},
        {{"/D0"}, false, 0, "TINSELQZ", ".TOP"},
        {{"/D-3"}, false, -3, "TINSELQZ", ".TOP"},
        {{"/D99999"}, false, 10, "TINSELQZ", ".TOP"},  // no answer time holds it
        {{"/D5", "/D7"}, false, 7, "TINSELQZ", ".TOP"},
        {{"/D30", "D:/DOORS"}, false, 10, "TINSELQZ", ".TOP"},
        {{"/P"}, false, 10, "TINSELQZ", ".TOP"},
        {{"/P", ""}, false, 10, "TINSELQZ", ".TOP"},
        {{"/P", "c:\\bbs\\display\\bull1.txt"}, false, 10, "C:\\BBS\\DISPLAY\\BULL1", ".BBS"},
        {{"/p", "bull1"}, false, 10, "BULL1", ".BBS"},  // "/P" is compared upper-cased
        {{"/P", "c:\\bbs\\verylongname.txt"}, false, 10, "C:\\BBS\\VERYLONG", ".BBS"},
        {{"/P", "c:\\local\\bull"}, true, 10, "C:\\LOCAL\\BULL", ".BBS"},
        {{"/P", "a.txt", "/P", "b.txt"}, false, 10, "B", ".BBS"},
        {{"/P", longDir}, false, 10, "C:\\" + std::string(64, 'D') + "B", ".BBS"},
    };
    for (const auto& c : cases) {
        tqtest::World world;
        // Exit code 1 is the missing bank's; the values in Game are read after the run has ended.
        EXPECT_EQ(world.RunDoor(c.args), 1) << Joined(c.args);
        EXPECT_EQ(Game.LocalMode, c.localMode) << Joined(c.args);
        EXPECT_EQ(Game.AnswerSeconds, c.answerSeconds) << Joined(c.args);
        EXPECT_EQ(Game.BulletinBase, c.bulletinBase) << Joined(c.args);
        EXPECT_EQ(Game.ScoreExt, c.scoreExt) << Joined(c.args);
        EXPECT_EQ(Game.BulletinMode, c.scoreExt == ".BBS") << Joined(c.args);
    }
}

TEST(CommandLine, LongBulletinPathIsCutTo79Characters) {
    tqtest::World world;
    const std::string path = "c:\\" + std::string(100, 'x') + ".txt";
    world.RunDoor({"/P", path});
    // Of 107 characters, 79 stay: "C:\" and 76 X's. The cut takes the extension with it, and the
    // base then keeps 8 characters of the name.
    EXPECT_EQ(Game.BulletinPath, "C:\\" + std::string(76, 'X'));
    EXPECT_EQ(Game.BulletinBase, "C:\\XXXXXXXX");
}

}  // namespace
