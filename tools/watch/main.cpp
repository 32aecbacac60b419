// tinselqz-watch: shows a headless door's screen in the sysop's terminal and passes the sysop's
// keys to it, as the door's own screen and keyboard would.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "watcher.h"

namespace {

constexpr const char* kUsage =
    "usage: tinselqz-watch [DIR]          watch the door running in DIR (default: here)\n"
    "       tinselqz-watch --list [DIR...] list the doors that can be watched\n"
    "\n"
    "The door's screen, status line included, is shown as on its own console, and keys typed\n"
    "go to it as the sysop's: Shift-F1 sends the caller back, Shift-F9 hangs up. Ctrl-] leaves\n"
    "the watcher and the door goes on.\n";

// Writes the text to standard output; a text that did not get there (a full disk) is one line
// on standard error and exit code 1.
int Print(const std::string& text, int code = 0) {
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return code;
    std::fprintf(stderr, "tinselqz-watch: cannot write to standard output: %s\n",
                 std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) return Print(kUsage);
    if (args.size() == 1 && args[0] == "--version")
        return Print(std::string("tinselqz-watch ") + TQ_VERSION + "\n");
    if (!args.empty() && args[0] == "--list") {
        args.erase(args.begin());
        const std::vector<watcher::Door> doors = watcher::FindDoors(args);
        if (doors.empty()) {
            std::fputs("tinselqz-watch: no door to watch\n", stderr);
            return 1;
        }
        std::string list;
        for (const watcher::Door& door : doors) list += door.dir + "\t" + door.status + "\n";
        return Print(list);
    }
    if (args.size() > 1 || (!args.empty() && !args[0].empty() && args[0][0] == '-')) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string dir = args.empty() ? "." : args[0];
    std::string why;
    const int fd = watcher::ConnectToDoor(dir, why);
    if (fd < 0) {
        std::fprintf(stderr, "tinselqz-watch: %s\n", why.c_str());
        return 1;
    }
    return watcher::Watch(fd, dir);
}
