#include "platform/link/hostwait.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include "platform/machine.h"
#include "platform/machine_internal.h"

namespace pc {

HostWait WaitForHost(int fd, short events, uint64_t timeoutUs) {
    pollfd p{fd, events, 0};
    return WaitForHost(&p, 1, timeoutUs);
}

HostWait WaitForHost(pollfd* fds, std::size_t count, uint64_t timeoutUs) {
    // The signals that end the program stay blocked between the look at the flag and the wait,
    // and ppoll lets them in atomically: one that arrives in between cuts the wait short.
    sigset_t ending;
    sigset_t before;
    sigemptyset(&ending);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &before);
    const uint64_t until = timeoutUs == kNever ? kNever : HostMonotonicUs() + timeoutUs;
    HostWait result = HostWait::TimedOut;
    const bool seenAtEntry = HangupSignalSeen();
    for (;;) {
        // A signal while the exit procedures run (held, so not pending) still ends a last drain.
        if (HangupSignalPending() || (HangupSignalSeen() && !seenAtEntry)) {
            result = HostWait::Signalled;
            break;
        }
        timespec ts{};
        timespec* limit = nullptr;
        if (until != kNever) {
            const uint64_t now = HostMonotonicUs();
            if (now >= until) break;
            ts = {static_cast<time_t>((until - now) / 1'000'000),
                  static_cast<long>((until - now) % 1'000'000 * 1000)};
            limit = &ts;
        }
        for (std::size_t i = 0; i < count; ++i) fds[i].revents = 0;
        const int n = ppoll(fds, count, limit, &before);
        if (n > 0) {
            const bool invalid = count == 1 && (fds[0].revents & POLLNVAL) != 0;
            result = invalid ? HostWait::Failed : HostWait::Ready;
            break;
        }
        if (n < 0 && errno != EINTR) {
            result = HostWait::Failed;
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return result;
}

}  // namespace pc
