#include "platform/filelock.h"

#include <sys/file.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/machine.h"

namespace pc {
namespace {

// How often a waiting lock is tried again.
constexpr uint32_t kRetryMs = 20;

void SleepHostMs(uint32_t ms) {
    const timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
    nanosleep(&ts, nullptr);  // a signal cuts it short; the next delay takes a hang-up
}

// The lock's handle, closed on every way out unless the lock was had (a hang-up ends the program
// from inside the wait).
class HandleGuard {
  public:
    explicit HandleGuard(uint16_t handle) : handle_(handle) {}
    ~HandleGuard() {
        if (!kept_) DosClose(handle_);
    }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    void Keep() { kept_ = true; }

  private:
    uint16_t handle_;
    bool kept_ = false;
};

}  // namespace

uint16_t LockFile(std::string_view name, uint32_t waitMs, uint16_t& handle) {
    if (const uint16_t err = DosOpenLockFile(name, handle)) return err;
    HandleGuard guard(handle);
    const int fd = DescriptorOf(handle);
    // A holder that the fault switch makes up never lets go.
    const bool madeUp = LockFaultDue();
    for (uint32_t waited = 0;;) {
        if (!madeUp) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                guard.Keep();
                return 0;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) return doserr::AccessDenied;
        }
        if (waited >= waitMs) return doserr::LockViolation;
        const uint32_t step = std::min(kRetryMs, waitMs - waited);
        WaitMs(step);
        // The holder is another process on the host, which runs in the host's time also while
        // this machine's time is virtual.
        if (!madeUp && CurrentMachineConfig().virtualTime) SleepHostMs(step);
        waited += step;
    }
}

uint16_t UnlockFile(uint16_t handle) {
    const int fd = DescriptorOf(handle);
    if (fd < 0) return doserr::InvalidHandle;
    flock(fd, LOCK_UN);
    return DosClose(handle);
}

}  // namespace pc
