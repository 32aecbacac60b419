/*
 * Turns a browser connection into a caller's line: an HTTP request is gathered and answered, and
 * an accepted upgrade switches the same codec to WebSocket frames. The codec goes from Request to
 * Caller or Closed and never back, and appends its results to the strings passed in. The library's
 * callbacks write through pointers the current call has set, so they may run only inside such a
 * call. The link takes its codec from the source, feeds it the inner link's input, gathers the
 * door's bytes into timed batches and shows carrier only while the WebSocket is open.
 */
#include "platform/link/web.h"

#include <nettle/base64.h>
#include <nettle/sha1.h>
#include <sys/types.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <new>
#include <optional>

namespace pc {

// The library's callbacks, which reach into the codec's call in progress.
struct WebCodecCallbacks {
    // Hands over what Frames put in in_ and shortens it, so a second call in the same round finds
    // it empty. Empty means nothing for now, not the end of the stream: the library keeps a
    // half-read frame and goes on with the next byte.
    static ssize_t Recv(wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int, void* self) {
        WebCodec& codec = *static_cast<WebCodec*>(self);
        if (codec.in_.empty()) {
            wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        const std::size_t n = std::min(len, codec.in_.size());
        std::copy_n(codec.in_.data(), n, buf);
        codec.in_.remove_prefix(n);
        return static_cast<ssize_t>(n);
    }

    // Takes the whole buffer each time and never reports a partial write, so Flush can loop until
    // the library has nothing left.
    static ssize_t Send(wslay_event_context_ptr, const uint8_t* data, size_t len, int, void* self) {
        WebCodec& codec = *static_cast<WebCodec*>(self);
        codec.toBrowser_->append(reinterpret_cast<const char*>(data), len);
        return static_cast<ssize_t>(len);
    }

    // Runs once a whole message is in, its fragments joined, so a message's keys arrive together
    // and one that is cut off gives none.
    static void Message(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg,
                        void* self) {
        WebCodec& codec = *static_cast<WebCodec*>(self);
        if (arg->opcode == WSLAY_TEXT_FRAME || arg->opcode == WSLAY_BINARY_FRAME) {
            codec.keys_->append(reinterpret_cast<const char*>(arg->msg), arg->msg_length);
        }
        // Ping, pong and close are the library's to answer.
    }
};

namespace {

// Filled by position: the nulls are the mask generator, which a server does not need, and the
// hooks for a frame's start, chunks and end.
const wslay_event_callbacks kCallbacks = {
    WebCodecCallbacks::Recv,    WebCodecCallbacks::Send, nullptr, nullptr, nullptr, nullptr,
    WebCodecCallbacks::Message,
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes go first because std::equal takes its length from a and would read past a shorter b.
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether a comma-separated header value holds the token (any case).
bool HasToken(std::string_view value, std::string_view token) {
    // For "keep-alive, Upgrade" and "upgrade" the first piece fails, 11 characters are removed,
    // and " Upgrade" matches once trimmed. Whole pieces are compared, so "websocket2" is not
    // "websocket".
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        if (SameText(Trimmed(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// Space is not a token character, which is how Parse refuses "Host : x" and a folded line that has
// a colon.
bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A Sec-WebSocket-Key is 16 bytes in base64: 22 characters and "==".
bool GoodKey(std::string_view key) {
    // The size goes first: substr(22) throws on a key shorter than 22 characters.
    if (key.size() != 24 || key.substr(22) != "==") return false;
    return std::all_of(key.begin(), key.begin() + 22, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    });
}

// The views point into the text given to Parse, so request_ must not change while one of these is
// in use. An empty optional is a header that was absent, not one with an empty value.
struct Parsed {
    std::string_view method;
    std::string_view target;
    std::string_view version;
    std::optional<std::string_view> upgrade;
    std::optional<std::string_view> connection;
    std::optional<std::string_view> key;
    std::optional<std::string_view> wsVersion;
    bool host = false;
    bool duplicateKey = false;
};

// The request line and headers; false when they are not a request.
bool Parse(std::string_view text, Parsed& p) {
    bool first = true;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        // Drops one CR only, so a line ending in CR CR LF still holds one and is refused below.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // the blank line that ends the headers
        if (line.find('\r') != std::string_view::npos ||
            line.find('\0') != std::string_view::npos) {
            return false;
        }
        if (first) {
            first = false;
            const std::size_t a = line.find(' ');
            const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
            // Exactly two spaces: "GET / HTTP/1.1" splits at 3 and 5, while "GET /a b HTTP/1.1"
            // has a third space and fails.
            if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) {
                return false;
            }
            p.method = line.substr(0, a);
            p.target = line.substr(a + 1, b - a - 1);
            p.version = line.substr(b + 1);
            if (p.method.empty() || !std::all_of(p.method.begin(), p.method.end(), IsTokenChar)) {
                return false;
            }
            if (p.target.empty() || p.target.front() != '/') return false;
            if (p.version != "HTTP/1.1" && p.version != "HTTP/1.0") return false;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return false;  // and folded lines
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return false;
        const std::string_view value = Trimmed(line.substr(colon + 1));
        if (SameText(name, "host")) p.host = true;
        if (SameText(name, "upgrade")) p.upgrade = value;
        if (SameText(name, "connection")) p.connection = value;
        if (SameText(name, "sec-websocket-version")) p.wsVersion = value;
        if (SameText(name, "sec-websocket-key")) {
            // The later key replaces the earlier, so the repeat is remembered here. It only spoils
            // an upgrade; a plain request is still served.
            if (p.key) p.duplicateKey = true;
            p.key = value;
        }
    }
    // Still first means no request line was seen, as with empty text.
    return !first;
}

}  // namespace

// The key is hashed as the text the browser sent, not decoded to its 16 bytes.
std::string WebSocketAccept(std::string_view key) {
    static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    sha1_ctx sha;
    sha1_init(&sha);
    sha1_update(&sha, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    sha1_update(&sha, kGuid.size(), reinterpret_cast<const uint8_t*>(kGuid.data()));
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&sha, sizeof digest, digest);
    // 20 digest bytes make 28 characters. The encoder writes no terminating NUL, hence the
    // explicit length below.
    char encoded[BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE)];
    base64_encode_raw(encoded, sizeof digest, digest);
    return std::string(encoded, sizeof encoded);
}

// ---- the codec ----------------------------------------------------------------------------------

WebCodec::WebCodec(std::shared_ptr<const WebFiles> files) : files_(std::move(files)) {}

WebCodec::~WebCodec() {
    if (ws_ != nullptr) wslay_event_context_free(ws_);
}

void WebCodec::Receive(std::string_view bytes, std::string& keys, std::string& toBrowser) {
    // Byte by byte, so the loop stops right at the blank line: if one read holds an upgrade
    // request and the first frames, phase_ is Caller by then and the rest goes to Frames.
    while (phase_ == Phase::Request && !bytes.empty()) {
        request_.push_back(bytes.front());
        bytes.remove_prefix(1);
        const std::string_view r = request_;
        // The second form covers CR LF CR LF too, as that ends in LF CR LF.
        const bool ended = r.ends_with("\n\n") || r.ends_with("\n\r\n");
        if (r == "\r\n" || r == "\n") {
            request_.clear();  // blank lines before a request are allowed
        } else if (ended) {
            // Tested before the size, so a request whose blank line ends at byte 8192 is still
            // answered; 8192 bytes without one get the 431.
            Request(toBrowser);
        } else if (request_.size() >= kRequestMax) {
            Answer("431 Request Header Fields Too Large", toBrowser);
        }
    }
    if (phase_ == Phase::Caller && !bytes.empty()) Frames(bytes, keys, toBrowser);
}

// Each path that returns leaves phase_ at Closed or Caller, which ends the loop in Receive. The
// order of the checks picks the answer when several things are wrong.
void WebCodec::Request(std::string& toBrowser) {
    Parsed p;
    if (!Parse(request_, p) || (p.version == "HTTP/1.1" && !p.host)) {
        Answer("400 Bad Request", toBrowser);
        return;
    }
    if (p.method != "GET" && p.method != "HEAD") {
        Answer("405 Method Not Allowed", toBrowser, "Allow: GET, HEAD\r\n");
        return;
    }
    // Without a query, find gives npos and substr keeps the whole target; "/?a=1" becomes "/".
    std::string_view path = p.target.substr(0, p.target.find('?'));
    if (p.upgrade && HasToken(*p.upgrade, "websocket")) {
        if (path != "/") {
            Answer("404 Not Found", toBrowser);
        } else if (p.wsVersion != "13") {
            // A missing version gets this too, since an empty optional compares unequal to "13".
            Answer("426 Upgrade Required", toBrowser, "Sec-WebSocket-Version: 13\r\n");
        } else if (p.method != "GET" || p.version != "HTTP/1.1" || !p.connection ||
                   !HasToken(*p.connection, "upgrade") || !p.key || p.duplicateKey ||
                   !GoodKey(*p.key)) {
            Answer("400 Bad Request", toBrowser);
        } else {
            Upgrade(*p.key, toBrowser);
        }
        return;
    }
    if (path == "/") path = "/index.html";
    // Compared as sent, with no percent decoding: "/a%20b" matches only a file listed under that
    // very text.
    const auto file = std::find_if(files_->begin(), files_->end(),
                                   [&](const WebFile& f) { return f.path == path; });
    if (file == files_->end()) {
        Answer("404 Not Found", toBrowser);
        return;
    }
    answered_ = "200 OK";
    toBrowser += "HTTP/1.1 200 OK\r\nContent-Type: " + file->type +
                 "\r\nContent-Length: " + std::to_string(file->body.size()) +
                 "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n"
                 "Connection: close\r\n\r\n";
    // HEAD gets the Content-Length of the body that GET would carry, but not the body.
    if (p.method == "GET") toBrowser += file->body;
    phase_ = Phase::Closed;
}

// The body is the reason phrase: "404 Not Found" gives "Not Found" and a newline, length 10.
// `extra` must be whole header lines, each with its CR LF.
void WebCodec::Answer(std::string_view status, std::string& toBrowser, std::string_view extra) {
    answered_ = std::string(status);
    const std::string body = std::string(status.substr(status.find(' ') + 1)) + "\n";
    toBrowser += "HTTP/1.1 " + answered_ +
                 "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n" + std::string(extra) +
                 "Connection: close\r\n\r\n" + body;
    phase_ = Phase::Closed;
}

void WebCodec::Upgrade(std::string_view key, std::string& toBrowser) {
    // The context keeps `this` for the callbacks, so the codec must stay at its address; WebLink
    // moves only the pointer to it.
    if (wslay_event_context_server_init(&ws_, &kCallbacks, this) != 0) throw std::bad_alloc();
    wslay_event_config_set_max_recv_msg_length(ws_, kMessageMax);
    answered_ = "101 Switching Protocols";
    toBrowser +=
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        WebSocketAccept(key) + "\r\n\r\n";
    // Frames, Send and Close act only in this phase, so no frame can get ahead of the 101.
    phase_ = Phase::Caller;
}

void WebCodec::Frames(std::string_view bytes, std::string& keys, std::string& toBrowser) {
    keys_ = &keys;
    toBrowser_ = &toBrowser;
    // A byte at a time, with what the library answers sent after each: a reply (a pong) goes out
    // whether the frames came in one read or in many, and nothing is read after the end.
    for (std::size_t i = 0; i < bytes.size() && phase_ == Phase::Caller; ++i) {
        in_ = bytes.substr(i, 1);
        const int r = wslay_event_recv(ws_);
        in_ = {};
        // A close from the browser, a message over the limit or a frame the library refuses:
        // the library has queued its close; the WebSocket is over.
        if (r != 0 || wslay_event_get_close_received(ws_) || !wslay_event_get_read_enabled(ws_)) {
            phase_ = Phase::Closed;
        }
        // Flush looks at ws_ and not at phase_, so the library's queued close frame still leaves
        // after the phase has changed.
        Flush(toBrowser);
    }
}

void WebCodec::Send(std::string_view bytes, std::string& toBrowser) {
    if (phase_ != Phase::Caller || bytes.empty()) return;
    wslay_event_msg message = {WSLAY_BINARY_FRAME, reinterpret_cast<const uint8_t*>(bytes.data()),
                               bytes.size()};
    wslay_event_queue_msg(ws_, &message);  // the library copies it
    Flush(toBrowser);
}

void WebCodec::Close(std::string& toBrowser) {
    // A second call, or one after the browser's close, adds no further close frame.
    if (phase_ != Phase::Caller) return;
    wslay_event_queue_close(ws_, WSLAY_CODE_NORMAL_CLOSURE, nullptr, 0);
    Flush(toBrowser);
    phase_ = Phase::Closed;
}

void WebCodec::Flush(std::string& toBrowser) {
    if (ws_ == nullptr) return;
    toBrowser_ = &toBrowser;
    while (wslay_event_want_write(ws_) && wslay_event_send(ws_) == 0) {
    }
}

// ---- the link -----------------------------------------------------------------------------------

WebLink::WebLink(std::unique_ptr<LineBackend> link, Source source)
    : CodecLine(std::move(link)), source_(std::move(source)) {
    // The inner link may be connected already, with no line change to come that would call this.
    Take();
}

WebLink::~WebLink() {
    // The batch goes first: after Close the codec's Send does nothing and these bytes would be
    // lost.
    Frame();
    if (codec_) codec_->Close(Out());
    Drain();
}

void WebLink::Take() {
    if (codec_ || !source_ || !Link().Lines().dcd) return;
    Upgraded u = source_();
    // Asked at most once: source_ is emptied even if no codec came, and then the line stays
    // without carrier.
    source_ = nullptr;
    if (!u.codec) return;
    codec_ = std::move(u.codec);
    closed_ = codec_->State() != WebCodec::Phase::Caller;
    scratch_.clear();
    codec_->Receive(u.early, scratch_, Out());
    AddKeys(scratch_);
    // The early bytes may already hold the browser's close, so the state is read again.
    if (codec_->State() != WebCodec::Phase::Caller) closed_ = true;
    Drain();
}

ModemLines WebLink::Lines() const {
    ModemLines lines = Link().Lines();
    // The inner link's DCD stands for its connection, which can be up before the upgrade and after
    // the WebSocket has ended.
    if (closed_) lines.dcd = false;
    return lines;
}

// Counts unframed and framed bytes together: 100 in the batch and 8091 waiting leave room, 8092 do
// not.
bool WebLink::CanSend() const { return batch_.size() + OutWaiting() < kPendingMax; }

void WebLink::Send(uint8_t byte) {
    if (closed_) return;
    if (batch_.empty()) {
        // Set by the first byte only, so later ones cannot push it back: from a boundary at 1000
        // the batch is due at 1050, whatever follows.
        batchDueUs_ = BoundaryUs() + kBatchUs;
        DeadlineChanged();
    }
    batch_.push_back(static_cast<char>(byte));
    if (batch_.size() >= kMessageBytes) Frame();
}

void WebLink::Frame() {
    // Cleared even when there is nothing to send, or a past deadline would keep coming back from
    // NextDeadlineUs.
    batchDueUs_ = kNever;
    if (batch_.empty() || !codec_) return;
    codec_->Send(batch_, Out());
    batch_.clear();
    Drain();
}

void WebLink::Disconnect() {
    // Batch, close frame, then the inner link's hang-up: Drain has to run while that link can
    // still take the bytes.
    Frame();
    if (codec_) codec_->Close(Out());
    closed_ = true;
    Drain();
    Link().Disconnect();
}

void WebLink::LineChanged() {
    // Take goes before Pump, which reads nothing until a codec is in place, and the listener is
    // told last, when Lines() shows the result.
    Take();
    Pump();
    Drain();
    NotifyListener();
}

// closed_ turns false only in Take, after codec_ is set, so the loop needs no null check.
void WebLink::Pump() {
    // Only while the replies have somewhere to go: a browser that floods the door and reads
    // nothing is held back by the link, not buffered here.
    while (!closed_ && RoomForKeys() && OutWaiting() < kPendingMax) {
        const LineChar* c = Link().PeekInput();
        if (c == nullptr) break;
        // Copied before PopInput, as c points into the inner link's input.
        const char byte = static_cast<char>(c->byte);
        Link().PopInput();
        scratch_.clear();
        // Keys come in bursts: a masked frame with "abc" is 2 + 4 + 3 bytes, so eight calls add
        // nothing and the ninth adds three keys. One byte can release up to kMessageMax.
        codec_->Receive(std::string_view(&byte, 1), scratch_, Out());
        AddKeys(scratch_);
        if (codec_->State() != WebCodec::Phase::Caller) {
            // The browser closed the WebSocket: the carrier drops, told at the next boundary
            // (this may run inside the UART's own read).
            closed_ = true;
            closedDueUs_ = BoundaryUs();
            DeadlineChanged();
        }
    }
}

void WebLink::Advance(uint64_t nowUs) {
    ForwardingLine::Advance(nowUs);
    if (batchDueUs_ <= nowUs) Frame();
    if (closedDueUs_ <= nowUs) {
        // Cleared before the call, so the end is told once even if the listener calls back into
        // the link.
        closedDueUs_ = kNever;
        NotifyListener();
    }
}

uint64_t WebLink::NextDeadlineUs() const {
    // Whatever Advance acts on must be in this minimum, or a batch could wait for the inner link's
    // next deadline.
    return std::min({batchDueUs_, closedDueUs_, ForwardingLine::NextDeadlineUs()});
}

}  // namespace pc
