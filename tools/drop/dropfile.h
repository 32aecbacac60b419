// The drop files that BBSes write for a door (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF), read into one
// description of the caller, and the door's own twenty-line door information file and caller
// link made from it. Everything here is pure: it reads bytes and returns values, so that every
// layout a BBS writes is tested by a table and fuzzed.
//
//   DOOR32.SYS (11 lines)     1 comm type (0 local, 1 serial, 2 telnet socket), 2 handle, 3 speed,
//                             4 BBS software, 5 user record, 6 real name, 7 handle or alias,
//                             8 security level, 9 minutes left, 10 emulation (0 ASCII, 1 ANSI,
//                             2 Avatar, 3 RIP, 4 all), 11 node
//   DOOR.SYS (52 lines; BBSes also write the first 20 or 31)
//                             1 COMn: (COM0: local), 2 speed, 4 node, 5 the port's locked rate,
//                             10 caller's name, 15 security level, 19 minutes left, 20 graphics
//                             (GR, NG, 7E, RIP), 36 alias
//   DORINFOn.DEF (13 lines)   1 BBS name, 4 COMn (COM0 local), 5 "2400 BAUD,N,8,1",
//                             7 first name, 8 last name, 10 graphics (0 ASCII, 1 ANSI, ...),
//                             11 security level, 12 minutes left, 13 FOSSIL (often left out)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::drop {

enum class DropKind : uint8_t { Door32, DoorSys, DorInfo };

// How the BBS reaches the caller.
enum class CallerLink : uint8_t {
    Local,   // no caller: the sysop at the console
    Serial,  // a serial port, COM `comPort`
    Handle,  // a descriptor the BBS leaves open for the door (DOOR32.SYS comm type 1 or 2)
};

struct DropFile {
    DropKind kind = DropKind::Door32;
    std::size_t lines = 0;  // lines the file has
    std::string realName;
    std::string alias;  // empty where the format has none or the BBS left it out
    CallerLink link = CallerLink::Local;
    bool telnetSocket = false;  // DOOR32.SYS comm type 2
    int comPort = 0;            // Serial: 1 and up
    int handle = -1;            // Handle
    int64_t speed = 0;          // the connect speed; 0 unknown
    int64_t portSpeed = 0;      // DOOR.SYS: the port's locked rate; 0 unknown
    bool ansi = false;
    int64_t security = 0;
    int64_t minutes = 0;
    int64_t node = 1;
    std::string software;  // DOOR32.SYS: the BBS's name and version
};

struct DropResult {
    std::optional<DropFile> file;  // set when the file is good
    std::size_t line = 0;          // otherwise the line at fault (0: the file as a whole)
    std::string error;             // and what is wrong with it, one short clause
};

// Which format a file's name is, by its last path element in any case; for DORINFOn.DEF also n
// (DORINFO.DEF counts as node 1).
struct KindOfName {
    DropKind kind;
    int node = 0;  // the node the name gives, 0 when it gives none
};
std::optional<KindOfName> KindFromName(std::string_view path);

// The file's text lines: ends of line CR LF or LF, a Ctrl-Z ends the file, a last line without
// its end counts.
std::vector<std::string> SplitLines(std::string_view bytes);

// Reads a drop file of the kind given; `nameNode` is the node a DORINFOn.DEF name gives.
DropResult ReadDropFile(DropKind kind, std::string_view bytes, int nameNode = 0);

// A name as it may stand in the door's file: control bytes (0-31, 127) and 255 dropped, blanks at
// both ends removed, at most `limit` bytes.
std::string CleanName(std::string_view raw, std::size_t limit);

inline constexpr std::size_t kDoorFileLines = 20;
inline constexpr std::size_t kNameField = 255;  // the door keeps this much of line 2
// A caller on line whose drop file gives no speed: the door takes a speed of 0 for local play.
inline constexpr int64_t kUnknownSpeed = 115200;

// The door's own door information file for the caller on the door's COM1.
std::array<std::string, kDoorFileLines> DoorFileLines(const DropFile& drop, bool useAlias);
// The values a guest of the stand-alone game gives.
std::array<std::string, kDoorFileLines> GuestDoorFileLines(std::string_view name, bool ansi);
// The lines as the door reads them: DOS text, CR LF after each.
std::string DoorFileText(const std::array<std::string, kDoorFileLines>& lines);

// Whether the BBS software that DOOR32.SYS line 4 names hands its caller's own telnet socket to
// the door, leaving the telnet protocol to it. Empty when the family is not known.
std::optional<bool> SoftwareLeavesTelnet(std::string_view software);

// The door's TINSELQZ_COM1 for the drop file's caller, or empty for local play. `telnet` set
// overrides what the BBS family would give.
std::string LinkValue(const DropFile& drop, std::optional<bool> telnet);

std::string_view KindName(DropKind kind);

// The lines of each format that the reader looks at, with what they hold (for `show`).
struct FieldLabel {
    std::size_t line;
    std::string_view label;
};
std::vector<FieldLabel> FieldLabels(DropKind kind);

}  // namespace tq::drop
