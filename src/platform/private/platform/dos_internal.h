// Platform-internal parts of the DOS file API, for the lock service beside it.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

// Opens `name` to lock it: an existing regular file for reading (a lock needs no more), else a
// new empty file, which is refused (5) in a read-only directory. Otherwise as DosOpen: the same
// names, the same refusal of what is no DOS file, the same open fault.
uint16_t DosOpenLockFile(std::string_view name, uint16_t& handle);

// The host descriptor behind an open handle, or -1.
int DescriptorOf(uint16_t handle);

// The fault switch: whether this lock is to be held elsewhere past its wait.
bool LockFaultDue();

}  // namespace pc
