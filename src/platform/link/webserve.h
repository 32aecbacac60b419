// The page's side of a web link: the page's files found and read once, and the connections that
// only fetch them served before the caller's WebSocket opens. Each connection has its own codec;
// the one that upgrades is the caller, handed to a WebLink with its codec.
//
// A connection must finish its request within kRequestUs and read its answer with no pause of
// that length; one that does not is closed unanswered. Every plain answer ends its connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/link/fdlink.h"
#include "platform/link/web.h"

namespace pc {

inline constexpr uint64_t kWebRequestUs = 5'000'000;

struct WebPage {
    std::shared_ptr<const WebFiles> files;  // nullptr when the page cannot be served
    std::string error;
};

// The page's files from `dir`: index.html, tinselqz.js, tinselqz.css, xterm.js, xterm.css and
// DejaVuSansMono.ttf, each at "/NAME".
WebPage LoadWebPageFrom(const std::string& dir);
// From `dir` when given (TINSELQZ_WEB), else web/ beside the program (a build tree), else
// ../share/tinselqz/web from it (an installation).
WebPage LoadWebPage(const char* dir);

// One connection on a pair of descriptors (an inherited socket, standard input and output),
// served until it upgrades. No codec: the connection ended, failed, ran out of time or a
// hang-up signal came, having had only the page. The descriptors stay open either way.
WebLink::Upgraded ServeWebConnection(int inFd, int outFd, std::shared_ptr<const WebFiles> files);

// Every connection to a listening socket served, several at once, until one upgrades; that one's
// descriptor in `fd` (-1 when a hang-up signal came or the listener failed). The others are
// closed.
struct WebCaller {
    int fd = -1;
    WebLink::Upgraded upgraded;
};
WebCaller ServeWebListener(int listenFd, std::shared_ptr<const WebFiles> files);

// Listens from start-up; at the first rise of DTR serves the page to whoever asks until the first
// WebSocket, which is the call, then listens no more.
class WebListenLink final : public FdLink {
  public:
    WebListenLink(int listenFd, std::shared_ptr<const WebFiles> files)
        : listenFd_(listenFd), files_(std::move(files)) {}
    ~WebListenLink() override;

    // The caller's codec, once (empty before the call and after the first take).
    WebLink::Upgraded TakeCodec() { return std::move(upgraded_); }

  private:
    void FirstDtr() override;
    int listenFd_;
    std::shared_ptr<const WebFiles> files_;
    WebLink::Upgraded upgraded_;
};

}  // namespace pc
