#include "platform/link/fdlink.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/link/hostwait.h"
#include "platform/machine_internal.h"

namespace pc {

bool IsSocket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

namespace {

// flags: the descriptor's as read with F_GETFL (negative when that failed).
void MakeNonBlocking(int fd, int flags) {
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A read or write error that only means "not now".
bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

FdLink::~FdLink() {
    DrainOutput();
    Release();
}

void FdLink::Connect(int inFd, int outFd, Ownership ownership) {
    Release();
    inFd_ = inFd;
    outFd_ = outFd;
    ownership_ = ownership;
    // Both sets of flags before either changes: the two may share one open file.
    inFlags_ = fcntl(inFd, F_GETFL);
    outFlags_ = outFd != inFd ? fcntl(outFd, F_GETFL) : -1;
    MakeNonBlocking(inFd, inFlags_);
    if (outFd != inFd) MakeNonBlocking(outFd, outFlags_);
    outIsSocket_ = IsSocket(outFd);
    inIsSocket_ = inFd == outFd ? outIsSocket_ : IsSocket(inFd);
    inHead_ = inCount_ = 0;
    DropOutput();
    connected_ = true;
    NotifyListener();
}

void FdLink::Release() {
    if (inFd_ < 0 && outFd_ < 0) return;
    if (outFd_ >= 0 && outFd_ != inFd_ && outFlags_ >= 0) fcntl(outFd_, F_SETFL, outFlags_);
    if (inFd_ >= 0 && inFlags_ >= 0) fcntl(inFd_, F_SETFL, inFlags_);
    if (ownership_ == Ownership::Own) {
        if (inFd_ >= 0) close(inFd_);
        if (outFd_ >= 0 && outFd_ != inFd_) close(outFd_);
    }
    inFd_ = outFd_ = -1;
    inFlags_ = outFlags_ = -1;
}

void FdLink::LoseCarrier() {
    if (!connected_) return;
    connected_ = false;
    DropOutput();
    Release();
    NotifyListener();
}

void FdLink::Disconnect() {
    if (!connected_) return;
    WriteSome();
    if (connected_ && outIsSocket_) shutdown(outFd_, SHUT_RDWR);
    LoseCarrier();
}

// ---- towards the caller -------------------------------------------------------------------------

bool FdLink::CanSend() const { return !connected_ || Buffered() < kOutCapacity; }

void FdLink::Send(uint8_t byte) {
    if (!connected_) return;  // no carrier: the byte goes nowhere, as on an open line
    if (Buffered() == 0) {
        const uint64_t now = BoundaryUs();
        const bool burst = wroteOnce_ && now - lastWriteUs_ < kBurstGapUs;
        flushDueUs_ = now + (burst ? kBurstHoldUs : kBatchHoldUs);
    }
    out_.push_back(byte);
    if (Buffered() >= kBatchBytes && !outBlocked_) WriteSome();
}

void FdLink::DropOutput() {
    out_.clear();
    outHead_ = 0;
    outBlocked_ = false;
    flushDueUs_ = kNever;
}

void FdLink::WriteSome() {
    if (!connected_ || Buffered() == 0) return;
    const bool wasFull = !CanSend();
    const uint8_t* data = out_.data() + outHead_;
    const std::size_t size = Buffered();
    const ssize_t n = outIsSocket_ ? send(outFd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                                   : write(outFd_, data, size);
    if (n < 0) {
        if (!Transient(errno)) {
            LoseCarrier();  // reset, broken pipe, a terminal gone
            return;
        }
        outBlocked_ = errno != EINTR;
        return;
    }
    outHead_ += static_cast<std::size_t>(n);
    lastWriteUs_ = BoundaryUs();
    wroteOnce_ = true;
    if (Buffered() == 0) {
        DropOutput();
    } else {
        outBlocked_ = true;  // the descriptor is full: the rest waits for POLLOUT
        if (outHead_ >= out_.size() / 2) {
            out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(outHead_));
            outHead_ = 0;
        }
    }
    if (wasFull && CanSend()) NotifyListener();  // the UART's transmitter may go on
}

// ---- from the caller ----------------------------------------------------------------------------

void FdLink::ReadSome() {
    bool arrived = false;
    while (connected_ && inCount_ < kInCapacity) {
        const std::size_t tail = (inHead_ + inCount_) % kInCapacity;
        const std::size_t room = std::min(kInCapacity - inCount_, kInCapacity - tail);
        const ssize_t n = read(inFd_, in_.data() + tail, room);
        if (n > 0) {
            inCount_ += static_cast<std::size_t>(n);
            arrived = true;
            if (static_cast<std::size_t>(n) < room) break;  // that was all for now
            continue;
        }
        if (n == 0 || !Transient(errno)) {
            // End of file, a reset, a terminal hung up: what was read still reaches the UART.
            if (arrived) NotifyListener();
            LoseCarrier();
            return;
        }
        break;
    }
    if (arrived) NotifyListener();
    if (connected_ && inCount_ == kInCapacity) {
        // A pipe or terminal shows its hang-up as POLLHUP, a socket as POLLRDHUP.
        pollfd p{inFd_, static_cast<short>(inIsSocket_ ? POLLRDHUP : 0), 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            LoseCarrier();  // the caller hung up behind what is still queued
        }
    }
}

const LineChar* FdLink::PeekInput() const {
    if (!rts_ || inCount_ == 0) return nullptr;  // with RTS down the caller's bytes wait here
    peeked_ = {in_[inHead_], 0, false};
    return &peeked_;
}

void FdLink::PopInput() {
    if (inCount_ == 0) return;
    inHead_ = (inHead_ + 1) % kInCapacity;
    --inCount_;
}

ModemLines FdLink::Lines() const { return {connected_, true, connected_, false}; }

void FdLink::SetControlLines(bool dtr, bool rts) {
    const bool rtsRose = rts && !rts_;
    rts_ = rts;
    if (dtr && !dtrSeen_) {
        dtrSeen_ = true;
        FirstDtr();
    }
    if (rtsRose && inCount_ > 0) NotifyListener();  // what waited may go on
}

// ---- time and the host --------------------------------------------------------------------------

void FdLink::Advance(uint64_t nowUs) {
    // The batch's own deadline needs only the write; the caller's bytes are read when the host
    // says they are there (the next look at the descriptors), not with a read per batch.
    const bool batchDue = Buffered() > 0 && !outBlocked_ && flushDueUs_ <= nowUs;
    if (!batchDue) ReadSome();
    WriteSome();
}

uint64_t FdLink::NextDeadlineUs() const {
    return connected_ && Buffered() > 0 && !outBlocked_ ? flushDueUs_ : kNever;
}

void FdLink::AddPollFds(std::vector<pollfd>& fds) const {
    if (!connected_) return;
    // A descriptor is never listed with no events: its hang-up would wake the machine again and
    // again while the link cannot act on it.
    const short in = inCount_ < kInCapacity ? POLLIN : 0;
    const short out = Buffered() > 0 ? POLLOUT : 0;
    if (inFd_ == outFd_) {
        if (in | out) fds.push_back({inFd_, static_cast<short>(in | out), 0});
        return;
    }
    if (in) fds.push_back({inFd_, in, 0});
    if (out) fds.push_back({outFd_, out, 0});
}

void FdLink::DrainOutput() {
    if (!connected_) return;
    const uint64_t until = HostMonotonicUs() + kFinalDrainUs;
    for (;;) {
        WriteSome();
        if (!connected_ || Buffered() == 0 || HangupSignalSeen()) return;
        const uint64_t now = HostMonotonicUs();
        if (now >= until) return;
        if (WaitForHost(outFd_, POLLOUT, until - now) != HostWait::Ready) return;
    }
}

}  // namespace pc
