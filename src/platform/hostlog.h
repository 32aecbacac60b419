// What a program learns of the host it runs on for its own log: a setting from the environment,
// the folder it runs in, and whole lines appended to a host file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc {

// The host environment variable's value, or nothing when it is unset.
std::optional<std::string> HostSetting(const char* name);

// The host directory the program runs in, or "" when it cannot be named.
std::string HostDirectory();

// Appends the bytes to the host file at path, created (mode 0666 less the umask) when missing,
// in one write with O_APPEND: lines that several processes append at once never mix. A FIFO
// without a reader is refused rather than waited on, and a regular file with no write bit
// counts as read-only for every user, root included. False, with why set, when the bytes were
// not all written.
bool AppendToHostFile(const std::string& path, std::string_view bytes, std::string& why);

}  // namespace pc
