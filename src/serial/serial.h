// The UART driver: one port of the 8250 family driven through its registers and the 8259, with
// interrupt-driven reception into a ring, polled or interrupt-driven sending, RTS/CTS flow
// control, and the hardware state as found put back on close.
#pragma once

#include <cstdint>
#include <string_view>

// Set-up, detection and restore.
void ComInit();
void SetDefaultPorts();
void ComReset();
void ComSetSpeed(uint16_t speed);
void ComReopen();
void ComOpen(uint8_t port, uint8_t divisorIndex, char parity, bool eightDataBits, bool twoStopBits);
void SetLineControl(uint8_t lineBits, uint8_t divisorIndex);
void DetectUart();
void DisableFifo();
// Waits until the open port's transmitter has sent everything (LSR's transmitter-empty bit), for
// at most the time that a full FIFO and the shift register take at the port's speed. Turning the
// FIFO off or restoring the line settings before then cuts off what was still going out.
void ComWaitSent();
void ComRestore(bool dtrOn, bool restoreLine);
void ComClose(bool restoreLine);
void SetDTR(bool on);
void PulseDTR();
void RaiseRTS();

// Interrupt service, rings and transmit.
bool ComCharReady();
char ComReadChar();
void ComFlushRx();
void ComFlushTx();
void ComSendString(std::string_view text);
void ComWrite(const uint8_t* block, int16_t count);
void ComWritePolled(const uint8_t* block, int16_t count);
void ComWriteBuffered(const uint8_t* block, int16_t count);
bool WaitCTS(int16_t polls);
void HoldForCTS();
void ComIsr8250();
void ComIsrFifo();
