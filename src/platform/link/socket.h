// TCP links: the stand-alone door listening for its caller, and the door dialling out. Both are
// descriptor links whose descriptor comes at the first rise of DTR, as a modem's call would.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/link/fdlink.h"

namespace pc {

struct SocketAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// HOST:PORT as the addresses to use; error is set when the host cannot be resolved.
struct Resolved {
    std::vector<SocketAddress> addresses;
    std::string error;
};
Resolved ResolveTcp(const std::string& host, uint16_t port, bool listening);

// A listening socket on the first address that takes it (port 0: any free one), with the port it
// got; error is set when none does (the port in use, an address not on this host).
struct Listening {
    int fd = -1;
    uint16_t port = 0;
    std::string error;
};
Listening ListenTcp(const std::vector<SocketAddress>& addresses);

// The options of a socket with a caller on it: no delay for small writes (the link batches
// itself), and keep-alive probes so that a caller whose machine vanished is a lost carrier.
void TuneCallerSocket(int fd);

// Listens from start-up; at the first rise of DTR waits for one caller and takes the call, then
// listens no more. `where` ("TINSELQZ_COM1 listens on 0.0.0.0:2323"), said on standard error at
// start-up, is shown again while the door waits when standard error is the terminal that the
// sysop's screen is drawn on, which hides what was said before it.
class TcpListenLink final : public FdLink {
  public:
    explicit TcpListenLink(int listenFd, std::string where = {})
        : listenFd_(listenFd), where_(std::move(where)) {}
    ~TcpListenLink() override;

  private:
    void FirstDtr() override;
    void ShowWhere(bool show) const;
    int listenFd_;
    std::string where_;
};

// At the first rise of DTR connects to the first address that answers; when none does, says so
// on standard error and the line has no carrier.
class TcpConnectLink final : public FdLink {
  public:
    static constexpr uint64_t kConnectTimeoutUs = 30'000'000;  // as a modem waits for a carrier

    TcpConnectLink(std::vector<SocketAddress> addresses, std::string variable, std::string target)
        : addresses_(std::move(addresses)),
          variable_(std::move(variable)),
          target_(std::move(target)) {}

  private:
    void FirstDtr() override;
    std::vector<SocketAddress> addresses_;
    std::string variable_;
    std::string target_;
};

}  // namespace pc
