// The whole door: the bytes choose a session as the seeded generator would (the machine, the
// files, the command line, the caller, the sysop, the modem, a file-layer fault, and when each
// acts), the session runs, and every check of what a session must leave behind holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sessions/checks.h"
#include "sessions/chooser.h"
#include "sessions/plan.h"
#include "sessions/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tqs::Runner runner;
    tqs::BytesChooser choose(data, size);
    const tqs::Plan plan = tqs::Generate(choose, 0);
    // Data that reads like one of the door's messages hides the way the session went.
    if (tqs::QuotesTheDoor(plan)) return 0;
    const std::vector<tqs::Finding> findings = tqs::Check(plan, runner.Run(plan));
    if (findings.empty()) return 0;
    std::fprintf(stderr, "%s", tqs::Describe(plan).c_str());
    for (const tqs::Finding& f : findings)
        std::fprintf(stderr, "%s: %s\n", f.invariant.c_str(), f.detail.c_str());
    std::abort();
}
