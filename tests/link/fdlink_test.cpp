// The descriptor link on socket pairs and pipes: batching, back-pressure, RTS holding the
// caller's bytes, the ways a carrier is lost, and what the link leaves behind.
#include "platform/link/fdlink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "link/settle.h"
#include "platform/machine.h"
#include "support/world.h"

namespace {

// Tests compare the count before and after a step with EXPECT_GT, so a link may report one event
// more than once without failing them.
class Changes final : public pc::LineListener {
  public:
    void LineChanged() override { ++count; }
    int count = 0;
};

// What is waiting on fd now (non-blocking).
std::string Available(int fd) {
    // An empty result means either that nothing is waiting or that the other side has ended: both
    // leave the loop without adding bytes.
    std::string got;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The zero timeout makes this a pure look. The caller's descriptor is a blocking one, so a
        // read without this check would hang the test once the data ran out.
        if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

bool Polls(const pc::FdLink& link, int fd, short events) {
    std::vector<pollfd> fds;
    link.AddPollFds(fds);
    for (const pollfd& p : fds) {
        // Every bit asked for must be in the same entry. An entry for fd that lacks one doesn't
        // end the search, because a descriptor may be listed more than once.
        if (p.fd == fd && (p.events & events) == events) return true;
    }
    return false;
}

std::string Keys(pc::FdLink& link) {
    std::string keys;
    while (const pc::LineChar* c = link.PeekInput()) {
        // The byte is copied before PopInput, since the pointer from PeekInput refers to the
        // character that is about to be removed.
        keys.push_back(static_cast<char>(c->byte));
        link.PopInput();
    }
    return keys;
}

// The machine with nothing on its ports; the link under test stands on its own.
class FdLinkTest : public tqtest::WorldTest {
  protected:
    FdLinkTest() : WorldTest(tqtest::DeviceModels()) {}
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
        link_.SetListener(&changes_);
    }
    void TearDown() override {
        // changes_ is declared after link_ and so is destroyed before it. Clearing the listener
        // here keeps the link's destructor from calling an object that is already gone.
        link_.SetListener(nullptr);
        // Tests that hang up set pair_[1] to -1, so it isn't closed twice. pair_[0] isn't closed
        // here because a link that owns it does so.
        if (pair_[1] >= 0) close(pair_[1]);
    }
    // The link on one end, DTR and RTS up; the test is the caller on the other end.
    void ConnectOwned() {
        link_.Connect(pair_[0], pair_[0], pc::FdLink::Ownership::Own);
        link_.SetControlLines(true, true);
    }
    void Send(const std::string& bytes) {
        for (char c : bytes) link_.Send(static_cast<uint8_t>(c));
    }
    int caller() const { return pair_[1]; }

    int pair_[2] = {-1, -1};
    pc::FdLink link_;
    Changes changes_;
};

TEST_F(FdLinkTest, OutputWaitsForItsBatchThenLeavesInOneWrite) {
    ConnectOwned();
    EXPECT_TRUE(link_.Lines().dcd);
    pc::CpuPause();  // an instruction boundary: the UART sends within one
    // Taken before the sending, as the hold is counted from the instruction boundary at which the
    // characters were sent and not from the later moment of the check.
    const uint64_t before = pc::BoundaryUs();
    Send("hello");
    EXPECT_EQ(Available(caller()), "") << "no write per character";
    EXPECT_EQ(link_.Buffered(), 5u);
    EXPECT_EQ(link_.NextDeadlineUs(), before + pc::FdLink::kBatchHoldUs)
        << "after a quiet spell the batch goes soon";
    EXPECT_TRUE(Polls(link_, pair_[0], POLLOUT)) << "the idle wait flushes it";
    link_.Advance(pc::NowUs());
    EXPECT_EQ(Available(caller()), "hello");
    EXPECT_EQ(link_.NextDeadlineUs(), pc::kNever);
    EXPECT_FALSE(Polls(link_, pair_[0], POLLOUT));
    pc::CpuPause();
    Send("more");
    // This batch follows the previous write closely, so the longer hold applies. The first one
    // came after silence and got kBatchHoldUs.
    EXPECT_EQ(link_.NextDeadlineUs(), pc::BoundaryUs() + pc::FdLink::kBurstHoldUs)
        << "within a burst the batch waits longer";
    link_.Advance(pc::NowUs());
    EXPECT_EQ(Available(caller()), "more");

    const std::string large(pc::FdLink::kBatchBytes, 'L');
    // Exactly kBatchBytes characters reach the limit. There is no Advance before the check below,
    // so Send itself must have written them.
    Send(large);
    EXPECT_EQ(Available(caller()), large) << "a large batch is written at once";
}

TEST_F(FdLinkTest, AFullDescriptorHoldsTheTransmitterAndLosesNothing) {
    int small = 4096;
    // A small send buffer makes the kernel refuse data early. The loop's limit of a million
    // characters only ends the test if the link never reports itself full.
    setsockopt(pair_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ConnectOwned();
    std::string sent;
    for (int i = 0; link_.CanSend() && i < 1'000'000; ++i) {
        // The repeating alphabet makes a lost or swapped byte show when the strings are compared:
        // i = 27 gives 27 % 26 = 1, the letter b.
        const char c = static_cast<char>('a' + i % 26);
        link_.Send(static_cast<uint8_t>(c));
        sent.push_back(c);
        if (i % 100 == 0) link_.Advance(pc::NowUs());
    }
    ASSERT_FALSE(link_.CanSend()) << "the link never filled";
    EXPECT_EQ(link_.NextDeadlineUs(), pc::kNever) << "no busy retries: it waits for POLLOUT";
    EXPECT_TRUE(Polls(link_, pair_[0], POLLOUT));
    const int before = changes_.count;
    std::string got;
    while (got.size() < sent.size()) {
        const std::string more = Available(caller());
        // With nothing to read and no POLLOUT wanted, no later round could make progress, so the
        // test fails here instead of looping forever.
        ASSERT_FALSE(more.empty() && !Polls(link_, pair_[0], POLLOUT)) << "stuck";
        got += more;
        // Reading on the caller's side made room in the socket, and this call lets the link move
        // more of its held bytes into it.
        link_.Advance(pc::NowUs());
    }
    EXPECT_TRUE(link_.CanSend());
    EXPECT_GT(changes_.count, before) << "room coming back is told to the UART";
    EXPECT_EQ(got, sent);
}

TEST_F(FdLinkTest, RtsDownHoldsTheCallersBytesAndStopsReadingWhenFull) {
    ConnectOwned();
    link_.SetControlLines(true, false);
    ASSERT_EQ(write(caller(), "xyz", 3), 3);
    link_.Advance(pc::NowUs());
    // Bytes that arrived while RTS is down are kept back from the UART, not thrown away: the same
    // three come out once RTS rises.
    EXPECT_EQ(link_.PeekInput(), nullptr);
    const int before = changes_.count;
    link_.SetControlLines(true, true);
    // Raising RTS makes the held input available without any new data arriving, so the listener
    // must be told or the UART wouldn't look.
    EXPECT_GT(changes_.count, before);
    EXPECT_EQ(Keys(link_), "xyz");

    // One hundred bytes more than the ring holds, so that a full ring still leaves some in the
    // socket.
    const std::string flood(pc::FdLink::kInCapacity + 100, 'f');
    ASSERT_EQ(write(caller(), flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
    link_.Advance(pc::NowUs());
    EXPECT_FALSE(Polls(link_, pair_[0], POLLIN)) << "a full ring asks the host for nothing";
    link_.PopInput();
    EXPECT_TRUE(Polls(link_, pair_[0], POLLIN));
    // Starts at 1 for the byte popped above, which Keys will not return.
    std::size_t taken = 1;
    // The round limit turns a lost byte into a failed comparison instead of an endless loop.
    for (int round = 0; round < 100 && taken < flood.size(); ++round) {
        tqtest::Settle(link_, 0);
        taken += Keys(link_).size();
    }
    EXPECT_EQ(taken, flood.size()) << "nothing dropped";
}

TEST_F(FdLinkTest, EndOfFileIsALostCarrierAfterTheLastBytes) {
    ConnectOwned();
    ASSERT_EQ(write(caller(), "k", 1), 1);
    close(pair_[1]);
    pair_[1] = -1;
    tqtest::Settle(link_, 0);
    EXPECT_FALSE(link_.Lines().dcd);
    // The carrier is already down here, yet the key that came before the end can still be read.
    EXPECT_EQ(Keys(link_), "k");
    std::vector<pollfd> fds;
    link_.AddPollFds(fds);
    EXPECT_TRUE(fds.empty()) << "a closed line is not polled (it would wake the machine forever)";
    Send("gone");
    EXPECT_EQ(link_.Buffered(), 0u) << "without a carrier bytes go nowhere";
}

TEST_F(FdLinkTest, AHangUpBehindAFloodIsALostCarrierWithoutReadingItAll) {
    int queue = 256 * 1024;
    // The whole flood is written before anything reads it, in a single thread. The caller's send
    // buffer must hold all 100,000 bytes or the blocking write would never return.
    setsockopt(caller(), SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);
    ConnectOwned();
    link_.SetControlLines(true, false);  // the door's ring is full: RTS down
    const std::string flood(100'000, 'f');
    ASSERT_EQ(write(caller(), flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
    close(pair_[1]);
    pair_[1] = -1;
    tqtest::Settle(link_, 0);
    EXPECT_FALSE(link_.Lines().dcd) << "the end waited behind 100 KB of keys";
}

TEST_F(FdLinkTest, AWriteAfterTheCallerWentIsALostCarrierNotASignal) {
    // The default disposition: a SIGPIPE would end this test program.
    struct sigaction dfl {};
    struct sigaction old {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    ConnectOwned();
    close(pair_[1]);
    pair_[1] = -1;
    Send("after the caller left");
    // The write happens here or in Send, on a socket whose peer is closed. It must come back as an
    // error that drops the carrier.
    link_.Advance(pc::NowUs());
    EXPECT_FALSE(link_.Lines().dcd);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(FdLinkTest, HangingUpEndsASharedSocketForTheCaller) {
    // While this copy is open, closing the link's own descriptor would not give the caller an end
    // of file. The link has to shut the connection down itself.
    const int bbsCopy = dup(pair_[0]);  // the BBS keeps its own descriptor of the call
    ConnectOwned();
    Send("bye");
    link_.Disconnect();
    EXPECT_FALSE(link_.Lines().dcd);
    char buf[16];
    EXPECT_EQ(read(caller(), buf, sizeof buf), 3) << "what was buffered went first";
    EXPECT_EQ(read(caller(), buf, sizeof buf), 0) << "then the end, though a copy is open";
    close(bbsCopy);
}

TEST_F(FdLinkTest, ClosingDrainsTheBatchAndPutsTheFlagsBack) {
    // Read before any link touches the descriptor, to compare with what the borrowed link leaves.
    const int flags = fcntl(pair_[0], F_GETFL);
    {
        pc::FdLink borrowed;
        borrowed.Connect(pair_[0], pair_[0], pc::FdLink::Ownership::Borrow);
        EXPECT_NE(fcntl(pair_[0], F_GETFL) & O_NONBLOCK, 0);
        // There is no Advance after these characters, so the destructor at the end of this scope
        // has to write the batch.
        for (char c : std::string("last words")) borrowed.Send(static_cast<uint8_t>(c));
    }
    EXPECT_EQ(fcntl(pair_[0], F_GETFL), flags) << "a borrowed descriptor stays open as found";
    EXPECT_EQ(Available(caller()), "last words");
    {
        pc::FdLink owned;
        owned.Connect(pair_[0], pair_[0], pc::FdLink::Ownership::Own);
    }
    EXPECT_EQ(fcntl(pair_[0], F_GETFD), -1) << "an owned one is closed";
}

// A caller on a pair of pipes: the door reads toDoor and writes fromDoor; the test holds the
// other ends.
class FdLinkPipes : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pipe(toDoor_), 0);
        ASSERT_EQ(pipe(fromDoor_), 0);
        // The link owns one end of each pipe, so TearDown closes just the other two.
        link_.Connect(toDoor_[0], fromDoor_[1], pc::FdLink::Ownership::Own);
    }
    void TearDown() override {
        if (toDoor_[1] >= 0) close(toDoor_[1]);
        close(fromDoor_[0]);
    }
    void CallerHangsUp() {
        close(toDoor_[1]);
        // The -1 tells TearDown that this end is already closed. The pipe from the door stays
        // open, so only the reading side shows the hang-up.
        toDoor_[1] = -1;
    }

    // Declared before link_, so the world is still there when the link is destroyed.
    tqtest::World world_{tqtest::DeviceModels()};
    int toDoor_[2] = {-1, -1};
    int fromDoor_[2] = {-1, -1};
    pc::FdLink link_;
};

TEST_F(FdLinkPipes, AReadEndAndAWriteEndMakeOneLine) {
    link_.SetControlLines(true, true);
    ASSERT_EQ(write(toDoor_[1], "in", 2), 2);
    link_.Advance(pc::NowUs());
    EXPECT_EQ(Keys(link_), "in");
    for (char c : std::string("out")) link_.Send(static_cast<uint8_t>(c));
    link_.Advance(pc::NowUs());
    EXPECT_EQ(Available(fromDoor_[0]), "out");
    CallerHangsUp();
    tqtest::Settle(link_, 0);
    EXPECT_FALSE(link_.Lines().dcd);
}

// A caller on pipes who floods and then closes: the end is seen behind what the pipe still holds.
TEST_F(FdLinkPipes, AHangUpBehindAFloodIsALostCarrier) {
    link_.SetControlLines(true, false);  // the door's ring is full: RTS down
    // Twice the ring's capacity leaves at least half in the pipe with RTS down. The end of file
    // can't be reached by reading, so the link must notice the hang-up another way.
    const std::string flood(2 * pc::FdLink::kInCapacity, 'f');
    ASSERT_EQ(write(toDoor_[1], flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
    CallerHangsUp();
    tqtest::Settle(link_, 0);
    EXPECT_FALSE(link_.Lines().dcd) << "the end waited behind the keys the pipe holds";
}

}  // namespace
