/*
 * Turns a session's planned fault into the settings of the DOS file layer: the fault's kind picks
 * which counter takes its number, and the finished set is handed over in one call.
 */
#include "sessions/faults.h"

#include "platform/dos.h"

namespace tqs {

void SetFileFault(const Fault& fault) {
    // Starting from a fresh set keeps the counters of an earlier fault out of it.
    pc::DosFaults faults;
    switch (fault.kind) {
        case FaultKind::None:
            break;
        case FaultKind::Open:
            faults.openFailsAt = fault.nth;
            faults.openError = fault.openError;
            break;
        case FaultKind::Read:
            faults.readFailsAt = fault.nth;
            break;
        case FaultKind::WriteFull:
            faults.writeFullAt = fault.nth;
            break;
        case FaultKind::Rename:
            faults.renameFailsAt = fault.nth;
            break;
        case FaultKind::Lock:
            faults.lockTimesOutAt = fault.nth;
            break;
    }
    pc::SetDosFaults(faults);
}

}  // namespace tqs
