// The door information file: finding it, reading its twenty lines into GameState, and deciding
// between a caller on line and local play.
#include "door/doorinfo.h"

#include "door/opencomm.h"
#include "game/gamestate.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/program.h"

namespace {

constexpr uint8_t kAnyEntry = 0x3F;  // read-only, hidden, system, volume, directory, archive

// A number line: blanks at both ends removed, then its value (0 when it is not a number).
int32_t NumberOf(std::string_view line) { return ValueOf(TrimSpaces(line)); }

}  // namespace

std::string TrimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

int32_t ValueOf(std::string_view text) {
    int32_t value = 0;
    if (pc::ParseInt(text, value) != 0) return 0;
    return value;
}

bool FlagOf(std::string_view line) {
    return line.substr(0, 5).find("TRUE") != std::string_view::npos;
}

DoorInfo ParseDoorInfo(const std::array<std::string, kDoorInfoLines>& lines) {
    DoorInfo info;
    // Narrower fields keep the low bits of the value, as a store into a smaller variable does.
    info.StatusLineSwitch = static_cast<int16_t>(NumberOf(lines[0]));
    info.UserName = pc::Cut(lines[1], 255);
    info.ConnectBaud = NumberOf(lines[4]);
    info.ComPort = static_cast<uint8_t>(NumberOf(lines[5]));
    info.AnsiEnabled = FlagOf(lines[9]);
    info.SecurityLevel = static_cast<int16_t>(NumberOf(lines[10]));
    info.PlayMinutes = static_cast<int16_t>(NumberOf(lines[13]));
    info.UseConnectBaud = FlagOf(lines[18]);
    info.PortBaud = NumberOf(lines[19]);
    return info;
}

void LocateDoorFile() {
    for (const char* name : kDoorFileNames) {
        pc::FindFile(name, kAnyEntry);
        if (pc::FindResult() == 0) {
            Game.DoorFileName = name;
            return;
        }
    }
    Game.DoorFileName = kDoorFileNames[0];
}

void ReadDoorInfo() {
    pc::OpenRead(Game.DoorFile);
    if (pc::IoResult() == 0) {
        // With a file present only its connect speed decides, whatever the command line asked.
        Game.LocalMode = false;
        std::array<std::string, kDoorInfoLines> lines;
        for (std::string& line : lines) {
            const bool atEnd = pc::AtEnd(Game.DoorFile);
            pc::IoCheck();
            if (atEnd) break;  // the lines after the end stay empty
            pc::ReadLine(Game.DoorFile, line);
            pc::IoCheck();
        }
        const DoorInfo info = ParseDoorInfo(lines);
        Game.StatusLineSwitch = info.StatusLineSwitch;
        Game.UserName = info.UserName;
        Game.ConnectBaud = info.ConnectBaud;
        if (Game.ConnectBaud == 0) Game.LocalMode = true;
        Game.ComPort = info.ComPort;
        Game.AnsiEnabled = info.AnsiEnabled;
        Game.SecurityLevel = info.SecurityLevel;
        Game.PlayMinutes = info.PlayMinutes;
        Game.UseConnectBaud = info.UseConnectBaud;
        Game.PortBaud = info.PortBaud;
        pc::CloseFile(Game.DoorFile);
        pc::IoResult();
    } else {
        if (!Game.LocalMode) DoorFileMissing();
        Game.UserName = "Local Usage";
        Game.SecurityLevel = 10;
        Game.PlayMinutes = 20;
        Game.LocalMode = true;
    }
    Game.RemoteActive = !Game.LocalMode;
    if (Game.RemoteActive) OpenComm();
}

void DoorFileMissing() {
    pc::SetForeground(7);
    pc::WriteLine("VLDOORS.DAT not found!");
    pc::WriteLine("Halting!!!");
    pc::WriteLine("Local Usage:");
    pc::WriteLine(Game.UsageLine);
    pc::EndProgram(1);
}

uint16_t PortSpeed() {
    return static_cast<uint16_t>(Game.UseConnectBaud ? Game.ConnectBaud : Game.PortBaud);
}
