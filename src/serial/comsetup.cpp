// Port set-up, UART detection, and putting the hardware back as it was found.
#include <memory>

#include "platform/clock.h"
#include "platform/machine.h"
#include "serial/comstate.h"
#include "serial/serial.h"

namespace {

// The 8259 mask register and bit of an IRQ line.
uint16_t PicMaskPort(uint16_t irq) { return irq < 8 ? pic::MasterMask : pic::SlaveMask; }
uint8_t PicBit(uint16_t irq) { return static_cast<uint8_t>(1u << (irq < 8 ? irq : irq - 8)); }

// A port that has resources: in the table and not a placeholder entry with base 0. Opening any
// other would program the addresses, mask bits or vectors of devices that are not ours.
bool PortUsable(uint8_t port) {
    return port >= 1 && port <= 8 && Com.PortBase[port] != 0 && Com.PortIrq[port] != 0;
}

uint8_t DivisorIndex(uint32_t speed) {
    switch (speed) {
        case 110:
            return 0;
        case 300:
            return 1;
        case 1200:
            return 2;
        case 2400:
            return 3;
        case 4800:
            return 4;
        case 9600:
            return 5;
        case 19200:
            return 6;
        case 38400:
            return 7;
        case 57600:
            return 8;
        default:
            return 9;  // 115200, also for every speed not in the list
    }
}

}  // namespace

void ComInit() {
    // Every variable back to zero or false, as at program start: ports closed, nothing saved,
    // rings empty, counters zero. A second run in the same process starts from the same place.
    // The fresh value is built in place: assigning one would copy the rings' 8 KB one shared
    // byte at a time.
    std::destroy_at(&Com);
    std::construct_at(&Com);
}

void SetDefaultPorts() {
    Com.PortBase = StandardPortBase;
    Com.PortIrq = {0, 4, 3, 4, 3, 0, 0, 0, 0};
    Com.PortVector = {0, 0x0C, 0x0B, 0x0C, 0x0B, 0x08, 0x08, 0x08, 0x08};
}

void ComReset() {
    Com.HandlerInstalled = false;
    Com.RxCount = 0;
}

void ComSetSpeed(uint16_t speed) {
    Com.LineSpeed = speed;
    ComReopen();
}

void ComReopen() {
    const uint8_t index = DivisorIndex(Com.LineSpeed);
    ComRestore(true, true);
    ComOpen(Com.SelectedPort, index, Com.Parity, Com.DataBits != 7, Com.StopBits != 1);
    ComFlushTx();
    ComFlushRx();
}

namespace {

// The UART's registers and the IRQ's mask bit as the BBS left them, once per run: ComRestore
// gives them back.
void SaveStateAsFound(uint16_t maskPort, uint8_t bit) {
    if (Com.StateSaved) return;
    Com.SavedMCR = pc::PortIn(Com.McrPort);
    Com.SavedIER = pc::PortIn(Com.IerPort);
    Com.SavedLCR = pc::PortIn(Com.LcrPort);
    pc::PortOut(Com.LcrPort, static_cast<uint8_t>(Com.SavedLCR | 0x80));
    Com.SavedDLM = pc::PortIn(Com.IerPort);  // DLM while DLAB is set
    Com.SavedDLL = pc::PortIn(Com.RbrPort);  // DLL while DLAB is set
    pc::PortOut(Com.LcrPort, static_cast<uint8_t>(Com.SavedLCR & 0x7F));
    Com.SavedPicBit = static_cast<uint8_t>(pc::PortIn(maskPort) & bit);
    Com.StateSaved = true;
}

// LCR's parity, word length and stop bits.
uint8_t LineBitsOf(char parity, bool eightDataBits, bool twoStopBits) {
    uint8_t lineBits = 0x00;
    switch (parity) {
        case 'E':
            lineBits = 0x18;
            break;
        case 'O':
            lineBits = 0x08;
            break;
        case 'M':
            lineBits = 0x28;
            break;
        case 'S':
            lineBits = 0x38;
            break;
        default:
            break;  // no parity, lower-case letters included
    }
    lineBits = static_cast<uint8_t>(lineBits | (eightDataBits ? 0x03 : 0x02));
    if (twoStopBits) lineBits = static_cast<uint8_t>(lineBits | 0x04);
    return lineBits;
}

// The driver's routine in the port's vector (once: a second open keeps the vector it saved).
void InstallHandler(uint8_t port) {
    if (Com.HandlerInstalled) return;
    const uint8_t vector = static_cast<uint8_t>(Com.PortVector[port]);
    Com.SavedVector = pc::GetVector(vector);
    pc::SetVector(vector, Com.HasFifo ? ComIsrFifo : ComIsr8250);
    Com.HandlerInstalled = true;
}

// The IRQ unmasked at the 8259. An interrupt controller that does not take the unmask gets at
// most eleven writes.
void UnmaskIrq(uint16_t maskPort, uint8_t bit) {
    uint8_t mask = pc::PortIn(maskPort);
    for (int writes = 0; writes < 11;) {
        pc::PortOut(maskPort, static_cast<uint8_t>(mask & ~bit));
        ++writes;
        mask = pc::PortIn(maskPort);
        if ((mask & bit) == 0) break;
    }
}

// DTR, RTS and OUT2 up, the receive, line and modem interrupts on, and whatever the UART held
// from before read away.
void StartInterrupts() {
    pc::PortOut(Com.McrPort, 0x0B);  // DTR, RTS, OUT2
    pc::PortOut(Com.IerPort, 0x0D);  // received data, line status, modem status
    (void)pc::PortIn(Com.LsrPort);
    (void)pc::PortIn(Com.MsrPort);
    (void)pc::PortIn(Com.IirPort);
    (void)pc::PortIn(Com.RbrPort);
    Com.LastModemStatus = 0xFF;  // CTS counts as present until the first modem-status interrupt
}

// Another UART on the same IRQ line must not drive it while this port owns it: its OUT2 goes
// down, and its MCR is kept for the restore.
void MuteOtherPortsOnIrq(uint8_t port) {
    for (uint8_t j = 1; j <= 8; ++j) {
        if (j == port || Com.PortIrq[j] != Com.PortIrq[port] || Com.OtherPortMuted[j]) continue;
        if (Com.PortBase[j] == 0) continue;
        const uint16_t otherMcr = static_cast<uint16_t>(Com.PortBase[j] + uart::MCR);
        Com.OtherPortMCR[j] = pc::PortIn(otherMcr);
        Com.OtherPortMuted[j] = true;
        pc::PortOut(otherMcr, static_cast<uint8_t>(Com.OtherPortMCR[j] & ~0x08));
    }
}

}  // namespace

void ComOpen(uint8_t port, uint8_t divisorIndex, char parity, bool eightDataBits,
             bool twoStopBits) {
    if (!PortUsable(port) || divisorIndex >= DivisorTable.size()) return;

    Com.IrqLine = (port == 1 || port == 3) ? 4 : (port == 2 || port == 4) ? 3 : 0;
    Com.UartBase = Com.PortBase[port];
    ComputeRegisterPorts();
    const uint16_t maskPort = PicMaskPort(Com.IrqLine);
    const uint8_t bit = PicBit(Com.IrqLine);
    SaveStateAsFound(maskPort, bit);

    pc::PortOut(Com.IirPort, 0x00);  // FCR: FIFO off
    (void)pc::PortIn(Com.IirPort);
    Com.ActivePort = port;
    SetLineControl(LineBitsOf(parity, eightDataBits, twoStopBits), divisorIndex);
    pc::PortOut(Com.IerPort, 0x00);

    // From here to the end the detection, the hook, the unmask and the MCR and IER set-up happen
    // as one block.
    pc::DisableInterrupts();
    DetectUart();
    InstallHandler(port);
    UnmaskIrq(maskPort, bit);
    StartInterrupts();
    MuteOtherPortsOnIrq(port);
    pc::EnableInterrupts();
}

void SetLineControl(uint8_t lineBits, uint8_t divisorIndex) {
    const uint16_t divisor = DivisorTable[divisorIndex];
    pc::PortOut(Com.LcrPort, static_cast<uint8_t>(0x80 | lineBits));
    pc::PortOut(Com.IerPort, static_cast<uint8_t>(divisor >> 8));  // DLM first
    pc::PortOut(Com.RbrPort, static_cast<uint8_t>(divisor & 0xFF));
    pc::PortOut(Com.LcrPort, lineBits);
}

void DetectUart() {
    Com.Is8250 = Com.Is16450 = Com.Is16550 = Com.Is16550A = Com.HasFifo = false;
    pc::PortOut(Com.IirPort, 0x81);  // FCR: FIFO on, trigger at 8 bytes
    const uint8_t iir = pc::PortIn(Com.IirPort);
    if (iir >= 0xC0) {
        Com.Is16550A = true;
    } else if (iir >= 0x80) {
        Com.Is16550 = true;
    }
    Com.HasFifo = Com.Is16550 || Com.Is16550A;
    if (!Com.HasFifo) {
        pc::PortOut(Com.ScrPort, 0x7B);
        if (pc::PortIn(Com.ScrPort) == 0x7B) {
            Com.Is16450 = true;
        } else {
            Com.Is8250 = true;
        }
    }
}

void DisableFifo() {
    if (Com.HasFifo) pc::PortOut(Com.IirPort, 0x00);
}

void ComWaitSent() {
    if (!ComPortOpen()) return;
    // Sixteen bytes in the FIFO and one in the shift register, of up to 12 bits each at the
    // port's speed, and 10 ms to spare: the longest a transmitter can take to empty.
    const uint32_t divisor = DivisorTable[DivisorIndex(Com.LineSpeed)];
    const uint32_t limitMs = 17u * 12u * divisor * 1000u / 115200u + 10u;
    for (uint32_t waited = 0; (pc::PortIn(Com.LsrPort) & 0x40) == 0 && waited < limitMs; ++waited) {
        pc::DelayMs(1);
    }
}

void ComRestore(bool dtrOn, bool restoreLine) {
    if (!Com.HandlerInstalled) return;

    pc::DisableInterrupts();
    const uint16_t maskPort = PicMaskPort(Com.IrqLine);
    pc::PortOut(maskPort, static_cast<uint8_t>(pc::PortIn(maskPort) | Com.SavedPicBit));
    pc::PortOut(Com.IerPort, 0x00);
    pc::PortOut(Com.McrPort, static_cast<uint8_t>(pc::PortIn(Com.McrPort) & 0x01));
    pc::SetVector(static_cast<uint8_t>(Com.PortVector[Com.ActivePort]), Com.SavedVector);
    pc::EnableInterrupts();
    Com.HandlerInstalled = false;

    DisableFifo();

    pc::DisableInterrupts();
    for (uint8_t i = 1; i <= 8; ++i) {
        if (!Com.OtherPortMuted[i]) continue;
        pc::PortOut(static_cast<uint16_t>(Com.PortBase[i] + uart::MCR), Com.OtherPortMCR[i]);
        Com.OtherPortMuted[i] = false;
    }
    if (Com.StateSaved && restoreLine) {
        if (dtrOn) {
            Com.SavedMCR = static_cast<uint8_t>(Com.SavedMCR | 0x01);
        } else {
            Com.SavedMCR = static_cast<uint8_t>(Com.SavedMCR & ~0x01);
        }
        pc::PortOut(Com.McrPort, Com.SavedMCR);
        pc::PortOut(Com.IerPort, Com.SavedIER);
        pc::PortOut(Com.LcrPort, static_cast<uint8_t>(Com.SavedLCR | 0x80));
        pc::PortOut(Com.IerPort, Com.SavedDLM);
        pc::PortOut(Com.RbrPort, Com.SavedDLL);
        pc::PortOut(Com.LcrPort, static_cast<uint8_t>(Com.SavedLCR & 0x7F));
        Com.StateSaved = false;
    }
    pc::EnableInterrupts();
}

void ComClose(bool restoreLine) {
    if (Com.DropDtrOnClose) SetDTR(false);
    ComRestore(!Com.DropDtrOnClose, restoreLine);
}

void SetDTR(bool on) {
    if (Com.UartBase == 0) return;  // never opened: no UART to talk to
    if (on) {
        McrSet(0x01);
    } else {
        McrClear(0x01);
    }
}

void PulseDTR() {
    SetDTR(false);
    pc::DelayMs(500);
    SetDTR(true);
}

void RaiseRTS() {
    if (!ComPortOpen() || !Com.FlowControl) return;
    McrSet(0x02);
}
