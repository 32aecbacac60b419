// A driver for the runtime's text files that opens them through DOS with sharing modes chosen by
// the DOS version, so that the BBS or another node may have the same file open.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files.h"

// Share-mode codes for SetShareMode.
constexpr uint8_t kShareReadDenyWrite = 0, kShareWriteDenyAll = 1, kShareCompat = 2,
                  kShareReadDenyNone = 3, kShareWriteDenyNone = 4;
constexpr int kSharedNameMax = 65;

void AssignShared(pc::TextFile& file, std::string_view name);
void SetShareMode(uint8_t code);
uint16_t SharedOpen(pc::TextFile& file);
uint16_t SharedRead(pc::TextFile& file);
uint16_t SharedWrite(pc::TextFile& file);
uint16_t SharedFlush(pc::TextFile& file);
uint16_t SharedClose(pc::TextFile& file);
