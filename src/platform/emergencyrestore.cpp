/*
 * Keeps a fixed table of restore routines that normal code fills and a signal handler walks in
 * order of registration. Running and skipping share one flag.
 */
#include <signal.h>

#include "platform/hostconsole.h"

namespace pc {
namespace {

// A signal handler reads these: fixed storage, nothing allocated.
constexpr int kMaxEmergencyRestores = 8;
void (*g_restores[kMaxEmergencyRestores])() = {};
volatile sig_atomic_t g_restoreCount = 0;
volatile sig_atomic_t g_restored = 0;

}  // namespace

void AddEmergencyRestore(void (*restore)()) {
    if (g_restoreCount < kMaxEmergencyRestores) {
        g_restores[g_restoreCount] = restore;
        g_restoreCount = g_restoreCount + 1;
    }
}

void RunEmergencyRestores() {
    if (g_restored) return;
    // Set before the loop, so a signal raised inside a restore cannot start the walk again.
    g_restored = 1;
    for (int i = 0; i < g_restoreCount; ++i) {
        if (g_restores[i] != nullptr) g_restores[i]();
    }
}

void SkipEmergencyRestores() { g_restored = 1; }

}  // namespace pc
