// The top-ten scoreboard: the list shown at the start and after the game, the caller's entry,
// and the two bulletin files, plain and in colour.
//
// Several nodes may run the door in one directory. An update holds an exclusive lock on a lock
// file beside the bulletins while it reads the list as it stands, puts the caller in and writes
// both files, so an entry that another node wrote meanwhile is kept. A node that keeps the lock
// for longer than an update may wait (stuck, or stopped) does not hold up the others: they give
// their update up and leave the bulletins as they are. Each bulletin is written whole to a new
// file beside it and put in its place in one step: a reader (the BBS showing the bulletin) never
// sees half a list, and a failed write leaves the old one in place.
#include "game/topten.h"

#include "door/input.h"
#include "door/output.h"
#include "game/gamestate.h"
#include "game/questions.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/program.h"
#include "sharedfile/sharedfile.h"

namespace {

constexpr int kSlots = 10;
constexpr int32_t kPromptSeconds = 45;
constexpr char kEnter = 13;
// The longest wait for another node's update; an update itself takes milliseconds.
constexpr uint32_t kLockWaitMs = 5000;

// The exclusive lock of an update, held from construction to destruction (also when a fatal
// read error ends the program in between). A lock file that cannot be had at all (a read-only
// directory with none in it yet) leaves the update unlocked; its writes fail there anyway.
class ScoreLock {
  public:
    ScoreLock() : result_(pc::LockFile(Game.BulletinBase + ".LCK", kLockWaitMs, handle_)) {}
    ~ScoreLock() {
        if (result_ == 0) pc::UnlockFile(handle_);
    }
    ScoreLock(const ScoreLock&) = delete;
    ScoreLock& operator=(const ScoreLock&) = delete;
    // Another node held the lock for longer than an update waits.
    bool TimedOut() const { return result_ == pc::doserr::LockViolation; }

  private:
    uint16_t handle_ = 0;
    uint16_t result_;
};

std::string PlainScoreExt() { return Game.BulletinMode ? ".BBS" : ".TOP"; }

void ResetList(TopLines& lines, TopPercents& percents) {
    for (int i = 1; i <= kSlots; ++i) {
        lines[static_cast<std::size_t>(i)] = std::string(kDefaultTopEntry);
        percents[static_cast<std::size_t>(i)] = 0;
    }
}

// Reads the entry lines of the open ScoreFile into the slots, after the title and the header.
// Lines after the tenth entry are not read. Reading is fatal on error.
void ReadEntries(TopLines& lines) {
    std::string dropped;
    pc::ReadLine(Game.ScoreFile, dropped);
    pc::IoCheck();
    pc::ReadLine(Game.ScoreFile, dropped);
    pc::IoCheck();
    for (std::size_t slot = 1; slot <= kSlots; ++slot) {
        const bool atEnd = pc::AtEnd(Game.ScoreFile);
        pc::IoCheck();
        if (atEnd) break;
        pc::ReadLine(Game.ScoreFile, lines[slot]);
        pc::IoCheck();
    }
}

// Tells the sysop (standard error, which the BBS's log or the journal keeps) that a bulletin was
// not brought up to date, and why; the caller is then not told of an entry.
void ReportUnwritten(const std::string& line) { pc::HostNotice("top ten not written: " + line); }

// Writes one bulletin whole, in the place of the old one: for a bulletin that is a symbolic link,
// in the place of the file it points at. False, reported, when it could not be created or did not
// reach the disk whole; the old file is then untouched.
bool WriteBulletin(const std::string& name, bool colour) {
    AssignShared(Game.ScoreFile, name);  // ScoreFile stays bound to the file being written
    uint16_t handle = 0;
    if (const uint16_t err = pc::DosCreateReplacement(name, handle)) {
        ReportUnwritten(pc::DescribeDosFailure(name, pc::DosErrorText(err)));
        return false;
    }
    std::string text;
    auto put = [&](std::string_view line) {
        text +=
            colour ? ColorLine(line, 31 + static_cast<int>(pc::RandomBelow(7))) : std::string(line);
        text += "\r\n";
    };
    put(Game.TitleLine);
    put(kTopTenHeader);
    for (std::size_t i = 1; i <= kSlots; ++i) put(Game.TopTen[i]);
    // Twelve lines of at most 255 characters: one write holds them.
    const auto size = static_cast<uint16_t>(text.size());
    uint16_t done = 0;
    const uint16_t writeErr = pc::DosWrite(handle, text.data(), size, done);
    if (writeErr != 0 || done != size) {
        pc::DosClose(handle);  // the new file goes; the old one stays
        ReportUnwritten(pc::DescribeDosFailure(
            name, writeErr != 0 ? pc::DosErrorText(writeErr) : "the disk is full"));
        return false;
    }
    if (const uint16_t err = pc::DosReplace(handle)) {
        ReportUnwritten(pc::DescribeDosFailure(name, pc::DosErrorText(err)));
        return false;
    }
    return true;
}

// Waits for one of `keys` (upper case), at most until more than 45 seconds have passed.
void AwaitKey(std::string_view keys) {
    Game.LastKey = 0;
    const int32_t start = pc::SecondsSinceMidnight();
    FlushInput();
    for (;;) {
        Game.LastKey = pc::UpCase(PollKey());
        if (Game.LastKey != 0 && keys.find(Game.LastKey) != std::string_view::npos) return;
        if (SecondsSince(start) > kPromptSeconds) return;
    }
}

}  // namespace

uint8_t PercentOf(std::string_view line) {
    int32_t value = 0;
    if (pc::ParseInt(line.substr(0, 3), value) != 0) return 0;
    return static_cast<uint8_t>(value);
}

int16_t ScorePercent(int16_t right, int16_t wrong) {
    const int32_t total = int32_t{right} + int32_t{wrong};
    if (total <= 0 || right <= 0) return 0;
    const int32_t percent = int32_t{right} * 100 / total;
    return static_cast<int16_t>(percent > 100 ? 100 : percent);
}

std::string PadZero(std::string_view text) {
    std::string padded(text);
    while (padded.size() < 2) padded.insert(0, "0");
    return pc::Cut(padded, 255);
}

std::string DateStamp() {
    uint16_t year = 0, month = 0, day = 0, dayOfWeek = 0;
    pc::ClockDate(year, month, day, dayOfWeek);
    return PadZero(IntToStr(month)) + "-" + PadZero(IntToStr(day)) + "-" +
           PadZero(IntToStr(year % 100));
}

std::string TopTenEntry(int16_t percent, std::string_view name, std::string_view date) {
    std::string shown = pc::UpCase(pc::Cut(name, 25));
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) c = '.';
    }
    while (shown.size() < 30) shown.insert(0, ".");
    std::string p = IntToStr(percent);
    while (p.size() < 3) p.insert(0, " ");
    return p + "% " + shown + ".." + std::string(date);
}

void SortTopTen(TopLines& lines, TopPercents& percents) {
    for (std::size_t i = 2; i <= kSlots; ++i) {
        std::string line = std::move(lines[i]);
        const uint8_t percent = percents[i];
        std::size_t j = i;
        while (j > 1 && percents[j - 1] < percent) {
            lines[j] = std::move(lines[j - 1]);
            percents[j] = percents[j - 1];
            --j;
        }
        lines[j] = std::move(line);
        percents[j] = percent;
    }
}

std::string ColorLine(std::string_view text, int color) {
    return "\x1b[" + std::to_string(color) + ";40;1m" + std::string(text) + "\x1b[0;40m";
}

std::string PlainScoreName() { return Game.BulletinBase + PlainScoreExt(); }
std::string ColorScoreName() { return Game.BulletinBase + ".CLR"; }

bool Qualifies(int16_t percent) {
    for (std::size_t i = 1; i <= kSlots; ++i)
        if (Game.TopPercent[i] < percent) return true;
    return false;
}

namespace {

// Puts the caller's entry (slot 10) into the list as the plain file now holds it, which another
// node may have changed since the visit began. False when the caller is not in it after all: the
// file is there but cannot be read (it is not replaced by a list that may lack what is in it; that
// is reported), or the entries written meanwhile all beat the caller's.
bool MergeEntry() {
    const std::string entry = Game.TopTen[kSlots];
    const uint8_t entryPercent = Game.TopPercent[kSlots];
    AssignShared(Game.ScoreFile, PlainScoreName());
    pc::OpenRead(Game.ScoreFile);
    const uint16_t result = pc::IoResult();
    if (result == pc::doserr::FileNotFound || result == pc::doserr::PathNotFound) {
        // Not there (or gone since the visit began): the list in memory is all there is.
        SortTopTen(Game.TopTen, Game.TopPercent);
        return true;
    }
    if (result != 0) {
        ReportUnwritten(pc::DescribeDosFailure(PlainScoreName(),
                                               "cannot be read: " + pc::DosErrorText(result)));
        return false;
    }
    TopLines lines;
    TopPercents percents{};
    ResetList(lines, percents);
    ReadEntries(lines);
    pc::CloseFile(Game.ScoreFile);
    pc::IoResult();
    for (std::size_t i = 1; i <= kSlots; ++i) percents[i] = PercentOf(lines[i]);
    SortTopTen(lines, percents);
    const bool entered = entryPercent > percents[kSlots];
    if (entered) {
        lines[kSlots] = entry;
        percents[kSlots] = entryPercent;
        SortTopTen(lines, percents);
    }
    Game.TopTen = lines;
    Game.TopPercent = percents;
    return entered;
}

}  // namespace

bool WriteTopTen() {
    bool entered = false;
    {
        ScoreLock lock;
        if (lock.TimedOut()) {
            ReportUnwritten(pc::DescribeDosFailure(
                PlainScoreName(), "another node held " + Game.BulletinBase + ".LCK for over " +
                                      std::to_string(kLockWaitMs / 1000) + " seconds"));
        } else if (MergeEntry()) {
            // The caller is in the list once the plain bulletin, the one read back and shown,
            // holds the entry; a colour copy that fails is reported and leaves the old one.
            Game.ScoreExt = PlainScoreExt();
            entered = WriteBulletin(PlainScoreName(), false);
            if (entered) {
                Game.ScoreExt = ".CLR";
                WriteBulletin(ColorScoreName(), true);
            }
        }
    }
    // Whatever happened, the list is read back from the plain file.
    Game.ScoreExt = PlainScoreExt();
    AssignShared(Game.ScoreFile, PlainScoreName());
    return entered;
}

void ShowTopTen(bool entered) {
    // After an entry the bulletins have been written already (EnterTopTen).
    if (!entered) ResetList(Game.TopTen, Game.TopPercent);

    pc::OpenRead(Game.ScoreFile);
    const uint16_t result = pc::IoResult();
    if (result == 0) {
        ReadEntries(Game.TopTen);
    } else {
        // Only a missing file is created; one that exists but cannot be read keeps its entries.
        if (result != pc::doserr::FileNotFound) return;
        pc::OpenWrite(Game.ScoreFile);
        if (pc::IoResult() != 0) return;
    }
    pc::CloseFile(Game.ScoreFile);
    pc::IoResult();

    NewLine();
    WriteLnColor(Game.TitleLine, 2, false);
    WriteLnColor(kTopTenHeader, 2, false);
    for (std::size_t i = 1; i <= kSlots; ++i) {
        WriteLnColor(Game.TopTen[i], 2, false);
        Game.TopPercent[i] = PercentOf(Game.TopTen[i]);
    }
    if (!entered) {
        NewLine();
        WriteLnColor("  You must answer at least 20 questions to", 1, false);
        WriteLnColor("   be eligible to be a top ten winner!", 1, false);
    }
    NewLine();
    // A prompt that waits for an answer is shown even when an abort key ended the list.
    Game.AbortOutput = false;
    if (entered) {
        WriteColor("     Press your ENTER key to continue ", 1, false);
        AwaitKey(std::string_view(&kEnter, 1));
    } else {
        WriteColor("     Do you want ANSI/GRAPHICS? [y/n] ", 0, false);
        AwaitKey("\rYN");
        if (Game.LastKey == 'Y') Game.AnsiEnabled = true;
    }
    NewLine();
}

void EnterTopTen() {
    const int16_t percent = ScorePercent(Game.RightCount, Game.WrongCount);
    if (!Qualifies(percent)) {
        ShowTopTen(false);
        return;
    }
    // Slot 10 holds the lowest entry only in a sorted list, and a file edited by hand need not be.
    SortTopTen(Game.TopTen, Game.TopPercent);
    const std::string entry = TopTenEntry(percent, Game.UserName, DateStamp());
    Game.UserName = entry.substr(5, 30);  // the name as the entry shows it
    Game.TopTen[kSlots] = entry;
    Game.TopPercent[kSlots] = static_cast<uint8_t>(percent);
    // The bulletins are brought up to date before the caller hears of it: an update that failed
    // (another node kept the lock, a bulletin could not be read or written) or was overtaken (the
    // entries written meanwhile all beat this one) congratulates nobody, and the list is shown as
    // it stands.
    if (!WriteTopTen()) {
        ShowTopTen(false);
        return;
    }
    Game.EnteredTopTen = true;
    WriteLnColor("CONGRATULATIONS... You have entered the TOP TEN WINNERS!", 1, true);
    ShowTopTen(true);
}
