// tinselqz-watch: shows a headless door's screen in the sysop's terminal and passes the sysop's
// keys to it, as the door's own screen and keyboard would.
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("tinselqz-watch %s\n", TQ_VERSION);
        return 0;
    }
    if (!args.empty() && args[0] == "--list") {
        args.erase(args.begin());
        const std::vector<watcher::Door> doors = watcher::FindDoors(args);
        for (const watcher::Door& door : doors)
            std::printf("%s\t%s\n", door.dir.c_str(), door.status.c_str());
        if (doors.empty()) {
            std::fputs("tinselqz-watch: no door to watch\n", stderr);
            return 1;
        }
        return 0;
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
