// The DOS file layer's fault switch, as the sessions set it.
#pragma once

#include "sessions/plan.h"

namespace tqs {

// Makes the nth call of the fault's kind fail from now on; a Fault{} switches faults off.
void SetFileFault(const Fault& fault);

}  // namespace tqs
