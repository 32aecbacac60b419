#include "platform/replacefile.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace pc {
namespace {

constexpr int kMaxLinkHops = 40;  // as the host gives up on a loop of symbolic links

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file that a host path stands for, following symbolic links (the path itself when it is
// none; the file need not exist), a relative link taken from the link's own folder. False for a
// loop of links or a link that cannot be read.
bool FinalTarget(std::string path, std::string& target) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = path;
            return true;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0) return false;
        const std::string to(link, static_cast<std::size_t>(n));
        path = to[0] == '/' ? to : ParentOf(path) + "/" + to;
    }
    return false;
}

// Flushes a folder's entries (the rename) to the disk, where its file system can.
void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool NoWriteBit(const struct stat& st) { return (st.st_mode & 0222) == 0; }

ReplaceRefusal PlanReplacement(const std::string& path, ReplaceTarget& target) {
    target = ReplaceTarget{};
    if (!FinalTarget(path, target.path)) return ReplaceRefusal::LinkLoop;
    target.folder = ParentOf(target.path);
    target.exists = stat(target.path.c_str(), &target.old) == 0;
    if (target.exists) {
        if (!S_ISREG(target.old.st_mode)) return ReplaceRefusal::NotAFile;
        if (NoWriteBit(target.old)) return ReplaceRefusal::ReadOnly;
    } else if (errno != ENOENT) {
        target.error = errno;
        return ReplaceRefusal::HostError;
    }
    struct stat folder {};
    if (stat(target.folder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return ReplaceRefusal::NoFolder;
    if (NoWriteBit(folder)) return ReplaceRefusal::FolderReadOnly;
    return ReplaceRefusal::None;
}

void TakeOverAttributes(int fd, const ReplaceTarget& target) {
    if (target.exists) {
        // The owner and group, or the group alone where the owner cannot be given away;
        // otherwise the file stays this process's.
        if (fchown(fd, target.old.st_uid, target.old.st_gid) != 0)
            (void)!fchown(fd, static_cast<uid_t>(-1), target.old.st_gid);
        fchmod(fd, target.old.st_mode & 0777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
}

int PutInPlace(int fd, const std::string& temporary, const ReplaceTarget& target) {
    // Once the data is on the disk the rename may go first: the descriptor (and any lock the
    // writer holds on it) lasts until the new file is in place.
    int error = 0;
    if (fsync(fd) != 0 || rename(temporary.c_str(), target.path.c_str()) != 0) error = errno;
    close(fd);
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    SyncFolder(target.folder);
    return 0;
}

}  // namespace pc
