#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/program.h"

namespace pc {
namespace {

constexpr std::size_t kMaxHandles = 64;
constexpr uint16_t kFirstHandle = 5;  // 0-4 are the standard devices

struct OpenFile {
    int fd = -1;
    uint8_t access = 0;  // 0 read, 1 write, 2 read/write
    uint8_t share = 0;   // 0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none
    dev_t dev = 0;
    ino_t ino = 0;
};

struct DosState {
    std::vector<OpenFile> handles = std::vector<OpenFile>(kMaxHandles);
    uint8_t versionMajor = 5, versionMinor = 0;
    uint16_t findResult = doserr::FileNotFound;
};

DosState& D() {
    static DosState state;
    return state;
}

uint16_t FromErrno(int e) {
    switch (e) {
        case ENOENT:
            return doserr::FileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return doserr::PathNotFound;
        case EMFILE:
        case ENFILE:
            return doserr::TooManyOpenFiles;
        case EBADF:
            return doserr::InvalidHandle;
        default:
            return doserr::AccessDenied;
    }
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpCase(a[i]) != UpCase(b[i])) return false;
    }
    return true;
}

// The entry of dir that is called part, without regard to case; "" when none is.
std::string FindEntry(const std::string& dir, std::string_view part) {
    const std::string exact = dir + "/" + std::string(part);
    struct stat st {};
    if (lstat(exact.c_str(), &st) == 0) return std::string(part);
    DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
    if (d == nullptr) return {};
    std::string found;
    while (dirent* e = readdir(d)) {
        if (SameName(e->d_name, part)) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// DOS keeps a read-only attribute instead of permissions: a file (or directory) that nobody may
// write is read-only, for every user, the host's superuser included.
bool ReadOnly(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

uint16_t NewHandle(uint16_t& handle) {
    auto& h = D().handles;
    for (std::size_t i = kFirstHandle; i < h.size(); ++i) {
        if (h[i].fd < 0) {
            handle = static_cast<uint16_t>(i);
            return 0;
        }
    }
    return doserr::TooManyOpenFiles;
}

OpenFile* Lookup(uint16_t handle) {
    auto& h = D().handles;
    if (handle >= h.size() || h[handle].fd < 0) return nullptr;
    return &h[handle];
}

// Whether an open with this access and sharing may stand beside one already open on the file.
bool ShareAllows(const OpenFile& open, uint8_t access, uint8_t share) {
    const auto denies = [](uint8_t s, uint8_t a) {
        const bool reads = a == 0 || a == 2;
        const bool writes = a == 1 || a == 2;
        switch (s) {
            case 1:
                return true;
            case 2:
                return writes;
            case 3:
                return reads;
            default:
                return false;  // compatibility and deny-none
        }
    };
    return !denies(open.share, access) && !denies(share, open.access);
}

uint16_t Register(int fd, uint8_t access, uint8_t share, uint16_t& handle) {
    if (const uint16_t err = NewHandle(handle)) {
        close(fd);
        return err;
    }
    struct stat st {};
    fstat(fd, &st);
    for (const OpenFile& other : D().handles) {
        if (other.fd >= 0 && other.dev == st.st_dev && other.ino == st.st_ino &&
            !ShareAllows(other, access, share)) {
            close(fd);
            return doserr::SharingViolation;
        }
    }
    D().handles[handle] = OpenFile{fd, access, share, st.st_dev, st.st_ino};
    return 0;
}

}  // namespace

uint16_t MapDosName(std::string_view name, std::string& hostPath) {
    std::string_view rest = name;
    std::string base;
    if (rest.size() >= 2 && rest[1] == ':') {
        const char letter = UpCase(rest[0]);
        if (letter < 'A' || letter > 'Z') return doserr::PathNotFound;
        const std::string var = std::string("TINSELQZ_DRIVE_") + letter;
        const char* dir = std::getenv(var.c_str());
        if (dir == nullptr || *dir == '\0') return doserr::PathNotFound;
        base = dir;
        rest.remove_prefix(2);
        if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest.remove_prefix(1);
    } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
        const char* drive = std::getenv("TINSELQZ_DRIVE_C");
        base = drive != nullptr && *drive != '\0' ? drive : "";
        rest.remove_prefix(1);
        if (base.empty()) base = "/";
    } else {
        base = ".";
    }
    if (rest.empty()) return doserr::PathNotFound;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string path = base;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = rest.find_first_of("\\/", start);
        const bool last = end == std::string_view::npos;
        if (last) end = rest.size();
        const std::string_view part = rest.substr(start, end - start);
        if (part.empty() || part.find('\0') != std::string_view::npos) return doserr::PathNotFound;
        std::string entry =
            (part == "." || part == "..") ? std::string(part) : FindEntry(path, part);
        if (last) {
            path += "/" + (entry.empty() ? std::string(part) : entry);
            break;
        }
        if (entry.empty()) return doserr::PathNotFound;
        path += "/" + entry;
        if (!IsDirectory(path)) return doserr::PathNotFound;
        start = end + 1;
        if (start >= rest.size()) return doserr::PathNotFound;  // a name cannot end in "\"
    }
    hostPath = path;
    return 0;
}

uint16_t DosOpen(std::string_view name, uint8_t openMode, uint16_t& handle) {
    const uint8_t access = openMode & 0x07;
    const uint8_t share = (openMode >> 4) & 0x07;
    if (access > 2 || share > 4) return doserr::InvalidAccess;
    std::string path;
    if (const uint16_t err = MapDosName(name, path)) return err;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return FromErrno(errno);
    if (S_ISDIR(st.st_mode)) return doserr::AccessDenied;
    if (access != 0 && (st.st_mode & 0222) == 0) return doserr::AccessDenied;
    const int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CLOEXEC;
    const int fd = open(path.c_str(), flags);
    if (fd < 0) return FromErrno(errno);
    return Register(fd, access, share, handle);
}

uint16_t DosCreate(std::string_view name, uint8_t attribute, uint16_t& handle) {
    std::string path;
    if (const uint16_t err = MapDosName(name, path)) return err;
    if (IsDirectory(path)) return doserr::AccessDenied;
    if (ReadOnly(path) || ReadOnly(ParentOf(path))) return doserr::AccessDenied;
    const mode_t mode = (attribute & 0x01) != 0 ? 0444 : 0666;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return FromErrno(errno);
    return Register(fd, 2, 0, handle);
}

uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    OpenFile* f = Lookup(handle);
    if (f == nullptr) return doserr::InvalidHandle;
    if (f->access == 1) return doserr::AccessDenied;
    ssize_t n;
    do {
        n = read(f->fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return FromErrno(errno);
    done = static_cast<uint16_t>(n);
    return 0;
}

uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    OpenFile* f = Lookup(handle);
    if (f == nullptr) return doserr::InvalidHandle;
    if (f->access == 0) return doserr::AccessDenied;
    const auto* p = static_cast<const uint8_t*>(buffer);
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = write(f->fd, p + written, count - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a full disk: DOS reports the short count, not an error
        written += static_cast<std::size_t>(n);
    }
    done = static_cast<uint16_t>(written);
    return 0;
}

uint16_t DosSeek(uint16_t handle, int32_t offset, uint8_t method, uint32_t& position) {
    OpenFile* f = Lookup(handle);
    if (f == nullptr) return doserr::InvalidHandle;
    if (method > 2) return 1;  // invalid function
    const int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
    const off_t pos = lseek(f->fd,
                            method == 0 ? static_cast<off_t>(static_cast<uint32_t>(offset))
                                        : static_cast<off_t>(offset),
                            whence);
    if (pos < 0) return doserr::AccessDenied;
    position = static_cast<uint32_t>(pos);
    return 0;
}

uint16_t DosClose(uint16_t handle) {
    OpenFile* f = Lookup(handle);
    if (f == nullptr) return doserr::InvalidHandle;
    close(f->fd);
    *f = OpenFile{};
    return 0;
}

uint16_t DosRename(std::string_view from, std::string_view to) {
    std::string src, dst;
    if (const uint16_t err = MapDosName(from, src)) return err;
    if (const uint16_t err = MapDosName(to, dst)) return err;
    if (ReadOnly(ParentOf(dst))) return doserr::AccessDenied;
    // An existing target is replaced in one step, so a reader sees the old file or the new one.
    if (rename(src.c_str(), dst.c_str()) != 0) return FromErrno(errno);
    return 0;
}

uint16_t DosDelete(std::string_view name) {
    std::string path;
    if (const uint16_t err = MapDosName(name, path)) return err;
    if (IsDirectory(path)) return doserr::AccessDenied;
    if (unlink(path.c_str()) != 0) return FromErrno(errno);
    return 0;
}

void DosVersion(uint8_t& major, uint8_t& minor) {
    major = D().versionMajor;
    minor = D().versionMinor;
}

void SetDosVersion(uint8_t major, uint8_t minor) {
    D().versionMajor = major;
    D().versionMinor = minor;
}

uint16_t FindFile(std::string_view name, uint8_t attribute) {
    std::string path;
    uint16_t result = MapDosName(name, path);
    if (result == 0) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            result = doserr::FileNotFound;
        } else if (S_ISDIR(st.st_mode) && (attribute & 0x10) == 0) {
            result = doserr::FileNotFound;  // directories are found only when asked for
        }
    }
    D().findResult = result;
    return result;
}

uint16_t FindResult() { return D().findResult; }

void CloseAllHandles() {
    for (OpenFile& f : D().handles) {
        if (f.fd >= 0) close(f.fd);
        f = OpenFile{};
    }
}

}  // namespace pc
