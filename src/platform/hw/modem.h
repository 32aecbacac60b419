// The Hayes-modem stand-in: a back-end between a UART and a link (a socket, a descriptor, an
// in-memory line). On line it passes data both ways; an escape (guard time, three S2 characters,
// guard time) takes it to command mode, where it answers AT commands with numeric results. It
// hangs up on "ATH" and on a drop of DTR; the link's closing is a lost carrier.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hw/line.h"
#include "platform/machine.h"

namespace pc {

struct ModemConfig {
    uint8_t escapeChar = 1;          // S2 at reset (this door escapes with Ctrl-A)
    uint64_t guardTimeUs = 500'000;  // silence before and after the escape characters
    uint64_t dtrDropUs = 50'000;     // DTR low for longer than this hangs up
};

class Modem final : public ForwardingLine {
  public:
    explicit Modem(std::unique_ptr<LineBackend> link, const ModemConfig& config = {});
    ~Modem() override;

    bool Online() const { return online_; }        // data mode (else command mode)
    bool Connected() const { return connected_; }  // the carrier

    // ---- LineBackend, towards the UART
    bool CanSend() const override;
    void Send(uint8_t byte) override;
    const LineChar* PeekInput() const override;
    void PopInput() override;
    ModemLines Lines() const override;
    // The carrier it shows moves only on a hang-up or when its link says so, and both tell.
    bool ReportsLineChanges() const override { return true; }
    void SetControlLines(bool dtr, bool rts) override;
    // A program that sets the line speed sets the speed between it and the modem, not the
    // caller's: the link keeps its own.
    void SetLineSettings(const LineSettings&) override {}
    void Disconnect() override { HangUp(); }
    TimedDevice* Timed() override { return this; }

    // ---- TimedDevice (the link's timing included)
    void Advance(uint64_t nowUs) override;
    uint64_t NextDeadlineUs() const override;

  private:
    enum class Parse : uint8_t { SeekA, SeekT, Line };

    void LineChanged() override;  // from the link
    void TrackEscape(uint8_t byte, uint64_t nowUs);
    void ForgetEscape();  // no escape under way
    void CommandChar(uint8_t byte);
    class CommandLine;
    // A command line after "AT": each command carried out in turn, then one result code.
    void Execute(std::string_view command);
    // One command; a result code that ends the line (an error, no dialling), or "" to go on.
    std::string_view Command(CommandLine& commands, bool& goOnline);
    std::string_view AmpersandCommand(CommandLine& commands);
    std::string_view RegisterCommand(CommandLine& commands);
    void GoOnline();  // "ATO": back to data mode, if there is a carrier
    void Reply(std::string_view code);
    void HangUp();
    void Reset();

    const ModemConfig config_;
    uint8_t s2_;
    bool connected_ = false;
    bool online_ = false;
    std::deque<LineChar> replies_;

    // Escape: the time of the last byte from the UART, the escape characters seen so far.
    bool anySent_ = false;
    uint64_t lastSendUs_ = 0;
    int escapeCount_ = 0;
    uint64_t escapeDoneUs_ = kNever;  // the guard time after the third character ends

    // Command mode.
    Parse parse_ = Parse::SeekA;
    std::string command_;

    bool dtr_ = false;
    uint64_t dtrDropDueUs_ = kNever;
};

}  // namespace pc
