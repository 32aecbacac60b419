// Another process holding an exclusive flock(2) on a host file, as a stuck or stopped node of the
// door would: from construction until it lets go (after a while, when Release is called, or when
// the object goes).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace tqtest {

class LockHolder {
  public:
    // holdMs < 0: until released.
    explicit LockHolder(const std::filesystem::path& path, int holdMs = -1) {
        int ready[2], release[2];
        // Close-on-exec: a program started meanwhile (tmux, the door) must not keep the pipes open.
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            if (write(ready[1], "x", 1) != 1) _exit(1);
            pollfd p{release[0], POLLIN, 0};
            poll(&p, 1, holdMs);  // until the time is up or the other end is closed
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char byte = 0;
        held_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // The holder had the lock when the constructor returned.
    bool Held() const { return held_; }
    void Release() {
        if (release_ < 0) return;
        close(release_);
        release_ = -1;
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// Whether no process holds a lock on the file: a lock is had at once and given back.
inline bool LockIsFree(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool had = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return had;
}

}  // namespace tqtest
