#include "platform/hw/modem.h"

#include <algorithm>

#include "platform/text.h"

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
    // The first S2 needs a full guard time of silence before it, the next two must follow within
    // less. With the default 500000 us and an earlier byte at 1400000, S2 at 2000000, 2100000 and
    // 2200000 counts to 3 and the escape completes at 2700000, unless another byte comes first.
    // The very first byte counts as preceded by silence.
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
        // A further A stays in this state, so "AAT" still opens a command; another character
        // starts the search again.
        case Parse::SeekT:
            if (c == 'T') {
                parse_ = Parse::Line;
                command_.clear();
            } else if (c != 'A') {
                parse_ = Parse::SeekA;
            }
            break;
        // Characters beyond the capacity are dropped, and CR then runs the part that was kept.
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

// One command line as it is read: its characters without spaces, and how far the reading got.
class Modem::CommandLine {
  public:
    explicit CommandLine(std::string_view line) {
        for (char c : line) {
            if (c != ' ') text_.push_back(c);
        }
    }
    bool AtEnd() const { return i_ >= text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[i_]; }
    char Next() { return AtEnd() ? '\0' : text_[i_++]; }
    // The decimal number here, or fallback when no digit follows. Reading stops once the number
    // passes 999: any digits left are read as the next command.
    int Number(int fallback) {
        if (!IsDigit(Peek())) return fallback;
        int n = 0;
        while (IsDigit(Peek()) && n < 1000) n = n * 10 + (Next() - '0');
        return n;
    }

  private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    std::string text_;
    std::size_t i_ = 0;
};

void Modem::Execute(std::string_view line) {
    CommandLine commands(line);
    bool goOnline = false;
    while (!commands.AtEnd()) {
        const std::string_view failed = Command(commands, goOnline);
        if (!failed.empty()) {  // the rest of the line is not carried out
            Reply(failed);
            return;
        }
    }
    if (goOnline) {
        GoOnline();
        return;
    }
    Reply("0");
}

std::string_view Modem::Command(CommandLine& commands, bool& goOnline) {
    switch (commands.Next()) {
        case 'H': {
            const int n = commands.Number(0);
            if (n == 0) {
                HangUp();
            } else if (n != 1) {
                return "4";
            }
            return {};
        }
        case 'O':
            commands.Number(0);
            goOnline = true;
            return {};
        case 'D':  // no dialling: the stand-in has no telephone line
        case 'A':
            return "3";
        case 'Z':
            commands.Number(0);
            Reset();
            return {};
        case 'E':
        case 'I':
        case 'L':
        case 'M':
        case 'Q':
        case 'V':
        case 'X':
            commands.Number(0);  // accepted; results stay numeric and unechoed
            return {};
        case '&':
            return AmpersandCommand(commands);
        case 'S':
            return RegisterCommand(commands);
        default:
            return "4";
    }
}

std::string_view Modem::AmpersandCommand(CommandLine& commands) {
    const char what = commands.Next();
    if (what == '\0' || std::string_view("CDFKW").find(what) == std::string_view::npos) {
        return "4";
    }
    commands.Number(0);
    if (what == 'F') Reset();
    return {};
}

// Sn? reads a register (the answer is only the result code), Sn=v sets one; only S2, the escape
// character, means anything here.
std::string_view Modem::RegisterCommand(CommandLine& commands) {
    const int reg = commands.Number(-1);
    if (reg < 0 || reg > 255 || commands.AtEnd()) return "4";
    const char how = commands.Next();
    if (how == '=') {
        const int value = commands.Number(0);
        if (reg == 2) s2_ = static_cast<uint8_t>(std::min(value, 255));
    } else if (how != '?') {
        return "4";
    }
    return {};
}

void Modem::GoOnline() {
    if (!connected_) {
        Reply("3");  // NO CARRIER
        return;
    }
    online_ = true;
    ForgetEscape();
    Reply("1");  // CONNECT
}

void Modem::Reset() { s2_ = config_.escapeChar; }

void Modem::ForgetEscape() {
    escapeCount_ = 0;
    escapeDoneUs_ = kNever;
}

// Each result is its digits and a CR, with no line feed. The listener is told once, when the whole
// result is queued.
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
