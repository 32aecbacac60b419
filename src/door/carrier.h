// Carrier watch and the modem hang-up.
#pragma once

#include <string_view>

bool CarrierDetect();
// True when no caller is on line or the carrier is present; otherwise ends the program with
// exit code 0. Never returns false.
bool CarrierOk();
char RemoteKey();
void SendSlow(std::string_view text);
void ModemCommand(std::string_view text);
void WaitSeconds(double seconds);
void HangUp();
