// A UART of the 8250 family at eight I/O ports, with its receive and transmit paths, modem lines,
// interrupt output and timing on the machine clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/hw/line.h"
#include "platform/machine.h"

namespace pc {

enum class UartType : uint8_t {
    k8250,    // no scratch register, no FIFO
    k16450,   // scratch register, no FIFO
    k16550,   // FIFO bits in IIR read 10 when enabled, but the FIFO does not work
    k16550A,  // working 16-byte FIFOs
};

struct UartConfig {
    UartType type = UartType::k16550A;
    // Transmit and receive at the programmed line speed; otherwise as fast as the line and the
    // receiver's room allow.
    bool paced = false;
    uint8_t mcr = 0;  // MCR at power-on: what the BBS left raised
};

class Uart final : public IoDevice, public TimedDevice, public LineListener {
  public:
    // The interrupt line as it leaves the board: the UART's output gated by OUT2.
    using IrqSink = std::function<void(bool level)>;

    Uart(uint16_t base, const UartConfig& config = {});
    ~Uart() override;
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    void SetIrqSink(IrqSink sink);
    // nullptr: nothing attached (no carrier, CTS and DSR low, sent bytes vanish).
    void Attach(LineBackend* line);
    LineBackend* Line() const { return line_; }

    uint8_t IoRead(uint16_t port) override;
    void IoWrite(uint16_t port, uint8_t value) override;
    void Advance(uint64_t nowUs) override;
    uint64_t NextDeadlineUs() const override;
    bool KeepsDeadline() const override { return true; }
    void LineChanged() override;

    // Inspection for tests and the host layer.
    uint16_t Base() const { return base_; }
    UartType Type() const { return type_; }
    bool InterruptOutput() const;  // an enabled source is pending
    bool IrqLevel() const { return irqLevel_; }
    uint16_t Divisor() const { return divisor_; }
    uint8_t Lcr() const { return lcr_; }
    uint8_t Mcr() const { return mcr_; }
    uint8_t Ier() const { return ier_; }
    uint64_t CharTimeUs() const { return charTimeUs_; }
    uint64_t TimeoutUs() const;  // the receive FIFO's character time-out
    int RxCount() const { return rxCount_; }
    int TxCount() const { return txCount_; }
    bool FifoWorking() const;

  private:
    struct RxSlot {
        uint8_t byte = 0;
        uint8_t errors = 0;
    };

    void Sync(uint64_t nowUs);
    // The registers a write changes, one by one.
    void WriteThr(uint8_t value);
    void SetDivisor(uint16_t divisor);
    void WriteIer(uint8_t value);
    void WriteFcr(uint8_t value);
    // Unpaced, a byte written to an idle transmitter: sent within the write.
    void SendNow();
    // Sync, or only the clock when nothing is due: at every register access, so inline.
    [[gnu::always_inline]] inline void CatchUp(uint64_t nowUs, bool sampleLines);
    // A register read in full (IoRead's own fast paths aside).
    [[gnu::noinline]] uint8_t ReadRegister(uint16_t port);
    // LSR as a read shows it, without the read's clearing.
    [[gnu::always_inline]] inline uint8_t LineStatus() const;
    // A line status the program has read, passed through: it tells the machine when the
    // program can only be waiting for the transmitter.
    uint8_t StatusSeen(uint8_t lsr) const;
    // The line's modem lines as last read still hold: its back-end reports changes and has not
    // said they moved (nor has the UART driven it since).
    bool LinesKnown() const {
        return !Loopback() && line_ != nullptr && linesReported_ && !linesStale_;
    }
    // MSR already shows the line's modem lines, and they are known not to have moved.
    bool LinesUnmoved() const { return LinesKnown() && lineBits_ == msrLines_; }
    void StepTo(uint64_t t);
    uint64_t NextEventUs() const;
    void RunTransmitter(uint64_t t);
    void RunReceiver(uint64_t t);
    void Receive(const RxSlot& c, uint64_t t);
    // Brings MSR's lines up to the line's; true when one moved. Lines known not to have moved
    // since they were last read are not looked at again.
    bool SampleModemLines() { return !LinesUnmoved() && SampleModemLinesAnew(); }
    bool SampleModemLinesAnew();
    void UpdateIrq();
    void DriveControlLines();
    void SendSettings();

    int RxCapacity() const { return FifoWorking() ? 16 : 1; }
    int TxCapacity() const { return FifoWorking() ? 16 : 1; }
    bool Thre() const { return txCount_ == 0; }
    bool Temt() const { return txCount_ == 0 && !tsrBusy_; }
    bool Loopback() const { return (mcr_ & 0x10) != 0; }
    bool DataAvailable() const;
    uint8_t InterruptId() const;  // IIR bits 3-0
    void ClearRx();
    void ClearTx();

    const uint16_t base_;
    const UartType type_;
    const bool paced_;
    IrqSink sink_;
    LineBackend* line_ = nullptr;
    // The line's modem lines as last read, while a back-end that reports its changes has not
    // said they moved.
    bool linesReported_ = false;
    bool linesStale_ = true;
    uint8_t lineBits_ = 0;  // MSR bits 7-4 from the line
    uint64_t now_ = 0;
    bool busy_ = false;  // inside Sync: a back-end calling back only asks for another pass
    bool again_ = false;

    // Registers.
    uint8_t ier_ = 0;
    uint8_t lcr_ = 0;
    uint8_t mcr_ = 0;
    uint8_t scr_ = 0;
    uint16_t divisor_ = 12;
    uint64_t charTimeUs_ = 0;  // for divisor_ and lcr_
    uint8_t fcr_ = 0;          // bit 0 FIFO on, bits 7-6 trigger level
    uint8_t lsrErrors_ = 0;    // OE, PE, FE, BI until LSR is read
    uint8_t msrLines_ = 0;     // MSR bits 7-4
    uint8_t msrDeltas_ = 0;    // MSR bits 3-0 until MSR is read
    uint8_t rbrLast_ = 0;      // what RBR reads when empty
    bool thrPending_ = false;  // THR-empty interrupt pending
    bool timeoutPending_ = false;
    bool irqLevel_ = false;

    // Receiver: FIFO (or holding register), the character being shifted in.
    std::array<RxSlot, 16> rx_{};
    int rxHead_ = 0;
    int rxCount_ = 0;
    bool rxShifting_ = false;
    RxSlot rxShift_{};
    uint64_t rxDoneUs_ = 0;
    uint64_t rxLineFreeUs_ = 0;          // end of the last character on the wire
    uint64_t rxActivityUs_ = 0;          // last character in or out of the FIFO, for the time-out
    bool refillAfterInterrupt_ = false;  // the far side waits for the routine to return

    // Transmitter: FIFO (or holding register) and shift register.
    std::array<uint8_t, 16> tx_{};
    int txHead_ = 0;
    int txCount_ = 0;
    uint64_t txLoadUs_ = 0;  // when the FIFO's first byte moves into the shift register
    // Paced, a byte written to an idle transmitter reaches the shift register at the next
    // instruction boundary (not within the write), so the interrupt output falls on the THR write
    // and rises again afterwards, however little time has passed on a real clock. (Unpaced, the
    // write itself lets the interrupt output fall before the byte moves on.)
    bool loadAtBoundary_ = false;
    bool tsrBusy_ = false;
    uint8_t tsr_ = 0;
    uint64_t tsrDoneUs_ =
        0;  // the byte leaves the shift register (waits there while the line is full)
};

}  // namespace pc
