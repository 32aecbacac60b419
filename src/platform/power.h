// Power-on of the whole emulated PC: the machine with its installed hardware, the screen, the
// keyboard, the DOS handles and search, the files' I/O result and open mode, and the program's
// arguments, exit chain, random generator and display adapter. Every module's state is assigned a
// fresh value, so nothing of an earlier run is left over. The simulation harness and the host
// layer start and end every run with it.
#pragma once

#include "platform/machine.h"

namespace pc {

void PowerOn(const MachineConfig& config);

}  // namespace pc
