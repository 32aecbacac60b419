// tinselqz-drop: turns the drop file a BBS writes into the door's own door information file and
// settings, and starts the door with them; and, for the stand-alone game, asks a caller's name
// first.
//
// Exit codes: show 0, or 1 for a drop file it cannot use; run and guest the door's own, 1 for a
// drop file or folder they cannot use before the door starts; 2 a wrong command line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dropfile.h"
#include "guest.h"
#include "platform/link/setting.h"
#include "platform/link/socket.h"
#include "platform/link/telnet.h"

namespace {

namespace fs = std::filesystem;
using namespace tq::drop;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr std::size_t kDropFileMax = 64 * 1024;  // a drop file is a few hundred bytes
constexpr int kGuestIdleMs = 180'000;            // a caller who types nothing for three minutes
// The letter must stay the one that kBulletinPath begins with: DoorLaunch builds the drive
// variable's name from this and passes the path as an argument.
constexpr char kBulletinDrive = 'T';             // the door folder, for the shared bulletins
constexpr std::string_view kBulletinPath = "T:\\TINSELQZ";

constexpr std::string_view kUsageText =
    "usage: tinselqz-drop show [--alias] [--telnet | --raw] DROPFILE\n"
    "       tinselqz-drop run [--node-dir DIR] [--alias] [--telnet | --raw] DROPFILE -- [ARGS]\n"
    "       tinselqz-drop guest [--node-dir DIR] -- [ARGS]\n";

constexpr std::string_view kHelpText =
    "tinselqz-drop: the door's file and settings from a BBS's drop file.\n"
    "\n"
    "  show DROPFILE   what the drop file says, and the door file and settings made of it\n"
    "  run DROPFILE -- [ARGS]\n"
    "                  writes the door file into the node folder (node<N> in the current\n"
    "                  folder, the door's) and starts the door there with ARGS\n"
    "  guest -- [ARGS] asks the caller on TINSELQZ_COM1 for a name and starts the door for it\n"
    "\n"
    "DROPFILE is DOOR32.SYS, DOOR.SYS or DORINFOn.DEF, in any case.\n"
    "  --node-dir DIR  run: the node folder; guest: where each caller's folder is made\n"
    "  --alias         the caller's handle or alias instead of the real name\n"
    "  --telnet, --raw the telnet protocol on a DOOR32.SYS socket, or none, whatever the BBS\n"
    "  --help, --version\n"
    "A TINSELQZ_COM1 already set is kept. Exit codes: the door's; 1 a drop file or folder that\n"
    "cannot be used; 2 a wrong command line.\n";

void Say(const std::string& message) { std::cerr << "tinselqz-drop: " << message << '\n'; }

// Reads errno, so it has to be called straight after the failed call, before anything else can
// change it.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// What ParseOptions made of the command line. For run and show dropFile is never empty on success;
// for guest it stays empty.
struct Options {
    std::string command;
    std::optional<std::string> nodeDir;
    bool alias = false;
    // Three states: unset when neither --telnet nor --raw was given, which Show must tell apart
    // from a plain false for --raw.
    std::optional<bool> telnet;
    std::string dropFile;
    std::vector<std::string> doorArgs;
};

// The command line, or a message for a wrong one.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
    Options o;
    if (argc < 2) {
        error = "no command";
        return std::nullopt;
    }
    o.command = argv[1];
    if (o.command != "show" && o.command != "run" && o.command != "guest") {
        error = "unknown command " + o.command;
        return std::nullopt;
    }
    int i = 2;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        // An option that does not fit the command fails its own test here and falls through to the
        // "unknown option" message, so show --node-dir is refused without a check of its own.
        if (a == "--node-dir" && o.command != "show") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                error = "--node-dir needs a folder";
                return std::nullopt;
            }
            o.nodeDir = argv[++i];
        } else if (a == "--alias" && o.command != "guest") {
            o.alias = true;
        } else if ((a == "--telnet" || a == "--raw") && o.command != "guest") {
            // With both given, the later one counts.
            o.telnet = a == "--telnet";
        } else if (a.starts_with("-") && a != "-") {
            error = "unknown option " + a + " for " + o.command;
            return std::nullopt;
        } else if (o.command != "guest" && o.dropFile.empty()) {
            o.dropFile = a;
        } else {
            error = "unexpected " + a + " (the door's arguments go after --)";
            return std::nullopt;
        }
    }
    // Without a -- the loop above has used up the arguments and this one does nothing. A bare --
    // after show is accepted; an argument behind it is not.
    for (; i < argc; ++i) {
        if (o.command == "show") {
            error = "show takes no door arguments";
            return std::nullopt;
        }
        o.doorArgs.emplace_back(argv[i]);
    }
    if (o.command != "guest" && o.dropFile.empty()) {
        error = o.command + " needs a drop file";
        return std::nullopt;
    }
    return o;
}

// ---- reading the drop file

std::optional<DropFile> LoadDropFile(const std::string& path) {
    // The name alone decides the format, so a wrong name is refused before the file is opened.
    const std::optional<KindOfName> kind = KindFromName(path);
    if (!kind) {
        Say(path + ": not a drop file name (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF, any case)");
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Say(Errno("cannot open " + path));
        return std::nullopt;
    }
    // One byte more than the limit is asked for, so that a file too large can be told from one
    // that just fits: 65536 bytes pass, 65537 do not.
    std::string bytes(kDropFileMax + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the stream's eof and fail bits, which is the normal
    // case; only bad means a read error. The true length comes from gcount.
    if (in.bad()) {
        Say(Errno("cannot read " + path));
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kDropFileMax) {
        Say(path + ": larger than " + std::to_string(kDropFileMax / 1024) +
            " KiB, not a drop file");
        return std::nullopt;
    }
    const DropResult result = ReadDropFile(kind->kind, bytes, kind->node);
    if (!result.file) {
        // A result line of 0 or less names no line, and the message then leaves it out.
        Say(path + (result.line > 0 ? " line " + std::to_string(result.line) : "") + ": " +
            result.error);
        return std::nullopt;
    }
    return result.file;
}

// ---- what the door gets

bool HasBulletinPath(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        // Only the two-character argument counts, in either case; /P with the path joined to it is
        // not taken for one.
        if (a.size() == 2 && a[0] == '/' && (a[1] == 'P' || a[1] == 'p')) return true;
    }
    return false;
}

// Kept as data rather than applied at once, because Show prints the same settings that ExecDoor
// puts into the environment.
struct Launch {
    std::vector<std::string> args;                         // the door's, after its name
    std::vector<std::pair<std::string, std::string>> env;  // set for it
};

// The door's arguments and settings in the node folder: the bulletins in the door folder through
// a drive of their own, unless the sysop gave a /P of their own; the caller's link unless a
// TINSELQZ_COM1 is set already.
Launch DoorLaunch(const fs::path& doorDir, const std::vector<std::string>& args,
                  const std::string& link) {
    Launch l;
    l.args = args;
    if (!HasBulletinPath(args)) {
        l.args.emplace_back("/P");
        l.args.emplace_back(kBulletinPath);
        // The path given with /P lies on drive T, and this variable, TINSELQZ_DRIVE_T, names the
        // door folder for that drive. The two go together: both are added or neither.
        l.env.emplace_back(std::string("TINSELQZ_DRIVE_") + kBulletinDrive, doorDir.string());
    }
    // An empty variable counts as not set. A value already there is listed again although the door
    // would inherit it, so that Show's list of settings is complete.
    const char* set = std::getenv("TINSELQZ_COM1");
    if (set != nullptr && *set != '\0') {
        l.env.emplace_back("TINSELQZ_COM1", set);
    } else if (!link.empty()) {
        l.env.emplace_back("TINSELQZ_COM1", link);
    }
    return l;
}

// The door's files that every node shares, by their names in the door folder (any case).
std::vector<std::string> SharedFiles(const fs::path& doorDir) {
    std::vector<std::string> found;
    // With the error code a door folder that cannot be opened gives an empty list here instead of
    // an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(doorDir, ec)) {
        std::string upper = entry.path().filename().string();
        for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        if (upper == "TINSELQZ.DAT" || upper == "TINSELQZ.LMT") {
            // The name goes back as it is spelled on the disk, not in capitals, because
            // PrepareNode uses it both to find the file and to name the link.
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

// The node folder made ready: the door file written whole (through a new file renamed over the
// old one, so a door never reads half of it) and links to the shared files.
bool PrepareNode(const fs::path& doorDir, const fs::path& nodeDir,
                 const std::array<std::string, kDoorFileLines>& lines) {
    std::error_code ec;
    fs::create_directories(nodeDir, ec);
    if (ec) {
        Say("cannot make the node folder " + nodeDir.string() + ": " + ec.message());
        return false;
    }
    // The temporary file lies in the node folder itself because a rename replaces the old file in
    // one step only within one file system.
    const fs::path file = nodeDir / "VLDOORS.DAT";
    const fs::path temporary = nodeDir / "VLDOORS.DAT.tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << DoorFileText(lines);
        out.close();
        // Tested after the close, since buffered text may reach the disk only then; a full disk
        // would otherwise go unnoticed and a short file be renamed into place.
        if (!out) {
            Say(Errno("cannot write " + temporary.string()));
            fs::remove(temporary, ec);
            return false;
        }
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        Say("cannot write " + file.string() + ": " + ec.message());
        fs::remove(temporary, ec);
        return false;
    }
    // When the node folder is the door folder, the shared files are already there and need no
    // links.
    if (fs::equivalent(doorDir, nodeDir, ec)) return true;
    for (const std::string& name : SharedFiles(doorDir)) {
        const fs::path link = nodeDir / name;
        // Absolute, because a relative target would be looked up from the node folder, where the
        // link lies, and not from the current folder.
        const fs::path target = fs::absolute(doorDir / name);
        // Looks at the link itself and not at what it points to, so a link whose target has gone
        // is still seen as a link and replaced.
        const auto status = fs::symlink_status(link, ec);
        if (fs::exists(status) && !fs::is_symlink(status)) continue;  // the node's own copy
        if (fs::is_symlink(status) && fs::read_symlink(link, ec) == target) continue;
        // Clears away a link to some other target, as creating a link fails on a name in use. With
        // nothing there the remove does nothing, and the next call sets ec anew.
        fs::remove(link, ec);
        fs::create_symlink(target, link, ec);
        if (ec) {
            Say("cannot link " + link.string() + " to " + target.string() + ": " + ec.message());
            return false;
        }
    }
    return true;
}

// The door: beside this program when it is there, otherwise tinselqz on the PATH.
std::string DoorProgram() {
    char self[PATH_MAX];
    // readlink adds no terminating zero, so one byte of the buffer is held back for it. If the
    // call fails, the PATH decides.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        const fs::path beside = fs::path(self).parent_path() / "tinselqz";
        if (access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    return "tinselqz";
}

// Becomes the door in `dir`; returns only when that fails.
void ExecDoor(const fs::path& dir, const Launch& launch) {
    // The environment and the door's start come after the folder change, so the door begins in its
    // node folder. Paths in the launch must therefore be absolute or not depend on the current
    // folder.
    if (chdir(dir.c_str()) != 0) {
        Say(Errno("cannot enter " + dir.string()));
        return;
    }
    for (const auto& [name, value] : launch.env) setenv(name.c_str(), value.c_str(), 1);
    const std::string program = DoorProgram();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("tinselqz"));
    // The pointers lead into launch.args, which must stay unchanged until execvp. The casts only
    // suit its old signature; it does not write to the strings.
    for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execvp takes a name with a slash as a path and searches the PATH for one without, which
    // covers both answers of DoorProgram. On success it does not return, so the message below
    // means failure.
    execvp(program.c_str(), argv.data());
    Say(Errno("cannot start " + program));
}

// For reading only: the arguments are joined with spaces and not quoted. ExecDoor passes them
// separately.
std::string CommandLine(const Launch& launch) {
    std::string text = "tinselqz";
    for (const std::string& a : launch.args) text += " " + a;
    return text;
}

// ---- show

std::string_view LinkName(const DropFile& drop) {
    switch (drop.link) {
        case CallerLink::Local:
            return "local (no caller on line)";
        case CallerLink::Serial:
            return "serial port";
        case CallerLink::Handle:
            return drop.telnetSocket ? "telnet socket handed over" : "serial device handed over";
    }
    return "?";
}

// Prints what Run would use, through the same DoorFileLines, LinkValue and DoorLaunch, but makes
// no folder and starts nothing.
int Show(const Options& o) {
    const std::optional<DropFile> drop = LoadDropFile(o.dropFile);
    if (!drop) return kFailed;
    // Read a second time for the lines as they stand in the file, as LoadDropFile hands back only
    // the parsed result. It has already refused anything above the limit, so no extra byte is
    // needed here.
    std::ifstream in(o.dropFile, std::ios::binary);
    std::string bytes(kDropFileMax, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    const std::vector<std::string> lines = SplitLines(bytes);

    std::cout << o.dropFile << ": " << KindName(drop->kind) << ", " << drop->lines << " lines\n";
    for (const FieldLabel& f : FieldLabels(drop->kind)) {
        // Field lines count from 1, hence the minus one. A short file may lack later fields, and
        // the size test keeps the index inside the vector. The temporary strings live until printf
        // returns.
        std::printf("  line %2zu  %-15s %s\n", f.line, std::string(f.label).c_str(),
                    f.line <= lines.size() ? CleanName(lines[f.line - 1], 80).c_str()
                                           : "(not in the file)");
    }
    std::fflush(stdout);
    std::cout << "caller\n"
              << "  name            " << drop->realName << "\n"
              << "  alias           " << (drop->alias.empty() ? "(none)" : drop->alias) << "\n"
              << "  link            " << LinkName(*drop);
    if (drop->link == CallerLink::Serial) std::cout << " COM" << drop->comPort;
    if (drop->link == CallerLink::Handle) std::cout << ", descriptor " << drop->handle;
    std::cout << "\n  speed           " << drop->speed << "\n"
              << "  ANSI colour     " << (drop->ansi ? "yes" : "no") << "\n"
              << "  security level  " << drop->security << "\n"
              << "  minutes left    " << drop->minutes << "\n"
              << "  node            " << drop->node << "\n";
    if (drop->kind == DropKind::Door32 && drop->telnetSocket) {
        // The order of precedence: an option on the command line, then what is known of the BBS
        // software, then no telnet. An empty result means that the software is not known.
        const std::optional<bool> family = SoftwareLeavesTelnet(drop->software);
        std::cout << "  telnet          "
                  << (o.telnet ? (*o.telnet ? "by the door (--telnet)" : "none (--raw)")
                      : family ? (*family ? "by the door (this BBS passes the telnet stream on)"
                                          : "none (this BBS passes plain data)")
                               : "none (a BBS not known; --telnet if it passes telnet on)")
                  << "\n";
    }

    const auto door = DoorFileLines(*drop, o.alias);
    std::cout << "door file node" << drop->node << "/VLDOORS.DAT\n";
    for (std::size_t i = 0; i < door.size(); ++i) {
        std::printf("  %2zu  %s\n", i + 1, door[i].c_str());
    }
    std::fflush(stdout);
    // Made without door arguments, so the list shows the /P and drive setting that a run without a
    // /P would get.
    const Launch launch = DoorLaunch(fs::current_path(), {}, LinkValue(*drop, o.telnet));
    std::cout << "settings\n";
    for (const auto& [name, value] : launch.env) std::cout << "  " << name << "=" << value << "\n";
    if (drop->link == CallerLink::Local) std::cout << "  (no TINSELQZ_COM1: local play)\n";
    std::cout << "door command line\n  " << CommandLine(launch) << "\n";
    return kOk;
}

// ---- run

int Run(const Options& o) {
    const std::optional<DropFile> drop = LoadDropFile(o.dropFile);
    if (!drop) return kFailed;
    // The same test as in DoorLaunch: with the variable set, the door gets that link and the drop
    // file's descriptor goes unused, so it need not be open.
    const char* set = std::getenv("TINSELQZ_COM1");
    const bool overridden = set != nullptr && *set != '\0';
    // This process becomes the door, so the descriptor must be open here already; F_GETFD fails on
    // one that is not.
    if (!overridden && drop->link == CallerLink::Handle && fcntl(drop->handle, F_GETFD) < 0) {
        Say(o.dropFile + " line 2: descriptor " + std::to_string(drop->handle) +
            " is not open in this process (the BBS must leave the caller's handle open)");
        return kFailed;
    }
    const fs::path doorDir = fs::current_path();
    // Made absolute while the current folder is still the door's.
    const fs::path nodeDir =
        o.nodeDir ? fs::absolute(*o.nodeDir) : doorDir / ("node" + std::to_string(drop->node));
    if (!PrepareNode(doorDir, nodeDir, DoorFileLines(*drop, o.alias))) return kFailed;
    // On success the door has taken this process over and its exit code is what the BBS sees; the
    // return below is reached only when the start failed.
    ExecDoor(nodeDir, DoorLaunch(doorDir, o.doorArgs, LinkValue(*drop, o.telnet)));
    return kFailed;
}

// ---- guest

volatile sig_atomic_t g_signal = 0;
// The door's process id once Guest has forked, 0 before. Both variables are of a type that a
// signal handler may read and write.
volatile sig_atomic_t g_child = 0;

void NoteSignal(int sig) { g_signal = sig; }
void PassSignal(int sig) {
    g_signal = sig;
    // The test matters: kill with process 0 would signal the whole process group, this program
    // included.
    if (g_child > 0) kill(static_cast<pid_t>(g_child), sig);
}

// Sets one handler for hang-up, terminate and interrupt. Guest moves through NoteSignal while it
// talks and PassSignal while the door runs; the child goes back to SIG_DFL.
void OnSignals(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait ends at the signal
    for (const int sig : {SIGHUP, SIGTERM, SIGINT}) sigaction(sig, &sa, nullptr);
}

// The caller's end of the link while the guest talks to them.
class GuestLink {
  public:
    // Only a terminal is switched to raw mode, where keys arrive singly, without local echo, and
    // Enter comes as CR. CLOCAL makes it ignore the modem status lines. On a socket or pipe tty_
    // stays false and Restore does nothing.
    GuestLink(int in, int out, bool telnet) : in_(in), out_(out), telnet_(telnet) {
        if (isatty(in_) && tcgetattr(in_, &saved_) == 0) {
            termios raw = saved_;
            cfmakeraw(&raw);
            raw.c_cflag |= CLOCAL;
            tty_ = tcsetattr(in_, TCSANOW, &raw) == 0;
        }
    }
    ~GuestLink() { Restore(); }
    GuestLink(const GuestLink&) = delete;
    GuestLink& operator=(const GuestLink&) = delete;

    void Restore() {
        // TCSADRAIN lets text already written go out before the settings change. Clearing tty_
        // makes a second call harmless.
        if (tty_) tcsetattr(in_, TCSADRAIN, &saved_);
        tty_ = false;
    }

    bool Start() {
        if (!telnet_) return true;
        std::string wire;
        codec_.Start(wire);
        return Write(wire);
    }

    bool Send(std::string_view text) {
        if (!telnet_) return Write(text);
        std::string wire;
        for (const char c : text) codec_.Send(static_cast<uint8_t>(c), wire);
        codec_.Flush(wire);
        return Write(wire);
    }

    // Keys from the caller within timeoutMs; false at a hang-up, a signal or the time-out.
    bool Receive(std::string& keys, int timeoutMs) {
        // The time-out starts anew with each call, so it measures silence and not the length of
        // the talk.
        pollfd p{in_, POLLIN, 0};
        const int ready = poll(&p, 1, timeoutMs);
        if (g_signal != 0) return false;
        if (ready < 0) return errno == EINTR;  // another signal's interruption: look again
        if (ready == 0) return false;
        char buffer[512];
        const ssize_t n = read(in_, buffer, sizeof buffer);
        // Zero bytes mean that the caller has gone. EAGAIN and EINTR mean nothing to read yet:
        // true with no keys, and the loop in Guest calls again.
        if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR) && g_signal == 0;
        if (!telnet_) {
            keys.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        // The codec sorts the bytes into keys and answers to the other end's telnet requests; the
        // answers go out at once. A read may hold no key at all, so true does not promise one.
        std::string reply;
        codec_.Receive(std::string_view(buffer, static_cast<std::size_t>(n)), keys, reply);
        return Write(reply);
    }

  private:
    // Sends everything or returns false. A write may take only part, so the rest is tried again;
    // on a full non-blocking descriptor it waits up to a second for room before each new try. A
    // noted signal ends the waiting.
    bool Write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = write(out_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && g_signal == 0) {
                pollfd p{out_, POLLOUT, 0};
                poll(&p, 1, 1000);
            } else {
                return false;
            }
        }
        return true;
    }

    int in_;
    int out_;
    bool telnet_;
    bool tty_ = false;
    termios saved_{};
    pc::TelnetCodec codec_;
};

std::string UartOption(pc::UartType type) {
    switch (type) {
        case pc::UartType::k8250:
            return "8250";
        case pc::UartType::k16450:
            return "16450";
        case pc::UartType::k16550:
            return "16550";
        case pc::UartType::k16550A:
            return "16550a";
    }
    return "16550a";
}

// The accepted caller of a tcp-listen setting, as the door takes it: the same options on the
// descriptor.
std::string DescriptorValue(const pc::LinkSetting& s, int fd) {
    // For descriptor 5 with telnet, no modem, no pacing and a 16550A this gives
    // fd:5,telnet,nomodem,uart=16550a.
    std::string value = "fd:" + std::to_string(fd) + (s.telnet ? ",telnet" : ",raw") +
                        (s.modem ? ",modem" : ",nomodem") + (s.pace ? ",pace" : "");
    return value + ",uart=" + UartOption(s.uart);
}

// Waits for one caller on a tcp-listen setting; the connected descriptor, or -1.
int AcceptCaller(const pc::LinkSetting& s) {
    const pc::Resolved r = pc::ResolveTcp(s.host, s.port, true);
    if (!r.error.empty()) {
        Say("TINSELQZ_COM1: " + r.error);
        return -1;
    }
    const pc::Listening l = pc::ListenTcp(r.addresses);
    if (l.fd < 0) {
        Say("TINSELQZ_COM1: cannot listen: " + l.error);
        return -1;
    }
    // Port 0 lets the system choose, so the port it chose is printed, or nobody could know where
    // to call. An IPv6 address gets brackets to keep its colons apart from the port's.
    if (s.port == 0) {
        const bool v6 = s.host.find(':') != std::string::npos;
        std::fprintf(stderr, "tinselqz-drop: TINSELQZ_COM1 listens on %s:%u\n",
                     (v6 ? "[" + s.host + "]" : s.host).c_str(), l.port);
    }
    int fd = -1;
    // The wait has no time limit. A signal interrupts poll and g_signal ends the loop; a failed
    // accept just waits for the next caller. The flag 0 leaves close-on-exec off, so the door can
    // inherit the descriptor.
    while (fd < 0 && g_signal == 0) {
        pollfd p{l.fd, POLLIN, 0};
        if (poll(&p, 1, -1) > 0) fd = accept4(l.fd, nullptr, nullptr, 0);
    }
    // One run serves one caller, so listening stops here, whether a caller came or a signal ended
    // the wait.
    close(l.fd);
    if (fd >= 0) {
        // Blocking for the talk here; the door makes it non-blocking for itself.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        pc::TuneCallerSocket(fd);
    }
    return fd;
}

// Talks to the caller first, then makes a folder for this one game, runs the door there as a child
// and removes the folder. Unlike Run it forks, because somebody must be left to clean up after the
// door.
int Guest(const Options& o) {
    const char* raw = std::getenv("TINSELQZ_COM1");
    if (raw == nullptr || *raw == '\0') {
        Say("guest needs the caller's link in TINSELQZ_COM1 (stdio, fd:N or tcp-listen:HOST:PORT)");
        return kFailed;
    }
    const pc::LinkSettingResult parsed = pc::ParseLinkSetting(raw);
    if (!parsed.setting) {
        Say(std::string("TINSELQZ_COM1=") + pc::PrintableValue(raw) + ": " + parsed.error);
        return kFailed;
    }
    const pc::LinkSetting& s = *parsed.setting;
    OnSignals(NoteSignal);
    // Writing to a caller who has hung up then returns an error, which ends the talk, instead of
    // killing this process.
    signal(SIGPIPE, SIG_IGN);

    int in = -1;
    int out = -1;
    std::string doorValue = raw;
    switch (s.kind) {
        case pc::LinkKind::Stdio:
            in = STDIN_FILENO;
            out = STDOUT_FILENO;
            break;
        case pc::LinkKind::Fd:
            in = out = s.fd;
            if (fcntl(s.fd, F_GETFD) < 0) {
                Say("TINSELQZ_COM1: descriptor " + std::to_string(s.fd) + " is not open");
                return kFailed;
            }
            break;
        case pc::LinkKind::TcpListen:
            in = out = AcceptCaller(s);
            // A signal while waiting for a caller is an ordinary end, not a failure.
            if (in < 0) return g_signal != 0 ? kOk : kFailed;
            // The door must take over the accepted caller; with the original value it would listen
            // for another one.
            doorValue = DescriptorValue(s, in);
            break;
        case pc::LinkKind::Tcp:
        case pc::LinkKind::Tty:
            Say("guest takes a caller on stdio, fd:N or tcp-listen, not " +
                pc::PrintableValue(raw));
            return kFailed;
    }

    GuestDialog dialog;
    {
        // The block ends the link before the door starts, so its destructor has put a terminal's
        // settings back by the time the door takes it over.
        GuestLink link(in, out, s.telnet);
        bool up = link.Start() && link.Send(dialog.Start());
        std::string keys;
        while (up && !dialog.Done()) {
            keys.clear();
            up = link.Receive(keys, kGuestIdleMs);
            for (const char k : keys) {
                if (dialog.Done()) break;
                const std::string echo = dialog.Key(static_cast<uint8_t>(k));
                // The send comes first so that the echo is tried in any case, and the "&& up"
                // keeps a failed Receive from being overwritten by a send that worked.
                if (!echo.empty()) up = link.Send(echo) && up;
            }
        }
        if (!dialog.Done()) {
            // Hung up, stopped or gone quiet at the prompt: nothing is written.
            if (g_signal == 0) link.Send("\r\nGoodbye.\r\n");
            return kOk;
        }
    }

    const fs::path doorDir = fs::current_path();
    const fs::path parent = o.nodeDir ? fs::absolute(*o.nodeDir) : doorDir;
    std::string pattern = (parent / "guest-XXXXXX").string();
    // mkdtemp replaces the six X's in place with a unique ending and makes the folder, so two
    // callers at once never share one. It does not make the parent, which has to exist.
    if (mkdtemp(pattern.data()) == nullptr) {
        Say(Errno("cannot make a node folder in " + parent.string()));
        return kFailed;
    }
    const fs::path nodeDir = pattern;
    const auto removeNode = [&] {
        std::error_code ec;
        fs::remove_all(nodeDir, ec);
    };
    if (!PrepareNode(doorDir, nodeDir, GuestDoorFileLines(dialog.Name(), dialog.Ansi()))) {
        removeNode();
        return kFailed;
    }
    // The door's own setting, not one that a caller's environment may bring along.
    unsetenv("TINSELQZ_COM1");
    // With the variable gone, DoorLaunch takes doorValue as the link: the setting as given for
    // stdio and fd, or the fd: value of an accepted caller.
    const Launch launch = DoorLaunch(doorDir, o.doorArgs, doorValue);

    const pid_t child = fork();
    if (child < 0) {
        Say(Errno("cannot start the door"));
        removeNode();
        return kFailed;
    }
    if (child == 0) {
        // An ignored signal stays ignored across exec, so without this the door would start with
        // SIGPIPE ignored.
        signal(SIGPIPE, SIG_DFL);
        OnSignals(SIG_DFL);
        ExecDoor(nodeDir, launch);
        // Leaves without running the parent's exit handlers or flushing its copied buffers a
        // second time. The parent sees code 1 and removes the folder.
        _exit(kFailed);
    }
    g_child = child;
    OnSignals(PassSignal);
    // A signal noted before PassSignal was in place has reached no child, so it is sent on here.
    // g_child is set before the handler changes, so that PassSignal finds it.
    if (g_signal != 0) kill(child, g_signal);
    // The caller's link is the door's now: this copy goes, so that the caller sees the end as
    // soon as the door lets go of it.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (in > STDOUT_FILENO) close(in);
    // For stdio the two descriptors are pointed at /dev/null rather than closed, so that a file
    // opened later cannot land on number 0 or 1.
    if (null >= 0 && s.kind == pc::LinkKind::Stdio) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
    }
    if (null >= 0) close(null);
    int status = 0;
    // A signal passed on to the door also interrupts this wait, as the handlers do not restart
    // calls. Waiting again keeps the folder in place until the door has really ended.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    removeNode();
    // The shell's convention for a program ended by a signal: SIGTERM, 15, becomes 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
    // Taken only as the sole argument; beside others, --help goes to ParseOptions, which refuses
    // it in front of the --.
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::cout << kUsageText << '\n' << kHelpText;
        return kOk;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::cout << "tinselqz-drop " TQ_VERSION "\n";
        return kOk;
    }
    std::string error;
    const std::optional<Options> options = ParseOptions(argc, argv, error);
    if (!options) {
        Say(error);
        std::cerr << kUsageText;
        return kUsage;
    }
    if (options->command == "show") return Show(*options);
    if (options->command == "run") return Run(*options);
    // ParseOptions lets only three commands through, so what is left here is guest.
    return Guest(*options);
}
