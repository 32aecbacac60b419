// The PC's serial hardware as one assembly: the 8259 pair and the UARTs of COM1 to COM4 on their
// standard ports and IRQs, each with the line back-end attached to it. Installed after
// pc::ResetMachine, which takes it away again; the host layer and tests reach the parts through
// Hardware().
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/hw/line.h"
#include "platform/hw/pic8259.h"
#include "platform/hw/uart.h"
#include "platform/machine_internal.h"

namespace pc {

inline constexpr int kSerialPorts = 4;

struct SerialHardwareConfig {
    std::array<UartConfig, kSerialPorts> ports{};  // COM1..COM4
    PicConfig pic{};
};

// Port resources: COM1 0x3F8 IRQ 4, COM2 0x2F8 IRQ 3, COM3 0x3E8 IRQ 4, COM4 0x2E8 IRQ 3.
uint16_t SerialPortBase(int port);  // 1..4; 0 otherwise

class SerialHardware final : public Board {
  public:
    explicit SerialHardware(const SerialHardwareConfig& config);
    ~SerialHardware() override;
    SerialHardware(const SerialHardware&) = delete;
    SerialHardware& operator=(const SerialHardware&) = delete;

    Pic8259& Pic() { return pic_; }
    Uart& Port(int port);  // 1..4
    // Gives the port its far side (nullptr: nothing attached, no carrier). The hardware owns it
    // and registers its timing with the machine.
    LineBackend* Attach(int port, std::unique_ptr<LineBackend> line);
    template <typename T>
    T& Attach(int port, std::unique_ptr<T> line) {
        T& ref = *line;
        Attach(port, std::unique_ptr<LineBackend>(std::move(line)));
        return ref;
    }
    LineBackend* Line(int port);

  private:
    void DriveIrq(int index, bool level);

    Pic8259 pic_;
    std::array<std::unique_ptr<Uart>, kSerialPorts> uarts_;
    std::array<std::unique_ptr<LineBackend>, kSerialPorts> lines_;
    std::array<bool, kSerialPorts> irqOut_{};
};

// Creates the hardware and plugs it into the machine (taking away any installed before).
SerialHardware& InstallSerialHardware(const SerialHardwareConfig& config = {});
// Takes it off the machine again.
void RemoveSerialHardware();
// The installed hardware; throws std::logic_error when none is installed.
SerialHardware& Hardware();

}  // namespace pc
