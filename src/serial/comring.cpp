// The interrupt routine, the receive and transmit rings, flow control and the two ways of sending.
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "serial/comstate.h"
#include "serial/serial.h"

namespace {

uint16_t NextSlot(uint16_t index) { return static_cast<uint16_t>((index + 1) & BufferMask); }

// Nothing to send, or the far end holds CTS down while handshaking is on.
bool TransmitStops() {
    return Com.TxCount == 0 || (Com.FlowControl && (Com.LastModemStatus & 0x10) == 0);
}

// One byte from the transmit ring into THR.
void SendQueuedByte() {
    Com.TxChars.Increment();
    const uint16_t out = Com.TxOut;
    pc::PortOut(Com.RbrPort, Com.TxBuffer[out]);
    Com.TxCount.Decrement();
    Com.TxOut = NextSlot(out);
}

void ServeReceivedData() {
    while ((pc::PortIn(Com.LsrPort) & 0x01) != 0) {
        Com.RxChars.Increment();
        const uint8_t byte = pc::PortIn(Com.RbrPort);
        const uint16_t in = Com.RxIn;
        Com.RxBuffer[in] = byte;
        const uint16_t next = NextSlot(in);
        // Full: RxIn stays, so the byte just stored is written over by the next one. The loop
        // ends; the handler comes back here through IIR for each further byte and drops it.
        if (next == Com.RxOut) return;
        Com.RxIn = next;
        Com.RxCount.Increment();
        if (Com.FlowControl && Com.RxCount >= HighWater) {
            McrClear(0x02);  // RTS down, for every byte stored at or above the mark
            Com.RtsRaised = false;
        }
    }
}

void ServeLineStatus() {
    const uint8_t lsr = pc::PortIn(Com.LsrPort);
    if (lsr & 0x02) {
        Com.OverrunErrors.Increment();
    } else if (lsr & 0x04) {
        Com.ParityErrors.Increment();
    } else if (lsr & 0x08) {
        Com.FramingErrors.Increment();
    } else {
        Com.OtherLineErrors.Increment();
    }
}

void ServeModemStatus() {
    Com.LastModemStatus = pc::PortIn(Com.MsrPort);
    Com.ModemEvents.Increment();
    if (Com.TxCount != 0) IerSet(0x02);  // sending resumes once CTS is back
}

// The THR-empty case: one byte on an 8250 or 16450; up to 15 with an empty 16-byte FIFO.
void ServeTransmit(int burst) {
    for (int i = 0; i < burst; ++i) {
        if (TransmitStops()) {
            IerClear(0x02);
            return;
        }
        SendQueuedByte();
    }
}

void ServeInterrupt(int burst) {
    uint8_t iir = pc::PortIn(Com.IirPort);
    if (iir & 0x01) {
        if (Com.ChainInterrupts && Com.SavedVector != nullptr) {
            // Not ours: the previous handler runs as if the interrupt had gone there directly,
            // and sends its own end-of-interrupt.
            Com.ChainedInts.Increment();
            Com.SavedVector();
            return;
        }
    } else {
        do {
            switch (iir & 0x06) {  // FIFO time-out (bit 3) is served as received data
                case 0x00:
                    ServeModemStatus();
                    break;
                case 0x02:
                    ServeTransmit(burst);
                    break;
                case 0x04:
                    ServeReceivedData();
                    break;
                case 0x06:
                    ServeLineStatus();
                    break;
            }
            iir = pc::PortIn(Com.IirPort);
        } while ((iir & 0x01) == 0);
    }
    if ((Com.IrqLine & 0xFF) >= 8) pc::PortOut(pic::SlaveCommand, pic::EndOfInterrupt);
    pc::PortOut(pic::MasterCommand, pic::EndOfInterrupt);
}

}  // namespace

void ComIsr8250() { ServeInterrupt(1); }
void ComIsrFifo() { ServeInterrupt(15); }

bool ComCharReady() { return Com.RxOut != Com.RxIn; }

char ComReadChar() {
    const uint16_t out = Com.RxOut;
    const uint8_t byte = Com.RxBuffer[out];
    Com.RxOut = NextSlot(out);
    Com.RxCount.Decrement();
    if (Com.FlowControl && !Com.RtsRaised && Com.RxCount <= LowWater) {
        McrSet(0x02);
        Com.RtsRaised = true;
    }
    return static_cast<char>(byte);
}

void ComFlushRx() {
    Com.RxOut = 0;
    Com.RxIn = 0;
    Com.RxCount = 0;
    if (ComPortOpen()) McrSet(0x02);  // RTS up, whatever FlowControl says
    Com.RtsRaised = true;
}

void ComFlushTx() {
    if (ComPortOpen()) IerClear(0x02);
    Com.TxOut = 0;
    Com.TxIn = 0;
    Com.TxCount = 0;
}

void ComSendString(std::string_view text) {
    if (text.empty()) return;
    text = text.substr(0, 255);
    ComWrite(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int16_t>(text.size()));
}

void ComWrite(const uint8_t* block, int16_t count) {
    // With no port open there is no THR to wait for and no handler to empty the ring: the bytes
    // have nowhere to go.
    if (count <= 0 || !ComPortOpen()) return;
    if (Com.BufferedTransmit) {
        // A block larger than the ring goes in parts, so the wait for room can end.
        while (count > 0) {
            const int16_t part = count < BufferMask ? count : static_cast<int16_t>(BufferMask);
            while (BufferMask - Com.TxCount < part) pc::CpuPause();
            ComWriteBuffered(block, part);
            block += part;
            count = static_cast<int16_t>(count - part);
        }
    } else {
        ComWritePolled(block, count);
    }
}

void ComWritePolled(const uint8_t* block, int16_t count) {
    for (int16_t i = 0; i < count; ++i) {
        if (Com.FlowControl && (pc::PortIn(Com.MsrPort) & 0x10) == 0 && !WaitCTS(250)) {
            HoldForCTS();
        }
        while ((pc::PortIn(Com.LsrPort) & 0x20) == 0) {
        }
        pc::PortOut(Com.RbrPort, block[i]);
    }
}

void ComWriteBuffered(const uint8_t* block, int16_t count) {
    uint16_t pos = Com.TxIn;
    for (int16_t i = 0; i < count; ++i) {
        Com.TxBuffer[pos] = block[i];
        pos = NextSlot(pos);
        Com.TxCount.Increment();  // only now may the handler take the byte
    }
    Com.TxIn = pos;
    IerSet(0x02);  // THR-empty is raised at once when THR is empty
}

bool WaitCTS(int16_t polls) {
    for (int16_t i = 0; i < polls; ++i) {
        const bool seen = (pc::PortIn(Com.MsrPort) & 0x10) != 0;
        pc::DelayMs(20);
        if (seen) return true;
    }
    return false;
}

void HoldForCTS() {
    if (!Com.FlowControl) return;
    Com.FlowControl = WaitCTS(50);
    if (Com.FlowControl) return;
    do {
        Com.FlowControl = WaitCTS(5);
    } while (!Com.FlowControl && !pc::KeyWaiting() && !ComCharReady());
    while (pc::KeyWaiting()) (void)pc::TakeKey();
}
