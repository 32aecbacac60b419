// Each platform module's power-on: its program-wide state assigned afresh, in one place beside that
// state. PowerOn calls them all; nothing else should need to.
#pragma once

namespace pc {

void ResetConsole();  // the screen, the transcript (recording off), the escape filter
void ResetDos();      // every handle closed, the DOS version 5.0, no directory search made
void ResetFiles();    // no I/O result pending, OpenMode 2
void ResetProgram();  // no arguments, an empty exit chain, the random generator seeded from the
                      // clock

}  // namespace pc
