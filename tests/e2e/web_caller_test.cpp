// The built door on a web link handed over as a descriptor, one door per connection as socket
// activation or a BBS starts it: a connection that only fetches the page (or asks for something
// else, or never finishes asking) ends the door with exit code 0 before any door file is read;
// a WebSocket is the caller, who sees the game in UTF-8 and whose close is a lost carrier.
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/door_process.h"
#include "support/tmux.h"

namespace {

using e2e::DoorFolder;
using e2e::DoorProcess;
using e2e::Seconds;
namespace fs = std::filesystem;

bool PageBuilt() { return fs::exists(fs::path(TQ_BINARY_DIR) / "web" / "xterm.js"); }

// Everything the door sends until it closes (or timeoutS).
std::string ReadToEnd(int fd, double timeoutS) {
    std::string out;
    const double until = Seconds() + timeoutS;
    while (Seconds() < until && e2e::ReadSome(fd, out, 50)) {
    }
    return out;
}

void SendAll(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

struct Connection {
    Connection() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    }
    ~Connection() {
        close(ends[0]);
        if (ends[1] >= 0) close(ends[1]);
    }
    // The door's end goes to the door as descriptor 3.
    DoorProcess::Options Door() const {
        DoorProcess::Options o;
        o.environment["TINSELQZ_COM1"] = "fd:3,web";
        o.passFd = ends[1];
        o.passAs = 3;
        return o;
    }
    void Handed() {
        close(ends[1]);
        ends[1] = -1;
    }
    int Browser() const { return ends[0]; }
    int ends[2] = {-1, -1};
};

TEST(WebDoor, AConnectionWithoutAWebSocketEndsTheDoorBeforeItsFiles) {
    if (!PageBuilt()) GTEST_SKIP() << "the page was not built (npm is missing)";
    const struct {
        const char* name;
        std::string request;
        std::string status;
    } cases[] = {
        {"the page", "GET / HTTP/1.1\r\nHost: door\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
        {"the terminal", "GET /xterm.js HTTP/1.1\r\nHost: door\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
        {"no such file", "GET /TINSELQZ.DAT HTTP/1.1\r\nHost: door\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\n"},
        {"not HTTP", "\x16\x03\x01\x02\xfc\x03\x03\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"an upgrade without its key",
         "GET / HTTP/1.1\r\nHost: door\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
    };
    // A folder without a bank or a door file: the door would end with 1 if it looked for them.
    const fs::path empty = fs::temp_directory_path() / ("tq-web-empty-" + std::to_string(getpid()));
    fs::create_directories(empty);
    for (const auto& c : cases) {
        Connection connection;
        DoorProcess::Options options = connection.Door();
        options.environment["TINSELQZ_LOG"] = (empty / "games.log").string();
        DoorProcess door(empty, options);
        connection.Handed();
        SendAll(connection.Browser(), c.request);
        const std::string answer = ReadToEnd(connection.Browser(), 10);
        EXPECT_EQ(answer.substr(0, c.status.size()), c.status) << c.name;
        shutdown(connection.Browser(), SHUT_WR);  // the browser closes once it has the answer
        EXPECT_EQ(door.Wait(10), 0) << c.name << ": " << door.Stderr();
        EXPECT_EQ(door.Stderr(), "") << c.name;
    }
    EXPECT_TRUE(fs::is_empty(empty)) << "no door file was made, and no game was logged";
    fs::remove_all(empty);
}

TEST(WebDoor, ABrowserThatNeverFinishesItsRequestIsClosed) {
    if (!PageBuilt()) GTEST_SKIP() << "the page was not built (npm is missing)";
    DoorFolder folder("stall");
    Connection connection;
    DoorProcess door(folder.Path(), connection.Door());
    connection.Handed();
    SendAll(connection.Browser(), "GET / HTTP/1.1\r\nHost: door\r\n");
    const double start = Seconds();
    EXPECT_EQ(ReadToEnd(connection.Browser(), 15), "") << "closed unanswered";
    const double took = Seconds() - start;
    EXPECT_EQ(door.Wait(5), 0);
    EXPECT_GT(took, 3.0) << "a few seconds are given";
    EXPECT_LT(took, 10.0);
}

// Frames from the door (unmasked): their payloads in order; `closed` set at a close frame.
std::string Payloads(const std::string& bytes, std::size_t& at, bool& closed) {
    std::string out;
    while (bytes.size() - at >= 2) {
        const auto op = static_cast<uint8_t>(bytes[at]) & 0x0F;
        std::size_t length = static_cast<uint8_t>(bytes[at + 1]) & 0x7F;
        std::size_t header = 2;
        if (length == 126) {
            if (bytes.size() - at < 4) break;
            length = static_cast<std::size_t>(static_cast<uint8_t>(bytes[at + 2]) << 8 |
                                              static_cast<uint8_t>(bytes[at + 3]));
            header = 4;
        }
        if (bytes.size() - at < header + length) break;
        if (op == 0x8) closed = true;
        if (op == 0x2) out += bytes.substr(at + header, length);
        at += header + length;
    }
    return out;
}

std::string Masked(std::string_view payload, uint8_t opcode = 0x2) {
    std::string f{static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | payload.size())};
    const char mask[4] = {0x0F, 0x1E, 0x2D, 0x3C};
    f.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(payload[i] ^ mask[i % 4]);
    return f;
}

// A browser's WebSocket on a connected descriptor, reading the door's messages as text.
class WebSocketCaller {
  public:
    explicit WebSocketCaller(int fd) : fd_(fd) {
        SendAll(fd_,
                "GET / HTTP/1.1\r\nHost: door\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    }
    // Reads until the door's messages hold `wanted` (or the connection ends, or 20 s pass).
    bool ReadUntil(const std::string& wanted) {
        const double until = Seconds() + 20;
        while (text_.find(wanted) == std::string::npos && Seconds() < until) {
            if (!e2e::ReadSome(fd_, bytes_, 50)) {
                ended_ = true;
                break;
            }
            Decode();
        }
        return text_.find(wanted) != std::string::npos;
    }
    // Waits for the connection to end; true when it did within timeoutS.
    bool WaitForEnd(double timeoutS) {
        const double until = Seconds() + timeoutS;
        while (!ended_ && Seconds() < until) {
            if (!e2e::ReadSome(fd_, bytes_, 50)) ended_ = true;
            Decode();
        }
        return ended_;
    }
    void Send(std::string_view payload, uint8_t opcode = 0x2) {
        SendAll(fd_, Masked(payload, opcode));
    }
    const std::string& Bytes() const { return bytes_; }
    const std::string& Text() const { return text_; }
    bool Closed() const { return closed_; }  // the door sent a close frame

  private:
    void Decode() {
        if (at_ == 0 && bytes_.find("\r\n\r\n") != std::string::npos) {
            at_ = bytes_.find("\r\n\r\n") + 4;
        }
        if (at_ > 0) text_ += Payloads(bytes_, at_, closed_);
    }
    int fd_;
    std::string bytes_;
    std::string text_;
    std::size_t at_ = 0;
    bool closed_ = false;
    bool ended_ = false;
};

TEST(WebDoor, AWebSocketIsTheCallerInUtf8AndItsCloseALostCarrier) {
    if (!PageBuilt()) GTEST_SKIP() << "the page was not built (npm is missing)";
    DoorFolder folder("caller");
    Connection connection;
    DoorProcess door(folder.Path(), connection.Door());
    connection.Handed();
    WebSocketCaller browser(connection.Browser());
    ASSERT_TRUE(browser.ReadUntil("Do you want ANSI/GRAPHICS? [y/n] ")) << browser.Text();
    EXPECT_EQ(browser.Bytes().substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");
    EXPECT_NE(browser.Text().find("║ "), std::string::npos) << "the credit box in UTF-8";
    EXPECT_EQ(browser.Text().find('\xBA'), std::string::npos)
        << "no CP437 byte reaches the browser";

    browser.Send("y");
    ASSERT_TRUE(browser.ReadUntil("Enter Answer: ")) << browser.Text();
    browser.Send("", 0x8);
    EXPECT_EQ(door.Wait(10), 0) << "the browser's close is a lost carrier";
}

// The sysop's Shift-F9 on the door's own screen (in tmux) hangs up: the browser's WebSocket is
// closed and the door ends with exit code 0.
TEST(WebDoor, ShiftF9ClosesTheBrowsersConnection) {
    if (!PageBuilt()) GTEST_SKIP() << "the page was not built (npm is missing)";
    if (!tqtest::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    DoorFolder folder("shiftf9");
    const fs::path dir = folder.Path();
    std::ofstream(dir / "tmux.conf") << "set -g alternate-screen off\nset -g status off\n";
    tqtest::Tmux sysop(
        80, 25,
        "TERM=xterm TINSELQZ_CONSOLE=tty TINSELQZ_COM1=tcp-listen:127.0.0.1:0,web " TQ_BINARY_DIR
        "/tinselqz 2>err.txt; echo EXIT=$? > exit.txt; sleep 60",
        dir, dir / "tmux.conf");
    const int port = e2e::PortListenedOn(dir / "err.txt");
    ASSERT_GT(port, 0);
    e2e::Caller socket = e2e::Caller::Dial(port, 5.0);
    WebSocketCaller browser(socket.Fd());
    ASSERT_TRUE(browser.ReadUntil("Do you want ANSI/GRAPHICS? [y/n] ")) << browser.Text();
    tqtest::PastTheFlush();
    browser.Send("y");
    ASSERT_TRUE(browser.ReadUntil("Enter Answer: ")) << browser.Text();
    ASSERT_TRUE(sysop.WaitFor("Enter Answer")) << sysop.Screen();
    sysop.Keys("S-F9");
    EXPECT_TRUE(browser.WaitForEnd(8.0)) << "the browser is still connected";
    EXPECT_TRUE(browser.Closed()) << "with a WebSocket close before the end";
    std::string exitLine;
    for (int i = 0; i < 200 && exitLine.empty(); ++i) {
        std::ifstream in(dir / "exit.txt");
        if (!std::getline(in, exitLine)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(exitLine, "EXIT=0");
}

}  // namespace
