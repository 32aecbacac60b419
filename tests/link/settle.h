// What the machine's idle wait does for a descriptor link: advance it while one of its
// descriptors is ready, waiting up to waitMs for each.
#pragma once

#include <poll.h>

#include <vector>

#include "platform/link/fdlink.h"
#include "platform/machine.h"

namespace tqtest {

inline void Settle(pc::FdLink& link, int waitMs) {
    for (int round = 0; round < 100; ++round) {
        std::vector<pollfd> fds;
        link.AddPollFds(fds);
        if (fds.empty() || poll(fds.data(), fds.size(), waitMs) <= 0) return;
        link.Advance(pc::NowUs());
    }
}

}  // namespace tqtest
