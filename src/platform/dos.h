// The DOS file API on the host: handles, open-mode bytes, DOS error codes, and DOS names mapped
// to host paths ("\" separates; each part is matched case-insensitively against what exists; a
// new file takes the name as the program spells it; "X:" is the directory in TINSELQZ_DRIVE_X,
// and a rooted name without a drive is on C:). "/" is no separator: a name holding it is refused.
//
// Only regular files and directories are DOS files. A FIFO, a socket or a device under a name
// (directly or through a symbolic link) is refused as missing, without ever blocking on it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace pc {

namespace doserr {
constexpr uint16_t FileNotFound = 2, PathNotFound = 3, TooManyOpenFiles = 4, AccessDenied = 5,
                   InvalidHandle = 6, InvalidAccess = 12, WriteFault = 29, ReadFault = 30,
                   SharingViolation = 32, LockViolation = 33;
}  // namespace doserr

// Each call returns 0 or a DOS error code.
uint16_t DosOpen(std::string_view name, uint8_t openMode, uint16_t& handle);     // 3Dh
uint16_t DosCreate(std::string_view name, uint8_t attribute, uint16_t& handle);  // 3Ch
// 3Fh. Every read is an instruction boundary, so that a long run of reads (the rest of a line
// that never ends) still takes a hang-up.
uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
// 40h. A full disk is not an error: `done` comes back short.
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);
// 42h; method 0 from the start, 1 from the current position, 2 from the end.
uint16_t DosSeek(uint16_t handle, int32_t offset, uint8_t method, uint32_t& position);
// The length of an open file. A host file may be longer than a DOS position can say.
uint16_t DosFileSize(uint16_t handle, uint64_t& size);
// 3Eh. Closing a replacement that was never put in place removes its file.
uint16_t DosClose(uint16_t handle);
// 56h. An existing target is replaced in one step, unless it is read-only or no DOS file.
uint16_t DosRename(std::string_view from, std::string_view to);
uint16_t DosDelete(std::string_view name);  // 41h

// The safe replacement of a whole file. DosCreateReplacement opens a new file, refused as creating
// `name` would be (a read-only file or directory gives 5), beside the file that `name` stands for:
// through a symbolic link, beside the file it points at, which the replacement then takes the
// place of (the link stays). The new file keeps the old one's owner and permissions. DosReplace
// closes the handle and puts the new file in place in one step, so that a reader sees the old file
// or the new one and never part of it; on an error the new file is removed and the old one stays.
uint16_t DosCreateReplacement(std::string_view name, uint16_t& handle);
uint16_t DosReplace(uint16_t handle);

// 30h: the DOS version reported (5.0 unless a test asks for another).
void DosVersion(uint8_t& major, uint8_t& minor);
void SetDosVersion(uint8_t major, uint8_t minor);

// The host path a DOS name stands for: each existing part matched without regard to case, the
// last part kept as spelled when nothing matches. Error 3 for a missing directory or drive, a
// "/" in the name, or ".." above a drive's root.
uint16_t MapDosName(std::string_view name, std::string& hostPath);

// For the sysop's log: a DOS error code in words, and a line on why `name` could not be had, with
// the host path it stands for where it maps to one (`RO\TQ.TOP (/srv/door/RO/TQ.TOP): reason`);
// for a name on a drive that no TINSELQZ_DRIVE_X maps, that is the reason given.
std::string DosErrorText(uint16_t err);
std::string DescribeDosFailure(std::string_view name, std::string_view reason);

// The drives' host directories (upper-case letters) in place of the TINSELQZ_DRIVE_X variables,
// a drive not in the map being unmapped, until the DOS state powers on afresh: a harness that runs
// one session after another gives each its drives without changing the process's environment.
void SetDriveDirectories(std::map<char, std::string> drives);

// Directory search (4Eh): FindResult is 0 when a name matches, else a DOS error code.
uint16_t FindFile(std::string_view name, uint8_t attribute);
uint16_t FindResult();

// Closes every handle that is still open (end of a run).
void CloseAllHandles();

// Faults for tests and simulated sessions: each makes the nth call of its kind fail (1-based,
// counted from SetDosFaults; 0 for never). They are part of the DOS state and go with it.
struct DosFaults {
    uint32_t openFailsAt = 0;  // an open or create (files, replacements, locks) is refused ...
    uint16_t openError = doserr::AccessDenied;  // ... with this (5, or 32 for a sharing violation)
    uint32_t readFailsAt = 0;     // a read fails as a device error does (read fault, 30)
    uint32_t writeFullAt = 0;     // a write finds the disk full (nothing written, no error)
    uint32_t renameFailsAt = 0;   // a rename or a replacement put in place is refused (5)
    uint32_t lockTimesOutAt = 0;  // a lock is held elsewhere for longer than its wait
};
void SetDosFaults(const DosFaults& faults);

}  // namespace pc
