// The host tty link: the door's divisor and LCR as termios, and a pty standing in for a serial
// device (it has no modem lines, so its carrier is up until the far end closes).
#include "platform/link/tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "link/settle.h"
#include "platform/machine.h"
#include "support/world.h"

namespace {

// One line control value and the c_cflag bits it has to give. The size is compared under CSIZE and
// the parity under all three parity flags, so a flag left on by mistake fails as well as a missing
// one.
struct FormatCase {
    const char* name;
    uint8_t lcr;
    tcflag_t size;
    tcflag_t parity;  // PARENB, PARODD, CMSPAR as they must be
    bool twoStops;
};

TEST(TtySettings, TheLineControlRegisterAsTermios) {
    // The low two bits of the register give the data bits (0 is five, 3 is eight), 0x04 a second
    // stop bit, 0x08 parity, 0x10 even and 0x20 stick. So 0x1A is 2 + 0x08 + 0x10: seven bits,
    // even parity, hence CS7 and PARENB without PARODD.
    const FormatCase cases[] = {
        {"8N1", 0x03, CS8, 0, false},
        {"7E1", 0x1A, CS7, PARENB, false},
        {"7O1", 0x0A, CS7, PARENB | PARODD, false},
        {"8N2", 0x07, CS8, 0, true},
        {"5N1", 0x00, CS5, 0, false},
        {"6N1", 0x01, CS6, 0, false},
        {"8M1 (mark: stick and odd)", 0x2B, CS8, PARENB | PARODD | CMSPAR, false},
        {"8S1 (space: stick and even)", 0x3B, CS8, PARENB | CMSPAR, false},
    };
    termios base{};
    // The base starts with flags that have to go (ECHO, ICANON, CRTSCTS) and one that has to stay
    // (HUPCL). From an all-zero base the checks for cleared flags would pass even if nothing were
    // cleared.
    base.c_lflag = ECHO | ICANON;
    base.c_cflag = CRTSCTS | HUPCL;
    for (const FormatCase& c : cases) {
        const termios t = pc::TtySettings(base, {12, c.lcr});
        EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.name;
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity) << c.name;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops) << c.name;
        // Without CREAD nothing is received, and CLOCAL makes the host's driver ignore the modem
        // status lines.
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL)) << c.name;
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << c.name << ": the door does its own flow control";
        EXPECT_EQ(t.c_cflag & HUPCL, static_cast<tcflag_t>(HUPCL))
            << c.name << ": closing keeps what was found";
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u) << c.name << ": raw";
    }
}

TEST(TtySettings, TheDivisorAsTheNearestHostSpeed) {
    // The speed is 115200 divided by the divisor. 7 gives about 16457, which is nearer to 19200
    // than to 9600, and 1047 gives about 110. 0 has no quotient and is expected to give B50.
    const struct {
        uint32_t divisor;
        speed_t speed;
    } cases[] = {{1, B115200}, {2, B57600}, {3, B38400},  {6, B19200}, {12, B9600}, {48, B2400},
                 {96, B1200},  {384, B300}, {1047, B110}, {7, B19200}, {0, B50}};
    for (const auto& c : cases) EXPECT_EQ(pc::NearestSpeed(c.divisor), c.speed) << c.divisor;
}

// Opens a pty pair for each test: master_ plays the far end of the line and device_ is the name
// the link opens. slave_ is a second descriptor on that same device, through which a test can look
// at the settings the link has made.
class PtyTest : public tqtest::WorldTest {
  protected:
    PtyTest() : WorldTest(tqtest::DeviceModels()) {}
    void SetUp() override {
        int slave = -1;
        char name[128];
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        device_ = name;
        termios t{};
        tcgetattr(slave, &t);
        // Switched on explicitly, so that a test can see raw mode take them away and the end of
        // the link bring them back.
        t.c_lflag |= ECHO | ICANON;
        tcsetattr(slave, TCSANOW, &t);
        slave_ = slave;  // kept open so that the device keeps its settings between opens
    }
    void TearDown() override {
        // A test that closes the master itself sets master_ to -1, so that it is not closed twice.
        if (master_ >= 0) close(master_);
        close(slave_);
    }
    // Collects what the door has sent until 100 ms pass with nothing to read, so a call normally
    // takes at least that long.
    std::string FromDoor() {
        std::string got;
        char buf[4096];
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string device_;
};

TEST_F(PtyTest, ADeviceWithoutModemLinesCarriesUntilTheFarEndCloses) {
    pc::OpenedTty opened = pc::OpenTty(device_);
    ASSERT_GE(opened.fd, 0) << opened.error;
    {
        // The inner block ends the link before the settings are read again below, since they come
        // back only when it goes.
        pc::TtyLink link(opened.fd, opened.found);
        link.SetControlLines(true, true);
        EXPECT_FALSE(link.HasModemLines());
        EXPECT_TRUE(link.Lines().dcd);
        EXPECT_TRUE(link.Lines().cts);

        link.SetLineSettings({48, 0x1A});  // 2400 bits per second, 7E1
        termios now{};
        // Terminal settings belong to the device and not to a descriptor, so slave_ shows what the
        // link set through its own.
        tcgetattr(slave_, &now);
        // (A pty keeps eight bits and no parity whatever it is told; the format is the table's.)
        EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B2400));
        EXPECT_EQ(now.c_lflag & (ECHO | ICANON), 0u);

        // A new pty turns CR into LF on input (ICRNL), so the CR arrives unchanged only if the
        // link has switched that off.
        ASSERT_EQ(write(master_, "ab\r", 3), 3);
        tqtest::Settle(link, 50);
        std::string keys;
        while (const pc::LineChar* c = link.PeekInput()) {
            keys.push_back(static_cast<char>(c->byte));
            // Peeking leaves the character in place; without the pop this loop would not end.
            link.PopInput();
        }
        EXPECT_EQ(keys, "ab\r") << "raw: no line editing, no CR translation";
        for (char c : std::string("hi\r\n")) link.Send(static_cast<uint8_t>(c));
        link.Advance(pc::NowUs());
        // With output processing left on, LF would go out as CR LF and the text would read
        // "hi\r\r\n".
        EXPECT_EQ(FromDoor(), "hi\r\n");
    }
    termios after{};
    tcgetattr(slave_, &after);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON))
        << "the settings as found come back";
}

TEST_F(PtyTest, ATerminalThatDisappearsIsALostCarrier) {
    pc::OpenedTty opened = pc::OpenTty(device_);
    ASSERT_GE(opened.fd, 0) << opened.error;
    pc::TtyLink link(opened.fd, opened.found);
    link.SetControlLines(true, true);
    close(slave_);
    // Gives TearDown a valid descriptor to close, while the pty's slave side is now held by the
    // link alone.
    slave_ = open("/dev/null", O_RDONLY);
    // Closing the master hangs up the slave side, and this is the only sign of a lost carrier a
    // pty can give.
    close(master_);
    master_ = -1;
    tqtest::Settle(link, 50);
    EXPECT_FALSE(link.Lines().dcd);
}

TEST(OpenTty, SaysWhyADeviceCannotBeUsed) {
    EXPECT_EQ(pc::OpenTty("/nonexistent/ttyS9").error,
              "cannot open /nonexistent/ttyS9: No such file or directory");
    // /dev/null opens without error, so this reaches the check for a terminal, which the name
    // above never does.
    EXPECT_EQ(pc::OpenTty("/dev/null").error, "/dev/null is not a terminal device");
}

}  // namespace
