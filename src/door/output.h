// Caller output: every character the caller sees goes to the local screen and, with a caller on
// line, to the serial driver, with ANSI colour for the caller and attributes for the screen.
#pragma once

#include <cstdint>
#include <string_view>

void WriteColor(std::string_view text, uint8_t code, bool blink);
void WriteLnColor(std::string_view text, uint8_t code, bool blink);
void SendText(std::string_view text);
void SendLine(std::string_view text);
void NewLine();
void WriteLocalChar(char c);
void EchoRemoteChar(char c);
void CheckAbort();
