// The four ports' settings as the door reads them at start-up: every value that cannot be used
// gives one line on standard error naming its variable, and nothing stays open; good values give
// each port its UART, pacing and line stack.
#include "platform/link/hostlines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/hw/memline.h"
#include "platform/hw/modem.h"
#include "platform/link/charset.h"
#include "platform/link/fdlink.h"
#include "platform/link/pacer.h"
#include "platform/link/socket.h"
#include "platform/link/telnet.h"
#include "platform/machine.h"
#include "support/world.h"

namespace {

using Settings = std::map<std::string, std::string>;

struct Outcome {
    // Empty when OpenHostLines refused the settings. When set, it holds the opened lines, so they
    // stay open for as long as the Outcome lives.
    std::optional<pc::HostLines> lines;
    std::string stderrText;
};

// What the action writes on standard error.
std::string StderrOf(const std::function<void()>& action) {
    // Text already buffered goes to the real standard error first, so that it isn't counted as the
    // action's.
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(capture), STDERR_FILENO);
    action();
    // Whatever the action left in the buffer must reach the capture file before descriptor 2 is
    // switched back, or it would appear on the real standard error.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // Descriptor 2 and the capture file share one file offset, which stands after the written
    // text. Without the rewind the read would find nothing.
    std::rewind(capture);
    char buf[4096];
    // At most 4096 bytes are returned; anything longer is cut off.
    const std::size_t n = std::fread(buf, 1, sizeof buf, capture);
    std::fclose(capture);
    return std::string(buf, n);
}

// OpenHostLines with these variables, standard error caught.
Outcome Open(const Settings& settings) {
    Outcome out;
    out.stderrText = StderrOf([&] {
        out.lines = pc::OpenHostLines([&settings](const char* name) -> const char* {
            const auto it = settings.find(name);
            // A variable that isn't in the map reads as a null pointer, as with getenv, while one
            // set to "" gives an empty string. The pointers lead into settings, which outlives the
            // call.
            return it == settings.end() ? nullptr : it->second.c_str();
        });
    });
    return out;
}

// The action with standard input and output on `in` and `out` (put back afterwards).
template <typename Action>
auto WithStdio(int in, int out, Action action) {
    // Output the test program has buffered must leave before descriptor 1 is replaced, or it would
    // later be written to the caller's connection.
    std::fflush(stdout);
    const int savedIn = dup(STDIN_FILENO);
    const int savedOut = dup(STDOUT_FILENO);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    // The result is kept by value while the descriptors are put back, so the checks on it run with
    // the real standard input and output.
    auto result = action();
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedIn);
    close(savedOut);
    return result;
}

// A port that something on this host is listening on.
struct Taken {
    Taken() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The address has port 0, so the kernel picks a free one. getsockname then tells which,
        // and no fixed number can clash with another program.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The backlog lets a client's connect succeed before anyone calls accept, which the
        // dialling test depends on.
        listen(fd, 1);
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~Taken() { close(fd); }
    int fd;
    uint16_t port;
};

class HostLinesTest : public tqtest::WorldTest {
  protected:
    HostLinesTest() : WorldTest(tqtest::DeviceModels()) {}
};

TEST_F(HostLinesTest, AValueThatCannotBeUsedIsOneLineNamingItsVariable) {
    Taken taken;
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::string inUse = "tcp-listen:127.0.0.1:" + std::to_string(taken.port);
    // The read end of a pipe: open, so it passes the check for existence, but it can't be written.
    const std::string readOnly = "fd:" + std::to_string(pipeEnds[0]);
    // The expected lines are built at run time because the port and descriptor numbers differ from
    // run to run. Control bytes in a value must come back as text: byte 0x1B is printed as the
    // four characters \x1B.
    const struct {
        Settings settings;
        std::string line;
    } cases[] = {
        {{{"TINSELQZ_COM1", "tcp-listen:127.0.0.1"}},
         "tinselqz: TINSELQZ_COM1=tcp-listen:127.0.0.1: no \":PORT\" after the host\n"},
        {{{"TINSELQZ_COM3", "stdio,bogus"}},
         "tinselqz: TINSELQZ_COM3=stdio,bogus: unknown option \"bogus\" (telnet, raw, web, "
         "modem, nomodem, pace, uart=... or charset=...)\n"},
        {{{"TINSELQZ_COM2", "fd:987"}},
         "tinselqz: TINSELQZ_COM2=fd:987: descriptor 987 is not open\n"},
        {{{"TINSELQZ_COM1", readOnly}},
         "tinselqz: TINSELQZ_COM1=" + readOnly + ": descriptor " + std::to_string(pipeEnds[0]) +
             " is not open for both reading and writing\n"},
        {{{"TINSELQZ_COM4", "tty:/nonexistent/ttyS9"}},
         "tinselqz: TINSELQZ_COM4=tty:/nonexistent/ttyS9: cannot open /nonexistent/ttyS9: No "
         "such file or directory\n"},
        {{{"TINSELQZ_COM1", "tty:/dev/null"}},
         "tinselqz: TINSELQZ_COM1=tty:/dev/null: /dev/null is not a terminal device\n"},
        {{{"TINSELQZ_COM1", inUse}},
         "tinselqz: TINSELQZ_COM1=" + inUse + ": cannot listen on 127.0.0.1:" +
             std::to_string(taken.port) + ": Address already in use\n"},
        {{{"TINSELQZ_COM1", "tcp:nohost.invalid:23"}},
         "tinselqz: TINSELQZ_COM1=tcp:nohost.invalid:23: cannot find host \"nohost.invalid\": "
         "Name or service not known\n"},
        {{{"TINSELQZ_COM1", "stdio"}, {"TINSELQZ_COM2", "stdio,raw"}},
         "tinselqz: TINSELQZ_COM2=stdio,raw: standard input and output are taken by another "
         "port\n"},
        {{{"TINSELQZ_COM1", "stdio"}, {"TINSELQZ_COM4", "fd:1"}},
         "tinselqz: TINSELQZ_COM4=fd:1: descriptor 1 is taken by another port\n"},
        {{{"TINSELQZ_COM2", "tcp:h:23,\x1b]0;x\x07"}},
         "tinselqz: TINSELQZ_COM2=tcp:h:23,\\x1B]0;x\\x07: unknown option \"\\x1B]0;x\\x07\" "
         "(telnet, raw, web, modem, nomodem, pace, uart=... or charset=...)\n"},
        {{{"TINSELQZ_COM1", "tcp-listen:127.0.0.1:0,web"}, {"TINSELQZ_WEB", "/nonexistent"}},
         "tinselqz: TINSELQZ_COM1=tcp-listen:127.0.0.1:0,web: the page's file "
         "/nonexistent/index.html cannot be read\n"},
    };
    int pair[2];  // a caller on standard input and output, for the cases that use stdio
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    for (const auto& c : cases) {
        // Every case runs with a socket on descriptors 0 and 1, so stdio itself is usable. In the
        // two cases where COM1 takes it, the complaint must then be about the later port.
        const Outcome out = WithStdio(pair[0], pair[0], [&] { return Open(c.settings); });
        EXPECT_FALSE(out.lines.has_value()) << c.line;
        // Comparing the whole text also proves that no second line was printed.
        EXPECT_EQ(out.stderrText, c.line);
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    close(pair[0]);
    close(pair[1]);
}

// A descriptor that cannot carry a caller would read as one who hung up at once, or take the
// door's screen for nobody: a file it would overwrite, /dev/null or /dev/zero, a socket with no
// caller on it. Each is refused with one line; what can carry a caller is taken.
TEST_F(HostLinesTest, DescriptorsThatCarryNoCallerAreRefused) {
    char fileName[] = "/tmp/tq-hostlines-XXXXXX";
    const int file = mkstemp(fileName);
    ASSERT_GE(file, 0);
    // The open descriptor keeps the file alive without its name, so nothing is left in /tmp
    // whichever way the test ends.
    unlink(fileName);
    const int null = open("/dev/null", O_RDWR);
    const int zero = open("/dev/zero", O_RDWR);
    Taken listening;
    const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    // On Linux, opening a FIFO with O_RDWR returns at once, where O_RDONLY would wait for a
    // writer. A failure gives -1, which the ASSERT_GE in the loop reports under the case's name.
    const int fifoRdwr = [] {
        char dir[] = "/tmp/tq-fifo-XXXXXX";
        if (mkdtemp(dir) == nullptr) return -1;
        const std::string path = std::string(dir) + "/f";
        mkfifo(path.c_str(), 0600);
        const int fd = open(path.c_str(), O_RDWR);
        unlink(path.c_str());
        rmdir(dir);
        return fd;
    }();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);

    const struct {
        const char* what;
        int fd;
        // The end of the expected message, without the part naming the descriptor, so that the fd
        // and stdio forms can share it.
        std::string why;  // "" when taken
    } cases[] = {
        {"a regular file", file, "is a file, not a caller's connection"},
        {"/dev/null", null, "is a device that is not a terminal or serial line"},
        {"/dev/zero", zero, "is a device that is not a terminal or serial line"},
        {"a listening socket", listening.fd,
         "is a listening socket, not a caller (a socket unit needs Accept=yes)"},
        {"an unconnected TCP socket", unconnected, "is a socket with no caller connected"},
        {"a UDP socket", udp, "is not a stream socket"},
        {"a FIFO open both ways", fifoRdwr, "is a pipe, which carries one way only"},
        {"a socket pair end", pair[0], ""},
    };
    for (const auto& c : cases) {
        ASSERT_GE(c.fd, 0) << c.what;
        const std::string n = std::to_string(c.fd);
        // Each descriptor is tried twice: by number here, then as both standard input and standard
        // output below.
        const Outcome asFd = Open({{"TINSELQZ_COM2", "fd:" + n}});
        EXPECT_EQ(asFd.lines.has_value(), c.why.empty()) << c.what;
        EXPECT_EQ(asFd.stderrText, c.why.empty() ? ""
                                                 : "tinselqz: TINSELQZ_COM2=fd:" + n +
                                                       ": descriptor " + n + " " + c.why + "\n")
            << c.what;
        const Outcome asStdio = WithStdio(c.fd, c.fd, [] {
            return Open({{"TINSELQZ_COM1", "stdio"}});
        });
        // The FIFO is the one case where the two forms differ: refused as a single fd, which must
        // carry both ways, but accepted as standard input and output.
        const std::string stdioWhy = c.fd == fifoRdwr ? "" : c.why;  // a pipe is one of a pair
        EXPECT_EQ(asStdio.lines.has_value(), stdioWhy.empty()) << c.what;
        // With the same descriptor on both sides the message names standard input, so that side is
        // the one reported first.
        EXPECT_EQ(asStdio.stderrText, stdioWhy.empty() ? ""
                                                       : "tinselqz: TINSELQZ_COM1=stdio: standard "
                                                         "input " +
                                                             stdioWhy + "\n")
            << c.what;
    }
    struct stat st {};
    // The file was offered both by number and as standard output, so a size of 0 shows that
    // neither attempt wrote to it before refusing.
    fstat(file, &st);
    EXPECT_EQ(st.st_size, 0) << "nothing was written to the file";

    // Standard input and output as a pipe each way, as an inetd-style launcher gives them.
    int back[2];
    ASSERT_EQ(pipe(back), 0);
    const Outcome pipes = WithStdio(pipeEnds[0], back[1], [] {
        return Open({{"TINSELQZ_COM1", "stdio"}});
    });
    EXPECT_TRUE(pipes.lines.has_value()) << pipes.stderrText;
    // Standard input is a good pipe here, so the refusal must come from checking the output side
    // on its own.
    const Outcome fileOut = WithStdio(pipeEnds[0], file, [] {
        return Open({{"TINSELQZ_COM1", "stdio"}});
    });
    EXPECT_EQ(fileOut.stderrText,
              "tinselqz: TINSELQZ_COM1=stdio: standard output is a file, not "
              "a caller's connection\n");
    // The listening socket is not in this list because the Taken object closes it.
    for (int fd : {file, null, zero, unconnected, udp, fifoRdwr, pipeEnds[0], pipeEnds[1], back[0],
                   back[1], pair[1]}) {
        close(fd);
    }
}

TEST_F(HostLinesTest, WhatAnEarlierPortOpenedIsClosedWhenALaterOneIsBad) {
    const Outcome out =
        Open({{"TINSELQZ_COM1", "tcp-listen:127.0.0.1:0"}, {"TINSELQZ_COM2", "fd:987"}});
    EXPECT_FALSE(out.lines.has_value());
    // The first port printed the one it got; it must be free again.
    const std::size_t colon = out.stderrText.find("127.0.0.1:");
    ASSERT_NE(colon, std::string::npos) << out.stderrText;
    const int got = std::stoi(out.stderrText.substr(colon + 10));
    // out is still in scope, so its destruction can't be what frees the port. This succeeds only
    // if the failed call closed the listening socket itself.
    const Outcome again = Open({{"TINSELQZ_COM1", "tcp-listen:127.0.0.1:" + std::to_string(got)}});
    EXPECT_TRUE(again.lines.has_value()) << again.stderrText;
}

TEST_F(HostLinesTest, GoodValuesGiveEachPortItsUartPacingAndStack) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const Outcome out =
        Open({{"TINSELQZ_COM1", "tcp-listen:127.0.0.1:0"},
              {"TINSELQZ_COM2", ""},
              {"TINSELQZ_COM3", "fd:" + std::to_string(pair[0]) + ",nomodem,pace,uart=8250"}});
    ASSERT_TRUE(out.lines.has_value()) << out.stderrText;
    // The first 45 characters end with the colon before the port, which the kernel chose and the
    // test can't know.
    EXPECT_EQ(out.stderrText.substr(0, 45), "tinselqz: TINSELQZ_COM1 listens on 127.0.0.1:");
    // A single newline means that COM2 and COM3 opened without printing anything.
    EXPECT_EQ(std::count(out.stderrText.begin(), out.stderrText.end(), '\n'), 1);
    const pc::HostLines& lines = *out.lines;

    EXPECT_EQ(lines.hardware.ports[0].type, pc::UartType::k16550A);
    EXPECT_FALSE(lines.hardware.ports[0].paced);
    // From here the test walks the stack from the UART's side towards the socket, one Link() at a
    // time. Each cast is asserted because the next step dereferences it. The pointers are
    // borrowed: lines keeps ownership.
    auto* pacer = dynamic_cast<pc::InputPacer*>(lines.lines[0].get());
    ASSERT_NE(pacer, nullptr) << "an unpaced port: the input pacer in front";
    auto* modem = dynamic_cast<pc::Modem*>(&pacer->Link());
    ASSERT_NE(modem, nullptr) << "tcp-listen: then the modem stand-in";
    auto* charset = dynamic_cast<pc::CharsetLink*>(&modem->Link());
    ASSERT_NE(charset, nullptr) << "then the character set, chosen by the terminal type";
    EXPECT_EQ(charset->Chosen(), pc::Charset::Auto) << "not known before the caller";
    auto* telnet = dynamic_cast<pc::TelnetLink*>(&charset->Link());
    ASSERT_NE(telnet, nullptr) << "then telnet";
    EXPECT_NE(dynamic_cast<pc::TcpListenLink*>(&telnet->Link()), nullptr) << "then the socket";
    EXPECT_FALSE(modem->Connected()) << "no caller until DTR rises";

    EXPECT_EQ(lines.lines[1], nullptr) << "an empty value is nothing attached";

    EXPECT_EQ(lines.hardware.ports[2].type, pc::UartType::k8250);
    EXPECT_TRUE(lines.hardware.ports[2].paced);
    // The paced port has no InputPacer in front, so the cast succeeds on the outermost object.
    auto* fd = dynamic_cast<pc::FdLink*>(lines.lines[2].get());
    ASSERT_NE(fd, nullptr) << "fd, raw, nomodem: the descriptor link alone";
    EXPECT_TRUE(fd->Lines().dcd) << "an inherited call is connected from the start";
    close(pair[1]);
}

// Where a tcp-listen port waits is said for a fixed port as for port 0.
TEST_F(HostLinesTest, AListeningPortSaysWhereItListens) {
    uint16_t free = 0;
    {
        // No connection was ever made to this socket, so its port can be listened on again as soon
        // as it closes.
        Taken gone;  // a port nobody listens on once this closes
        free = gone.port;
    }
    const std::string where = "127.0.0.1:" + std::to_string(free);
    const Outcome out = Open({{"TINSELQZ_COM2", "tcp-listen:" + where}});
    ASSERT_TRUE(out.lines.has_value()) << out.stderrText;
    EXPECT_EQ(out.stderrText, "tinselqz: TINSELQZ_COM2 listens on " + where + "\n");
}

// A tcp-listen port takes its caller when the door raises DTR, with the telnet offers first; the
// modem stand-in then reports the carrier.
TEST_F(HostLinesTest, ListeningPortTakesItsCallerAtTheFirstRiseOfDtr) {
    Outcome out = Open({{"TINSELQZ_COM1", "tcp-listen:127.0.0.1:0"}});
    ASSERT_TRUE(out.lines.has_value()) << out.stderrText;
    // The last colon in the line is the one before the port number.
    const int port = std::stoi(out.stderrText.substr(out.stderrText.rfind(':') + 1));
    const int caller = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // This succeeds before the door has raised DTR: the kernel completes the connection and queues
    // it on the listening socket until the link accepts it.
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    pc::LineBackend& line = *out.lines->lines[0];
    line.SetControlLines(true, true);
    EXPECT_TRUE(line.Lines().dcd);
    // Gives the line its turn to send what it has waiting. The read below blocks, so it needs
    // those bytes to be on their way.
    line.Timed()->Advance(pc::NowUs());
    char buf[64];
    ASSERT_GT(read(caller, buf, sizeof buf), 0);
    // char may be signed, and 0xFF would then compare as -1. The cast makes it 255, the byte that
    // begins every telnet command.
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0xFF) << "telnet's offers come first";
    close(caller);
}

// A tcp port dials at the first rise of DTR: a host that answers is a carrier, one that refuses is
// one line on standard error and no carrier.
TEST_F(HostLinesTest, DiallingPortConnectsAtTheFirstRiseOfDtr) {
    Taken answering;
    Outcome out = Open({{"TINSELQZ_COM1", "tcp:127.0.0.1:" + std::to_string(answering.port)}});
    ASSERT_TRUE(out.lines.has_value()) << out.stderrText;
    pc::LineBackend& line = *out.lines->lines[0];
    // Opening the port has not dialled yet; the carrier depends on the DTR rise that follows.
    EXPECT_FALSE(line.Lines().dcd);
    line.SetControlLines(true, true);
    EXPECT_TRUE(line.Lines().dcd);
    // The carrier alone could be a false report. Taking a connection from the queue shows that the
    // call really reached the host.
    const int accepted = accept(answering.fd, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    close(accepted);

    uint16_t refusing = 0;
    {
        Taken gone;  // a port nobody listens on once this closes
        refusing = gone.port;
    }
    Outcome refused = Open({{"TINSELQZ_COM2", "tcp:127.0.0.1:" + std::to_string(refusing)}});
    // A host that refuses is no error in the settings, so the port opens and the failure shows up
    // only when it dials.
    ASSERT_TRUE(refused.lines.has_value()) << refused.stderrText;
    // Only the rise of DTR is captured, which ties the message to the dialling and not to the
    // opening.
    const std::string said =
        StderrOf([&] { refused.lines->lines[1]->SetControlLines(true, true); });
    EXPECT_EQ(said, "tinselqz: TINSELQZ_COM2: cannot connect to 127.0.0.1:" +
                        std::to_string(refusing) + ": Connection refused (no carrier)\n");
    EXPECT_FALSE(refused.lines->lines[1]->Lines().dcd);
}

}  // namespace
