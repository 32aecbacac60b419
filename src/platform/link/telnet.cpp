#include "platform/link/telnet.h"

// The library's header needs size_t declared before it.
#include <cstddef>
// clang-format off
#include <libtelnet.h>
// clang-format on

#include <algorithm>
#include <bitset>
#include <new>

namespace pc {
namespace {

// What each side may do: the door echoes, suppresses go-ahead and sends binary; the caller may
// send binary, suppress go-ahead and report its terminal type and window size.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},   {-1, 0, 0},
};

constexpr char kCr = '\r';
constexpr char kLf = '\n';

}  // namespace

// ---- the codec ----------------------------------------------------------------------------------

TelnetCodec::TelnetCodec() : telnet_(telnet_init(kOptions, &TelnetCodec::OnEvent, 0, this)) {
    if (telnet_ == nullptr) throw std::bad_alloc();
    data_ = &scratch_;
    toCaller_ = &scratch_;
}

TelnetCodec::~TelnetCodec() { telnet_free(telnet_); }

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetCodec*>(self)->Event(*event);
}

void TelnetCodec::Start(std::string& toCaller) {
    toCaller_ = &toCaller;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
}

void TelnetCodec::Receive(std::string_view bytes, std::string& data, std::string& toCaller) {
    data_ = &data;
    toCaller_ = &toCaller;
    std::string pass;
    pass.reserve(bytes.size());
    for (char c : bytes) Track(static_cast<uint8_t>(c), pass);
    if (!pass.empty()) telnet_recv(telnet_, pass.data(), pass.size());
}

namespace {

// Whether the door refuses what a WILL or DO from the caller asks for (kOptions, as the library
// reads it).
bool Refused(uint8_t verb, uint8_t option) {
    for (const telnet_telopt_t* o = kOptions; o->telopt >= 0; ++o) {
        if (o->telopt != option) continue;
        return verb == TELNET_DO ? o->us != TELNET_WILL : o->him != TELNET_DO;
    }
    return true;
}

}  // namespace

// The library's own states, followed only far enough to know a subnegotiation's length and to
// see each negotiation whole: a byte past kSubnegotiationMax is not passed on (the library would
// read an overlong one's rest as data), nor is a request for a refused option that was refused
// already (a storm of them would be answered in full). The IAC SE that ends a subnegotiation,
// or any other command after its IAC, is.
void TelnetCodec::Track(uint8_t byte, std::string& pass) {
    const bool full = sbLength_ >= kSubnegotiationMax;
    auto afterIac = [](uint8_t b) {
        if (b == TELNET_SB) return In::SbOption;
        if (b >= TELNET_WILL && b <= TELNET_DONT) return In::Option;
        return In::Data;  // IAC IAC, or a two-byte command
    };
    switch (in_) {
        case In::Data:
            if (byte == TELNET_IAC) {
                in_ = In::Iac;
                return;  // held until the command shows what it is
            }
            break;
        case In::Iac:
            in_ = afterIac(byte);
            if (in_ == In::Option) {
                verb_ = byte;
                return;  // held with its IAC until the option comes
            }
            pass.push_back(static_cast<char>(TELNET_IAC));
            break;
        case In::Option:
            in_ = In::Data;
            // The library answers a refusal of what we asked for without an event of its own.
            if (verb_ == TELNET_WONT && byte == TELNET_TELOPT_TTYPE) ttypeRefused_ = true;
            if (verb_ == TELNET_DO || verb_ == TELNET_WILL) {
                std::bitset<256>& answered = verb_ == TELNET_DO ? refusedDo_ : refusedWill_;
                if (Refused(verb_, byte)) {
                    if (answered[byte]) return;  // refused once: not answered again
                    answered[byte] = true;
                }
            }
            pass.push_back(static_cast<char>(TELNET_IAC));
            pass.push_back(static_cast<char>(verb_));
            break;
        case In::SbOption:
            in_ = In::Sb;
            sbLength_ = 0;
            break;
        case In::Sb:
            if (byte == TELNET_IAC) {
                in_ = In::SbIac;
                if (full) return;  // held until the next byte shows what it starts
            } else if (full) {
                return;
            } else {
                ++sbLength_;
            }
            break;
        case In::SbIac:
            if (byte == TELNET_IAC) {  // a doubled 255 inside the subnegotiation
                in_ = In::Sb;
                if (full) return;
                ++sbLength_;
                break;
            }
            in_ = byte == TELNET_SE ? In::Data : afterIac(byte);
            if (in_ == In::Option) in_ = In::SbCommand;  // passed whole, as it came
            if (full) pass.push_back(static_cast<char>(TELNET_IAC));
            break;
        case In::SbCommand:
            in_ = In::Data;
            break;
    }
    pass.push_back(static_cast<char>(byte));
}

void TelnetCodec::Send(uint8_t byte, std::string& toCaller) {
    toCaller_ = &toCaller;
    if (crHeld_) {
        crHeld_ = false;
        if (byte == kLf) {
            toCaller.append("\r\n", 2);
            return;
        }
        toCaller.append("\r\0", 2);
    }
    if (byte == kCr && !binaryOut_) {
        crHeld_ = true;
        return;
    }
    // Only 255 needs the library, which doubles it; nothing here compresses what is sent.
    if (byte == TELNET_IAC) {
        const char c = static_cast<char>(byte);
        telnet_send(telnet_, &c, 1);
    } else {
        toCaller.push_back(static_cast<char>(byte));
    }
}

void TelnetCodec::Flush(std::string& toCaller) {
    toCaller_ = &toCaller;
    if (!crHeld_) return;
    crHeld_ = false;
    toCaller.append("\r\0", 2);
}

void TelnetCodec::Data(std::string_view bytes) {
    for (char c : bytes) {
        if (crIn_ && (c == kLf || c == '\0')) {  // the second half of a line end
            crIn_ = false;
            continue;
        }
        crIn_ = !binaryIn_ && c == kCr;
        data_->push_back(c);
    }
}

void TelnetCodec::Event(const telnet_event_t& ev) {
    switch (ev.type) {
        case TELNET_EV_DATA:
            Data({ev.data.buffer, ev.data.size});
            break;
        case TELNET_EV_SEND:
            Out({ev.data.buffer, ev.data.size});
            break;
        case TELNET_EV_WILL:
            if (ev.neg.telopt == TELNET_TELOPT_BINARY) binaryIn_ = true;
            if (ev.neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_);
            break;
        case TELNET_EV_WONT:
            if (ev.neg.telopt == TELNET_TELOPT_BINARY) binaryIn_ = false;
            break;
        case TELNET_EV_DO:
            if (ev.neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = true;
            break;
        case TELNET_EV_DONT:
            if (ev.neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = false;
            break;
        case TELNET_EV_SUBNEGOTIATION:
            if (ev.sub.telopt == TELNET_TELOPT_NAWS && ev.sub.size == 4) {
                const auto* b = reinterpret_cast<const unsigned char*>(ev.sub.buffer);
                columns_ = static_cast<uint16_t>(b[0] << 8 | b[1]);
                rows_ = static_cast<uint16_t>(b[2] << 8 | b[3]);
            }
            break;
        case TELNET_EV_TTYPE:
            if (ev.ttype.cmd == TELNET_TTYPE_IS && ev.ttype.name != nullptr) {
                terminalType_.clear();
                for (const char* p = ev.ttype.name;
                     *p != '\0' && terminalType_.size() < kTerminalTypeMax; ++p) {
                    if (*p > ' ' && *p < 0x7F) terminalType_.push_back(*p);
                }
            }
            break;
        default:
            break;  // other commands, errors and the options nobody agreed to: nothing for the door
    }
}

// ---- the link -----------------------------------------------------------------------------------

TelnetLink::TelnetLink(std::unique_ptr<LineBackend> link) : CodecLine(std::move(link)) {
    if (Link().Lines().dcd) {
        started_ = true;
        codec_.Start(Out());
        Drain();
    }
}

TelnetLink::~TelnetLink() {
    codec_.Flush(Out());
    Drain();
}

bool TelnetLink::CanSend() const { return OutWaiting() < kPendingMax; }

void TelnetLink::Send(uint8_t byte) {
    codec_.Send(byte, Out());
    crDueUs_ = codec_.Holding() ? BoundaryUs() + kCrHoldUs : kNever;
    Drain();
}

void TelnetLink::Disconnect() {
    codec_.Flush(Out());
    Drain();
    Link().Disconnect();
}

void TelnetLink::LineChanged() {
    if (!started_ && Link().Lines().dcd) {  // the caller is connected now
        started_ = true;
        codec_.Start(Out());
    }
    Pump();
    Drain();
    NotifyListener();
}

void TelnetLink::Pump() {
    // Only while the replies have somewhere to go: a caller who floods the door with requests
    // and reads nothing is held back by the link, not buffered here. Replies that fill the
    // pending bytes are handed on first; only a link beneath with no room stops the pump, and
    // that link says when room comes back.
    while (RoomForKeys()) {
        if (!CanSend()) {
            Drain();
            if (!CanSend()) return;
        }
        const LineChar* c = Link().PeekInput();
        if (c == nullptr) return;
        const char byte = static_cast<char>(c->byte);
        Link().PopInput();
        scratch_.clear();
        codec_.Receive(std::string_view(&byte, 1), scratch_, Out());
        AddKeys(scratch_);
    }
}

void TelnetLink::Advance(uint64_t nowUs) {
    ForwardingLine::Advance(nowUs);
    if (crDueUs_ <= nowUs) {
        crDueUs_ = kNever;
        codec_.Flush(Out());
        Drain();
    }
}

uint64_t TelnetLink::NextDeadlineUs() const {
    return std::min(crDueUs_, ForwardingLine::NextDeadlineUs());
}

}  // namespace pc
