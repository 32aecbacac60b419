#include "platform/hw/uart.h"

#include <algorithm>

namespace pc {

namespace {

// LSR
constexpr uint8_t kLsrDr = 0x01;         // data ready
constexpr uint8_t kLsrErrors = 0x1E;     // OE, PE, FE, BI
constexpr uint8_t kLsrThre = 0x20;       // transmit holding register (FIFO) empty
constexpr uint8_t kLsrTemt = 0x40;       // holding and shift register empty
constexpr uint8_t kLsrFifoError = 0x80;  // a character with PE, FE or BI in the FIFO
constexpr uint8_t kCharErrors = kLineParity | kLineFraming | kLineBreak;

// IER
constexpr uint8_t kIerRx = 0x01;   // received data and character time-out
constexpr uint8_t kIerThr = 0x02;  // THR empty
constexpr uint8_t kIerLsr = 0x04;  // receiver line status
constexpr uint8_t kIerMsr = 0x08;  // modem status

// IIR interrupt identifications
constexpr uint8_t kIirNone = 0x01;
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirTimeout = 0x0C;
constexpr uint8_t kIirRxData = 0x04;
constexpr uint8_t kIirThr = 0x02;
constexpr uint8_t kIirModem = 0x00;

// MCR
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;  // on a PC: connects the interrupt output to the IRQ line

// MSR
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;

constexpr uint8_t kLcrDlab = 0x80;

constexpr uint64_t kUnpacedTimeoutUs = 10;

constexpr int kTriggerLevels[4] = {1, 4, 8, 14};

}  // namespace

Uart::Uart(uint16_t base, const UartConfig& config)
    : base_(base), type_(config.type), paced_(config.paced), mcr_(config.mcr & 0x1F) {
    charTimeUs_ = pc::CharTimeUs({divisor_, lcr_});
}

Uart::~Uart() {
    if (line_ != nullptr) line_->SetListener(nullptr);
}

void Uart::SetIrqSink(IrqSink sink) {
    sink_ = std::move(sink);
    if (sink_) sink_(irqLevel_);
}

void Uart::Attach(LineBackend* line) {
    if (line_ != nullptr) line_->SetListener(nullptr);
    line_ = line;
    linesReported_ = line_ != nullptr && line_->ReportsLineChanges();
    linesStale_ = true;
    if (line_ != nullptr) {
        line_->SetListener(this);
        DriveControlLines();
        SendSettings();
    }
    Sync(NowUs());
}

bool Uart::FifoWorking() const { return type_ == UartType::k16550A && (fcr_ & 0x01) != 0; }

uint64_t Uart::TimeoutUs() const {
    // Four character times with nothing in or out, as the data sheet has it. Unpaced, characters
    // take no time on the line, so the FIFO gives up waiting for more as soon as the line has
    // been quiet for a moment: a lone key reaches the program at once.
    return paced_ ? 4 * CharTimeUs() : kUnpacedTimeoutUs;
}

// ---- register access ----------------------------------------------------------------------------

inline uint8_t Uart::LineStatus() const {
    uint8_t value = lsrErrors_;
    if (rxCount_ > 0) value |= kLsrDr;
    if (Thre()) value |= kLsrThre;
    if (Temt()) value |= kLsrTemt;
    if (FifoWorking()) {
        for (int i = 0; i < rxCount_; ++i) {
            if (rx_[static_cast<size_t>((rxHead_ + i) % 16)].errors != 0) value |= kLsrFifoError;
        }
    }
    return value;
}

uint8_t Uart::StatusSeen(uint8_t lsr) const {
    // Nothing received and the holding register still full: only the transmitter moving on (or
    // the line taking what it sends) changes that, so a program that keeps asking is waiting.
    if ((lsr & (kLsrDr | kLsrThre)) == 0) NoteWaitingOnDevice(this);
    return lsr;
}

uint8_t Uart::IoRead(uint16_t port) {
    // The status reads a polling program repeats, when nothing falls due, nothing waits to be
    // cleared and the modem lines are known not to have moved (and, kept short, LSR with nothing
    // received): the value alone, and the clock.
    const uint64_t nowUs = BoundaryUs();
    if (!busy_ && KeptNotDueBy(nowUs)) {
        if ((port & 7) == 5 && lsrErrors_ == 0 && rxCount_ == 0) {
            now_ = std::max(now_, nowUs);
            return StatusSeen(LineStatus());
        }
        if ((port & 7) == 6 && msrDeltas_ == 0 && LinesUnmoved()) {
            now_ = std::max(now_, nowUs);
            return msrLines_;
        }
    }
    return ReadRegister(port);
}

uint8_t Uart::ReadRegister(uint16_t port) {
    const bool rbr = (port & 7) == 0 && (lcr_ & kLcrDlab) == 0;
    CatchUp(BoundaryUs(), (port & 7) == 6);
    uint8_t value = 0xFF;
    bool cleared = false;  // the read cleared something the interrupt output follows
    switch (port & 7) {
        case 0:
            if (lcr_ & kLcrDlab) {
                value = static_cast<uint8_t>(divisor_ & 0xFF);
            } else if (rxCount_ == 0) {
                value = rbrLast_;
            } else {
                value = rx_[static_cast<size_t>(rxHead_)].byte;
                rbrLast_ = value;
                NoteInputTaken();  // the program has a character to deal with
                rxHead_ = (rxHead_ + 1) % 16;
                --rxCount_;
                // The next character's errors show in LSR once it is at the top.
                if (rxCount_ > 0) lsrErrors_ |= rx_[static_cast<size_t>(rxHead_)].errors;
                if (FifoWorking()) {
                    timeoutPending_ = false;
                    rxActivityUs_ = now_;
                }
            }
            break;
        case 1:
            value = (lcr_ & kLcrDlab) ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
            break;
        case 2: {
            const uint8_t id = InterruptId();
            if (id == kIirThr) {
                thrPending_ = false;  // only when this read reports it
                cleared = true;
            }
            value = id;
            if (fcr_ & 0x01) {
                if (type_ == UartType::k16550A) value |= 0xC0;
                if (type_ == UartType::k16550) value |= 0x80;
            }
            break;
        }
        case 3:
            value = lcr_;
            break;
        case 4:
            value = mcr_;
            break;
        case 5:
            value = StatusSeen(LineStatus());
            cleared = lsrErrors_ != 0;
            lsrErrors_ = 0;
            break;
        case 6:
            value = static_cast<uint8_t>(msrLines_ | msrDeltas_);
            cleared = msrDeltas_ != 0;
            msrDeltas_ = 0;
            break;
        case 7:
            value = type_ == UartType::k8250 ? 0xFF : scr_;  // an 8250 has no scratch register
            break;
    }
    // A character taken from the receiver makes room for the line's next; any other read at
    // most clears bits that the interrupt output follows (and leaves the next deadline where it
    // was).
    if (rbr) {
        Sync(now_);
    } else if (cleared) {
        UpdateIrq();
    }
    return value;
}

void Uart::IoWrite(uint16_t port, uint8_t value) {
    CatchUp(BoundaryUs(), false);
    const bool dlab = (lcr_ & kLcrDlab) != 0;
    switch (port & 7) {
        case 0:
            if (!dlab) {
                WriteThr(value);
                return;  // the THR write brings the transmitter up to date itself
            }
            SetDivisor(static_cast<uint16_t>((divisor_ & 0xFF00) | value));
            break;
        case 1:
            if (dlab) {
                SetDivisor(static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8)));
            } else {
                WriteIer(value);
            }
            break;
        case 2:
            WriteFcr(value);
            break;
        case 3:
            lcr_ = value;
            SendSettings();
            break;
        case 4:
            mcr_ = value & 0x1F;
            DriveControlLines();
            SampleModemLines();
            break;
        case 5:
        case 6:
            break;  // LSR and MSR are read-only
        case 7:
            scr_ = value;
            break;
    }
    Sync(now_);
}

void Uart::WriteThr(uint8_t value) {
    bool sendNow = false;  // a byte for an idle transmitter on an unpaced line
    if (txCount_ < TxCapacity()) {
        tx_[static_cast<size_t>((txHead_ + txCount_) % 16)] = value;
        if (++txCount_ == 1 && !tsrBusy_) {
            txLoadUs_ = now_;
            if (paced_) {
                loadAtBoundary_ = true;
            } else {
                sendNow = true;
            }
        }
    } else if (!FifoWorking()) {
        tx_[static_cast<size_t>(txHead_)] = value;  // a full holding register is overwritten
    }                                               // a full FIFO drops the byte
    thrPending_ = false;
    // Paced, the write takes effect at the next instruction boundary; until then only the
    // THR-empty interrupt it cleared matters. Unpaced, a byte for an idle transmitter leaves at
    // once, once the interrupt output has fallen: THRE rises again within the write.
    if (ier_ & kIerThr) UpdateIrq();  // the THR-empty interrupt is all the write can clear
    if (sendNow) {
        SendNow();
    } else {
        RecheckDeadline();
    }
}

void Uart::SetDivisor(uint16_t divisor) {
    divisor_ = divisor;
    SendSettings();
}

void Uart::WriteIer(uint8_t value) {
    ier_ = value & 0x0F;
    // Drivers start sending by setting this bit: with THRE = 1 it interrupts again.
    if ((value & kIerThr) && Thre()) thrPending_ = true;
}

void Uart::WriteFcr(uint8_t value) {
    if (type_ != UartType::k16550 && type_ != UartType::k16550A) return;  // no FCR
    const bool wasOn = (fcr_ & 0x01) != 0;
    if ((value & 0x01) == 0) {
        if (wasOn) {
            ClearRx();
            ClearTx();
        }
        fcr_ = 0;  // the other bits take effect only with bit 0 set
        return;
    }
    if (!wasOn) value |= 0x06;  // switching the FIFO on empties both
    if (value & 0x02) ClearRx();
    if (value & 0x04) ClearTx();
    fcr_ = value & 0xC1;
}

void Uart::SendNow() {
    // The write's catch-up has brought everything else up to now_: the transmitter is all that
    // moves, as a full step would move it. Whatever the line does in return (input, a modem
    // line) comes back through LineChanged, which asks for the full pass.
    busy_ = true;
    again_ = false;
    RunTransmitter(now_);
    busy_ = false;
    if (again_) {
        Sync(now_);
        return;
    }
    // THRE rose, which the interrupt output follows only with the THR-empty interrupt enabled
    // (a byte that came back in through the loop moves nothing: the loop holds the line low).
    if (ier_ & kIerThr) UpdateIrq();
    if (SampleModemLines()) UpdateIrq();
    RecheckDeadline();
}

void Uart::ClearRx() {
    rxHead_ = 0;
    rxCount_ = 0;
    timeoutPending_ = false;
    lsrErrors_ &= static_cast<uint8_t>(~kLineBreak);
}

void Uart::ClearTx() {
    txHead_ = 0;
    txCount_ = 0;
    thrPending_ = true;
}

// ---- interrupt logic ----------------------------------------------------------------------------

bool Uart::DataAvailable() const {
    if (FifoWorking()) return rxCount_ >= kTriggerLevels[fcr_ >> 6];
    return rxCount_ > 0;
}

uint8_t Uart::InterruptId() const {
    if ((ier_ & kIerLsr) && (lsrErrors_ & kLsrErrors)) return kIirLineStatus;
    if (ier_ & kIerRx) {
        if (timeoutPending_ && rxCount_ > 0) return kIirTimeout;
        if (DataAvailable()) return kIirRxData;
    }
    if ((ier_ & kIerThr) && thrPending_) return kIirThr;
    if ((ier_ & kIerMsr) && (msrDeltas_ & 0x0F)) return kIirModem;
    return kIirNone;
}

bool Uart::InterruptOutput() const { return InterruptId() != kIirNone; }

void Uart::UpdateIrq() {
    // In loopback the OUT2 pin is forced inactive, which on a PC disconnects the IRQ line.
    const bool level = InterruptOutput() && (mcr_ & kMcrOut2) && !Loopback();
    if (level == irqLevel_) return;
    irqLevel_ = level;
    if (sink_) sink_(level);
}

// ---- modem lines and settings -------------------------------------------------------------------

void Uart::DriveControlLines() {
    if (line_ == nullptr) return;
    // In loopback the DTR and RTS pins are forced inactive.
    const bool dtr = !Loopback() && (mcr_ & kMcrDtr);
    const bool rts = !Loopback() && (mcr_ & kMcrRts);
    line_->SetControlLines(dtr, rts);
    linesStale_ = true;  // the far side may answer at once
}

void Uart::SendSettings() {
    charTimeUs_ = pc::CharTimeUs({divisor_, lcr_});  // the divisor or the LCR changed
    if (line_ != nullptr) {
        line_->SetLineSettings({divisor_, lcr_});
        linesStale_ = true;
    }
}

bool Uart::SampleModemLinesAnew() {
    uint8_t lines = 0;
    if (Loopback()) {
        if (mcr_ & kMcrRts) lines |= kMsrCts;
        if (mcr_ & kMcrDtr) lines |= kMsrDsr;
        if (mcr_ & kMcrOut1) lines |= kMsrRi;
        if (mcr_ & kMcrOut2) lines |= kMsrDcd;
    } else if (line_ != nullptr) {
        if (!LinesKnown()) {
            const ModemLines m = line_->Lines();
            uint8_t fromLine = 0;
            if (m.cts) fromLine |= kMsrCts;
            if (m.dsr) fromLine |= kMsrDsr;
            if (m.ri) fromLine |= kMsrRi;
            if (m.dcd) fromLine |= kMsrDcd;
            lineBits_ = fromLine;
            linesStale_ = false;
        }
        lines = lineBits_;
    }
    const uint8_t changed = lines ^ msrLines_;
    if (changed == 0) return false;
    if (changed & kMsrCts) msrDeltas_ |= 0x01;                           // DCTS
    if (changed & kMsrDsr) msrDeltas_ |= 0x02;                           // DDSR
    if ((changed & kMsrRi) && (msrLines_ & kMsrRi)) msrDeltas_ |= 0x04;  // TERI: trailing edge only
    if (changed & kMsrDcd) msrDeltas_ |= 0x08;                           // DDCD
    msrLines_ = lines;
    NoteActivity();
    return true;
}

void Uart::LineChanged() {
    linesStale_ = true;
    Sync(BoundaryUs());
}

// ---- time ---------------------------------------------------------------------------------------

void Uart::Advance(uint64_t nowUs) {
    loadAtBoundary_ = false;
    refillAfterInterrupt_ = false;
    Sync(nowUs);
}

uint64_t Uart::NextEventUs() const {
    uint64_t next = kNever;
    auto consider = [&](uint64_t t) {
        if (t > now_ && t < next) next = t;
    };
    if (!tsrBusy_ && txCount_ > 0) consider(txLoadUs_);
    if (tsrBusy_) consider(tsrDoneUs_);  // one that waits for the line is at or before now_
    if (rxShifting_) consider(rxDoneUs_);
    if (FifoWorking() && rxCount_ > 0 && !timeoutPending_) {
        consider(rxActivityUs_ + TimeoutUs());
    }
    return next;
}

uint64_t Uart::NextDeadlineUs() const {
    return loadAtBoundary_ || refillAfterInterrupt_ ? now_ : NextEventUs();
}

void Uart::CatchUp(uint64_t nowUs, bool sampleLines) {
    // Nothing falls due up to nowUs (the deadline the machine keeps says so, or the events do)
    // and nothing waits for a boundary: the clock moves on alone (the line reports its own
    // changes through LineChanged, which syncs in full). The interrupt output already follows
    // the state, which only a change of the modem lines moves here.
    if (!busy_ && (KeptNotDueBy(nowUs) ||
                   (!loadAtBoundary_ && !refillAfterInterrupt_ && NextEventUs() > nowUs))) {
        now_ = std::max(now_, nowUs);
        if (sampleLines && SampleModemLines()) UpdateIrq();
        return;
    }
    Sync(nowUs);
}

void Uart::Sync(uint64_t nowUs) {
    if (busy_) {  // a back-end called back from inside a step: take another pass afterwards
        again_ = true;
        return;
    }
    busy_ = true;
    bool linesMoved = false;
    do {
        again_ = false;
        StepTo(std::max(nowUs, now_));  // its last step leaves the interrupt output in order
        linesMoved = SampleModemLines();
    } while (again_);
    busy_ = false;
    if (linesMoved) UpdateIrq();
    RecheckDeadline();
}

void Uart::StepTo(uint64_t target) {
    auto step = [this](uint64_t t) {
        RunTransmitter(t);
        RunReceiver(t);
        if (FifoWorking() && rxCount_ > 0 && !timeoutPending_ && t >= rxActivityUs_ + TimeoutUs()) {
            timeoutPending_ = true;  // the line quiet for the time-out with nothing in or out
            NoteActivity();
        }
        UpdateIrq();
    };
    for (;;) {
        const uint64_t e = NextEventUs();
        if (e > target) break;
        now_ = e;
        step(e);
    }
    now_ = std::max(now_, target);
    step(now_);
}

void Uart::RunTransmitter(uint64_t t) {
    // Each pass loads the next byte if the shift register is free and sends the one in it once
    // its time is up: on an unpaced line a byte written goes in and out in the same pass.
    for (;;) {
        if (!tsrBusy_) {
            if (txCount_ == 0 || txLoadUs_ > t || loadAtBoundary_) return;
            tsr_ = tx_[static_cast<size_t>(txHead_)];
            txHead_ = (txHead_ + 1) % 16;
            --txCount_;
            tsrBusy_ = true;
            tsrDoneUs_ = txLoadUs_ + (paced_ ? CharTimeUs() : 0);
            if (txCount_ == 0) {  // THRE rises
                thrPending_ = true;
                NoteActivity();
            }
        }
        if (tsrDoneUs_ > t) return;
        if (Loopback()) {
            Receive({tsr_, 0}, tsrDoneUs_);
        } else if (line_ != nullptr) {
            if (!line_->CanSend()) {
                // The line is full: the byte stays in the shift register and leaves when the
                // back-end reports room; the next one follows from then on.
                tsrDoneUs_ = t;
                return;
            }
            line_->Send(tsr_);
        }
        tsrBusy_ = false;
        if (txCount_ > 0) txLoadUs_ = t;  // back to back
    }
}

void Uart::RunReceiver(uint64_t t) {
    for (;;) {
        if (rxShifting_) {
            if (rxDoneUs_ > t) return;
            rxShifting_ = false;
            rxLineFreeUs_ = rxDoneUs_;
            Receive(rxShift_, rxDoneUs_);
            continue;
        }
        // In loopback the receiver hears only the transmitter.
        if (Loopback() || line_ == nullptr) return;
        const LineChar* next = line_->PeekInput();
        if (next == nullptr) return;
        const LineChar c = *next;
        const bool room = rxCount_ < RxCapacity();
        if (c.onWire || paced_) {
            if (!c.onWire && !room) return;  // it waits on the far side
            line_->PopInput();
            rxShift_ = {c.byte, static_cast<uint8_t>(c.errors & ~kLineOverrun)};
            if (c.errors & kLineOverrun) lsrErrors_ |= kLineOverrun;
            rxShifting_ = true;
            rxDoneUs_ = std::max(t, rxLineFreeUs_) + CharTimeUs();
            continue;
        }
        if (!room) return;
        if (InInterruptRoutine()) {
            // Unpaced, the far side could refill the FIFO as fast as a routine empties it, and
            // one interrupt would take a whole backlog in: on a real line hardly a character
            // arrives while a routine runs. The FIFO fills again once the routine has returned.
            refillAfterInterrupt_ = true;
            return;
        }
        line_->PopInput();
        if (c.errors & kLineOverrun) lsrErrors_ |= kLineOverrun;
        Receive({c.byte, static_cast<uint8_t>(c.errors & ~kLineOverrun)}, t);
    }
}

void Uart::Receive(const RxSlot& c, uint64_t t) {
    rxActivityUs_ = t;
    timeoutPending_ = false;
    const RxSlot slot{c.byte, static_cast<uint8_t>(c.errors & kCharErrors)};
    if (rxCount_ < RxCapacity()) {
        rx_[static_cast<size_t>((rxHead_ + rxCount_) % 16)] = slot;
        if (++rxCount_ == 1) lsrErrors_ |= slot.errors;
    } else {
        lsrErrors_ |= kLineOverrun;
        if (!FifoWorking()) {  // the holding register takes the new character
            rx_[static_cast<size_t>(rxHead_)] = slot;
            lsrErrors_ |= slot.errors;
        }  // with the FIFO full, the character in the shift register is lost
    }
    NoteActivity();
}

}  // namespace pc
