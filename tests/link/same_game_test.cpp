// One scripted game played through each kind of line stack a caller can come in on: raw, telnet
// and web, in CP437 and in UTF-8. Once each link's own framing is taken off (and UTF-8 decoded
// back), the caller has received from the door byte for byte what the raw CP437 caller has.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hw/memline.h"
#include "platform/hw/serialhw.h"
#include "platform/link/charset.h"
#include "platform/link/hostlines.h"
#include "platform/link/setting.h"
#include "platform/link/web.h"
#include "support/world.h"

namespace {

// The door's bytes in a telnet stream: negotiations and subnegotiations dropped, IAC IAC as the
// byte 255, and CR NUL as CR (this caller answers none of the door's offers, so no binary).
class TelnetUnframer {
  public:
    void Take(std::string_view bytes, std::string& out) {
        for (const char ch : bytes) {
            const auto b = static_cast<uint8_t>(ch);
            switch (in_) {
                case In::Data:
                    // Without binary, telnet's CR is always followed by LF or NUL.
                    if (cr_ && b != '\n' && b != 0) ADD_FAILURE() << "a CR alone in the stream";
                    if (b == 0xFF) {
                        in_ = In::Iac;
                    } else if (!(cr_ && b == 0)) {
                        out.push_back(ch);
                    }
                    cr_ = b == '\r';
                    break;
                case In::Iac:
                    if (b == 0xFF) out.push_back(ch);
                    in_ = b == 0xFF   ? In::Data
                          : b >= 0xFB ? In::Option
                          : b == 0xFA ? In::Sb
                                      : In::Data;
                    break;
                case In::Option:
                    in_ = In::Data;
                    break;
                case In::Sb:
                    in_ = b == 0xFF ? In::SbIac : In::Sb;
                    break;
                case In::SbIac:
                    in_ = b == 0xF0 ? In::Data : In::Sb;
                    break;
            }
        }
    }

  private:
    enum class In { Data, Iac, Option, Sb, SbIac };
    In in_ = In::Data;
    bool cr_ = false;
};

// The door's bytes in the server's WebSocket frames: the payloads of its binary messages, in
// order, up to its close. A frame that a browser would refuse is reported as a failure.
class WebUnframer {
  public:
    void Take(std::string_view bytes, std::string& out) {
        buffer_.append(bytes);
        while (buffer_.size() >= 2 && !closed_) {
            const auto at = [this](std::size_t i) { return static_cast<uint8_t>(buffer_[i]); };
            const uint8_t opcode = at(0) & 0x0F;
            EXPECT_EQ(at(0) & 0x70, 0) << "reserved bits set";
            EXPECT_EQ(at(1) & 0x80, 0) << "a server's frame is never masked";
            std::size_t header = 2;
            std::size_t length = at(1) & 0x7F;
            if (length == 126) {
                if (buffer_.size() < 4) return;
                header = 4;
                length = (std::size_t{at(2)} << 8) | at(3);
            } else if (length == 127) {
                ADD_FAILURE() << "a message longer than the link ever sends";
                return;
            }
            if (buffer_.size() < header + length) return;
            if (opcode == 0x2 || opcode == 0x0) {
                out.append(buffer_, header, length);
            } else if (opcode == 0x8) {
                closed_ = true;
            } else {
                ADD_FAILURE() << "unexpected opcode " << int(opcode);
            }
            buffer_.erase(0, header + length);
        }
    }

  private:
    std::string buffer_;
    bool closed_ = false;
};

// A key as a browser sends it: one masked binary frame.
std::string BrowserFrame(std::string_view payload) {
    std::string f = {'\x82', static_cast<char>(0x80 | payload.size())};
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(payload[i] ^ mask[i % 4]);
    return f;
}

// A codec that has taken a browser's upgrade.
pc::WebLink::Upgraded UpgradedCodec() {
    static const auto files = std::make_shared<const pc::WebFiles>(
        pc::WebFiles{{"/index.html", "text/html; charset=utf-8", "<p>page</p>"}});
    auto codec = std::make_unique<pc::WebCodec>(files);
    std::string keys;
    std::string answer;
    codec->Receive(
        "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
        keys, answer);
    return {std::move(codec), ""};
}

// The caller's part: each key once the door has shown its cue that often and waits with
// everything typed before taken.
struct Step {
    std::string cue;
    std::size_t times;
    std::string key;
};

const std::string kAnsiQuestion = "Do you want ANSI/GRAPHICS? [y/n]";
const std::string kPrompt = "Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]?";
const std::vector<Step> kScript = {
    {kAnsiQuestion, 1, "y"}, {kPrompt, 1, "1"}, {kPrompt, 2, "3"},
    {kPrompt, 3, "1"},       {kPrompt, 4, "q"},
};

class ScriptedCaller {
  public:
    ScriptedCaller(pc::MemLine& line, const pc::LinkSetting& setting)
        : line_(line), setting_(setting) {}

    bool OnIdle() {
        Drain();
        if (step_ == kScript.size() || line_.Pending() != 0) return false;
        const Step& s = kScript[step_];
        if (tqtest::Count(unframed_, s.cue) < s.times) return false;
        ++step_;
        line_.Push(setting_.web ? BrowserFrame(s.key) : s.key);
        return true;
    }

    // Everything the caller received, unframed and, for UTF-8, decoded back to CP437.
    std::string Received() {
        Drain();
        if (setting_.charset != pc::Charset::Utf8) return unframed_;
        pc::Utf8Decoder decoder;
        std::string cp437;
        for (const char ch : unframed_) decoder.Decode(static_cast<uint8_t>(ch), cp437);
        return cp437;
    }
    std::size_t StepsTaken() const { return step_; }

  private:
    void Drain() {
        const std::string sent = line_.TakeSent();
        if (setting_.telnet) {
            telnet_.Take(sent, unframed_);
        } else if (setting_.web) {
            web_.Take(sent, unframed_);
        } else {
            unframed_ += sent;
        }
    }

    pc::MemLine& line_;
    pc::LinkSetting setting_;
    std::size_t step_ = 0;
    TelnetUnframer telnet_;
    WebUnframer web_;
    std::string unframed_;
};

// Questions whose text holds what each link must carry through its framing: the byte 255 (telnet's
// IAC, and a glyph in UTF-8), a lone CR (CR NUL on telnet without binary) and CP437 letters.
std::string Bank() {
    std::vector<tqtest::BankQuestion> questions;
    for (int k = 1; k <= 6; ++k) {
        questions.push_back({"Question " + std::to_string(k) + ":\xFF\x81\xE1\xB0",
                             "a\rb \xFF\xFF end",
                             {"Yes", "No\xFF", "Mayb\x94", "Never"},
                             '1'});
    }
    return tqtest::Bank(questions);
}

struct LinkCase {
    const char* name;
    bool telnet, web;
    pc::Charset charset;
};

TEST(SameGame, EveryLinkKindGivesTheCallerTheDoorsBytesUnchanged) {
    const std::vector<LinkCase> cases = {
        {"raw, CP437", false, false, pc::Charset::Cp437},
        {"telnet, CP437", true, false, pc::Charset::Cp437},
        {"web, CP437", false, true, pc::Charset::Cp437},
        {"telnet, UTF-8", true, false, pc::Charset::Utf8},
        {"web, UTF-8", false, true, pc::Charset::Utf8},
    };
    tqtest::WorldOptions options;
    options.farSide = tqtest::FarSide::Nothing;
    tqtest::World world(options);
    std::string reference;
    for (const LinkCase& c : cases) {
        world.Restart();
        // COM1 as a BBS hands its caller over: 19200 bits per second, 8N1, DTR, RTS and OUT2.
        pc::PortOut(0x3FB, 0x83);
        pc::PortOut(0x3F8, 6);
        pc::PortOut(0x3F9, 0);
        pc::PortOut(0x3FB, 0x03);
        pc::PortOut(0x3FC, 0x0B);
        world.sim.WriteFile("VLDOORS.DAT", tqtest::DoorFile(true, 30));
        world.sim.WriteFile("TINSELQZ.DAT", Bank());

        pc::LinkSetting setting;
        setting.telnet = c.telnet;
        setting.web = c.web;
        setting.charset = c.charset;
        auto mem = std::make_unique<pc::MemLine>();
        auto caller = std::make_shared<ScriptedCaller>(*mem, setting);
        pc::Hardware().Attach(1, pc::StackLine(setting, std::move(mem), UpgradedCodec));
        pc::AddIdleHook([weak = std::weak_ptr<ScriptedCaller>(caller)] {
            const auto running = weak.lock();
            return running != nullptr && running->OnIdle();
        });

        EXPECT_EQ(world.RunDoor(), 0) << c.name;
        EXPECT_EQ(caller->StepsTaken(), kScript.size()) << c.name;
        const std::string got = caller->Received();
        if (reference.empty()) {
            reference = got;
            // The whole game reached the caller: the top ten, the ANSI question, each question's
            // status block and the end.
            EXPECT_NE(got.find("Top Ten Review"), std::string::npos);
            EXPECT_EQ(tqtest::Count(got, kPrompt), 4u);
            continue;
        }
        EXPECT_EQ(got.size(), reference.size()) << c.name;
        const auto differ =
            std::mismatch(got.begin(), got.end(), reference.begin(), reference.end());
        EXPECT_EQ(got, reference) << c.name << ": first difference at byte "
                                  << (differ.first - got.begin());
    }
}

}  // namespace
