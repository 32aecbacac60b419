// The telnet codec: named step sequences on a codec that has made its offers, the caller's bytes
// fed whole and again one byte per read, each failure naming its case, step and feed.
#include "platform/link/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hw/memline.h"

namespace {

// Plays tables of steps against pc::TelnetCodec, then tests pc::TelnetLink around that codec on an
// in-memory line. Caller, Door and Wait steps put something into the codec; the other kinds check
// what came of it. RunCase holds two strings that the codec appends to, one of keys for the door
// and one of bytes for the caller, and a Keys or ToCaller step compares its string and then
// empties it. Each such check thus sees only what came since the last one of its kind, so the
// order of steps matters.
enum class Op { Caller, Door, Wait, Keys, ToCaller, Binary, TerminalType, WindowSize };

struct Step {
    Op op;
    // Input for Caller and Door, the expected value for Keys, ToCaller and TerminalType.
    std::string bytes;
    // With b, the expected pair for Binary (from the caller, to the caller, as 0 or 1) or for
    // WindowSize (columns, rows).
    int a = 0;
    int b = 0;
};

struct TelnetCase {
    const char* name;
    // Played in order on one codec, so what an early step agrees still holds in the later ones.
    std::vector<Step> steps;
};

// Telnet's bytes.
const std::string IAC = "\xFF";
// Built from IAC when the program starts. Namespace objects in one source file are initialised in
// the order they are defined, so IAC must stay above this, and the tables below must stay after
// all they use.
const std::string SB = IAC + "\xFA";
const std::string SE = IAC + "\xF0";
// The option is added as a char, not as text, so option 0 goes in as a real zero byte:
// Will(kBinary) is FF FB 00, three bytes like the others.
std::string Will(char option) { return IAC + "\xFB" + option; }
std::string Wont(char option) { return IAC + "\xFC" + option; }
std::string Do(char option) { return IAC + "\xFD" + option; }
std::string Dont(char option) { return IAC + "\xFE" + option; }
constexpr char kBinary = 0;
constexpr char kEcho = 1;
constexpr char kSga = 3;
constexpr char kTtype = 24;
constexpr char kNaws = 31;
// The door offers neither this option nor the next; the cases use both for requests that must be
// refused.
constexpr char kLinemode = 34;
constexpr char kNewEnviron = 39;
// Compared byte for byte, so the order counts as well as the content. Binary is both offered and
// asked for because telnet settles each direction separately.
const std::string kOffers =
    Will(kEcho) + Will(kSga) + Will(kBinary) + Do(kBinary) + Do(kTtype) + Do(kNaws);

// Takes numbers so that zero bytes survive; a string built from a plain literal would end at the
// first zero.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

Step Caller(std::string b) { return {Op::Caller, std::move(b)}; }
Step Door(std::string b) { return {Op::Door, std::move(b)}; }
// Stands for a pause in the door's output, in which the codec must let go of a CR it is holding.
Step Wait() { return {Op::Wait, ""}; }
Step Keys(std::string b) { return {Op::Keys, std::move(b)}; }
Step ToCaller(std::string b) { return {Op::ToCaller, std::move(b)}; }
Step Binary(bool fromCaller, bool toCaller) { return {Op::Binary, "", fromCaller, toCaller}; }
Step Ttype(std::string name) { return {Op::TerminalType, std::move(name)}; }
Step Size(int columns, int rows) { return {Op::WindowSize, "", columns, rows}; }

// The offers made and binary agreed both ways, which needs no answer.
const std::vector<Step> kAgreeBinary = {ToCaller(kOffers), Caller(Do(kBinary) + Will(kBinary)),
                                        ToCaller(""), Binary(true, true)};

// The first list is taken by value, so the shared opening is copied and not changed. A failure
// counts steps over the joined list: after kAgreeBinary's four, the first added step is number 4.
std::vector<Step> Then(std::vector<Step> first, const std::vector<Step>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// The held CR shows the timing. Without binary, Door("\r") sends nothing until it is known what
// follows: LF makes it CR LF, while another byte or a Wait makes it CR NUL. In a window size, a
// doubled 255 counts once, so 1, 255 is 1 * 256 + 255 = 511 columns, and a size cut short leaves
// the last one standing. The long terminal type loses its escape byte and stops at 40 characters:
// 5 for "vt[2J" and 35 of the x.
const std::vector<TelnetCase> kCases = {
    {"the door's offers, and nothing for the door before the caller types",
     {ToCaller(kOffers), Keys(""), Binary(false, false)}},
    {"plain keys pass", {ToCaller(kOffers), Caller("1234Qy\x01"), Keys("1234Qy\x01")}},
    {"IAC IAC is the data byte 255 before any binary agreement",
     {ToCaller(kOffers), Caller("a" + IAC + IAC + "b"),
      Keys("a\xFF"
           "b")}},
    {"the door's 255 is doubled without binary and with it",
     {ToCaller(kOffers), Door("\xFF"), ToCaller(IAC + IAC), Caller(Do(kBinary)),
      Binary(false, true), Door("x\xFFy"), ToCaller("x" + IAC + IAC + "y")}},
    {"the caller's agreement to what the door asked is not answered again",
     Then(kAgreeBinary, {Caller(Do(kEcho) + Do(kSga) + Do(kBinary)), ToCaller("")})},
    {"the caller refuses binary both ways",
     {ToCaller(kOffers), Caller(Dont(kBinary) + Wont(kBinary)), ToCaller(""),
      Binary(false, false)}},
    {"binary given up later by the caller",
     Then(kAgreeBinary, {Caller(Wont(kBinary)), ToCaller(Dont(kBinary)), Binary(false, true),
                         Caller(Dont(kBinary)), ToCaller(Wont(kBinary)), Binary(false, false)})},
    {"the caller may not echo; other options are refused, once each way",
     {ToCaller(kOffers), Caller(Will(kEcho)), ToCaller(Dont(kEcho)), Caller(Do(kNewEnviron)),
      ToCaller(Wont(kNewEnviron)), Caller(Will(kLinemode) + Will(kLinemode)),
      ToCaller(Dont(kLinemode)), Caller(Do(kLinemode) + Will(kEcho) + Do(kNewEnviron)),
      ToCaller(Wont(kLinemode)), Keys("")}},
    {"a storm of refused requests is answered once per option, and the key after it is taken",
     {ToCaller(kOffers), Caller([] {
          std::string storm;
          // Sixty requests about three options, to be answered with just three refusals. A refusal
          // for each repeat could keep two telnet ends answering each other without end.
          for (int i = 0; i < 20; ++i) storm += Do(kLinemode) + Will(kNewEnviron) + Do(40);
          return storm + "k";
      }()),
      ToCaller(Wont(kLinemode) + Dont(kNewEnviron) + Wont(40)), Keys("k")}},
    {"negotiation alone never reaches the door as keys",
     {ToCaller(kOffers),
      Caller(Will(kSga) + Do(kEcho) + Dont(kSga) + Wont(kEcho) + IAC + "\xF1" + IAC + "\xF6" + IAC +
             "\xF9" + IAC + "\xF4" + Will(kTtype) + SB + "\x18\x00xterm" + SE),
      Keys("")}},
    {"two-byte commands carry no option byte",
     {ToCaller(kOffers), Caller("a" + IAC + "\xF1" + "b" + IAC + "\xF9" + "c" + IAC + "\x05" + "d"),
      Keys("abcd")}},
    {"an IAC at the end of one read is finished by the next",
     {ToCaller(kOffers), Caller("x" + IAC), Keys("x"), Caller(IAC + "y"), Keys("\xFFy"),
      Caller(IAC), Caller("\xFD"), Caller(std::string(1, kNewEnviron)), ToCaller(Wont(kNewEnviron)),
      Keys("")}},
    {"without binary the caller's CR LF and CR NUL are one CR, across reads too",
     {ToCaller(kOffers), Caller("a\r\nb" + Bytes({'\r', 0}) + "c\r"), Keys("a\rb\rc\r"),
      Caller("\n"), Keys(""), Caller("\rx\r\r\n"), Keys("\rx\r\r")}},
    {"in binary the caller's CR LF is two keys",
     Then(kAgreeBinary, {Caller("\r\n" + Bytes({'\r', 0})), Keys("\r\n" + Bytes({'\r', 0}))})},
    {"the door's CR LF goes as it is; a lone CR as CR NUL",
     {ToCaller(kOffers), Door("ab\r\n"), ToCaller("ab\r\n"), Door("\r"), ToCaller(""), Door("x"),
      ToCaller(Bytes({'\r', 0}) + "x"), Door("\r"), Wait(), ToCaller(Bytes({'\r', 0})), Wait(),
      ToCaller("")}},
    {"in binary the door's CR goes at once",
     Then(kAgreeBinary, {Door("\r"), ToCaller("\r"), Door("\r\n"), ToCaller("\r\n")})},
    {"the terminal type is asked for once the caller will send it",
     {ToCaller(kOffers), Caller(Will(kTtype)), ToCaller(SB + Bytes({kTtype, 1}) + SE),
      Caller(SB + Bytes({kTtype, 0}) + "ANSI-BBS" + SE), Ttype("ANSI-BBS"), Keys("")}},
    {"a terminal type with control bytes or too long is cut to what can be shown",
     {ToCaller(kOffers), Caller(Will(kTtype)), ToCaller(SB + Bytes({kTtype, 1}) + SE),
      Caller(SB + Bytes({kTtype, 0}) + "vt\x1b[2J" + std::string(60, 'x') + SE),
      Ttype("vt[2J" + std::string(35, 'x')), Keys("")}},
    {"the window size, a 255 in it doubled",
     {ToCaller(kOffers), Caller(Will(kNaws)), ToCaller(""),
      Caller(SB + Bytes({kNaws, 0, 80, 0, 24}) + SE), Size(80, 24),
      Caller(SB + Bytes({kNaws, 1, 0xFF, 0xFF, 0, 50}) + SE), Size(511, 50),
      Caller(SB + Bytes({kNaws, 0, 1}) + SE), Size(511, 50), Keys("")}},
    {"a subnegotiation that never ends gives no keys, and ends at its IAC SE",
     {ToCaller(kOffers), Caller(SB + Bytes({kNaws}) + std::string(20000, 'x')), Keys(""),
      Caller(std::string(3000, 'y')), Keys(""), Caller(SE + "k"), Keys("k")}},
    {"a subnegotiation broken by another command: both taken, no keys",
     {ToCaller(kOffers), Caller(SB + Bytes({kTtype, 0}) + "abc" + Will(kEcho) + "z"),
      ToCaller(Dont(kEcho)), Keys("z")}},
};

// Makes bytes readable in failure messages. The backslash is escaped too, so a real one cannot be
// confused with the start of an escape. Strings over 120 bytes appear as their first 60 and their
// length; the inner call gets only 60 bytes and so does not shorten again.
std::string Visible(const std::string& s) {
    if (s.size() > 120)
        return Visible(s.substr(0, 60)) + "... (" + std::to_string(s.size()) + " bytes)";
    std::string out;
    // Must be unsigned: where char is signed, byte FF would become a negative int and print as
    // FFFFFFFF instead of two digits.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Plays one case on a new codec. Both ways of feeding must pass the same checks, so the codec has
// to carry a half-read command, CR or subnegotiation from one call to the next.
void RunCase(const TelnetCase& c, bool byteByByte) {
    pc::TelnetCodec codec;
    std::string keys;
    std::string toCaller;
    // Puts the offers in toCaller before step 0, which is why the cases open with
    // ToCaller(kOffers): it checks them and clears them away.
    codec.Start(toCaller);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        const std::string where = std::string(c.name) + ", step " + std::to_string(i) +
                                  (byteByByte ? ", byte by byte" : ", whole");
        switch (s.op) {
            case Op::Caller:
                if (byteByByte) {
                    // The view covers the loop variable and is good only during the call.
                    for (char b : s.bytes) codec.Receive(std::string_view(&b, 1), keys, toCaller);
                } else {
                    codec.Receive(s.bytes, keys, toCaller);
                }
                break;
            case Op::Door:
                // The codec takes the door's output one byte at a time, so the two ways of feeding
                // differ only in the caller's bytes.
                for (char b : s.bytes) codec.Send(static_cast<uint8_t>(b), toCaller);
                break;
            case Op::Wait:
                codec.Flush(toCaller);
                break;
            case Op::Keys:
                EXPECT_EQ(Visible(keys), Visible(s.bytes)) << where;
                // Emptying it gives a later Keys("") its meaning: nothing new has reached the door
                // since this check.
                keys.clear();
                break;
            case Op::ToCaller:
                EXPECT_EQ(Visible(toCaller), Visible(s.bytes)) << where;
                toCaller.clear();
                break;
            case Op::Binary:
                // Reads the codec's present state and uses nothing up, so it can stand between
                // other steps without affecting them.
                EXPECT_EQ(codec.BinaryFromCaller(), s.a != 0) << where;
                EXPECT_EQ(codec.BinaryToCaller(), s.b != 0) << where;
                break;
            case Op::TerminalType:
                EXPECT_EQ(codec.TerminalType(), s.bytes) << where;
                break;
            case Op::WindowSize:
                EXPECT_EQ(codec.Columns(), s.a) << where;
                EXPECT_EQ(codec.Rows(), s.b) << where;
                break;
        }
    }
}

TEST(TelnetCodec, Sequences) {
    for (const TelnetCase& c : kCases) {
        RunCase(c, false);
        RunCase(c, true);
    }
}

// The link around the codec, on an in-memory link: the offers go when the caller connects,
// negotiation stays between the two ends, and the door's bytes wait while the link is full.
TEST(TelnetLink, StandsBetweenTheUartAndItsLink) {
    // Starts with no modem lines up, so that the caller's arrival can be a separate step below.
    auto inner = std::make_unique<pc::MemLine>(pc::ModemLines{});
    // Taken before the move: the link then owns the line, and this reference reaches the same
    // object for as long as the link keeps it.
    pc::MemLine& caller = *inner;
    pc::TelnetLink link(std::move(inner));
    link.SetControlLines(true, true);
    EXPECT_EQ(caller.Sent(), "") << "no offers before a caller is there";

    // No call is made on the link before the next check, so the change of lines must by itself
    // bring the offers out.
    caller.SetLines(pc::MemLine::Connected());
    EXPECT_EQ(Visible(caller.TakeSent()), Visible(kOffers));

    caller.Push(Do(kBinary) + Will(kBinary) + "1" + Will(kEcho) + "2");
    std::string keys;
    // Peeking leaves the key in place, so the loop ends only because each key is popped.
    while (const pc::LineChar* k = link.PeekInput()) {
        keys.push_back(static_cast<char>(k->byte));
        link.PopInput();
    }
    // Agreeing to binary needs no answer and the offer to echo is refused; neither leaves anything
    // between the two keys.
    EXPECT_EQ(keys, "12");
    EXPECT_EQ(Visible(caller.TakeSent()), Visible(Dont(kEcho)));

    caller.HoldReading(true);
    std::size_t taken = 0;
    // The upper bound ends the loop even if the link never reports itself full; the check after it
    // then fails instead of the test hanging.
    while (link.CanSend() && taken < 10 * pc::TelnetLink::kPendingMax) {
        // 255 takes the most room, two bytes for one, so whenever CanSend() says yes there must be
        // space for both.
        link.Send(0xFF);
        ++taken;
    }
    EXPECT_LT(taken, 10 * pc::TelnetLink::kPendingMax) << "a full link holds the door back";
    caller.HoldReading(false);
    EXPECT_TRUE(link.CanSend());
    // If 100 bytes were accepted, exactly 200 must arrive, those held back during the pause
    // included.
    EXPECT_EQ(caller.TakeSent(), std::string(2 * taken, '\xFF')) << "nothing lost, all doubled";
}

// A burst of negotiation whose answers fill what the link holds for the caller: the answers are
// handed on and the key behind the burst is taken, with no other call to wake the link.
TEST(TelnetLink, AKeyBehindABurstOfNegotiationIsTaken) {
    auto inner = std::make_unique<pc::MemLine>();
    pc::MemLine& caller = *inner;
    pc::TelnetLink link(std::move(inner));
    link.SetControlLines(true, true);
    // Throws away the opening offers, so that the count at the end holds only answers to the
    // burst.
    caller.TakeSent();
    std::string burst;
    // Options 40 to 239 are 200 different ones, none of them among the door's offers, so each
    // needs its own refusal and no repeat is dropped.
    for (int option = 40; option < 240; ++option) burst += Do(static_cast<char>(option));
    caller.Push(burst + "k");
    // This one call has to work through the whole burst, passing answers on as they fill the
    // link's store, before it can return the key.
    const pc::LineChar* k = link.PeekInput();
    ASSERT_NE(k, nullptr) << "the key waits behind the burst";
    EXPECT_EQ(k->byte, 'k');
    // Each refusal is IAC, WONT and the option: 200 * 3 = 600 bytes, with none lost when the store
    // filled.
    EXPECT_EQ(caller.TakeSent().size(), 200u * 3) << "one refusal per option";
}

}  // namespace
