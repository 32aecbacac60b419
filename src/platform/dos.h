// The DOS file API on the host: handles, open-mode bytes, DOS error codes, and DOS names mapped
// to host paths ("\" separates; each part is matched case-insensitively against what exists; a
// new file takes the name as the program spells it; "X:" is the directory in TINSELQZ_DRIVE_X).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

namespace doserr {
constexpr uint16_t FileNotFound = 2, PathNotFound = 3, TooManyOpenFiles = 4, AccessDenied = 5,
                   InvalidHandle = 6, InvalidAccess = 12, SharingViolation = 32;
}  // namespace doserr

// Each call returns 0 or a DOS error code.
uint16_t DosOpen(std::string_view name, uint8_t openMode, uint16_t& handle);             // 3Dh
uint16_t DosCreate(std::string_view name, uint8_t attribute, uint16_t& handle);          // 3Ch
uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);         // 3Fh
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);  // 40h
// 42h; method 0 from the start, 1 from the current position, 2 from the end.
uint16_t DosSeek(uint16_t handle, int32_t offset, uint8_t method, uint32_t& position);
uint16_t DosClose(uint16_t handle);                              // 3Eh
uint16_t DosRename(std::string_view from, std::string_view to);  // 56h
uint16_t DosDelete(std::string_view name);                       // 41h
// 30h: the DOS version reported (5.0 unless a test asks for another).
void DosVersion(uint8_t& major, uint8_t& minor);
void SetDosVersion(uint8_t major, uint8_t minor);

// The host path a DOS name stands for: each existing part matched without regard to case, the
// last part kept as spelled when nothing matches. Error 3 for a missing directory or drive.
uint16_t MapDosName(std::string_view name, std::string& hostPath);

// Directory search (4Eh): FindResult is 0 when a name matches, else a DOS error code.
uint16_t FindFile(std::string_view name, uint8_t attribute);
uint16_t FindResult();

// Closes every handle that is still open (end of a run).
void CloseAllHandles();

}  // namespace pc
