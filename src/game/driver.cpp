// The door's main program: start-up, the command line, the door's files, the game, the closing,
// and the exit procedure that runs on every way out.
#include "game/driver.h"

#include <algorithm>
#include <limits>
#include <string>

#include "door/carrier.h"
#include "door/doorinfo.h"
#include "door/output.h"
#include "door/statusline.h"
#include "game/gamelog.h"
#include "game/gamestate.h"
#include "game/playlimit.h"
#include "game/questions.h"
#include "game/topten.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/program.h"
#include "serial/serial.h"
#include "sharedfile/sharedfile.h"

namespace {

constexpr int kBoxWidth = 45;
constexpr int16_t kDefaultAnswerSeconds = 10;
constexpr int16_t kDefaultPlayMinutes = 10;
constexpr int kTopTenMinAnswers = 20;

// The text padded with blanks on both sides to the box's width; an odd blank goes on the left.
std::string Centred(std::string_view text) {
    const std::size_t width = kBoxWidth;
    if (text.size() >= width) return std::string(text.substr(0, width));
    const std::size_t blanks = width - text.size();
    const std::size_t left = (blanks + 1) / 2;
    return std::string(left, ' ') + std::string(text) + std::string(blanks - left, ' ');
}

// "/D" and the number from the argument's third character on; 10 when that is not a number
// that an answer time can hold.
int16_t AnswerSecondsFrom(const std::string& arg) {
    const std::string digits = arg.size() > 2 ? arg.substr(2) : std::string();
    return Int16Of(digits).value_or(kDefaultAnswerSeconds);
}

// The bulletin files' directory and name from the path after "/P".
void SetBulletinPath(const std::string& arg) {
    Game.BulletinPath = pc::Cut(pc::UpCase(arg), 79);
    std::string dir, name, ext;
    pc::SplitPath(Game.BulletinPath, dir, name, ext);
    Game.BulletinBase = pc::Cut(pc::Cut(dir, 67) + pc::Cut(name, 8), 79);
}

void ReadCommandLine() {
    const int count = pc::ArgCount();
    for (int i = 1; i <= count; ++i) {
        Game.ArgText = pc::Cut(pc::UpCase(pc::ArgValue(i)), 255);
        const std::string& arg = Game.ArgText;
        if (arg.find("/L") != std::string::npos || arg.find("LOCAL") != std::string::npos)
            Game.LocalMode = true;
        if (arg.find("/D") != std::string::npos) Game.AnswerSeconds = AnswerSecondsFrom(arg);
        // The path is not skipped: it is looked at in its own turn like any argument.
        if (arg == "/P" && i < count && !pc::ArgValue(i + 1).empty())
            SetBulletinPath(pc::ArgValue(i + 1));
    }
}

[[noreturn]] void BankMissing() {
    WriteLnColor("Tinselquiz data file not found!", 1, true);
    if (!Game.LocalMode) WriteLnColor("Returning to VELTRANE!", 3, true);
    pc::EndProgram(1);
}

void OpenQuestionBank() {
    SetShareMode(kShareReadDenyWrite);
    pc::OpenRead(Game.QuestionFile, kQuestionRecordSize);
    if (pc::IoResult() != 0) BankMissing();
    const int32_t records = pc::RecordCount(Game.QuestionFile);
    pc::IoCheck();
    // A bank without one whole record has no question to ask.
    if (records <= 0) BankMissing();
    // The record index is 16 bits wide: a larger bank plays its first 32768 records.
    Game.LastRecord =
        static_cast<int16_t>(std::min<int32_t>(records - 1, std::numeric_limits<int16_t>::max()));
    SetShareMode(kShareCompat);
}

// Local play is the sysop at the screen; with no screen shown it would only wait out every
// question, unseen.
[[noreturn]] void RefuseUnseenLocalPlay() {
    pc::HostNotice(
        "local play needs the sysop's screen, and none is shown: run the door in a terminal "
        "(TINSELQZ_CONSOLE unset or tty)");
    pc::EndProgram(1);
}

void Closing() {
    // An abort key typed with the last answer ended that text, not the closing.
    Game.AbortOutput = false;
    if (Game.RightCount + Game.WrongCount >= kTopTenMinAnswers) {
        CarrierOk();
        EnterTopTen();
    }
    CarrierOk();
    ShowCredits();
    if (Game.TimeoutCount >= 13) {
        CarrierOk();
        WriteLnColor("Try again when you have time to play the game!", 4, true);
    }
    if (MinutesLeft() <= 2) {
        CarrierOk();
        WriteLnColor("You have used all your allotted time!", 4, true);
    }
    CarrierOk();
    WriteLnColor("Thank you for playing Tinselquiz!", 1, false);
    if (!Game.LocalMode) WriteLnColor("Returning to VELTRANE.  Please stand by...", 1, true);
    NewLine();
    pc::CloseFile(Game.QuestionFile);
    pc::IoResult();
    pc::RestoreAttribute();
}

}  // namespace

void ShowCredits() {
    const std::string rule(kBoxWidth, '\xCD');
    const std::string side(1, '\xBA');
    const char* lines[] = {
        ">>>>>>> TINSELQZ <<<<<<<",
        "Release 1.0",
        "Tinselquiz  For VELTRANE Doors",
        "Written by the Tinselquiz developers",
        "Questions from many lands",
        "Free to play and to share",
        "Happy holidays!",
    };
    WriteLnColor("\xC9" + rule + "\xBB", 6, false);
    for (const char* line : lines) WriteLnColor(side + Centred(line) + side, 6, false);
    WriteLnColor("\xC8" + rule + "\xBC", 6, false);
}

void DoorExitProc() {
    // Any phase may end here: a file never opened just leaves an I/O result, read and dropped.
    pc::CloseFile(Game.DoorFile);
    pc::IoResult();
    pc::CloseFile(Game.QuestionFile);
    pc::IoResult();
    pc::CloseFile(Game.ScoreFile);
    pc::IoResult();
    pc::CloseFile(Game.LimitFile);
    pc::IoResult();

    pc::SetWindow(1, 25, 80, 25);
    pc::ClearWindow();
    pc::SetWindow(1, 1, 80, 25);
    pc::MoveCursor(1, 24);
    pc::SetForeground(7);
    pc::SetBackground(0);

    // The port goes back as it was found, DTR still up, so that the BBS keeps the call. The
    // last text (the closing's colour reset among it) leaves the transmitter first while a
    // caller is there to get it.
    if (Game.RemoteActive) {
        if (CarrierDetect()) ComWaitSent();
        ComFlushTx();
        ComFlushRx();
        ComClose(true);
    }
    WriteGameLog();
    pc::ExitProc = Game.SavedExitProc;
}

void DoorMain() {
    ComInit();
    Game = GameState{};

    // The fresh GameState holds every start value; what is left is the machine's side.
    Game.SavedExitProc = pc::ExitProc;
    pc::ExitProc = DoorExitProc;
    pc::SetBright();
    pc::SetBreakCheck(false);
    Game.StartTime = pc::SecondsSinceMidnight();
    pc::Randomize();

    ReadCommandLine();

    LocateDoorFile();
    if (Game.BulletinBase.empty()) {
        Game.BulletinMode = false;
        Game.BulletinBase = "TINSELQZ";
        Game.ScoreExt = ".TOP";
    } else {
        Game.ScoreExt = ".BBS";
    }
    Game.TitleLine = ">>>>>>> TINSELQUIZ FOR VELTRANE BBS <<<<<<";
    Game.UsageLine = "TINSELQZ /L /P C:\\VL\\DISPLAY\\DORBUL1";

    AssignShared(Game.DoorFile, Game.DoorFileName);
    AssignShared(Game.ScoreFile, Game.BulletinBase + Game.ScoreExt);
    AssignShared(Game.LimitFile, "TINSELQZ.LMT");
    pc::BindFile(Game.QuestionFile, "TINSELQZ.DAT");
    OpenQuestionBank();

    ReadDoorInfo();
    Game.LogCaller = Game.UserName;
    ReadPlayLimit();
    if (Game.PlayMinutes == 0) Game.PlayMinutes = kDefaultPlayMinutes;
    if (Game.LocalMode && !pc::ScreenSeen()) RefuseUnseenLocalPlay();
    DrawStatusLine();
    ShowCredits();
    ShowTopTen(false);
    PlayRound();

    Closing();
    pc::EndProgram(0);
}
