// The UART driver's program-wide state: settings, port tables, the open port, the hardware state
// as found, the two rings and the event counters. Everything lives in one struct so that a fresh
// start cannot miss a field: ComInit builds a fresh value in place (an assignment would copy the
// rings' 8 KB one shared byte at a time); every field starts as zero or false, as static storage
// does at program start.
//
// The interrupt routine runs between any two instructions of the main program. Every variable
// that both sides touch is a Shared<T>: a relaxed atomic, so that each use reads memory afresh and
// each count changes with one indivisible read-modify-write.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/machine.h"

// A variable shared with the interrupt routine. Copyable so that the driver's struct can be reset
// by assignment; the copy is a plain load and store.
template <typename T>
class Shared {
  public:
    constexpr Shared(T value = T{}) noexcept : value_(value) {}
    Shared(const Shared& other) noexcept : value_(other.Load()) {}
    Shared& operator=(const Shared& other) noexcept {
        Store(other.Load());
        return *this;
    }
    Shared& operator=(T value) noexcept {
        Store(value);
        return *this;
    }
    operator T() const noexcept { return Load(); }

    T Load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void Store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }
    void Increment() noexcept { value_.fetch_add(T{1}, std::memory_order_relaxed); }
    void Decrement() noexcept { value_.fetch_sub(T{1}, std::memory_order_relaxed); }

  private:
    std::atomic<T> value_;
};

constexpr int RingSize = 4096;                 // both rings; a power of two
constexpr uint16_t BufferMask = RingSize - 1;  // ring index mask
constexpr int16_t HighWater = 3995;  // RTS goes down once the receive ring holds this many
constexpr int16_t LowWater = 3595;   // and comes up again once reads bring it down to this

// Divisor latch values for indices 0..9: 110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600
// and 115200 bits per second with the standard 1.8432 MHz UART clock.
constexpr std::array<uint16_t, 10> DivisorTable = {1047, 384, 96, 48, 24, 12, 6, 3, 2, 1};

// The standard UART base addresses of COM1 to COM4, [1..4]; [0] and [5..8] have none. The port
// table starts from it, and the carrier test reads a caller's MSR through it before any port is
// opened.
constexpr std::array<uint16_t, 9> StandardPortBase = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8, 0, 0, 0, 0};

// UART register offsets from the base address.
namespace uart {
constexpr uint16_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4,
                   LSR = 5, MSR = 6, SCR = 7;
}  // namespace uart

// The 8259 pair.
namespace pic {
constexpr uint16_t MasterCommand = 0x20, MasterMask = 0x21, SlaveCommand = 0xA0, SlaveMask = 0xA1;
constexpr uint8_t EndOfInterrupt = 0x20;
}  // namespace pic

struct ComDriver {
    // Settings, written before a port is opened.
    uint8_t SelectedPort = 0;
    uint32_t LineSpeed = 0;
    char Parity = 0;
    uint16_t DataBits = 0;
    uint16_t StopBits = 0;
    Shared<bool> FlowControl = false;  // HoldForCTS may switch it off during a send
    bool ChainInterrupts = false;
    bool DropDtrOnClose = false;
    bool BufferedTransmit = false;

    // Port tables, [1..8]; [0] unused.
    std::array<uint16_t, 9> PortBase{};
    std::array<uint8_t, 9> PortIrq{};
    std::array<uint16_t, 9> PortVector{};

    // The open port.
    uint8_t ActivePort = 0;
    uint16_t UartBase = 0;
    uint16_t IrqLine = 0;
    bool HandlerInstalled = false;
    pc::InterruptRoutine SavedVector = nullptr;
    bool Is8250 = false, Is16450 = false, Is16550 = false, Is16550A = false;
    bool HasFifo = false;
    Shared<uint8_t> LastModemStatus = 0;
    Shared<bool> RtsRaised = false;

    // Register addresses, computed once by ComOpen from UartBase; zero until a port is opened.
    uint16_t RbrPort = 0, IerPort = 0, IirPort = 0, LcrPort = 0, McrPort = 0, LsrPort = 0,
             MsrPort = 0, ScrPort = 0;

    // The hardware state as found, taken by the first ComOpen.
    bool StateSaved = false;
    uint8_t SavedMCR = 0, SavedIER = 0, SavedLCR = 0, SavedDLM = 0, SavedDLL = 0;
    uint8_t SavedPicBit = 0;
    std::array<uint8_t, 9> OtherPortMCR{};  // [1..8]
    std::array<bool, 9> OtherPortMuted{};   // [1..8]

    // The rings.
    std::array<Shared<uint8_t>, RingSize> RxBuffer{};
    std::array<Shared<uint8_t>, RingSize> TxBuffer{};
    Shared<uint16_t> RxIn = 0;   // written by the interrupt routine only
    Shared<uint16_t> RxOut = 0;  // written by the main program only
    Shared<int16_t> RxCount = 0;
    Shared<uint16_t> TxIn = 0;   // written by the main program only
    Shared<uint16_t> TxOut = 0;  // written by the interrupt routine only
    Shared<uint16_t> TxCount = 0;

    // Event counters, wrapping; counted by the interrupt routine.
    Shared<uint16_t> RxChars = 0, TxChars = 0, OverrunErrors = 0, ParityErrors = 0,
                     FramingErrors = 0, OtherLineErrors = 0, ModemEvents = 0, ChainedInts = 0;
};

inline ComDriver Com;

// The register addresses of the UART at UartBase, worked out once when a port is opened.
inline void ComputeRegisterPorts() {
    const uint16_t base = Com.UartBase;
    Com.RbrPort = static_cast<uint16_t>(base + uart::RBR);
    Com.IerPort = static_cast<uint16_t>(base + uart::IER);
    Com.IirPort = static_cast<uint16_t>(base + uart::IIR);
    Com.LcrPort = static_cast<uint16_t>(base + uart::LCR);
    Com.McrPort = static_cast<uint16_t>(base + uart::MCR);
    Com.LsrPort = static_cast<uint16_t>(base + uart::LSR);
    Com.MsrPort = static_cast<uint16_t>(base + uart::MSR);
    Com.ScrPort = static_cast<uint16_t>(base + uart::SCR);
}

// Whether a port is open: the driver's handler is hooked and the register addresses are valid.
inline bool ComPortOpen() { return Com.HandlerInstalled && Com.UartBase != 0; }

// Read-modify-write of the open port's IER and MCR.
inline void IerClear(uint8_t bits) {
    pc::PortOut(Com.IerPort, static_cast<uint8_t>(pc::PortIn(Com.IerPort) & ~bits));
}
inline void IerSet(uint8_t bits) {
    pc::PortOut(Com.IerPort, static_cast<uint8_t>(pc::PortIn(Com.IerPort) | bits));
}
inline void McrClear(uint8_t bits) {
    pc::PortOut(Com.McrPort, static_cast<uint8_t>(pc::PortIn(Com.McrPort) & ~bits));
}
inline void McrSet(uint8_t bits) {
    pc::PortOut(Com.McrPort, static_cast<uint8_t>(pc::PortIn(Com.McrPort) | bits));
}
