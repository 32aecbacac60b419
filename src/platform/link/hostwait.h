// Waiting on one host descriptor outside the machine's idle wait (a link accepting or dialling its
// caller, a last drain on close): on the host's own clock, and given up as soon as a hang-up or
// termination signal is noted, so that a BBS's SIGHUP or SIGTERM still ends the door at once.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

namespace pc {

enum class HostWait : uint8_t { Ready, TimedOut, Signalled, Failed };

// Waits until fd has one of the poll events; kNever waits without a limit.
HostWait WaitForHost(int fd, short events, uint64_t timeoutUs);
// The same on several descriptors: Ready when one of them has an event (their revents say which).
HostWait WaitForHost(pollfd* fds, std::size_t count, uint64_t timeoutUs);

}  // namespace pc
