// The top-ten scoreboard: entry lines, ranking, the list shown from the bulletin file, and the
// two bulletins written after a qualifying game.
#include "game/topten.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "sharedfile/sharedfile.h"
#include "support/lock_holder.h"
#include "support/world.h"

namespace {

using tqtest::JoinLines;

const std::string& kTitle = tqtest::kTitleLine;
const std::string kHeader(kTopTenHeader);
const std::string kDefault(kDefaultTopEntry);
// Shown adds this note only to a list that ends in the ANSI question. It carries its own line
// ends, so nothing is appended after it but the blank line before the question.
const std::string kNote =
    "  You must answer at least 20 questions to\r\n   be eligible to be a top ten winner!\r\n";
// Both prompts end in a blank, and in the expected screen text they are followed directly by CR
// LF: the key that answers them is not echoed.
const std::string kAnsiQuestion = "     Do you want ANSI/GRAPHICS? [y/n] ";
const std::string kEnterPrompt = "     Press your ENTER key to continue ";
const std::string kCongratulations = "CONGRATULATIONS... You have entered the TOP TEN WINNERS!";

// The default date differs from 12-22-26, the date the entries made during these tests carry, so
// an old entry can be told from a fresh one in the same list.
std::string Entry(int percent, const std::string& name, const std::string& date = "12-01-26") {
    return TopTenEntry(static_cast<int16_t>(percent), name, date);
}

// The share is cut, not rounded: 2 of 3 is 66.67 and gives 66, 1 of 30 gives 3. With 32767 right
// and 32767 wrong the sum is 65534, which does not fit in int16_t, so the arithmetic must be wider
// than its arguments. No answers at all give 0 instead of a division by zero.
TEST(ScorePercentTest, RoundsDownWithoutOverflow) {
    struct Case {
        int16_t right, wrong, percent;
    };
    const Case cases[] = {{15, 5, 75}, {1, 29, 3},         {20, 0, 100},    {0, 20, 0},
                          {2, 1, 66},  {32767, 32767, 50}, {32767, 0, 100}, {0, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ScorePercent(c.right, c.wrong), c.percent) << c.right << "/" << c.wrong;
}

// A line is a percentage of three places with "% ", then the name in capitals, right-aligned with
// dots in 30 columns, then ".." and the date. Names are cut to 25 characters, so at least five
// dots precede them. Control bytes and 0x7F become dots, which keeps an escape sequence in a name
// from reaching the screen or the bulletin as one; a high byte such as 0xF6 passes unchanged.
TEST(TopTenEntryTest, Layout) {
    struct Case {
        int percent;
        std::string name;
        std::string line;
    };
    const Case cases[] = {
        {75, "jo smith", " 75% " + std::string(22, '.') + "JO SMITH" + ".." + "12-22-26"},
        {3, "Al", "  3% " + std::string(28, '.') + "AL" + ".." + "12-22-26"},
        {100, "x", "100% " + std::string(29, '.') + "X" + ".." + "12-22-26"},
        {50, std::string(40, 'b'),
         " 50% " + std::string(5, '.') + std::string(25, 'B') + "..12-22-26"},
        {50, "\x1b[2Jmallory\x7f\r\n",
         " 50% " + std::string(16, '.') + ".[2JMALLORY..." + "..12-22-26"},
        {50, "J\xF6rg", " 50% " + std::string(26, '.') + "J\xF6RG" + "..12-22-26"},
    };
    for (const Case& c : cases) {
        const std::string line = Entry(c.percent, c.name, "12-22-26");
        EXPECT_EQ(line, c.line) << c.name;
        // 5 for the percentage, 30 for the name field, 2 dots and 8 for the date make 45, whatever
        // the name was.
        EXPECT_EQ(line.size(), 45u);
    }
}

// The three characters must form a number as a whole, after leading blanks: " 7x" gives 0, not 7,
// and a tab or a NUL in front spoils it too. A shorter line such as "7" is still read. "$" marks
// hexadecimal, and the result is kept in one byte, so 300 comes out as 44. Lines that fail rank
// with the default entries at 0.
TEST(PercentOfTest, FirstThreeCharacters) {
    struct Case {
        std::string line;
        uint8_t percent;
    };
    const Case cases[] = {
        {kDefault, 0},
        {"  3% ...", 3},
        {" 75% JO", 75},
        {"100% X", 100},
        {"", 0},
        {"ab", 0},
        {"7", 7},
        {" 7x% ", 0},
        {"---", 0},
        {"\t50%", 0},
        {"$FF", 255},
        {"300", 300 & 0xFF},
        {std::string("\0"
                     "50",
                     3),
         0},
    };
    for (const Case& c : cases) EXPECT_EQ(PercentOf(c.line), c.percent) << '"' << c.line << '"';
}

// Equal percentages must keep their order. The three slots with 75 (2, 4 and 10) end up in places
// 2, 3 and 4 in that same order, so an entry put in slot 10 lands below the older ones it ties
// with. The 10 per cent of slot 3 moves down to place 5, ahead of the zeros.
TEST(SortTopTenTest, HighestFirstAndNewEntryBelowItsEquals) {
    TopLines lines;
    TopPercents percents{};
    const int start[] = {0, 90, 75, 10, 75, 0, 0, 0, 0, 0, 75};
    // Slots are counted from 1 to 10; the first value of start is only a filler for index 0.
    for (std::size_t i = 1; i <= 10; ++i) {
        lines[i] = "slot " + std::to_string(i);
        percents[i] = static_cast<uint8_t>(start[i]);
    }
    SortTopTen(lines, percents);
    const std::vector<std::string> order = {"slot 1", "slot 2", "slot 4", "slot 10", "slot 3",
                                            "slot 5", "slot 6", "slot 7", "slot 8",  "slot 9"};
    for (std::size_t i = 1; i <= 10; ++i) EXPECT_EQ(lines[i], order[i - 1]) << i;
    // The percentages have to move together with their lines, otherwise a later comparison would
    // judge the wrong entry.
    EXPECT_EQ(percents[4], 75);
    EXPECT_EQ(percents[5], 10);
}

// PadZero fills up to two characters but never cuts, so "123" stays as it is. ColorLine puts the
// colour number in front of a fixed black background and bold, and closes with a reset that sets
// the black background again, so no colour runs on into the next line.
TEST(SmallTextsTest, PadZeroAndColorLine) {
    EXPECT_EQ(PadZero(""), "00");
    EXPECT_EQ(PadZero("5"), "05");
    EXPECT_EQ(PadZero("12"), "12");
    EXPECT_EQ(PadZero("123"), "123");
    EXPECT_EQ(ColorLine("abc", 31), "\x1b[31;40;1mabc\x1b[0;40m");
}

class TopTenTest : public tqtest::WorldTest {
  protected:
    // Tests that go through several cases call this by hand after Restart(), so that each case
    // begins with the plain TINSELQZ names again.
    void SetUp() override {
        WorldTest::SetUp();
        UseFiles(false, "TINSELQZ");
    }
    // As the driver leaves them: the title and the plain file bound.
    static void UseFiles(bool bulletinMode, const std::string& base) {
        Game.TitleLine = kTitle;
        Game.BulletinMode = bulletinMode;
        Game.BulletinBase = base;
        Game.ScoreExt = bulletinMode ? ".BBS" : ".TOP";
    }
    // Joins the names that UseFiles set, so UseFiles has to come first. The tests call it inside
    // Run and ahead of ShowTopTen, which reads through Game.ScoreFile.
    static void Bind() { AssignShared(Game.ScoreFile, Game.BulletinBase + Game.ScoreExt); }

    // A plain bulletin of the given entries.
    static std::string Bulletin(const std::vector<std::string>& entries) {
        // The title and the header always take the first two lines, so entry n of a bulletin
        // stands on line n + 2.
        std::vector<std::string> lines = {kTitle, kHeader};
        lines.insert(lines.end(), entries.begin(), entries.end());
        return JoinLines(lines);
    }
    // Fills up to ten slots with default entries, as the door does for a short list; a list of ten
    // or more comes back unchanged.
    static std::vector<std::string> Padded(std::vector<std::string> entries) {
        while (entries.size() < 10) entries.push_back(kDefault);
        return entries;
    }
    // What ShowTopTen writes for a list, up to its closing question.
    static std::string Shown(const std::vector<std::string>& ten, bool entered) {
        // The two endings exclude each other: after an entry comes the ENTER prompt without the
        // note, otherwise the note about eligibility and the ANSI question.
        std::string text = "\r\n" + kTitle + "\r\n" + kHeader + "\r\n";
        for (const std::string& line : ten) text += line + "\r\n";
        if (!entered) text += "\r\n" + kNote;
        text += "\r\n" + (entered ? kEnterPrompt : kAnsiQuestion) + "\r\n";
        return text;
    }

    // The keys are queued before Run, since Run returns only when the door's code has ended and
    // nothing could be typed after that.
    int Show(std::string_view keys = "N") {
        sim.TypeWhenWaiting(keys);
        return Run([] {
            Bind();
            ShowTopTen(false);
        });
    }
    // A visit: the list at the start, a game of right/wrong answers, the entry.
    int Play(int16_t right, int16_t wrong, const std::string& name, std::string_view keys = "N\r") {
        // In the default keys the N answers the ANSI question of the first list and the Enter the
        // prompt after a successful entry. A game that does not qualify meets the ANSI question
        // twice, so its second key has to answer that instead. The name and counts are set after
        // ShowTopTen, as a game played in between would leave them.
        sim.TypeWhenWaiting(keys);
        return Run([=] {
            Bind();
            ShowTopTen(false);
            Game.UserName = name;
            Game.RightCount = right;
            Game.WrongCount = wrong;
            EnterTopTen();
        });
    }
    // The colour bulletin's lines unwrapped; fails on a line that is not wrapped as it should be.
    static std::vector<std::string> Unwrapped(const std::string& colour) {
        std::vector<std::string> texts;
        for (const std::string& line : PlainLines(colour)) {
            const std::optional<std::string> text = tqtest::ColourLineText(line);
            if (!text) {
                // Stopping at the first bad line returns a short list, so a caller that compares
                // lines or their number fails as well.
                ADD_FAILURE() << "badly wrapped colour line " << texts.size() + 1;
                break;
            }
            texts.push_back(*text);
        }
        return texts;
    }
    // A text that ends in CR LF splits into one extra empty piece, which is dropped here. When the
    // last line has no line end that line itself is dropped, but the failure has then already been
    // recorded.
    static std::vector<std::string> PlainLines(const std::string& plain) {
        std::vector<std::string> lines = tqtest::Lines(plain);
        if (!lines.back().empty()) ADD_FAILURE() << "line without CR LF";
        lines.pop_back();
        return lines;
    }
};

// Showing the list creates the plain file when there is none, but puts nothing in it; the ten
// default lines exist only on screen and in memory. The colour bulletin is not touched until an
// entry is made.
TEST_F(TopTenTest, NoFileShowsDefaultsAndLeavesAnEmptyFile) {
    EXPECT_EQ(Show("Y"), 0);
    EXPECT_EQ(pc::ConsoleTranscript(), Shown(Padded({}), false));
    EXPECT_TRUE(sim.FileExists("TINSELQZ.TOP"));
    EXPECT_EQ(sim.ReadFile("TINSELQZ.TOP"), "");
    EXPECT_FALSE(sim.FileExists("TINSELQZ.CLR"));
    EXPECT_TRUE(Game.AnsiEnabled);
}

TEST_F(TopTenTest, AnsiQuestionKeys) {
    struct Case {
        std::string keys;
        bool ansi;
    };
    // Other keys are dropped; Enter or N answer no.
    const Case cases[] = {{"xy", true}, {"n", false}, {"\r", false}, {"qqN", false}};
    for (const Case& c : cases) {
        Restart();
        SetUp();
        Show(c.keys);
        EXPECT_EQ(Game.AnsiEnabled, c.ansi) << c.keys;
    }
}

// The list is shown in the order and the wording of the file, even where a line is no proper
// entry: such a line, or an empty one, uses up a slot with 0 per cent. Reading stops at the 0x1A
// end-of-file mark, so the entry behind it is not shown.
TEST_F(TopTenTest, FilesOfEveryShape) {
    const std::string a = Entry(90, "alpha"), b = Entry(80, "bravo"), c = Entry(70, "charlie");
    struct Case {
        const char* label;
        std::string file;
        std::vector<std::string> shown;  // the ten slots
        std::vector<int> percents;
        bool screen = true;  // a line of 255 characters leaves no room for its line end on screen
    };
    std::vector<std::string> eleven;
    // The scores run from 95 down to 85, so the eleventh entry, with 85, is the one that must be
    // left out.
    for (int i = 0; i < 11; ++i) eleven.push_back(Entry(95 - i, "n" + std::to_string(i)));
    // 3000 characters in all. Only the first 255 are kept, and the rest of the line has to be
    // skipped, or it would fill the next slots in place of the 80 per cent entry that follows.
    const std::string longLine = " 60% " + std::string(2995, 'L');
    // The binary entry is built with its length, 7, because a plain literal would end at the NUL
    // and the bytes after it would never be tested.
    const Case cases[] = {
        {"header and three entries",
         Bulletin({a, b, c}),
         Padded({a, b, c}),
         {90, 80, 70, 0, 0, 0, 0, 0, 0, 0}},
        {"only a title", kTitle + "\r\n", Padded({}), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"an entry line without its line end",
         JoinLines({kTitle, kHeader}) + a,
         Padded({a}),
         {90, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"more than ten entries",
         Bulletin(eleven),
         std::vector<std::string>(eleven.begin(), eleven.begin() + 10),
         {95, 94, 93, 92, 91, 90, 89, 88, 87, 86}},
        {"a very long line",
         Bulletin({longLine, b}),
         Padded({longLine.substr(0, 255), b}),
         {60, 80, 0, 0, 0, 0, 0, 0, 0, 0},
         false},
        {"percentages that are not numbers",
         Bulletin({"abc% X", " 5x% Y", "", b}),
         Padded({"abc% X", " 5x% Y", "", b}),
         {0, 0, 0, 80, 0, 0, 0, 0, 0, 0}},
        {"binary bytes and an end-of-file mark",
         Bulletin({std::string(" 40%\0\x01\xFF", 7), c}) + "\x1a" + JoinLines({a}),
         Padded({std::string(" 40%\0\x01\xFF", 7), c}),
         {40, 70, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        Restart();
        SetUp();
        sim.WriteFile("TINSELQZ.TOP", k.file);
        EXPECT_EQ(Show(), 0) << k.label;
        if (k.screen) {
            EXPECT_EQ(pc::ConsoleTranscript(), Shown(k.shown, false)) << k.label;
        }
        // Game.TopTen and Game.TopPercent are counted from 1, the expected vectors from 0.
        for (std::size_t i = 1; i <= 10; ++i) {
            EXPECT_EQ(Game.TopTen[i], k.shown[i - 1]) << k.label << " slot " << i;
            EXPECT_EQ(Game.TopPercent[i], k.percents[i - 1]) << k.label << " slot " << i;
        }
        EXPECT_EQ(sim.ReadFile("TINSELQZ.TOP"), k.file) << k.label << ": showing changes nothing";
    }
}

// No key is queued, so the question has to give up by itself for Run to return.
TEST_F(TopTenTest, AnsiQuestionWaitsAboutFortySixSeconds) {
    Run([] {
        Bind();
        ShowTopTen(false);
    });
    EXPECT_GT(sim.ElapsedSeconds(), 45.0);
    EXPECT_LT(sim.ElapsedSeconds(), 47.5);
}

// 15 right of 20 is 75 per cent, a tie with "old timer". The new entry must stand below the older
// equal one and above the 50, which is the third place.
TEST_F(TopTenTest, QualifyingGameWritesBothBulletins) {
    const std::vector<std::string> old = {Entry(90, "alpha"), Entry(75, "old timer"),
                                          Entry(50, "charlie")};
    sim.WriteFile("TINSELQZ.TOP", Bulletin(old));
    EXPECT_EQ(Play(15, 5, "jo smith"), 0);

    const std::string mine = " 75% " + std::string(22, '.') + "JO SMITH..12-22-26";
    const std::vector<std::string> ten = Padded({old[0], old[1], mine, old[2]});
    // The file held three entries and comes back with ten: the default lines that fill the list
    // are written out too.
    EXPECT_EQ(sim.ReadFile("TINSELQZ.TOP"), Bulletin(ten));
    std::vector<std::string> all = {kTitle, kHeader};
    all.insert(all.end(), ten.begin(), ten.end());
    EXPECT_EQ(Unwrapped(sim.ReadFile("TINSELQZ.CLR")), all);

    // The transcript also holds the list shown at the start of the visit, so only its end is
    // compared.
    const std::string& shown = pc::ConsoleTranscript();
    const std::string tail = kCongratulations + "\r\n" + Shown(ten, true);
    ASSERT_GE(shown.size(), tail.size());
    EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
    // EnterTopTen leaves the name as it stands in the entry, in capitals and filled with dots to
    // 30 characters. Code that runs after it no longer finds the name the caller gave.
    EXPECT_EQ(Game.UserName, std::string(22, '.') + "JO SMITH");
    // Neither of these names may be left beside the bulletins once the update is done.
    EXPECT_FALSE(sim.FileExists("TINSELQZ.$$P"));
    EXPECT_FALSE(sim.FileExists("TINSELQZ.$$C"));
}

// Collects the distinct foreground colours of the twelve lines. More than one shows that the
// colour is drawn anew for the lines and not once for the file; the range leaves out 30, which
// would be black on black.
TEST_F(TopTenTest, ColoursAreDrawnPerLine) {
    Play(20, 0, "x");
    const std::string colour = sim.ReadFile("TINSELQZ.CLR");
    std::set<std::string> colours;
    static const std::regex code("\x1b\\[(\\d+);40;1m");
    for (auto it = std::sregex_iterator(colour.begin(), colour.end(), code);
         it != std::sregex_iterator(); ++it)
        colours.insert((*it)[1]);
    EXPECT_GT(colours.size(), 1u) << "twelve lines in one colour";
    for (const std::string& c : colours) {
        EXPECT_GE(std::stoi(c), 31);
        EXPECT_LE(std::stoi(c), 37);
    }
}

// The only key answers the ANSI question at once, so the time that passes belongs to the ENTER
// prompt, which nobody answers.
TEST_F(TopTenTest, EnterPromptEndsAfterAboutFortySixSeconds) {
    sim.TypeWhenWaiting("N");
    Run([] {
        Bind();
        ShowTopTen(false);
        Game.UserName = "x";
        Game.RightCount = 20;
        EnterTopTen();
    });
    EXPECT_GT(sim.ElapsedSeconds(), 45.0);
    EXPECT_LT(sim.ElapsedSeconds(), 47.5);
}

// The scores are 80 to 89 and the caller has 16 of 20, exactly the lowest of them. A tie with the
// lowest does not qualify: both files and the name stay as they were. The list is then shown a
// second time with the ANSI question, and the later answer, Y, is the one that counts.
TEST_F(TopTenTest, GameThatDoesNotQualifyAsksAgain) {
    std::vector<std::string> eighties;
    for (int i = 0; i < 10; ++i) eighties.push_back(Entry(80 + i, "n" + std::to_string(i)));
    const std::string file = Bulletin(eighties);
    sim.WriteFile("TINSELQZ.TOP", file);
    EXPECT_EQ(Play(16, 4, "jo smith", "NY"), 0);  // 80 per cent
    EXPECT_EQ(pc::ConsoleTranscript(), Shown(eighties, false) + Shown(eighties, false));
    EXPECT_TRUE(Game.AnsiEnabled);
    EXPECT_EQ(sim.ReadFile("TINSELQZ.TOP"), file);
    EXPECT_FALSE(sim.FileExists("TINSELQZ.CLR"));
    EXPECT_EQ(Game.UserName, "jo smith");
}

// An entry must be above the lowest percentage in the list. The default lines count as 0, so 0 of
// 20 does not get in and the file stays empty, while 1 of 30, cut to 3 per cent, does.
TEST_F(TopTenTest, ZeroNeverEntersAndAnythingAboveDefaultsDoes) {
    Play(0, 20, "zero");
    EXPECT_EQ(sim.ReadFile("TINSELQZ.TOP"), "");
    Restart();
    SetUp();
    Play(1, 29, "three");
    // Index 2 is the first entry, behind the title and the header.
    EXPECT_EQ(PlainLines(sim.ReadFile("TINSELQZ.TOP"))[2],
              "  3% " + std::string(25, '.') + "THREE..12-22-26");
}

TEST_F(TopTenTest, BulletinPathFromTheCommandLine) {
    const std::filesystem::path dir = sim.Dir() / "DISPLAY";
    std::filesystem::create_directory(dir);
    // Maps drive C: to the test's folder, so that C:\DISPLAY\BULL1 is DISPLAY/BULL1 in it. The
    // variable belongs to the whole process and is removed after the visit so that later tests do
    // not inherit it.
    setenv("TINSELQZ_DRIVE_C", sim.Dir().c_str(), 1);
    UseFiles(true, "C:\\DISPLAY\\BULL1");
    Play(20, 0, "x");
    unsetenv("TINSELQZ_DRIVE_C");
    // Twelve lines are the title, the header and ten slots, in the plain and in the colour
    // bulletin alike.
    EXPECT_EQ(PlainLines(sim.ReadFile("DISPLAY/BULL1.BBS")).size(), 12u);
    EXPECT_EQ(Unwrapped(sim.ReadFile("DISPLAY/BULL1.CLR")).size(), 12u);
    EXPECT_FALSE(sim.FileExists("DISPLAY/BULL1.TOP"));
}

// Month and day are filled to two digits as well: 7 March 2005 becomes 03-07-05.
TEST_F(TopTenTest, YearTakesItsLastTwoDigits) {
    sim.SetClock(2005, 3, 7, 12, 0, 0);
    std::string stamp;
    Run([&stamp] { stamp = DateStamp(); });
    EXPECT_EQ(stamp, "03-07-05");
}

TEST_F(TopTenTest, EntryWrittenMeanwhileByAnotherNodeIsKept) {
    sim.WriteFile("TINSELQZ.TOP", Bulletin({Entry(50, "first")}));
    const std::string other = Entry(95, "other node");
    sim.TypeWhenWaiting("N\r");
    // Play cannot be used here, because the file has to change between ShowTopTen and EnterTopTen.
    // The stream is a temporary that closes at the end of its statement, so the other node's list
    // is complete on disk before the caller's entry is made.
    Run([&] {
        Bind();
        ShowTopTen(false);
        // Another node enters the list while this caller plays.
        std::ofstream(sim.Dir() / "TINSELQZ.TOP", std::ios::binary | std::ios::trunc)
            << Bulletin({other, Entry(50, "first")});
        Game.UserName = "mine";
        Game.RightCount = 15;
        Game.WrongCount = 5;
        EnterTopTen();
    });
    const std::string mine = " 75% " + std::string(26, '.') + "MINE..12-22-26";
    // The entry is merged into the file as it stands at that moment, not into the list read at the
    // start: 95, then 75, then 50, with "first" present only once.
    EXPECT_EQ(sim.ReadFile("TINSELQZ.TOP"), Bulletin(Padded({other, mine, Entry(50, "first")})));
}

// No congratulation either: the entry went nowhere.
TEST_F(TopTenTest, MissingDirectoryShowsAndAsksNothing) {
    UseFiles(true, "NOSUCH\\BULL1");
    // No keys are queued, so a question would run to its time limit of about 46 seconds and show
    // up in the elapsed time below.
    EXPECT_EQ(Play(20, 0, "x", ""), 0);
    EXPECT_EQ(pc::ConsoleTranscript(), "");
    EXPECT_FALSE(std::filesystem::exists(sim.Dir() / "NOSUCH"));
    EXPECT_LT(sim.ElapsedSeconds(), 1.0) << "no question was asked";
}

// Runs `body` in a child process without root's rights (root reads and writes anywhere);
// the child's answer is its exit code: 0 when `body` returned true.
int AsNobody(const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // The group is given up first, since a process that is no longer root may not change it.
        // The exit code 3 differs from the answers 0 and 1, so a child that could not drop its
        // rights is not taken for a passed test.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        // Leaves with _exit so that the child does not run the exit handlers or flush the buffers
        // it inherited from the test program.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    // A child ended by a signal has no exit code and counts as -1, which no caller takes for
    // success.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// In a directory that cannot be written the old bulletins stay whole and the list is still shown,
// as after a game that does not qualify; no lock file is made there either. As the superuser too,
// whom the host would let write there.
TEST_F(TopTenTest, ReadOnlyDirectoryKeepsTheOldBulletins) {
    for (const bool asNobody : {true, false}) {
        Restart();
        SetUp();
        const std::filesystem::path dir = sim.Dir() / "RO";
        std::filesystem::create_directory(dir);
        const std::vector<std::string> old = Padded({Entry(90, "alpha"), Entry(10, "low")});
        const std::string plain = Bulletin(old);
        const std::string colour = "colour bulletin as it was\r\n";
        std::ofstream(dir / "BULL1.BBS", std::ios::binary) << plain;
        std::ofstream(dir / "BULL1.CLR", std::ios::binary) << colour;
        ::chmod(sim.Dir().c_str(), 0755);
        ::chmod((dir / "BULL1.BBS").c_str(), 0644);
        ::chmod((dir / "BULL1.CLR").c_str(), 0644);
        ::chmod(dir.c_str(), 0555);
        UseFiles(true, "RO\\BULL1");

        // In the first round this runs in a child, whose transcript and failed expectations the
        // parent never sees. The check is therefore made inside and handed back as a bool, while
        // the files on disk are compared by the parent.
        const auto play = [&] {
            Play(20, 0, "x");
            return pc::ConsoleTranscript().find(Shown(old, false)) != std::string::npos;
        };
        const int answer = asNobody ? AsNobody(play) : (play() ? 0 : 1);
        ::chmod(dir.c_str(), 0755);
        const char* who = asNobody ? "as nobody" : "as this user";
        EXPECT_EQ(answer, 0) << who << ": the old list is shown after the failed update";
        EXPECT_EQ(sim.ReadFile("RO/BULL1.BBS"), plain) << who;
        EXPECT_EQ(sim.ReadFile("RO/BULL1.CLR"), colour) << who;
        // Exactly the two bulletins: a lock file or a half-made new bulletin would raise the
        // count.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                                std::filesystem::directory_iterator()),
                  2)
            << who;
        // Works only after the folder has its write permission back; the next round then creates
        // it afresh.
        std::filesystem::remove_all(dir);
    }
}

// A bulletin that another program holds open, denying others, is not replaced by an empty one:
// nothing is shown and nothing asked.
TEST_F(TopTenTest, BulletinHeldByAnotherProgramIsKept) {
    const std::string plain = Bulletin(Padded({Entry(90, "alpha")}));
    sim.WriteFile("TINSELQZ.TOP", plain);
    // The handle is opened before Bind and closed after the list was asked for, so the file is
    // denied for the whole attempt to read it.
    Run([] {
        uint16_t handle = 0;
        ASSERT_EQ(pc::DosOpen("TINSELQZ.TOP", 0x12, handle), 0);  // read/write, deny all
        Bind();
        ShowTopTen(false);
        pc::DosClose(handle);
    });
    EXPECT_EQ(pc::ConsoleTranscript(), "");
    EXPECT_EQ(sim.ReadFile("TINSELQZ.TOP"), plain);

    // Held so for the whole visit: the list the door could not read is not replaced by one of
    // default entries and the caller's, and the caller hears of no entry.
    Restart();
    SetUp();
    sim.WriteFile("TINSELQZ.TOP", plain);
    sim.TypeWhenWaiting("N\r");
    // Here the handle also stays open across EnterTopTen, so that both the reading at the start
    // and the update meet the held file. The score of 20 right would otherwise qualify.
    Run([] {
        uint16_t handle = 0;
        ASSERT_EQ(pc::DosOpen("TINSELQZ.TOP", 0x12, handle), 0);
        Bind();
        ShowTopTen(false);
        Game.UserName = "x";
        Game.RightCount = 20;
        EnterTopTen();
        pc::DosClose(handle);
    });
    EXPECT_EQ(pc::ConsoleTranscript(), "");
    EXPECT_EQ(sim.ReadFile("TINSELQZ.TOP"), plain);
}

// A list edited by hand need not be sorted: the caller's entry takes the place of its lowest
// entry, not of whatever stands on its tenth line, also when the plain file has gone by the time
// the bulletins are written.
TEST_F(TopTenTest, EntryTakesThePlaceOfTheLowestOfAnUnsortedList) {
    std::vector<std::string> ten;
    // The scores are 90, 89, 10, 87 and so on down to 81. The lowest stands on the third line, and
    // the tenth line, with 81, must survive.
    for (int i = 0; i < 10; ++i)
        ten.push_back(Entry(i == 2 ? 10 : 90 - i, "n" + std::to_string(i)));
    // The third entry is gone, the others keep their order, and the new one with 10 of 20, 50 per
    // cent, comes last since it is below 81.
    std::vector<std::string> expected = {ten[0], ten[1]};
    expected.insert(expected.end(), ten.begin() + 3, ten.end());
    expected.push_back(" 50% " + std::string(26, '.') + "MINE..12-22-26");
    for (const bool gone : {false, true}) {
        Restart();
        SetUp();
        sim.WriteFile("TINSELQZ.TOP", Bulletin(ten));
        sim.TypeWhenWaiting("N\r");
        Run([&] {
            Bind();
            ShowTopTen(false);
            // With the file removed, the list that ShowTopTen read into memory is the only source
            // left for the new bulletins.
            if (gone) std::filesystem::remove(sim.Dir() / "TINSELQZ.TOP");
            Game.UserName = "mine";
            Game.RightCount = 10;
            Game.WrongCount = 10;
            EnterTopTen();
        });
        EXPECT_EQ(sim.ReadFile("TINSELQZ.TOP"), Bulletin(expected))
            << (gone ? "file gone meanwhile" : "file there");
    }
}

// Bulletins the sysop made read-only are not replaced; a bulletin that cannot be written stops
// the writing, as a failed create does.
TEST_F(TopTenTest, ReadOnlyBulletinsAreLeftAsTheyAre) {
    // The plain bulletin is written first and the colour one only after it succeeded. So a
    // read-only colour copy still lets the plain list change, but a read-only plain list also
    // keeps the colour copy from being written.
    struct Case {
        const char* label;
        bool plainReadOnly, colourReadOnly;
        bool plainWritten, colourWritten;
    };
    const Case cases[] = {
        {"both read-only", true, true, false, false},
        {"the colour one read-only", false, true, true, false},
        {"the plain one read-only", true, false, false, false},
    };
    const std::string plain = Bulletin(Padded({Entry(90, "alpha")}));
    const std::string colour = "colour bulletin as it was\r\n";
    for (const Case& k : cases) {
        Restart();
        SetUp();
        sim.WriteFile("TINSELQZ.TOP", plain);
        sim.WriteFile("TINSELQZ.CLR", colour);
        const auto top = sim.Dir() / "TINSELQZ.TOP", clr = sim.Dir() / "TINSELQZ.CLR";
        ::chmod(top.c_str(), k.plainReadOnly ? 0444 : 0644);
        ::chmod(clr.c_str(), k.colourReadOnly ? 0444 : 0644);
        EXPECT_EQ(Play(20, 0, "x"), 0) << k.label;
        // Whether a bulletin was written is judged by its text having changed, which holds because
        // the new entry with 100 per cent always alters the list.
        EXPECT_EQ(sim.ReadFile("TINSELQZ.TOP") != plain, k.plainWritten) << k.label;
        EXPECT_EQ(sim.ReadFile("TINSELQZ.CLR") != colour, k.colourWritten) << k.label;
        struct stat st {};
        ::stat(top.c_str(), &st);
        // The permissions have to survive the update too: a rewritten bulletin must still have the
        // mode 0644 it was given before.
        EXPECT_EQ(st.st_mode & 0777, k.plainReadOnly ? 0444u : 0644u) << k.label;
        ::stat(clr.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, k.colourReadOnly ? 0444u : 0644u) << k.label;
    }
}

// Bulletins that are symbolic links into the BBS's display folder: the links stay, and the files
// they point at get the entry.
TEST_F(TopTenTest, LinkedBulletinsAreWrittenWhereTheyPoint) {
    const std::filesystem::path display = sim.Dir() / "display";
    std::filesystem::create_directory(display);
    const std::vector<std::string> old = {Entry(90, "alpha")};
    std::ofstream(display / "BULL.TOP", std::ios::binary) << Bulletin(old);
    std::ofstream(display / "BULL.CLR", std::ios::binary) << "old colours\r\n";
    // One link is relative and one absolute. The relative target counts from the folder the link
    // is in, not from the current directory of the process, so both ways of resolving are tried.
    std::filesystem::create_symlink("display/BULL.TOP", sim.Dir() / "TINSELQZ.TOP");
    std::filesystem::create_symlink(display / "BULL.CLR", sim.Dir() / "TINSELQZ.CLR");
    EXPECT_EQ(Play(15, 5, "jo smith"), 0);

    const std::string mine = " 75% " + std::string(22, '.') + "JO SMITH..12-22-26";
    const std::vector<std::string> ten = Padded({old[0], mine});
    // A new file simply renamed over the link's name would replace the link and leave the file it
    // points at with the old list.
    EXPECT_TRUE(std::filesystem::is_symlink(sim.Dir() / "TINSELQZ.TOP"));
    EXPECT_TRUE(std::filesystem::is_symlink(sim.Dir() / "TINSELQZ.CLR"));
    EXPECT_EQ(sim.ReadFile("display/BULL.TOP"), Bulletin(ten));
    std::vector<std::string> all = {kTitle, kHeader};
    all.insert(all.end(), ten.begin(), ten.end());
    EXPECT_EQ(Unwrapped(sim.ReadFile("display/BULL.CLR")), all);
    // Whatever the update needs for its work must be gone from the folder the links point into as
    // well.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(display),
                            std::filesystem::directory_iterator()),
              2)
        << "nothing left beside the files";
}

// An update that does not reach the plain bulletin, whatever the cause, congratulates nobody and
// leaves one line on standard error naming the file, where it is on the host, and why. A colour
// copy that fails is reported too, but the caller, in the plain list, is congratulated.
TEST_F(TopTenTest, FailedUpdateCongratulatesNobodyAndSaysWhy) {
    struct Case {
        const char* label;
        const char* base;  // BulletinBase, in bulletin mode when it has a "\\"
        std::function<void(const std::filesystem::path& dir)> arrange;
        pc::DosFaults faults;
        // Stands for two things that must agree: the caller is congratulated exactly when the
        // plain bulletin has changed.
        bool congratulated;
        std::string line;  // on standard error; "<dir>" stands for the door's folder
    };
    const std::string unwritten = "tinselqz: top ten not written: ";
    const Case cases[] = {
        {"the BBS's own /P path with no drive mapped",
         "C:\\VL\\DISPLAY\\DORBUL1",
         [](const std::filesystem::path&) { unsetenv("TINSELQZ_DRIVE_C"); },
         {},
         false,
         unwritten + "C:\\VL\\DISPLAY\\DORBUL1.BBS: drive C: is not mapped "
                     "(TINSELQZ_DRIVE_C is not set)"},
        {"a folder without write permission",
         "RO\\BULL1",
         [](const std::filesystem::path& dir) { ::chmod((dir / "RO").c_str(), 0555); },
         {},
         false,
         unwritten + "RO\\BULL1.BBS (<dir>/RO/BULL1.BBS): access denied (read-only, or not "
                     "writable by this user)"},
        {"the disk full",
         "TINSELQZ",
         nullptr,
         {.writeFullAt = 1},
         false,
         unwritten + "TINSELQZ.TOP (<dir>/TINSELQZ.TOP): the disk is full"},
        {"the new file not put in place",
         "TINSELQZ",
         nullptr,
         {.renameFailsAt = 1},
         false,
         unwritten + "TINSELQZ.TOP (<dir>/TINSELQZ.TOP): access denied (read-only, or not "
                     "writable by this user)"},
        {"the lock given up",
         "TINSELQZ",
         nullptr,
         {.lockTimesOutAt = 1},
         false,
         unwritten + "TINSELQZ.TOP (<dir>/TINSELQZ.TOP): another node held TINSELQZ.LCK for "
                     "over 5 seconds"},
        {"only the colour copy refused",
         "TINSELQZ",
         [](const std::filesystem::path& dir) { ::chmod((dir / "TINSELQZ.CLR").c_str(), 0444); },
         {},
         true,
         unwritten + "TINSELQZ.CLR (<dir>/TINSELQZ.CLR): access denied (read-only, or not "
                     "writable by this user)"},
    };
    const std::string plain = Bulletin(Padded({Entry(90, "alpha")}));
    for (const Case& k : cases) {
        Restart();
        SetUp();
        const std::string base = k.base;
        // Only bases with a folder contain a backslash, so this picks .BBS for them and .TOP for
        // the plain TINSELQZ.
        const bool mode = base.find('\\') != std::string::npos;
        UseFiles(mode, base);
        std::filesystem::create_directory(sim.Dir() / "RO");
        // For the path on the unmapped drive this file is not the door's bulletin at all; it is
        // laid out like the others and must simply stay as it is.
        const std::string plainName = mode ? "RO/BULL1.BBS" : "TINSELQZ.TOP";
        sim.WriteFile(plainName, plain);
        sim.WriteFile("TINSELQZ.CLR", "colour bulletin as it was\r\n");
        // Runs after the files are in place, since a folder made read-only earlier could refuse
        // them. A case without preparation has an empty function, which must not be called.
        if (k.arrange) k.arrange(sim.Dir());
        pc::SetDosFaults(k.faults);
        // The capture spans the visit alone, so that the comparison at the end can demand exactly
        // one line.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Play(20, 0, "x"), 0) << k.label;
        const std::string said = testing::internal::GetCapturedStderr();
        ::chmod((sim.Dir() / "RO").c_str(), 0755);

        const std::string& shown = pc::ConsoleTranscript();
        EXPECT_EQ(shown.find(kCongratulations) != std::string::npos, k.congratulated) << k.label;
        EXPECT_EQ(sim.ReadFile(plainName) != plain, k.congratulated) << k.label;
        // The unmapped drive is left out because its bulletin is not the file laid out above, so
        // that list cannot be expected on screen.
        if (!k.congratulated && base != "C:\\VL\\DISPLAY\\DORBUL1") {
            EXPECT_NE(shown.find(Shown(Padded({Entry(90, "alpha")}), false)), std::string::npos)
                << k.label << ": the list as it stands, asked about again";
        }
        std::string line = k.line;
        // The message gives the resolved path, which can differ from sim.Dir() when a folder above
        // it is a link. The 5 is the length of "<dir>"; the message for the unmapped drive has no
        // such mark and stays as written.
        if (const auto at = line.find("<dir>"); at != std::string::npos)
            line.replace(at, 5, std::filesystem::canonical(sim.Dir()).string());
        // Compared as a whole, so a second message, or one more about the colour copy after the
        // plain one failed, breaks the test.
        EXPECT_EQ(said, line + "\n") << k.label;
    }
}

// A node that holds the lock for a moment (its own update) is waited for.
TEST_F(TopTenTest, UpdateWaitsForANodeThatLetsGo) {
    sim.WriteFile("TINSELQZ.TOP", Bulletin({Entry(50, "first")}));
    // Takes the same TINSELQZ.LCK that an update needs, and lets go well before the door would
    // give up after 5 seconds. Held() is checked first, because without the lock really taken the
    // test would pass without any waiting.
    tqtest::LockHolder other(sim.Dir() / "TINSELQZ.LCK", 200);
    ASSERT_TRUE(other.Held());
    EXPECT_EQ(Play(15, 5, "mine"), 0);
    const std::string mine = " 75% " + std::string(26, '.') + "MINE..12-22-26";
    // The entry made after the wait is complete: 75 per cent goes above the 50 that was there, and
    // the caller is congratulated as usual.
    EXPECT_EQ(sim.ReadFile("TINSELQZ.TOP"), Bulletin(Padded({mine, Entry(50, "first")})));
    EXPECT_NE(pc::ConsoleTranscript().find(kCongratulations), std::string::npos);
}

}  // namespace
