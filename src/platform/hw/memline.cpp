/*
 * Plays the remote end of a serial line from memory, or, when it holds an inner back-end, forwards
 * the UART's calls to that one while still recording them. Peer calls change the stored state
 * first and notify the listener afterwards, so a UART that looks during the notification finds the
 * new state. Notifications from an inner back-end leave by the same NotifyListener() path.
 */
#include "platform/hw/memline.h"

#include <algorithm>
#include <stdexcept>

namespace pc {

MemLine::MemLine(std::unique_ptr<LineBackend> inner) : inner_(std::move(inner)) {
    inner_->SetListener(this);
}

// The inner back-end is a member and is destroyed after this body, so it is detached first and
// cannot call into a listener that is half gone.
MemLine::~MemLine() {
    if (inner_) inner_->SetListener(nullptr);
}

void MemLine::FarSideOnly() const {
    if (inner_) throw std::logic_error("a tap has no far side of its own");
}

// The peer did something the program may be waiting for.
void MemLine::PeerChanged() {
    NoteActivity();
    NotifyListener();
}

void MemLine::LineChanged() { NotifyListener(); }

void MemLine::Push(std::string_view bytes, bool onWire) {
    FarSideOnly();
    for (char c : bytes) input_.push_back({static_cast<uint8_t>(c), 0, onWire});
    PeerChanged();
}

void MemLine::PushChar(uint8_t byte, uint8_t errors, bool onWire) {
    FarSideOnly();
    input_.push_back({byte, errors, onWire});
    PeerChanged();
}

void MemLine::SetLines(const ModemLines& lines) {
    FarSideOnly();
    lines_ = lines;
    PeerChanged();
}

// Works on a copy, so on a tap SetLines() throws before anything has changed.
void MemLine::SetCarrier(bool on) {
    ModemLines lines = lines_;
    lines.dcd = on;
    SetLines(lines);
}

void MemLine::HoldReading(bool hold) {
    FarSideOnly();
    holdReading_ = hold;
    if (!hold) PeerChanged();  // room again
}

double MemLine::SecondsAt(std::size_t index) const {
    return static_cast<double>(sentAtUs_.at(index)) / 1e6;
}

std::string MemLine::TakeSent() {
    std::string out;
    out.swap(sent_);
    sentAtUs_.clear();
    return out;
}

int MemLine::DtrDrops() const {
    return static_cast<int>(std::count_if(dtrChanges_.begin(), dtrChanges_.end(),
                                          [](const DtrChange& c) { return !c.on; }));
}

bool MemLine::CanSend() const { return inner_ ? inner_->CanSend() : !holdReading_; }

void MemLine::Send(uint8_t byte) {
    sent_.push_back(static_cast<char>(byte));
    if (keepTimes_) sentAtUs_.push_back(NowUs());
    // The inner back-end gets the byte before onSend runs, so a callback finds it already passed
    // on.
    if (inner_) inner_->Send(byte);
    if (onSend) onSend(byte);
}

const LineChar* MemLine::PeekInput() const {
    if (inner_) return inner_->PeekInput();
    return input_.empty() ? nullptr : &input_.front();
}

void MemLine::PopInput() {
    if (inner_) {
        // Looks before the pop, because afterwards the front is the next character or none; an
        // empty pop is not counted.
        if (inner_->PeekInput() != nullptr) ++taken_;
        inner_->PopInput();
        return;
    }
    if (input_.empty()) return;
    input_.pop_front();
    ++taken_;
}

ModemLines MemLine::Lines() const { return inner_ ? inner_->Lines() : lines_; }

void MemLine::SetControlLines(bool dtr, bool rts) {
    // Only a change is logged: dtr_ starts false, so a first call with true adds an entry and a
    // repeated true adds none.
    if (dtr != dtr_) dtrChanges_.push_back({dtr, NowUs()});
    dtr_ = dtr;
    rts_ = rts;
    if (inner_) inner_->SetControlLines(dtr, rts);
}

void MemLine::SetLineSettings(const LineSettings& settings) {
    settings_ = settings;
    if (inner_) inner_->SetLineSettings(settings);
}

void MemLine::Disconnect() {
    ++disconnects_;
    if (inner_) {
        inner_->Disconnect();
        return;
    }
    // CTS and DSR keep their state, and input already queued can still be taken.
    lines_.dcd = false;
    PeerChanged();
}

TimedDevice* MemLine::Timed() { return inner_ ? inner_->Timed() : nullptr; }

}  // namespace pc
