#include "platform/hw/modem.h"

#include <algorithm>

#include "platform/program.h"

namespace pc {

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kBackspace = 8;
constexpr std::size_t kCommandCapacity = 255;

}  // namespace

Modem::Modem(std::unique_ptr<LineBackend> link, const ModemConfig& config)
    : ForwardingLine(std::move(link)), config_(config), s2_(config.escapeChar) {
    connected_ = Link().Lines().dcd;
    online_ = connected_;
}

Modem::~Modem() = default;

// ---- towards the UART ---------------------------------------------------------------------------

bool Modem::CanSend() const { return online_ ? Link().CanSend() : true; }

void Modem::Send(uint8_t byte) {
    const uint64_t now = BoundaryUs();
    if (online_) {
        TrackEscape(byte, now);
        if (Link().CanSend()) Link().Send(byte);  // the escape characters go to the far end too
    } else {
        CommandChar(byte);
    }
    anySent_ = true;
    lastSendUs_ = now;
}

const LineChar* Modem::PeekInput() const {
    if (!replies_.empty()) return &replies_.front();
    return online_ ? Link().PeekInput() : nullptr;  // the far side waits while in command mode
}

void Modem::PopInput() {
    if (!replies_.empty()) {
        replies_.pop_front();
    } else if (online_) {
        Link().PopInput();
    }
}

ModemLines Modem::Lines() const { return {connected_, true, true, false}; }

void Modem::SetControlLines(bool dtr, bool rts) {
    if (dtr_ && !dtr) dtrDropDueUs_ = NowUs() + config_.dtrDropUs + 1;  // longer than the limit
    if (dtr) dtrDropDueUs_ = kNever;
    dtr_ = dtr;
    Link().SetControlLines(dtr, rts);
}

// ---- escape -------------------------------------------------------------------------------------

void Modem::TrackEscape(uint8_t byte, uint64_t nowUs) {
    const bool quietBefore = !anySent_ || nowUs - lastSendUs_ >= config_.guardTimeUs;
    if (byte == s2_ && escapeCount_ == 0 && quietBefore) {
        escapeCount_ = 1;
    } else if (byte == s2_ && escapeCount_ > 0 && escapeCount_ < 3 && !quietBefore) {
        ++escapeCount_;
    } else {
        escapeCount_ = 0;  // any other byte, a late one or a fourth S2 breaks the escape
    }
    escapeDoneUs_ = escapeCount_ == 3 ? nowUs + config_.guardTimeUs : kNever;
}

// ---- command mode -------------------------------------------------------------------------------

void Modem::CommandChar(uint8_t byte) {
    const char c = UpCase(static_cast<char>(byte));
    switch (parse_) {
        case Parse::SeekA:  // anything before "AT" is ignored
            if (c == 'A') parse_ = Parse::SeekT;
            break;
        case Parse::SeekT:
            if (c == 'T') {
                parse_ = Parse::Line;
                command_.clear();
            } else if (c != 'A') {
                parse_ = Parse::SeekA;
            }
            break;
        case Parse::Line:
            if (byte == kCr) {
                parse_ = Parse::SeekA;
                Execute(command_);
            } else if (byte == kBackspace) {
                if (!command_.empty()) command_.pop_back();
            } else if (command_.size() < kCommandCapacity) {
                command_.push_back(c);
            }
            break;
    }
}

void Modem::Execute(std::string_view line) {
    std::string text;
    for (char c : line) {
        if (c != ' ') text.push_back(c);
    }
    std::size_t i = 0;
    auto number = [&](int fallback) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return fallback;
        int n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 1000) {
            n = n * 10 + (text[i++] - '0');
        }
        return n;
    };
    bool goOnline = false;
    while (i < text.size()) {
        const char c = text[i++];
        switch (c) {
            case 'H': {
                const int n = number(0);
                if (n == 0) {
                    HangUp();
                } else if (n != 1) {
                    Reply("4");
                    return;
                }
                break;
            }
            case 'O':
                number(0);
                goOnline = true;
                break;
            case 'D':  // no dialling: the stand-in has no telephone line
            case 'A':
                Reply("3");
                return;
            case 'Z':
                number(0);
                Reset();
                break;
            case 'E':
            case 'I':
            case 'L':
            case 'M':
            case 'Q':
            case 'V':
            case 'X':
                number(0);  // accepted; results stay numeric and unechoed
                break;
            case '&': {
                const char what = i < text.size() ? text[i++] : '\0';
                if (std::string_view("CDFKW").find(what) == std::string_view::npos ||
                    what == '\0') {
                    Reply("4");
                    return;
                }
                number(0);
                if (what == 'F') Reset();
                break;
            }
            case 'S': {
                const int reg = number(-1);
                if (reg < 0 || reg > 255 || i >= text.size()) {
                    Reply("4");
                    return;
                }
                if (text[i] == '?') {
                    ++i;
                } else if (text[i] == '=') {
                    ++i;
                    const int value = number(0);
                    if (reg == 2) s2_ = static_cast<uint8_t>(std::min(value, 255));
                } else {
                    Reply("4");
                    return;
                }
                break;
            }
            default:
                Reply("4");
                return;
        }
    }
    if (goOnline) {
        if (!connected_) {
            Reply("3");  // NO CARRIER
            return;
        }
        online_ = true;
        ForgetEscape();
        Reply("1");  // CONNECT
        return;
    }
    Reply("0");
}

void Modem::Reset() { s2_ = config_.escapeChar; }

void Modem::ForgetEscape() {
    escapeCount_ = 0;
    escapeDoneUs_ = kNever;
}

void Modem::Reply(std::string_view code) {
    for (char c : code) replies_.push_back({static_cast<uint8_t>(c), 0, false});
    replies_.push_back({kCr, 0, false});
    NotifyListener();
}

void Modem::HangUp() {
    online_ = false;
    ForgetEscape();
    parse_ = Parse::SeekA;
    if (connected_) {
        connected_ = false;
        Link().Disconnect();
    }
    NotifyListener();
}

// ---- the link -----------------------------------------------------------------------------------

void Modem::LineChanged() {
    const bool carrier = Link().Lines().dcd;
    if (connected_ && !carrier) {  // the far side went away: a lost carrier
        connected_ = false;
        if (online_) {
            online_ = false;
            ForgetEscape();
            Reply("3");
        }
    } else if (!connected_ && carrier) {  // a call came in on the link
        connected_ = true;
        online_ = true;
    }
    NotifyListener();
}

// ---- time ---------------------------------------------------------------------------------------

void Modem::Advance(uint64_t nowUs) {
    // Not only when the link's own deadline is due: the machine also advances the modem when one
    // of the link's descriptors is ready, and the link reads it in its Advance.
    ForwardingLine::Advance(nowUs);
    if (escapeDoneUs_ <= nowUs) {
        ForgetEscape();
        if (online_) {
            online_ = false;
            parse_ = Parse::SeekA;
            Reply("0");
        }
    }
    if (dtrDropDueUs_ <= nowUs) {
        dtrDropDueUs_ = kNever;
        HangUp();
    }
}

uint64_t Modem::NextDeadlineUs() const {
    return std::min({escapeDoneUs_, dtrDropDueUs_, ForwardingLine::NextDeadlineUs()});
}

}  // namespace pc
