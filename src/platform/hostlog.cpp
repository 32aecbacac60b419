/*
 * Gives a program's log its view of the host: environment values and the working folder come back
 * as copies, and an append reports failure as a reason in `why`.
 */
#include "platform/hostlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pc {

std::optional<std::string> HostSetting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string HostDirectory() {
    char* dir = getcwd(nullptr, 0);
    if (dir == nullptr) return {};
    std::string result(dir);
    std::free(dir);
    return result;
}

bool AppendToHostFile(const std::string& path, std::string_view bytes, std::string& why) {
    const int fd =
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        why = errno == ENXIO ? "nothing reads that FIFO" : std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Root can open a file of mode 0444 for writing, so the mode bits are tested here.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
        close(fd);
        why = "the file is read-only";
        return false;
    }
    ssize_t n;
    do {
        n = write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    // Saved first because close may overwrite errno.
    const int err = errno;
    close(fd);
    if (n < 0) {
        why = std::strerror(err);
        return false;
    }
    if (static_cast<std::size_t>(n) != bytes.size()) {
        why = "only part of the line was written";
        return false;
    }
    return true;
}

}  // namespace pc
