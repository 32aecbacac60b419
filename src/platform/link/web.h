// The web protocol on a link: HTTP/1.1 for the page, then a WebSocket that is the caller.
//
// WebCodec is pure: bytes from the browser in, bytes for it and the caller's keys out. It answers
// GET and HEAD for the page's files, each with "Connection: close", and an upgrade to a
// WebSocket at the page's path "/" with 101; from then on the door's bytes go to the browser as
// binary messages and the browser's text and binary messages are the caller's keys. The
// WebSocket framing is the host's WebSocket library's; what is limited here:
// - a request line and headers over kRequestMax bytes: 431 and closed;
// - anything that is not a request, a method other than GET and HEAD, a file that is not the
//   page's, an upgrade that is incomplete or of another version: a plain HTTP error and closed;
// - a message from the browser over kMessageMax bytes, or a frame that is not masked: the
//   WebSocket is closed with the library's code.
// The caller's carrier is the WebSocket being open: a close from either side, or a protocol
// error, ends it.
//
// WebLink puts an upgraded codec in front of the link that holds its connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hw/line.h"
#include "platform/link/codecline.h"
#include "platform/machine.h"

struct wslay_event_context;

namespace pc {

// One file of the page, served at its path.
struct WebFile {
    std::string path;  // "/index.html"; the page itself is also at "/"
    std::string type;  // Content-Type
    std::string body;
};
using WebFiles = std::vector<WebFile>;

class WebCodec {
  public:
    static constexpr std::size_t kRequestMax = 8192;
    static constexpr std::size_t kMessageMax = 4096;

    enum class Phase : uint8_t {
        Request,  // reading an HTTP request
        Caller,   // upgraded: the WebSocket is open
        Closed,   // answered or closed: what is in toBrowser goes, then the connection ends
    };

    explicit WebCodec(std::shared_ptr<const WebFiles> files);
    ~WebCodec();
    WebCodec(const WebCodec&) = delete;
    WebCodec& operator=(const WebCodec&) = delete;

    // Bytes from the browser: the caller's keys are appended to `keys`, what goes back to
    // `toBrowser`. Bytes after the end of a plain request are not read.
    void Receive(std::string_view bytes, std::string& keys, std::string& toBrowser);
    // The door's bytes, as one binary message (nothing while not upgraded).
    void Send(std::string_view bytes, std::string& toBrowser);
    // The door's side closes the WebSocket (normal closure).
    void Close(std::string& toBrowser);

    Phase State() const { return phase_; }
    // The status line of the last answer to a plain request ("404 Not Found"), for tests and logs.
    const std::string& Answered() const { return answered_; }

  private:
    void Request(std::string& toBrowser);
    void Answer(std::string_view status, std::string& toBrowser, std::string_view extra = {});
    void Upgrade(std::string_view key, std::string& toBrowser);
    void Frames(std::string_view bytes, std::string& keys, std::string& toBrowser);
    void Flush(std::string& toBrowser);

    friend struct WebCodecCallbacks;  // the library's callbacks, in web.cpp

    std::shared_ptr<const WebFiles> files_;
    Phase phase_ = Phase::Request;
    std::string request_;
    std::string answered_;
    wslay_event_context* ws_ = nullptr;
    std::string_view in_;               // what OnRecv hands the library in this call
    std::string* keys_ = nullptr;       // where this call's keys go
    std::string* toBrowser_ = nullptr;  // and its bytes for the browser
};

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string WebSocketAccept(std::string_view key);

// The upgraded codec in front of the link holding its connection. The door's bytes leave in
// messages of up to kMessageBytes, each at the latest kBatchUs after its first byte.
class WebLink final : public CodecLine {
  public:
    static constexpr std::size_t kMessageBytes = 2048;
    static constexpr std::size_t kPendingMax = 8192;  // framed bytes waiting for the inner link
    static constexpr uint64_t kBatchUs = 50;

    // The codec comes from `source` once the inner link has its connection (at once for a
    // descriptor served before the door started, at the first rise of DTR for a listener);
    // `early` is what the browser sent after its upgrade request in the same read.
    struct Upgraded {
        std::unique_ptr<WebCodec> codec;
        std::string early;
    };
    using Source = std::function<Upgraded()>;
    WebLink(std::unique_ptr<LineBackend> link, Source source);
    ~WebLink() override;

    // ---- LineBackend
    bool CanSend() const override;
    void Send(uint8_t byte) override;
    ModemLines Lines() const override;
    void Disconnect() override;
    TimedDevice* Timed() override { return this; }

    // ---- TimedDevice (the inner link's included)
    void Advance(uint64_t nowUs) override;
    uint64_t NextDeadlineUs() const override;

  private:
    void LineChanged() override;
    void Take();           // the codec from the source, once the inner link is connected
    void Frame();          // the door's batch into a message
    void Pump() override;  // the inner link's input through the codec

    Source source_;
    std::unique_ptr<WebCodec> codec_;
    std::string batch_;
    uint64_t batchDueUs_ = kNever;
    std::string scratch_;
    bool closed_ = true;             // no WebSocket open: no carrier
    uint64_t closedDueUs_ = kNever;  // when to tell the listener that it ended
};

}  // namespace pc
