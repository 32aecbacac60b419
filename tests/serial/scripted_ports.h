// A register file for driving the UART driver through exact register values: a read takes the
// next value queued for its port, else the port's steady value (a function of time, if given),
// else the last value written. Nothing ever raises an interrupt, so a test calls the handler
// itself and sees precisely the accesses it makes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>

#include "platform/machine.h"
#include "serial/comstate.h"

class ScriptedPorts : public pc::IoDevice {
  public:
    ScriptedPorts() { Map(this); }
    ~ScriptedPorts() override { Map(nullptr); }

    uint8_t IoRead(uint16_t port) override {
        auto& queue = queued[port];
        if (!queue.empty()) {
            const uint8_t v = queue.front();
            queue.pop_front();
            return v;
        }
        if (auto it = live.find(port); it != live.end()) return it->second();
        return value[port];
    }
    void IoWrite(uint16_t port, uint8_t v) override { value[port] = v; }

    std::map<uint16_t, std::deque<uint8_t>> queued;
    std::map<uint16_t, std::function<uint8_t()>> live;
    std::map<uint16_t, uint8_t> value;

  private:
    // COM1 to COM4's registers and both 8259s.
    static void Map(pc::IoDevice* device) {
        for (int port = 1; port <= 4; ++port) pc::MapPorts(StandardPortBase[port], 8, device);
        pc::MapPorts(pic::MasterCommand, 2, device);
        pc::MapPorts(pic::SlaveCommand, 2, device);
    }
};
