// The descriptor link: a line back-end on host descriptors (a socket, a pipe pair, a terminal),
// which the socket, stdio and tty links build on. Both directions are buffered and non-blocking:
// - Bytes from the UART collect in a batch that leaves in one write when the program waits (the
//   machine's idle wait asks for POLLOUT), when the batch is large, or at the latest a moment
//   after its first byte: a few tens of microseconds after a quiet spell, so that an echo is not
//   held back behind the rest of a screen, longer while a burst goes on, so that a screen leaves
//   in a few writes. A full buffer holds the UART's transmitter (back-pressure); nothing is
//   dropped and nothing blocks.
// - The caller's bytes are read while the buffer has room and handed to the UART one at a time;
//   while the door holds RTS down (its ring is nearly full) they wait here and the host stops
//   reading, so a flood costs no memory.
// End of file, a reset or any other read or write error is a lost carrier; so is a socket or pipe
// whose caller has closed it while more is waiting than the link takes in (a flood and then a
// hang-up: the door does not read megabytes first to find the end).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/hw/line.h"
#include "platform/machine.h"

namespace pc {

// Whether fd is a socket (which is written with send and shut down on hang-up).
bool IsSocket(int fd);

class FdLink : public LineBackend, public TimedDevice {
  public:
    static constexpr std::size_t kInCapacity = 4096;
    static constexpr std::size_t kOutCapacity = 8192;
    static constexpr std::size_t kBatchBytes = 2048;      // a batch this large is written at once
    static constexpr uint64_t kBatchHoldUs = 25;          // the first batch after a quiet spell
    static constexpr uint64_t kBurstHoldUs = 400;         // a batch within a burst
    static constexpr uint64_t kBurstGapUs = 1000;         // a write less long ago: a burst goes on
    static constexpr uint64_t kFinalDrainUs = 2'000'000;  // on close, for a slow reader

    // Whether the link may close the descriptors, or only stop using them (standard input and
    // output stay open for whoever shares them).
    enum class Ownership : uint8_t { Own, Borrow };

    FdLink() = default;
    ~FdLink() override;

    // Starts using the descriptors (the same one twice for a socket): the carrier comes up. They
    // are made non-blocking; their flags are put back when the link is done with them.
    void Connect(int inFd, int outFd, Ownership ownership);
    bool Connected() const { return connected_; }
    std::size_t Buffered() const { return out_.size() - outHead_; }

    // ---- LineBackend
    bool CanSend() const override;
    void Send(uint8_t byte) override;
    const LineChar* PeekInput() const override;
    void PopInput() override;
    ModemLines Lines() const override;
    void SetControlLines(bool dtr, bool rts) override;
    // Hangs up: what is buffered is offered to the descriptor once more, a socket is shut down
    // both ways (the caller sees the end even when the BBS keeps a copy of it), and the link lets
    // the descriptors go.
    void Disconnect() override;
    TimedDevice* Timed() override { return this; }

    // ---- TimedDevice
    void Advance(uint64_t nowUs) override;
    uint64_t NextDeadlineUs() const override;
    void AddPollFds(std::vector<pollfd>& fds) const override;

  protected:
    // The first rise of DTR on the line (a link that connects or accepts does it here).
    virtual void FirstDtr() {}
    // The carrier is gone: the far side closed, reset or failed. Buffered output is dropped.
    void LoseCarrier();
    // Before the link closes: what is buffered is written, waiting up to kFinalDrainUs for a slow
    // reader (not at all once a hang-up or termination signal came).
    void DrainOutput();

  private:
    void ReadSome();
    void WriteSome();
    void DropOutput();  // the batch emptied, nothing waiting for POLLOUT
    void Release();     // puts the flags back and closes what the link owns

    int inFd_ = -1;
    int outFd_ = -1;
    bool outIsSocket_ = false;
    bool inIsSocket_ = false;
    Ownership ownership_ = Ownership::Borrow;
    int inFlags_ = -1;  // as found, put back on release
    int outFlags_ = -1;
    bool connected_ = false;

    // Input: a ring of what was read, the next character as the UART sees it.
    std::vector<uint8_t> in_ = std::vector<uint8_t>(kInCapacity);
    std::size_t inHead_ = 0;
    std::size_t inCount_ = 0;
    mutable LineChar peeked_;

    // Output: the batch from outHead_ on.
    std::vector<uint8_t> out_;
    std::size_t outHead_ = 0;
    uint64_t flushDueUs_ = kNever;
    uint64_t lastWriteUs_ = 0;
    bool wroteOnce_ = false;
    bool outBlocked_ = false;  // the descriptor took less than offered: wait for POLLOUT

    bool rts_ = false;
    bool dtrSeen_ = false;
};

}  // namespace pc
