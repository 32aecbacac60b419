// Locks shared with every process on the host: an exclusive flock(2) on a file that is named as
// a DOS file, so that the DOS layer's name mapping and read-only rules apply to it (a missing lock
// file is created empty, but never inside a read-only directory). Any program that takes flock on
// the same host file shares the lock, whatever language it is written in.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

// Takes the exclusive lock on `name`, waiting at most waitMs milliseconds while another process
// holds it. 0 with `handle` open while the lock is held; LockViolation (33) when the wait ran
// out; otherwise the DOS error of opening the file, or 5 when its file system cannot lock. The
// wait is a run of short delays: the processor is released, devices and interrupts run, and a
// hang-up signal ends the program at once.
uint16_t LockFile(std::string_view name, uint32_t waitMs, uint16_t& handle);
// Releases the lock and closes its handle.
uint16_t UnlockFile(uint16_t handle);

}  // namespace pc
