// The sysop's status line: who is playing, drawn once on row 25, and the window that keeps all
// other console output in rows 1 to 24.
#include "door/statusline.h"

#include <string>

#include "game/gamestate.h"
#include "platform/console.h"
#include "platform/program.h"

namespace {

constexpr int kBlue = 1, kWhite = 15, kYellow = 14, kLightGrey = 7, kBlack = 0;

}  // namespace

bool ColorDisplay() {
    int16_t adapter = 0;
    int16_t mode = 0;
    pc::DetectAdapter(adapter, mode);
    return adapter != -2 && mode != -2;
}

void DrawStatusLine() {
    pc::SetBackground(kBlue);
    if (Game.StatusLineSwitch >= 0) {
        const int column = pc::CursorColumn();
        const int row = pc::CursorRow();
        pc::SetWindow(1, 25, 80, 25);
        pc::SetForeground(kWhite);
        pc::ClearWindow();
        pc::MoveCursor(1, 1);
        pc::WriteText("User:");
        pc::MoveCursor(40, 1);
        pc::WriteText("Security:");
        pc::MoveCursor(60, 1);
        pc::WriteText("Baud:");
        pc::SetForeground(ColorDisplay() ? kYellow : kLightGrey);
        pc::MoveCursor(7, 1);
        // The name's bytes as the PC's screen shows them, controls as glyphs: a name from the
        // door information file never moves the cursor.
        pc::WriteGlyphs(Game.UserName);
        pc::MoveCursor(50, 1);
        pc::WriteText(std::to_string(Game.SecurityLevel));
        pc::MoveCursor(66, 1);
        pc::WriteText(Game.LocalMode ? std::string("N/A") : std::to_string(Game.ConnectBaud));
        pc::SetWindow(1, 1, 80, 24);
        // One row up: a cursor that sat on row 25 comes back on the window's last row. From row 1
        // the move falls outside the window and is ignored.
        pc::MoveCursor(column, row - 1);
    }
    if (!Game.AnsiEnabled) pc::SetForeground(kLightGrey);
    pc::SetBackground(kBlack);
}
