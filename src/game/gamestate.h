// The door's program-wide variables, shared by the game and the door interface. They live in one
// struct so that a run (or a test) starts afresh by assigning a new value: `Game = GameState{};`.
// Strings hold at most the capacity noted beside them; assignments cut to it (pc::Cut).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "game/questionrecord.h"
#include "platform/files.h"
#include "platform/program.h"

// How a game ended, as far as the door itself decided it (a lost carrier and an error are
// known from the way the program ends).
enum class GameEnd : uint8_t {
    Unknown,
    Quit,         // the caller pressed Q
    TimeUsed,     // the play time ran out
    TimeOuts,     // thirteen questions in a row unanswered
    NoQuestion,   // no record of the bank could be read
    Idle,         // the caller typed nothing for three minutes
    SysopHangUp,  // Shift-F9
    SysopReturn,  // Shift-F1
};

struct GameState {
    // The caller and the connection.
    std::string UserName;  // 255
    int16_t SecurityLevel = 0;
    int32_t ConnectBaud = 2400;  // 0: no caller
    int32_t PortBaud = 2400;
    bool UseConnectBaud = false;
    uint8_t ComPort = 1;
    bool AnsiEnabled = false;
    int16_t PlayMinutes = 0;
    bool LocalMode = false;
    bool RemoteActive = false;
    int16_t StatusLineSwitch = 0;

    // The game.
    int16_t AnswerSeconds = 10;
    int32_t StartTime = 0;
    int16_t RightCount = 0;
    int16_t WrongCount = 0;
    uint8_t TimeoutCount = 0;
    bool QuitRequested = false;
    char LastKey = 0;
    int16_t LastRecord = 0;
    QuestionRecord CurrentQuestion;
    std::array<std::string, 11> TopTen;    // [1..10], 255 each; [0] unused
    std::array<uint8_t, 11> TopPercent{};  // [1..10]

    // The game log.
    std::string LogCaller;       // the caller's name as the door information file gave it
    int16_t TimeoutTotal = 0;    // every time-out of the game (TimeoutCount counts a run of them)
    bool EnteredTopTen = false;  // the caller's entry was written to the bulletins
    GameEnd End = GameEnd::Unknown;

    // Names and files.
    std::string ArgText;       // 255
    std::string BulletinPath;  // 79
    std::string BulletinBase;  // 79
    bool BulletinMode = true;
    std::string ScoreExt;      // 4
    std::string TitleLine;     // 255
    std::string UsageLine;     // 255
    std::string DoorFileName;  // 255
    pc::RecordFile QuestionFile;
    pc::TextFile DoorFile;
    pc::TextFile ScoreFile;
    pc::TextFile LimitFile;
    pc::ExitProcedure SavedExitProc = nullptr;

    // Caller output.
    bool AbortOutput = false;
    bool MorePrompt = false;
    uint8_t LineCount = 0;
    std::string CurrentLine;  // 255
};

inline GameState Game;
