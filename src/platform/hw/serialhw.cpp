/*
 * Wires four UARTs and the interrupt controller pair into one board on the machine's ports.
 * Register accesses go straight to the mapped chip; a UART's interrupt output comes back through a
 * sink into DriveIrq, which combines ports sharing an IRQ before driving the controller. Attached
 * lines are owned here, while each UART keeps only a raw pointer, so attaching and teardown must
 * follow a strict order.
 */
#include "platform/hw/serialhw.h"

#include <stdexcept>

namespace pc {

namespace {

constexpr std::array<uint16_t, kSerialPorts> kBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::array<int, kSerialPorts> kIrqs = {4, 3, 4, 3};

}  // namespace

uint16_t SerialPortBase(int port) {
    return port >= 1 && port <= kSerialPorts ? kBases[static_cast<size_t>(port - 1)] : 0;
}

SerialHardware::SerialHardware(const SerialHardwareConfig& config) : pic_(config.pic) {
    MapPorts(0x20, 2, &pic_);
    MapPorts(0xA0, 2, &pic_);
    for (int i = 0; i < kSerialPorts; ++i) {
        auto& uart = uarts_[static_cast<size_t>(i)];
        uart = std::make_unique<Uart>(kBases[static_cast<size_t>(i)],
                                      config.ports[static_cast<size_t>(i)]);
        // SetIrqSink calls the sink at once with the present level, so DriveIrq already runs
        // during construction and needs pic_ and irqOut_ initialised.
        uart->SetIrqSink([this, i](bool level) { DriveIrq(i, level); });
        MapPorts(kBases[static_cast<size_t>(i)], 8, uart.get());
        AddTimedDevice(uart.get());
    }
    SetInterruptController(&pic_);
}

SerialHardware::~SerialHardware() {
    for (int i = 0; i < kSerialPorts; ++i) {
        // Detach first: lines_ is destroyed before uarts_, and a UART still holding its line would
        // call into it from its destructor.
        Attach(i + 1, nullptr);
        Uart* uart = uarts_[static_cast<size_t>(i)].get();
        RemoveTimedDevice(uart);
        MapPorts(kBases[static_cast<size_t>(i)], 8, nullptr);
        uart->SetIrqSink(nullptr);
    }
    MapPorts(0x20, 2, nullptr);
    MapPorts(0xA0, 2, nullptr);
    SetInterruptController(nullptr);
}

Uart& SerialHardware::Port(int port) {
    if (port < 1 || port > kSerialPorts) throw std::out_of_range("no such serial port");
    return *uarts_[static_cast<size_t>(port - 1)];
}

LineBackend* SerialHardware::Line(int port) {
    if (port < 1 || port > kSerialPorts) return nullptr;
    return lines_[static_cast<size_t>(port - 1)].get();
}

LineBackend* SerialHardware::Attach(int port, std::unique_ptr<LineBackend> line) {
    Uart& uart = Port(port);
    auto& slot = lines_[static_cast<size_t>(port - 1)];
    if (slot) {
        // The UART and the machine let go of the old line before the move below destroys it.
        uart.Attach(nullptr);
        if (TimedDevice* t = slot->Timed()) RemoveTimedDevice(t);
    }
    slot = std::move(line);
    if (slot) {
        if (TimedDevice* t = slot->Timed()) AddTimedDevice(t);
        uart.Attach(slot.get());
    }
    return slot.get();
}

// COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3: the line is high while either drives it.
void SerialHardware::DriveIrq(int index, bool level) {
    // Each port's level is remembered: if COM1 and COM3 are both high and COM3 falls, IRQ 4 stays
    // high.
    irqOut_[static_cast<size_t>(index)] = level;
    const int irq = kIrqs[static_cast<size_t>(index)];
    bool any = false;
    for (int i = 0; i < kSerialPorts; ++i) {
        if (kIrqs[static_cast<size_t>(i)] == irq && irqOut_[static_cast<size_t>(i)]) any = true;
    }
    pic_.SetIrqLevel(irq, any);
}

SerialHardware& InstallSerialHardware(const SerialHardwareConfig& config) {
    return static_cast<SerialHardware&>(
        InstallBoard([&config] { return std::make_unique<SerialHardware>(config); }));
}

void RemoveSerialHardware() { RemoveBoard(); }

SerialHardware& Hardware() {
    auto* hardware = dynamic_cast<SerialHardware*>(InstalledBoard());
    // A null result covers both no board and a board of another type.
    if (hardware == nullptr) throw std::logic_error("serial hardware not installed");
    return *hardware;
}

}  // namespace pc
