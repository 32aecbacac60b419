#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "platform/dos_internal.h"
#include "platform/machine.h"
#include "platform/power_internal.h"
#include "platform/replacefile.h"
#include "platform/text.h"

namespace pc {
namespace {

constexpr std::size_t kMaxHandles = 64;
constexpr uint16_t kFirstHandle = 5;  // 0-4 are the standard devices

struct OpenFile {
    int fd = -1;
    // The handle's file position, kept here: each read and write says where it goes, so a seek
    // costs the host nothing.
    uint64_t pos = 0;
    uint8_t access = 0;  // 0 read, 1 write, 2 read/write
    uint8_t share = 0;   // 0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none
    dev_t dev = 0;
    ino_t ino = 0;
    // A replacement: its own new file, and the file it is to take the place of.
    std::string tempPath;
    ReplaceTarget target;
};

// How many calls of each kind the fault switch has seen since it was set.
struct FaultCounts {
    uint32_t opens = 0, reads = 0, writes = 0, renames = 0, locks = 0;
};

// Everything DOS holds, each at its power-on value: ResetDos assigns a fresh one.
struct DosState {
    std::vector<OpenFile> handles = std::vector<OpenFile>(kMaxHandles);
    uint8_t versionMajor = 5, versionMinor = 0;
    uint16_t findResult = doserr::FileNotFound;
    DosFaults faults;
    FaultCounts counts;
    uint32_t replacements = 0;  // numbers the replacements' new files
    // The drives' host directories when a harness gave them; otherwise the environment says.
    std::optional<std::map<char, std::string>> drives;
};

DosState& TheDos() {
    static DosState state;
    return state;
}

// Counts a call of one kind; true when the fault switch makes this one fail.
bool FaultDue(uint32_t& count, uint32_t failAt) {
    ++count;
    return failAt != 0 && count == failAt;
}

bool OpenFaultDue() { return FaultDue(TheDos().counts.opens, TheDos().faults.openFailsAt); }

uint16_t FromErrno(int e) {
    switch (e) {
        case ENOENT:
        case ENXIO:  // a FIFO without a reader, a device with nothing behind it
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

// What the search for a name learnt of the host file it maps to, so that the caller need not
// ask the host again.
struct Looked {
    enum class What : uint8_t { Unknown, Present, Absent } what = What::Unknown;
    struct stat st {};  // the entry itself (a link is not followed), when Present
};

// The entry of dir that is called part, without regard to case; "" when none is.
std::string FindEntry(const std::string& dir, std::string_view part, Looked& looked) {
    const std::string exact = dir + "/" + std::string(part);
    looked = Looked{};
    if (lstat(exact.c_str(), &looked.st) == 0) {
        looked.what = Looked::What::Present;
        return std::string(part);
    }
    const bool missing = errno == ENOENT;
    DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
    if (d == nullptr) return {};
    std::string found;
    while (dirent* e = readdir(d)) {
        if (SameUpCase(e->d_name, part)) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    // Neither the name as spelled nor any other spelling of it is there.
    if (found.empty() && missing) looked.what = Looked::What::Absent;
    return found;
}

// stat() of a mapped name, answered from its search where that saw the file itself.
int StatMapped(const std::string& path, const Looked& looked, struct stat& st) {
    if (looked.what == Looked::What::Present && !S_ISLNK(looked.st.st_mode)) {
        st = looked.st;
        return 0;
    }
    if (looked.what == Looked::What::Absent) {
        errno = ENOENT;
        return -1;
    }
    return stat(path.c_str(), &st);
}

bool IsDirectory(const std::string& path, const Looked& looked = {}) {
    struct stat st {};
    return StatMapped(path, looked, st) == 0 && S_ISDIR(st.st_mode);
}

// DOS keeps a read-only attribute instead of permissions: a file (or directory) that nobody may
// write is read-only, for every user, the host's superuser included.
bool ReadOnly(const struct stat& st) { return NoWriteBit(st); }
bool ReadOnly(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && ReadOnly(st);
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Opens a host file that has to be a DOS file, without blocking on anything else: the open does
// not wait (for a FIFO's other end, a device's readiness), and what it opened is looked at again,
// since the name may have been given to something else since it was looked up. `st` is what was
// opened.
int OpenRegular(const std::string& path, int flags, mode_t mode, struct stat& st, uint16_t& err) {
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        err = FromErrno(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        err = doserr::FileNotFound;
        return -1;
    }
    // The status flags are the open's own (the access mode and creation flags are not status
    // flags and are left as they are).
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    err = 0;
    return fd;
}

uint16_t NewHandle(uint16_t& handle) {
    auto& h = TheDos().handles;
    for (std::size_t i = kFirstHandle; i < h.size(); ++i) {
        if (h[i].fd < 0) {
            handle = static_cast<uint16_t>(i);
            return 0;
        }
    }
    return doserr::TooManyOpenFiles;
}

OpenFile* Lookup(uint16_t handle) {
    auto& h = TheDos().handles;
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

// Whether the handles open on the host file allow another open with this access and sharing.
bool ShareAllowsAll(dev_t dev, ino_t ino, uint8_t access, uint8_t share) {
    for (const OpenFile& other : TheDos().handles) {
        if (other.fd >= 0 && other.dev == dev && other.ino == ino &&
            !ShareAllows(other, access, share))
            return false;
    }
    return true;
}

// `st` is the open file's.
uint16_t Register(int fd, const struct stat& st, uint8_t access, uint8_t share, uint16_t& handle) {
    if (const uint16_t err = NewHandle(handle)) {
        close(fd);
        return err;
    }
    if (!ShareAllowsAll(st.st_dev, st.st_ino, access, share)) {
        close(fd);
        return doserr::SharingViolation;
    }
    TheDos().handles[handle] = OpenFile{fd, 0, access, share, st.st_dev, st.st_ino, {}, {}};
    return 0;
}

// Closes an open file's descriptor; a replacement not put in place loses its new file.
void Discard(OpenFile& f) {
    close(f.fd);
    if (!f.tempPath.empty()) unlink(f.tempPath.c_str());
    f = OpenFile{};
}

// The host directory of a drive letter, or nothing when no directory is mapped to it.
std::optional<std::string> DriveDirectory(char drive) {
    if (TheDos().drives) {
        const auto it = TheDos().drives->find(drive);
        if (it == TheDos().drives->end() || it->second.empty()) return std::nullopt;
        return it->second;
    }
    const std::string var = std::string("TINSELQZ_DRIVE_") + drive;
    const char* dir = std::getenv(var.c_str());
    if (dir == nullptr || *dir == '\0') return std::nullopt;
    return std::string(dir);
}

// The host path of a DOS name, and what its search saw of the file there.
uint16_t MapName(std::string_view name, std::string& hostPath, Looked& looked) {
    // "/" cannot be part of a DOS name; letting it through would make it a host separator.
    if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return doserr::PathNotFound;
    std::string_view rest = name;
    std::string base = ".";
    bool rooted = false;  // on a drive, which ".." cannot leave
    char drive = 0;
    if (rest.size() >= 2 && rest[1] == ':') {
        drive = UpCase(rest[0]);
        if (drive < 'A' || drive > 'Z') return doserr::PathNotFound;
        rest.remove_prefix(2);
    } else if (!rest.empty() && rest[0] == '\\') {
        drive = 'C';  // the current drive
    }
    if (drive != 0) {
        const std::optional<std::string> dir = DriveDirectory(drive);
        if (!dir) return doserr::PathNotFound;
        base = *dir;
        rooted = true;
        // "X:NAME" is in the drive's current directory, which is its root here.
        if (!rest.empty() && rest[0] == '\\') rest.remove_prefix(1);
    }
    if (rest.empty()) return doserr::PathNotFound;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string path = base;
    int depth = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = rest.find('\\', start);
        const bool last = end == std::string_view::npos;
        if (last) end = rest.size();
        const std::string_view part = rest.substr(start, end - start);
        if (part.empty()) return doserr::PathNotFound;
        std::string entry;
        if (part == "." || part == "..") {
            if (part == "..") {
                if (rooted && depth == 0) return doserr::PathNotFound;
                --depth;
            }
            entry = std::string(part);
            looked = Looked{};  // nothing was looked at
        } else {
            entry = FindEntry(path, part, looked);
            ++depth;
        }
        if (last) {
            path += "/" + (entry.empty() ? std::string(part) : entry);
            break;
        }
        if (entry.empty()) return doserr::PathNotFound;
        path += "/" + entry;
        if (!IsDirectory(path, looked)) return doserr::PathNotFound;
        start = end + 1;
        if (start >= rest.size()) return doserr::PathNotFound;  // a name cannot end in "\"
    }
    hostPath = path;
    return 0;
}

// Maps a DOS name and looks at what is there (links followed), answered from the name's search
// where that saw it: the mapping's DOS error, or 0 with `lookErr` the look's errno (0: `st`
// holds the status).
uint16_t MapAndStat(std::string_view name, std::string& path, struct stat& st, int& lookErr) {
    Looked looked;
    if (const uint16_t err = MapName(name, path, looked)) return err;
    lookErr = StatMapped(path, looked, st) == 0 ? 0 : errno;
    return 0;
}

// What a call takes for the file a DOS name names.
enum class Wants : uint8_t { File, FileOrDirectory, FileOrNothing };

// Maps a DOS name to the host file there, refused as DOS refuses what it cannot use: a missing
// file (unless FileOrNothing, which sets `missing`) or one the host cannot look at with its
// error, a directory with 5 (unless FileOrDirectory), and what is no DOS file as missing. `st`
// holds the file's status when it is there.
uint16_t MapDosFile(std::string_view name, Wants wants, std::string& path, struct stat& st,
                    bool& missing) {
    missing = false;
    int lookErr = 0;
    if (const uint16_t err = MapAndStat(name, path, st, lookErr)) return err;
    if (lookErr == ENOENT && wants == Wants::FileOrNothing) {
        missing = true;
        return 0;
    }
    if (lookErr != 0) return FromErrno(lookErr);
    if (S_ISDIR(st.st_mode)) return wants == Wants::FileOrDirectory ? 0 : doserr::AccessDenied;
    if (!S_ISREG(st.st_mode)) return doserr::FileNotFound;
    return 0;
}

}  // namespace

uint16_t MapDosName(std::string_view name, std::string& hostPath) {
    Looked looked;
    return MapName(name, hostPath, looked);
}

uint16_t DosOpen(std::string_view name, uint8_t openMode, uint16_t& handle) {
    const uint8_t access = openMode & 0x07;
    const uint8_t share = (openMode >> 4) & 0x07;
    if (access > 2 || share > 4) return doserr::InvalidAccess;
    if (OpenFaultDue()) return TheDos().faults.openError;
    std::string path;
    struct stat st {};
    bool missing = false;
    if (const uint16_t err = MapDosFile(name, Wants::File, path, st, missing)) return err;
    if (access != 0 && ReadOnly(st)) return doserr::AccessDenied;
    uint16_t err = 0;
    const int fd = OpenRegular(path,
                               access == 0   ? O_RDONLY
                               : access == 1 ? O_WRONLY
                                             : O_RDWR,
                               0, st, err);
    if (fd < 0) return err;
    return Register(fd, st, access, share, handle);
}

uint16_t DosCreate(std::string_view name, uint8_t attribute, uint16_t& handle) {
    if (OpenFaultDue()) return TheDos().faults.openError;
    std::string path;
    struct stat st {};
    int lookErr = 0;
    if (const uint16_t err = MapAndStat(name, path, st, lookErr)) return err;
    if (lookErr == 0) {
        // A directory, a read-only file or something that is no DOS file cannot be created over.
        if (!S_ISREG(st.st_mode) || ReadOnly(st)) return doserr::AccessDenied;
    }
    if (ReadOnly(ParentOf(path))) return doserr::AccessDenied;
    const mode_t mode = (attribute & 0x01) != 0 ? 0444 : 0666;
    uint16_t err = 0;
    const int fd = OpenRegular(path, O_RDWR | O_CREAT | O_TRUNC, mode, st, err);
    if (fd < 0) return err == doserr::FileNotFound ? doserr::AccessDenied : err;
    return Register(fd, st, 2, 0, handle);
}

uint16_t DosCreateReplacement(std::string_view name, uint16_t& handle) {
    if (OpenFaultDue()) return TheDos().faults.openError;
    std::string path;
    if (const uint16_t err = MapDosName(name, path)) return err;
    ReplaceTarget target;
    switch (PlanReplacement(path, target)) {
        case ReplaceRefusal::None:
            break;
        case ReplaceRefusal::LinkLoop:
        case ReplaceRefusal::NoFolder:
            return doserr::PathNotFound;
        case ReplaceRefusal::NotAFile:
        case ReplaceRefusal::ReadOnly:
        case ReplaceRefusal::FolderReadOnly:
            return doserr::AccessDenied;
        case ReplaceRefusal::HostError:
            return FromErrno(target.error);
    }
    // Replacing is writing: an open that denies others writing keeps the file as it is.
    if (target.exists && !ShareAllowsAll(target.old.st_dev, target.old.st_ino, 1, 0))
        return doserr::SharingViolation;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = target.path + ".$" + std::to_string(getpid()) + "-" +
               std::to_string(++TheDos().replacements);
        fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return FromErrno(errno);
    }
    if (fd < 0) return doserr::AccessDenied;
    TakeOverAttributes(fd, target);
    struct stat made {};
    fstat(fd, &made);
    if (const uint16_t err = Register(fd, made, 2, 0, handle)) {
        unlink(temp.c_str());
        return err;
    }
    TheDos().handles[handle].tempPath = temp;
    TheDos().handles[handle].target = target;
    return 0;
}

uint16_t DosReplace(uint16_t handle) {
    OpenFile* f = Lookup(handle);
    if (f == nullptr || f->tempPath.empty()) return doserr::InvalidHandle;
    const OpenFile replacement = std::move(*f);
    *f = OpenFile{};
    // The file to be replaced may have been made read-only, or given to something else, since.
    struct stat st {};
    const bool kept =
        stat(replacement.target.path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || ReadOnly(st));
    if (FaultDue(TheDos().counts.renames, TheDos().faults.renameFailsAt) || kept) {
        close(replacement.fd);
        unlink(replacement.tempPath.c_str());
        return doserr::AccessDenied;
    }
    switch (const int error =
                PutInPlace(replacement.fd, replacement.tempPath, replacement.target)) {
        case 0:
            return 0;
        case EIO:
        case ENOSPC:
        case EDQUOT:
            return doserr::WriteFault;  // the new file did not reach the disk whole
        default:
            return FromErrno(error);
    }
}

uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
    InstructionBoundary(Boundary::Action);
    done = 0;
    OpenFile* f = Lookup(handle);
    if (f == nullptr) return doserr::InvalidHandle;
    if (f->access == 1) return doserr::AccessDenied;
    if (FaultDue(TheDos().counts.reads, TheDos().faults.readFailsAt)) return doserr::ReadFault;
    ssize_t n;
    do {
        n = pread(f->fd, buffer, count, static_cast<off_t>(f->pos));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EIO ? doserr::ReadFault : FromErrno(errno);
    done = static_cast<uint16_t>(n);
    f->pos += static_cast<uint64_t>(n);
    return 0;
}

uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    OpenFile* f = Lookup(handle);
    if (f == nullptr) return doserr::InvalidHandle;
    if (f->access == 0) return doserr::AccessDenied;
    if (FaultDue(TheDos().counts.writes, TheDos().faults.writeFullAt))
        return 0;  // the disk is full
    const auto* p = static_cast<const uint8_t*>(buffer);
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n =
            pwrite(f->fd, p + written, count - written, static_cast<off_t>(f->pos + written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a full disk: DOS reports the short count, not an error
        written += static_cast<std::size_t>(n);
    }
    done = static_cast<uint16_t>(written);
    f->pos += written;
    return 0;
}

uint16_t DosSeek(uint16_t handle, int32_t offset, uint8_t method, uint32_t& position) {
    OpenFile* f = Lookup(handle);
    if (f == nullptr) return doserr::InvalidHandle;
    if (method > 2) return 1;  // invalid function
    // From the start the offset is unsigned; from the position or the end it may go back, though
    // not before the start.
    int64_t pos = method == 0 ? static_cast<int64_t>(static_cast<uint32_t>(offset))
                              : static_cast<int64_t>(offset);
    if (method == 1) pos += static_cast<int64_t>(f->pos);
    if (method == 2) {
        struct stat st {};
        if (fstat(f->fd, &st) != 0) return doserr::AccessDenied;
        pos += static_cast<int64_t>(st.st_size);
    }
    if (pos < 0) return doserr::AccessDenied;
    f->pos = static_cast<uint64_t>(pos);
    position = static_cast<uint32_t>(pos);
    return 0;
}

uint16_t DosFileSize(uint16_t handle, uint64_t& size) {
    OpenFile* f = Lookup(handle);
    if (f == nullptr) return doserr::InvalidHandle;
    struct stat st {};
    if (fstat(f->fd, &st) != 0) return FromErrno(errno);
    size = static_cast<uint64_t>(st.st_size);
    return 0;
}

uint16_t DosClose(uint16_t handle) {
    OpenFile* f = Lookup(handle);
    if (f == nullptr) return doserr::InvalidHandle;
    Discard(*f);
    return 0;
}

uint16_t DosRename(std::string_view from, std::string_view to) {
    if (FaultDue(TheDos().counts.renames, TheDos().faults.renameFailsAt))
        return doserr::AccessDenied;
    // Every mapping error is 3, so the order in which the two names are mapped does not show.
    std::string src, dst;
    if (const uint16_t err = MapDosName(to, dst)) return err;
    struct stat st {};
    bool missing = false;
    if (const uint16_t err = MapDosFile(from, Wants::FileOrDirectory, src, st, missing)) return err;
    if (lstat(dst.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || ReadOnly(st)))
        return doserr::AccessDenied;
    if (ReadOnly(ParentOf(src)) || ReadOnly(ParentOf(dst))) return doserr::AccessDenied;
    // An existing target is replaced in one step, so a reader sees the old file or the new one.
    if (rename(src.c_str(), dst.c_str()) != 0) return FromErrno(errno);
    return 0;
}

uint16_t DosDelete(std::string_view name) {
    std::string path;
    struct stat st {};
    bool missing = false;
    if (const uint16_t err = MapDosFile(name, Wants::File, path, st, missing)) return err;
    if (ReadOnly(st) || ReadOnly(ParentOf(path))) return doserr::AccessDenied;
    if (unlink(path.c_str()) != 0) return FromErrno(errno);
    return 0;
}

void DosVersion(uint8_t& major, uint8_t& minor) {
    major = TheDos().versionMajor;
    minor = TheDos().versionMinor;
}

void SetDosVersion(uint8_t major, uint8_t minor) {
    TheDos().versionMajor = major;
    TheDos().versionMinor = minor;
}

std::string DosErrorText(uint16_t err) {
    switch (err) {
        case doserr::FileNotFound:
            return "file not found";
        case doserr::PathNotFound:
            return "path not found";
        case doserr::TooManyOpenFiles:
            return "too many open files";
        case doserr::AccessDenied:
            return "access denied (read-only, or not writable by this user)";
        case doserr::InvalidHandle:
            return "invalid handle";
        case doserr::WriteFault:
            return "write fault";
        case doserr::ReadFault:
            return "read fault";
        case doserr::SharingViolation:
            return "sharing violation (another program holds it open)";
        case doserr::LockViolation:
            return "lock violation";
        default:
            return "DOS error " + std::to_string(err);
    }
}

std::string DescribeDosFailure(std::string_view name, std::string_view reason) {
    std::string line(name);
    std::string path;
    if (MapDosName(name, path) == 0) {
        // The log is read away from the door's directory: the path in full.
        if (path[0] != '/') {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof cwd) != nullptr)
                path = std::string(cwd) + (path.starts_with("./") ? path.substr(1) : "/" + path);
        }
        return line + " (" + path + "): " + std::string(reason);
    }
    // The drive a name names or implies ("\X" is on C:) may be one that nothing maps.
    char drive = 0;
    if (name.size() >= 2 && name[1] == ':') drive = UpCase(name[0]);
    if (!name.empty() && name[0] == '\\') drive = 'C';
    if (drive >= 'A' && drive <= 'Z' && !DriveDirectory(drive)) {
        return line + ": drive " + drive + ": is not mapped (TINSELQZ_DRIVE_" + drive +
               " is not set)";
    }
    return line + ": " + std::string(reason);
}

uint16_t FindFile(std::string_view name, uint8_t attribute) {
    std::string path;
    struct stat st {};
    int lookErr = 0;
    uint16_t result = MapAndStat(name, path, st, lookErr);
    if (result == 0) {
        if (lookErr != 0) {
            result = doserr::FileNotFound;
        } else if (S_ISDIR(st.st_mode) ? (attribute & 0x10) == 0 : !S_ISREG(st.st_mode)) {
            // Directories are found only when asked for; what is no DOS file, never.
            result = doserr::FileNotFound;
        }
    }
    TheDos().findResult = result;
    return result;
}

uint16_t FindResult() { return TheDos().findResult; }

void CloseAllHandles() {
    for (OpenFile& f : TheDos().handles) {
        if (f.fd >= 0) Discard(f);
    }
}

void ResetDos() {
    CloseAllHandles();
    TheDos() = DosState{};
}

void SetDriveDirectories(std::map<char, std::string> drives) {
    TheDos().drives = std::move(drives);
}

void SetDosFaults(const DosFaults& faults) {
    TheDos().faults = faults;
    TheDos().counts = FaultCounts{};
}

// ---- for the lock service -----------------------------------------------------------------------

uint16_t DosOpenLockFile(std::string_view name, uint16_t& handle) {
    if (OpenFaultDue()) return TheDos().faults.openError;
    std::string path;
    struct stat st {};
    bool missing = false;
    if (const uint16_t err = MapDosFile(name, Wants::FileOrNothing, path, st, missing)) return err;
    int flags = O_RDONLY;
    if (missing) {
        if (ReadOnly(ParentOf(path))) return doserr::AccessDenied;
        flags |= O_CREAT;
    }
    uint16_t err = 0;
    const int fd = OpenRegular(path, flags, 0666, st, err);
    if (fd < 0) return err;
    return Register(fd, st, 0, 4, handle);
}

int DescriptorOf(uint16_t handle) {
    const OpenFile* f = Lookup(handle);
    return f != nullptr ? f->fd : -1;
}

bool LockFaultDue() { return FaultDue(TheDos().counts.locks, TheDos().faults.lockTimesOutAt); }

}  // namespace pc
