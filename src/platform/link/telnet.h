// Telnet on a link: a pure codec over the host's telnet library, and a thin link that puts it in
// front of another link, as the modem stand-in sits in front of its own.
//
// The door's side offers to echo and to suppress go-ahead, asks for binary both ways and for the
// caller's terminal type and window size, and refuses every other option, once per option: the
// library answers only real changes of state, so the two ends cannot loop, and a request for a
// refused option that was refused already gets no answer, so a storm of them costs one. The
// caller's negotiation and subnegotiations never reach the door as keys: IAC IAC is the data byte
// 255, and without binary a CR LF or CR NUL from the caller is one CR. Towards the caller every 255
// is doubled, binary or not, and without binary a lone CR goes out as CR NUL.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hw/line.h"
#include "platform/link/codecline.h"
#include "platform/machine.h"

struct telnet_t;
union telnet_event_t;

namespace pc {

class TelnetCodec {
  public:
    static constexpr std::size_t kTerminalTypeMax = 40;
    // The longest subnegotiation kept; the rest of a longer one is dropped up to its IAC SE, so
    // one that never ends costs no memory and never turns into keys.
    static constexpr std::size_t kSubnegotiationMax = 512;

    TelnetCodec();
    ~TelnetCodec();
    TelnetCodec(const TelnetCodec&) = delete;
    TelnetCodec& operator=(const TelnetCodec&) = delete;

    // The door's offers, sent when the caller is connected.
    void Start(std::string& toCaller);
    // Bytes from the caller: the door's data is appended to `data`, replies to `toCaller`.
    void Receive(std::string_view bytes, std::string& data, std::string& toCaller);
    // A byte from the door, encoded. A CR without binary is held until the next byte shows
    // whether it is a line end.
    void Send(uint8_t byte, std::string& toCaller);
    // What is held goes out (the door waits): a held CR as CR NUL.
    void Flush(std::string& toCaller);
    bool Holding() const { return crHeld_; }

    // What the caller agreed to and reported.
    bool BinaryFromCaller() const { return binaryIn_; }
    bool BinaryToCaller() const { return binaryOut_; }
    const std::string& TerminalType() const { return terminalType_; }  // "" until reported
    bool TerminalTypeRefused() const { return ttypeRefused_; }         // WONT TERMINAL-TYPE
    uint16_t Columns() const { return columns_; }                      // 0 until reported
    uint16_t Rows() const { return rows_; }

  private:
    // Where the caller's stream stands, tracked beside the library to bound subnegotiations.
    // SbCommand: the option byte of a negotiation that broke into a subnegotiation.
    enum class In : uint8_t { Data, Iac, Option, SbOption, Sb, SbIac, SbCommand };

    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void Track(uint8_t byte, std::string& pass);
    void Event(const telnet_event_t& event);
    void Data(std::string_view bytes);
    void Out(std::string_view bytes) { toCaller_->append(bytes); }

    telnet_t* telnet_;
    std::string* data_ = nullptr;  // where the current call puts its results
    std::string* toCaller_ = nullptr;
    std::string scratch_;

    bool binaryIn_ = false;
    bool binaryOut_ = false;
    bool crIn_ = false;    // the caller's last data byte was CR
    bool crHeld_ = false;  // a CR from the door waits for the next byte
    In in_ = In::Data;
    std::size_t sbLength_ = 0;
    uint8_t verb_ = 0;              // WILL, WONT, DO or DONT waiting for its option
    std::bitset<256> refusedDo_;    // options the caller asked the door for and was refused
    std::bitset<256> refusedWill_;  // options the caller offered and was refused
    std::string terminalType_;
    bool ttypeRefused_ = false;
    uint16_t columns_ = 0;
    uint16_t rows_ = 0;
};

// The codec in front of a link. It is a timed device of its own only to release a held CR when
// the door waits; everything else is the inner link's timing.
class TelnetLink final : public CodecLine {
  public:
    static constexpr std::size_t kPendingMax = 256;  // encoded bytes waiting for the inner link
    static constexpr uint64_t kCrHoldUs = 25;

    explicit TelnetLink(std::unique_ptr<LineBackend> link);
    ~TelnetLink() override;

    const TelnetCodec& Codec() const { return codec_; }

    // ---- LineBackend
    bool CanSend() const override;
    void Send(uint8_t byte) override;
    void Disconnect() override;
    TimedDevice* Timed() override { return this; }

    // ---- TimedDevice (the inner link's included)
    void Advance(uint64_t nowUs) override;
    uint64_t NextDeadlineUs() const override;

  private:
    void LineChanged() override;
    void Pump() override;  // the inner link's input through the codec

    TelnetCodec codec_;
    bool started_ = false;
    std::string scratch_;
    uint64_t crDueUs_ = kNever;
};

}  // namespace pc
