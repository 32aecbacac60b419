// The safe replacement of a whole host file, for the DOS layer and for the sysop's tools alike:
// the new contents go to a new file beside the one they replace, which takes its place in one
// rename, so that a reader sees the old file or the new one and never part of either.
//
//   ReplaceTarget target;
//   if (PlanReplacement(path, target) != ReplaceRefusal::None) ...   refused: left as it is
//   fd = open(temporary beside target.path, O_EXCL ...);  TakeOverAttributes(fd, target);
//   write ...;  PutInPlace(fd, temporary, target)                      durable, then in place
//
// Where the temporary file is named, and how a writer finds one left by another, is the
// caller's own business.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace pc {

// A file (or directory) that nobody may write is read-only, for every user, the host's
// superuser included: a program run as root does not overwrite what the sysop protected.
bool NoWriteBit(const struct stat& st);

// Why a file may not be replaced.
enum class ReplaceRefusal : uint8_t {
    None,
    LinkLoop,        // a loop of symbolic links (or one that cannot be read)
    NotAFile,        // a directory, FIFO, device or socket stands there
    ReadOnly,        // the file has no write bit
    NoFolder,        // the folder it would be in is missing
    FolderReadOnly,  // that folder has no write bit
    HostError,       // the host could not say (`error` holds its errno)
};

struct ReplaceTarget {
    std::string path;    // the file replaced: through symbolic links, the file they point at
    std::string folder;  // the folder it is in, where the temporary file goes
    bool exists = false;
    struct stat old {};  // the file's status when it exists
    int error = 0;       // errno, for HostError
};

// Decides what a replacement of `path` replaces and whether it may: links are followed to the
// file they point at (which need not exist yet); a target that is no regular file, or that is
// read-only, or whose folder is missing or read-only, is refused.
ReplaceRefusal PlanReplacement(const std::string& path, ReplaceTarget& target);

// Gives the new file what a file created in place would have: the old file's owner (as far as the
// host lets this process give it away) and permissions, or a new file's under the umask.
void TakeOverAttributes(int fd, const ReplaceTarget& target);

// Makes the new file durable and puts it in the target's place: its data flushed to the disk, the
// rename over the target, then the folder flushed, so that after a power loss the name holds the
// old file or the whole new one, never an empty or short one. Closes `fd` whatever happens. 0, or
// the errno of the step that failed; the temporary file is removed then, and the target left as
// it was.
int PutInPlace(int fd, const std::string& temporary, const ReplaceTarget& target);

}  // namespace pc
