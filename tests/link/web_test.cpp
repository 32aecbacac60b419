// The web codec: each request a browser (or anything else) may send with the answer it gets,
// fed whole and a byte at a time; the WebSocket after an upgrade with masked, unmasked and
// overlong frames; and the link whose carrier is the WebSocket being open.
#include "platform/link/web.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/hw/memline.h"

namespace {

// Runs pc::WebCodec and pc::WebLink entirely in memory, so each test decides which bytes share a
// read and sees exactly what comes back. Files() gives every codec the same small two-file site.
// Feed builds a new codec per input and gathers the keys, the reply, the final phase and the
// status, which the two case tables compare for whole and bytewise input. The link tests first
// upgrade a codec, then hand it with any early bytes to a WebLink over a MemLine, where time moves
// only through Advance.
std::shared_ptr<const pc::WebFiles> Files() {
    static const auto files = std::make_shared<const pc::WebFiles>(pc::WebFiles{
        {"/index.html", "text/html; charset=utf-8", "<p>page</p>"},
        {"/xterm.js", "text/javascript; charset=utf-8", "terminal();"},
    });
    return files;
}

// The RFC's own example key and its answer.
const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";
// Base64 of the SHA-1 over kKey followed by the protocol's fixed GUID: a 20-byte digest gives
// these 28 characters.
const std::string kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// `extra` lands just before the blank line that ends the headers, so it must be whole header
// lines, each with its own CRLF. Connection carries a list here, so the codec has to find the
// Upgrade token among others rather than compare the whole value.
std::string Upgrade(std::string extra = "", std::string path = "/") {
    return "GET " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
           "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: " +
           kKey + "\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n";
}

// A frame as a browser sends it: masked, FIN set.
std::string ClientFrame(uint8_t opcode, std::string_view payload, bool masked = true) {
    // Built as header, length, mask key, payload. A masked "y" with opcode 2 becomes 82 81 12 34
    // 56 78 6B, the last byte being 0x79 ^ 0x12. The payload must stay below 65536 bytes, as the
    // 64-bit length form is not written.
    std::string f;
    f.push_back(static_cast<char>(0x80 | opcode));
    const uint8_t maskBit = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        f.push_back(static_cast<char>(maskBit | payload.size()));
    } else {
        // 126 in the length field says that a 16-bit length follows, high byte first: 300 bytes
        // are written as 01 2C.
        f.push_back(static_cast<char>(maskBit | 126));
        f.push_back(static_cast<char>(payload.size() >> 8));
        f.push_back(static_cast<char>(payload.size() & 0xFF));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    // An unmasked frame has no key field at all, so its payload follows the length directly.
    if (masked) f.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        f.push_back(masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i]);
    }
    return f;
}

// What one codec left behind after all its input. `phase` has no initial value and is meaningful
// only once Feed has set it.
struct Fed {
    std::string keys;
    std::string toBrowser;
    pc::WebCodec::Phase phase;
    std::string answered;
};

Fed Feed(const std::string& bytes, bool byteByByte) {
    pc::WebCodec codec(Files());
    Fed fed;
    if (byteByByte) {
        // The view points at the loop's own copy of the byte, so it is good only during this call.
        // Both output strings are passed again each time and collect the results of all the calls.
        for (char c : bytes) codec.Receive(std::string_view(&c, 1), fed.keys, fed.toBrowser);
    } else {
        codec.Receive(bytes, fed.keys, fed.toBrowser);
    }
    fed.phase = codec.State();
    fed.answered = codec.Answered();
    return fed;
}

using Phase = pc::WebCodec::Phase;

// An empty bodyOrPart checks nothing, since an empty string is found in any reply.
struct RequestCase {
    const char* name;
    std::string request;
    std::string status;      // "" while the request is not complete
    std::string bodyOrPart;  // found in what goes back
};

// The case over the header limit has no blank line at its end, so the codec must refuse it without
// waiting for the request to be complete. The Content-Length of 11 is the size of "<p>page</p>".
TEST(WebCodec, Requests) {
    const std::vector<RequestCase> cases = {
        {"the page", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", "200 OK", "\r\n\r\n<p>page</p>"},
        {"the page by name, with a query", "GET /index.html?x=1 HTTP/1.1\r\nHost: h\r\n\r\n",
         "200 OK", "Content-Length: 11\r\n"},
        {"a file of the page", "GET /xterm.js HTTP/1.0\r\n\r\n", "200 OK",
         "Content-Type: text/javascript; charset=utf-8\r\n"},
        {"bare line feeds", "GET / HTTP/1.1\nHost: h\n\n", "200 OK", "<p>page</p>"},
        {"blank lines before the request", "\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", "200 OK",
         "<p>page</p>"},
        {"HEAD has no body", "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n", "200 OK", "close\r\n\r\n"},
        {"a file that is not the page's", "GET /../../etc/passwd HTTP/1.1\r\nHost: h\r\n\r\n",
         "404 Not Found", "Not Found\n"},
        {"another method", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
         "405 Method Not Allowed", "Allow: GET, HEAD\r\n"},
        {"not a request", "hello there\r\n\r\n", "400 Bad Request", "Bad Request\n"},
        {"another protocol", "GET / HTTP/2.0\r\n\r\n", "400 Bad Request", ""},
        {"a target that is no path", "GET http://x/ HTTP/1.1\r\nHost: h\r\n\r\n", "400 Bad Request",
         ""},
        {"HTTP/1.1 without a host", "GET / HTTP/1.1\r\n\r\n", "400 Bad Request", ""},
        {"a folded header", "GET / HTTP/1.1\r\nHost: h\r\n x\r\n\r\n", "400 Bad Request", ""},
        {"a header without a colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", "400 Bad Request", ""},
        {"headers over the limit",
         "GET / HTTP/1.1\r\nX: " + std::string(pc::WebCodec::kRequestMax, 'a'),
         "431 Request Header Fields Too Large", ""},
        {"a request not yet complete", "GET / HTTP/1.1\r\nHost: h\r\n", "", ""},
        // Upgrades.
        {"the WebSocket", Upgrade(), "101 Switching Protocols",
         "Sec-WebSocket-Accept: " + kAccept + "\r\n\r\n"},
        {"the WebSocket elsewhere than the page's path", Upgrade("", "/xterm.js"), "404 Not Found",
         ""},
        {"another WebSocket version",
         "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: " +
             kKey + "\r\nSec-WebSocket-Version: 8\r\n\r\n",
         "426 Upgrade Required", "Sec-WebSocket-Version: 13\r\n"},
        {"an upgrade without its key",
         "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n",
         "400 Bad Request", ""},
        {"a key that is not 16 bytes",
         "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: c2hvcnQ=\r\nSec-WebSocket-Version: 13\r\n\r\n",
         "400 Bad Request", ""},
        {"two keys", Upgrade("Sec-WebSocket-Key: " + kKey + "\r\n"), "400 Bad Request", ""},
        {"an upgrade the connection does not ask for",
         "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n"
         "Sec-WebSocket-Key: " +
             kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n",
         "400 Bad Request", ""},
    };
    for (const RequestCase& c : cases) {
        // The bytewise pass splits the input at every possible place, CRLF pairs included, and
        // must give the same result as a single read.
        for (const bool bytewise : {false, true}) {
            const Fed fed = Feed(c.request, bytewise);
            const std::string how = std::string(c.name) + (bytewise ? " (byte by byte)" : "");
            EXPECT_EQ(fed.answered, c.status) << how;
            EXPECT_EQ(fed.keys, "") << how;
            // An incomplete request must leave the codec waiting and silent; there is no status
            // line for the checks below.
            if (c.status.empty()) {
                EXPECT_EQ(fed.phase, Phase::Request) << how;
                EXPECT_EQ(fed.toBrowser, "") << how;
                continue;
            }
            // Searching backwards from position 0 can match only at the very start, so the status
            // line must be the first thing sent.
            EXPECT_EQ(fed.toBrowser.rfind("HTTP/1.1 " + c.status + "\r\n", 0), 0u) << how;
            EXPECT_NE(fed.toBrowser.find(c.bodyOrPart), std::string::npos) << how;
            // Only a 101 keeps the connection going; every other answer, errors and plain files
            // alike, ends it.
            EXPECT_EQ(fed.phase, c.status.starts_with("101") ? Phase::Caller : Phase::Closed)
                << how;
            // The reply has to stop at the blank line after its headers, which shows that no body
            // follows.
            if (c.request.starts_with("HEAD")) {
                EXPECT_TRUE(fed.toBrowser.ends_with("\r\n\r\n")) << how;
            }
        }
    }
}

TEST(WebCodec, AcceptKeyIsTheHandshakesDigest) { EXPECT_EQ(pc::WebSocketAccept(kKey), kAccept); }

// Two requests arrive in one read. The second names a file that exists, so its text would show up
// in the output if the codec went on reading.
TEST(WebCodec, AfterAPlainAnswerNothingMoreIsRead) {
    const Fed fed = Feed("GET / HTTP/1.1\r\nHost: h\r\n\r\nGET /xterm.js HTTP/1.1\r\n\r\n", false);
    EXPECT_EQ(fed.toBrowser.find("terminal();"), std::string::npos);
}

struct FrameCase {
    const char* name;
    std::string frames;
    std::string keys;
    Phase phase;
    std::string toBrowser;  // after the 101 answer
};

TEST(WebCodec, TheWebSocket) {
    // One byte over the limit, the smallest message that must be refused.
    const std::string big(pc::WebCodec::kMessageMax + 1, 'x');
    const std::vector<FrameCase> cases = {
        {"keys in binary and text messages", ClientFrame(0x2, "y") + ClientFrame(0x1, "1\r"),
         "y1\r", Phase::Caller, ""},
        {"keys in the same read as the upgrade", ClientFrame(0x2, "q"), "q", Phase::Caller, ""},
        {"a ping is answered", ClientFrame(0x9, "hi"), "", Phase::Caller, "\x8A\x02hi"},
        {"a close ends the WebSocket and is answered",
         ClientFrame(0x8, "\x03\xE8") + ClientFrame(0x2, "late"), "", Phase::Closed,
         "\x88\x02\x03\xE8"},
        {"an unmasked frame is refused", ClientFrame(0x2, "1", false), "", Phase::Closed,
         "\x88\x02\x03\xEA"},  // 1002: protocol error
        {"a message over the limit is refused", ClientFrame(0x2, big), "", Phase::Closed,
         "\x88\x02\x03\xF1"},  // 1009: too big
    };
    for (const FrameCase& c : cases) {
        for (const bool bytewise : {false, true}) {
            // In the whole pass the frames come in the same Receive as the upgrade, so what
            // follows the request's blank line must be taken as frames and not lost.
            const Fed fed = Feed(Upgrade() + c.frames, bytewise);
            const std::string how = std::string(c.name) + (bytewise ? " (byte by byte)" : "");
            EXPECT_EQ(fed.keys, c.keys) << how;
            EXPECT_EQ(fed.phase, c.phase) << how;
            const std::size_t end = fed.toBrowser.find("\r\n\r\n");
            // Must stop the test here: npos + 4 wraps round to 3, and the substr below would
            // compare from the middle of the status line.
            ASSERT_NE(end, std::string::npos) << how;
            EXPECT_EQ(fed.toBrowser.substr(end + 4), c.toBrowser) << how;
        }
    }
}

TEST(WebCodec, TheDoorsBytesGoAsBinaryMessages) {
    pc::WebCodec codec(Files());
    std::string keys;
    std::string out;
    // Sent while the codec is still waiting for a request, when raw frame bytes would come ahead
    // of the HTTP answer.
    codec.Send("early", out);
    EXPECT_EQ(out, "") << "nothing goes before the WebSocket is open";
    codec.Receive(Upgrade(), keys, out);
    // Drops the 101 answer so that the next comparison sees the frame alone.
    out.clear();
    codec.Send("\xE2\x95\x94", out);
    // 0x82 is FIN with the binary opcode, and 0x03 the length with no mask bit, as frames from the
    // server go unmasked.
    EXPECT_EQ(out, "\x82\x03\xE2\x95\x94");
    out.clear();
    codec.Close(out);
    // A close frame with a two-byte payload, 0x03E8, which is status 1000, a normal close. The
    // codec counts as closed at once, without waiting for the browser's own close frame.
    EXPECT_EQ(out, "\x88\x02\x03\xE8");
    EXPECT_EQ(codec.State(), Phase::Closed);
}

// A web link on an in-memory connection whose browser has upgraded; `early` is what the browser
// sent after its upgrade request in the same read.
struct UpgradedLink {
    // Not owned: the line belongs to `link`, so this pointer must not be used once the link is
    // gone.
    pc::MemLine* browser;  // the link's inner line
    std::unique_ptr<pc::WebLink> link;
};

// `early` goes beside the codec and not through it, so the link itself has to decode those bytes.
// The 101 answer stays in the local `out`, which leaves the line with nothing sent when a test
// begins.
UpgradedLink UpgradedOnMemLine(std::string early) {
    auto codec = std::make_unique<pc::WebCodec>(Files());
    std::string keys;
    std::string out;
    codec->Receive(Upgrade(), keys, out);
    // Held by a shared_ptr so that the closure below can be copied whatever Upgraded holds.
    // Calling it moves the contents out, so only the first call yields a usable codec.
    auto shared = std::make_shared<pc::WebLink::Upgraded>(
        pc::WebLink::Upgraded{std::move(codec), std::move(early)});
    auto inner = std::make_unique<pc::MemLine>();
    // Taken before the move, after which `inner` is null.
    pc::MemLine* browser = inner.get();
    return {browser, std::make_unique<pc::WebLink>(std::move(inner),
                                                   [shared] { return std::move(*shared); })};
}

// The link on an in-memory connection: the carrier is the WebSocket, the sysop's hang-up closes
// it, and the door's bytes leave in one message per batch.
TEST(WebLink, CarrierIsTheWebSocket) {
    const UpgradedLink upgraded = UpgradedOnMemLine(ClientFrame(0x2, "y"));
    pc::WebLink& link = *upgraded.link;
    pc::MemLine& browser = *upgraded.browser;
    EXPECT_TRUE(link.Lines().dcd);
    // Asserted because the next line dereferences it. No Advance has run yet, so the early key
    // must be ready from the start.
    ASSERT_NE(link.PeekInput(), nullptr) << "what came with the upgrade is the caller's";
    EXPECT_EQ(link.PeekInput()->byte, 'y');
    link.PopInput();

    for (char c : std::string("abc")) link.Send(static_cast<uint8_t>(c));
    EXPECT_EQ(browser.Sent(), "") << "held for the batch";
    // Moves straight to the link's own deadline, so the batch goes out without any real waiting.
    link.Advance(link.NextDeadlineUs());
    // The literal is split because "abc" are hex digits too and would be read as part of the \x03
    // escape. TakeSent also empties the record, leaving only the close frame for the next check.
    EXPECT_EQ(browser.TakeSent(),
              "\x82\x03"
              "abc");

    link.Disconnect();
    EXPECT_EQ(browser.TakeSent(), "\x88\x02\x03\xE8") << "the hang-up closes the WebSocket";
    EXPECT_FALSE(link.Lines().dcd);
}

TEST(WebLink, ABrowserThatClosesIsALostCarrier) {
    const UpgradedLink upgraded = UpgradedOnMemLine("");
    pc::WebLink& link = *upgraded.link;
    pc::MemLine& browser = *upgraded.browser;
    // A close frame without a status code. It only reaches the codec when the link is advanced.
    browser.Push(ClientFrame(0x8, ""));
    link.Advance(link.NextDeadlineUs());
    EXPECT_FALSE(link.Lines().dcd);
    // The answer has an empty payload as well. The explicit length of 2 is needed because its
    // second byte is zero, where a plain C string would end.
    EXPECT_EQ(browser.TakeSent(), std::string("\x88\x00", 2));
}

}  // namespace
