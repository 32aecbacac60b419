// tinselqz-watch's parts: reaching a door's watch socket, finding the doors that can be watched,
// and the session that shows a door's screen and passes the sysop's keys to it.
#pragma once

#include <string>
#include <vector>

namespace watcher {

// Ctrl-]: leaves the door running and ends the watcher.
inline constexpr unsigned char kDetachKey = 0x1D;

// A connected socket to the door in dir, or -1 with why set ("no door ... in DIR", ...).
int ConnectToDoor(const std::string& dir, std::string& why);

// The folders holding a door that answers on its watch socket for this user: those the host
// lists as listening, and dir and its subfolders. Each with its status line's text.
struct Door {
    std::string dir;
    std::string status;
};
std::vector<Door> FindDoors(const std::vector<std::string>& dirs);

// Shows the door's screen on this terminal until the door ends, the sysop detaches, or the
// watcher is told to stop. Returns the exit code.
int Watch(int fd, const std::string& dir);

}  // namespace watcher
