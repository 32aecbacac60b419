// A caller on line in simulation: COM1 as the BBS left it, the Hayes-modem stand-in in front of an
// in-memory link whose far end is the caller, a tap between the UART and the modem that records
// every byte the door sent (modem commands included), the door information file and a small
// question bank. The caller and the sysop act from a script, one step each time the door waits
// with nothing to do.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "door/doorinfo.h"
#include "game/driver.h"
#include "game/game_support.h"
#include "game/gamestate.h"
#include "platform/console.h"
#include "platform/hw/line.h"
#include "platform/hw/memline.h"
#include "platform/hw/modem.h"
#include "platform/hw/serialhw.h"
#include "platform/hw/uart.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/machine_internal.h"
#include "platform/sim.h"
#include "serial/comstate.h"
#include "serial/serial.h"
#include "serial/serial_rig.h"

namespace remotetest {

// Passes everything through to the back-end behind it and keeps what the UART sent, with the
// time of each byte, and every drop of DTR.
class LineTap : public pc::LineBackend, public SentRecord, private pc::LineListener {
  public:
    explicit LineTap(std::unique_ptr<pc::LineBackend> inner) : inner_(std::move(inner)) {
        inner_->SetListener(this);
    }
    ~LineTap() override { inner_->SetListener(nullptr); }

    bool CanSend() const override { return inner_->CanSend(); }
    void Send(uint8_t byte) override {
        Record(byte);
        inner_->Send(byte);
    }
    const pc::LineChar* PeekInput() const override { return inner_->PeekInput(); }
    void PopInput() override { inner_->PopInput(); }
    pc::ModemLines Lines() const override { return inner_->Lines(); }
    void SetControlLines(bool dtr, bool rts) override {
        if (dtr_ && !dtr) ++dtrDrops;
        dtr_ = dtr;
        inner_->SetControlLines(dtr, rts);
    }
    void SetLineSettings(const pc::LineSettings& settings) override {
        inner_->SetLineSettings(settings);
    }
    void Disconnect() override { inner_->Disconnect(); }
    pc::TimedDevice* Timed() override { return inner_->Timed(); }

    int dtrDrops = 0;

  private:
    void LineChanged() override { NotifyListener(); }

    std::unique_ptr<pc::LineBackend> inner_;
    bool dtr_ = false;
};

// What the door must give back: COM1's registers, the 8259 masks and IRQ 4's vector.
struct PortState {
    uint16_t divisor;
    uint8_t lcr, mcr, ier;
    bool fifo;
    uint8_t masterMask, slaveMask;
    pc::InterruptRoutine vector;
    bool operator==(const PortState&) const = default;
};

inline PortState Com1State() {
    pc::Uart& u = pc::Hardware().Port(1);
    return {u.Divisor(),
            u.Lcr(),
            u.Mcr(),
            u.Ier(),
            u.FifoWorking(),
            pc::Hardware().Pic().Master().imr,
            pc::Hardware().Pic().Slave().imr,
            pc::GetVector(0x0C)};
}

inline std::ostream& operator<<(std::ostream& os, const PortState& s) {
    return os << "divisor " << s.divisor << " lcr " << int(s.lcr) << " mcr " << int(s.mcr)
              << " ier " << int(s.ier) << " fifo " << s.fifo << " masks " << int(s.masterMask)
              << "/" << int(s.slaveMask)
              << (s.vector == pc::DefaultVector(0x0C) ? " default vector" : " other vector");
}

inline bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The colour sequences of the caller's output.
inline const std::string kReset = "\x1b[00;40m";
inline const std::string kYellow = "\x1b[33;40;1m";
inline const std::string kPrompt =
    kYellow + "Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]? " + kReset;
inline const std::string kEscape = "\x01\x01\x01";

class CallerOnLine : public ::testing::Test {
  protected:
    void SetUp() override {
        auto link = std::make_unique<pc::MemLine>();
        caller = link.get();
        auto modemOwned = std::make_unique<pc::Modem>(std::move(link));
        modem = modemOwned.get();
        tap = &pc::Hardware().Attach(1, std::make_unique<LineTap>(std::move(modemOwned)));
        // The BBS left COM1 at 19200 bits per second, 8N1, with DTR, RTS and OUT2 up.
        pc::PortOut(0x3FB, 0x83);
        pc::PortOut(0x3F8, 6);
        pc::PortOut(0x3F9, 0);
        pc::PortOut(0x3FB, 0x03);
        pc::PortOut(0x3FC, 0x0B);
        asFound = Com1State();
        pc::AddIdleHook([this] { return NextStep(); });
        sim.WriteFile("VLDOORS.DAT", DoorFile(true, 30));
        sim.WriteFile("TINSELQZ.DAT", gametest::SimpleBank(3));
    }
    // ---- the script: one step each time the door waits with nothing to do
    void CallerTypes(std::string text) {
        steps.push_back([this, text] { caller->Push(text); });
    }
    void SysopPresses(uint8_t scanCode) {
        steps.push_back([scanCode] { pc::PushExtendedKey(scanCode); });
    }
    void CallerHangsUp() {
        steps.push_back([this] { caller->SetLines({}); });
    }

    int RunDoor(const std::vector<std::string>& args = {}) { return sim.Run(DoorMain, args); }

    void ExpectPortAsFound() {
        EXPECT_EQ(Com1State(), asFound);
        EXPECT_FALSE(Com.HandlerInstalled);
        EXPECT_TRUE(caller->Dtr());
        EXPECT_EQ(tap->dtrDrops, 0);
    }

    // Inside a simulation body: COM1 opened by the door for a caller at 2400 (its UART report
    // goes to the console).
    static void OpenForCaller() {
        Game.ComPort = 1;
        Game.ConnectBaud = 2400;
        Game.PortBaud = 2400;
        Game.RemoteActive = true;
        OpenComm();
    }

    pc::sim::Simulation sim;
    SerialMachine machine;
    pc::MemLine* caller = nullptr;  // the link: what reaches the caller, and the caller's line
    pc::Modem* modem = nullptr;
    LineTap* tap = nullptr;  // what the door sent into the modem
    PortState asFound{};
    std::deque<std::function<void()>> steps;

  private:
    // The caller waits for the door to take what was typed before: the last characters may still
    // sit in the UART's FIFO until its time-out, and the door idles meanwhile.
    bool NextStep() {
        if (steps.empty()) return false;
        if (caller->Pending() != 0 || pc::Hardware().Port(1).RxCount() != 0 || Com.RxCount != 0)
            return false;
        auto step = std::move(steps.front());
        steps.pop_front();
        step();
        return true;
    }
};

}  // namespace remotetest
