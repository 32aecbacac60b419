// The play-time table TINSELQZ.LMT: lines of security level, comma, minutes. The first well-formed
// line for the caller's level sets the play time.
#include "game/playlimit.h"

#include <limits>
#include <string>

#include "door/doorinfo.h"
#include "game/gamestate.h"
#include "platform/files.h"
#include "platform/program.h"

std::optional<int16_t> Int16Of(std::string_view text) {
    int32_t value = 0;
    if (pc::ParseInt(text, value) != 0) return std::nullopt;
    // Parsing goes through 32 bits so that 40000 is refused here; a bare cast would wrap it to
    // -25536.
    if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
        return std::nullopt;
    return static_cast<int16_t>(value);
}

std::optional<int16_t> LimitFromLine(std::string_view line, int16_t level) {
    // The views below point into this copy, so it must outlive them.
    const std::string trimmed = TrimSpaces(line);
    const std::string_view text = trimmed;
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::optional<int16_t> lineLevel = Int16Of(text.substr(0, comma));
    if (!lineLevel || *lineLevel != level) return std::nullopt;
    // All that follows the first comma must be one number: for level 50, "50,30" gives 30 and
    // "50,30,5" gives nothing.
    return Int16Of(text.substr(comma + 1));
}

// PlayMinutes keeps its earlier value when the table cannot be opened or no line fits the level.
void ReadPlayLimit() {
    pc::OpenRead(Game.LimitFile);
    if (pc::IoResult() != 0) {
        pc::CloseFile(Game.LimitFile);
        pc::IoResult();
        return;
    }
    std::string line;
    for (;;) {
        const bool atEnd = pc::AtEnd(Game.LimitFile);
        pc::IoCheck();
        if (atEnd) break;
        pc::ReadLine(Game.LimitFile, line);
        pc::IoCheck();
        // A line for this level with unusable minutes does not end the search: after "50,x", a
        // later "50,30" still sets 30.
        if (const std::optional<int16_t> minutes = LimitFromLine(line, Game.SecurityLevel)) {
            Game.PlayMinutes = *minutes;
            break;
        }
    }
    pc::CloseFile(Game.LimitFile);
    pc::IoResult();
}
