/*
 * Puts an in-memory far side behind the UART's line interface and records what passes. Built from
 * modem lines, a MemLine owns a MemPeer as its link and keeps a plain pointer to it for the calls
 * that play the remote. Built around another back-end it is a tap without a peer. Pushed
 * characters queue in the peer until the UART pops them; calls from the UART are noted in the
 * MemLine, then forwarded.
 */
#include "platform/hw/memline.h"

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace pc {

// The far side of a line with no link: what the peer sends waits here until the UART takes it.
class MemPeer final : public LineBackend {
  public:
    explicit MemPeer(ModemLines lines) : lines_(lines) {}

    void Push(std::string_view bytes, bool onWire) {
        for (char c : bytes) input_.push_back({static_cast<uint8_t>(c), 0, onWire});
        Changed();
    }
    void PushChar(LineChar c) {
        input_.push_back(c);
        Changed();
    }
    std::size_t Pending() const { return input_.size(); }
    const ModemLines& PeerLines() const { return lines_; }
    void SetLines(const ModemLines& lines) {
        lines_ = lines;
        Changed();
    }
    void HoldReading(bool hold) {
        holdReading_ = hold;
        if (!hold) Changed();  // room again
    }

    bool CanSend() const override { return !holdReading_; }
    // Nothing is kept here: MemLine::Send has already stored the byte in sent_.
    void Send(uint8_t) override {}
    const LineChar* PeekInput() const override {
        return input_.empty() ? nullptr : &input_.front();
    }
    void PopInput() override {
        if (!input_.empty()) input_.pop_front();
    }
    ModemLines Lines() const override { return lines_; }
    // Holds because SetLines and Disconnect, which change lines_, both end in Changed(); another
    // writer must do the same or the UART keeps stale lines.
    bool ReportsLineChanges() const override { return true; }
    void Disconnect() override {
        lines_.dcd = false;
        Changed();
    }

  private:
    // The peer did something the program may be waiting for.
    void Changed() {
        NoteActivity();
        NotifyListener();
    }

    std::deque<LineChar> input_;
    ModemLines lines_;
    bool holdReading_ = false;
};

MemLine::MemLine(ModemLines lines) : MemLine(std::make_unique<MemPeer>(lines)) {}

// The base has already taken the pointer, so the peer is fetched back through Link(); the cast is
// valid because the parameter is a MemPeer.
MemLine::MemLine(std::unique_ptr<MemPeer> peer)
    : ForwardingLine(std::move(peer)), peer_(static_cast<MemPeer*>(&Link())) {}

MemLine::MemLine(std::unique_ptr<LineBackend> inner) : ForwardingLine(std::move(inner)) {}

MemLine::~MemLine() = default;

MemPeer& MemLine::Peer() const {
    if (peer_ == nullptr) throw std::logic_error("a tap has no far side of its own");
    return *peer_;
}

void MemLine::Push(std::string_view bytes, bool onWire) { Peer().Push(bytes, onWire); }

void MemLine::PushChar(uint8_t byte, uint8_t errors, bool onWire) {
    Peer().PushChar({byte, errors, onWire});
}

// A tap answers 0 here, where the calls that go through Peer() throw.
std::size_t MemLine::Pending() const { return peer_ != nullptr ? peer_->Pending() : 0; }

void MemLine::SetLines(const ModemLines& lines) { Peer().SetLines(lines); }

// Starts from the peer's present lines, so CTS, DSR and RI keep their state.
void MemLine::SetCarrier(bool on) {
    ModemLines lines = Peer().PeerLines();
    lines.dcd = on;
    SetLines(lines);
}

void MemLine::HoldReading(bool hold) { Peer().HoldReading(hold); }

double MemLine::SecondsAt(std::size_t index) const {
    return static_cast<double>(sentAtUs_.at(index)) / 1e6;
}

std::string MemLine::TakeSent() {
    std::string out;
    out.swap(sent_);
    // Cleared along with the text, so indexes for SecondsAt start again at 0.
    sentAtUs_.clear();
    return out;
}

// Only real transitions are recorded, so on, off, on, off counts 2 drops.
int MemLine::DtrDrops() const {
    return static_cast<int>(std::count_if(dtrChanges_.begin(), dtrChanges_.end(),
                                          [](const DtrChange& c) { return !c.on; }));
}

void MemLine::Send(uint8_t byte) {
    sent_.push_back(static_cast<char>(byte));
    if (keepTimes_) sentAtUs_.push_back(NowUs());
    ForwardingLine::Send(byte);
    // Runs last: the callback finds the byte already recorded and forwarded.
    if (onSend) onSend(byte);
}

void MemLine::PopInput() {
    // Tested before the pop, so popping an empty line is not counted.
    if (PeekInput() != nullptr) ++taken_;
    ForwardingLine::PopInput();
}

void MemLine::SetControlLines(bool dtr, bool rts) {
    if (dtr != dtr_) dtrChanges_.push_back({dtr, NowUs()});
    dtr_ = dtr;
    rts_ = rts;
    ForwardingLine::SetControlLines(dtr, rts);
}

void MemLine::SetLineSettings(const LineSettings& settings) {
    settings_ = settings;
    ForwardingLine::SetLineSettings(settings);
}

void MemLine::Disconnect() {
    ++disconnects_;
    ForwardingLine::Disconnect();
}

}  // namespace pc
