// Every device whose deadline the machine keeps says when that deadline moves. Generated sessions
// (each UART type, the modem and its quirks, paced and unpaced lines, floods, hang-ups, faults)
// run with the machine checking at every instruction boundary; a device that moved its deadline
// without saying so stops the process with a message naming it, and this test fails. The check
// itself is shown to catch a planted miss in tests/platform/machine_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/machine_internal.h"
#include "sessions/checks.h"
#include "sessions/plan.h"
#include "sessions/run.h"

namespace tqs {
namespace {

TEST(KeptDeadlines, EveryDeviceInGeneratedSessionsSaysWhenItsDeadlineMoves) {
    struct CheckOn {
        bool was = pc::SetKeptDeadlineCheck(true);
        ~CheckOn() { pc::SetKeptDeadlineCheck(was); }
    } on;
    Runner runner;
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        const Plan plan = Generate(seed);
        const std::vector<Finding> findings = Check(plan, runner.Run(plan));
        EXPECT_TRUE(findings.empty()) << "seed " << seed;
    }
}

}  // namespace
}  // namespace tqs
