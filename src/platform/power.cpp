#include "platform/power.h"

#include "platform/keyboard.h"
#include "platform/power_internal.h"

namespace pc {

void PowerOn(const MachineConfig& config) {
    // Handles first, so that no host file stays open whatever comes after.
    ResetDos();
    ResetMachine(config);
    ResetConsole();
    ClearKeyboard();
    ResetFiles();
    ResetProgram();
}

}  // namespace pc
