// The question bank and the question loop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

void PlayRound();
void ReadChoice(char& key, std::string_view allowed);
int16_t MinutesLeft();
void ShowTimeUsed();
std::string PadRight(std::string_view text, uint8_t n);
std::string IntToStr(int32_t value);
