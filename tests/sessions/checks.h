// What every session must leave behind, checked against what the generator knows and what the
// session showed: never against the door's own variables, so that a check can fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/plan.h"
#include "sessions/run.h"

namespace tqs {

struct Finding {
    std::string invariant;  // a short name: "exit code", "hardware", "colours", ...
    std::string detail;
};

std::vector<Finding> Check(const Plan& plan, const Outcome& outcome);

// A file of the plan holds one of the door's own messages that the checks read the session's way
// from: the screen can show it as data as well, and the checks cannot tell the two apart.
bool QuotesTheDoor(const Plan& plan);

// The exit codes the session's path allows, and why; none with a reason when nothing seen
// explains how the door ended.
struct ExitPath {
    std::vector<int> codes;
    std::string why;
};
ExitPath ExpectedExit(const Plan& plan, const Outcome& outcome);

// The first colour in a byte stream that is not reset before the text after it, unless its write
// was cut at 255 bytes (or, when `mayEndInside`, the stream ends inside it), or an escape
// sequence the door never writes: where, and what follows.
std::optional<std::string> ColourFault(std::string_view stream, bool mayEndInside);

// The lines of a text file as the door's text layer reads them: each to CR, CR LF or a lone LF,
// cut to 255 characters, up to the end of the file or a Ctrl-Z.
std::vector<std::string> TextLines(std::string_view file);

// The entry lines of a plain top-ten file as the door reads them: after the title and the header,
// up to ten lines, each cut to 255 characters, to the end of the file or a Ctrl-Z.
std::vector<std::string> TopTenEntries(std::string_view file);
// An entry's percentage as the door takes it: its first three characters as an integer, low 8 bits.
int PercentOf(std::string_view entry);

// Every line of the file, each ended by CR LF; nothing when a line end is missing or different.
std::optional<std::vector<std::string>> CrLfLines(std::string_view file);

}  // namespace tqs
