// The door information file that the BBS leaves for the door.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

void LocateDoorFile();
void ReadDoorInfo();
[[noreturn]] void DoorFileMissing();
int32_t ValueOf(std::string_view text);
std::string TrimSpaces(std::string_view text);
uint16_t PortSpeed();

// The caller's values as the twenty lines of a door information file give them.
struct DoorInfo {
    int16_t StatusLineSwitch = 0;  // line 1
    std::string UserName;          // line 2, as read
    int32_t ConnectBaud = 0;       // line 5; 0: no caller on line
    uint8_t ComPort = 0;           // line 6
    bool AnsiEnabled = false;      // line 10
    int16_t SecurityLevel = 0;     // line 11
    int16_t PlayMinutes = 0;       // line 14
    bool UseConnectBaud = false;   // line 19
    int32_t PortBaud = 0;          // line 20
};
constexpr int kDoorInfoLines = 20;

// The door file names, searched for in this order.
constexpr std::array<const char*, 4> kDoorFileNames = {"VLDOORS.DAT", "VLMAIN.DAT", "VLMESS.DAT",
                                                       "VLFILE.DAT"};

// A flag line: true when its first five characters hold "TRUE".
bool FlagOf(std::string_view line);
// Lines [0] to [19] are lines 1 to 20 of the file; a missing line is empty.
DoorInfo ParseDoorInfo(const std::array<std::string, kDoorInfoLines>& lines);
