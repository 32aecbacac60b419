#include "platform/machine.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine_internal.h"
#include "platform/power.h"
#include "platform/sim.h"

namespace {

// A one-line interrupt controller: a request the test raises, vector 0x0C.
class OneLine : public pc::InterruptController, public pc::IoDevice {
  public:
    bool request = false;
    int eois = 0;
    bool InterruptPending() const override { return request; }
    uint8_t Acknowledge() override {
        request = false;
        return 0x0C;
    }
    uint8_t IoRead(uint16_t) override { return 0; }
    void IoWrite(uint16_t, uint8_t value) override {
        if (value == 0x20) ++eois;
    }
};

// A device that raises the line at a set time.
class Alarm : public pc::TimedDevice {
  public:
    OneLine* line = nullptr;
    uint64_t at = pc::kNever;
    void Advance(uint64_t nowUs) override {
        if (nowUs >= at) {
            line->request = true;
            at = pc::kNever;
        }
    }
    uint64_t NextDeadlineUs() const override { return at; }
};

int g_taken = 0;
void Count() { ++g_taken; }

// An alarm that raises a one-line controller's request, whose routine counts in g_taken:
// installed on the machine that runs now, taken off again at the end of the scope.
struct CountedAlarm {
    OneLine pic;
    Alarm alarm;
    CountedAlarm() {
        alarm.line = &pic;
        pc::SetInterruptController(&pic);
        pc::AddTimedDevice(&alarm);
        g_taken = 0;
        pc::SetVector(0x0C, Count);
    }
    ~CountedAlarm() {
        pc::RemoveTimedDevice(&alarm);
        pc::SetInterruptController(nullptr);
    }
    CountedAlarm(const CountedAlarm&) = delete;
    CountedAlarm& operator=(const CountedAlarm&) = delete;
};

// An alarm whose deadline the machine keeps: setting it says so.
class KeptAlarm : public Alarm {
  public:
    bool KeepsDeadline() const override { return true; }
    void Set(uint64_t atUs) {
        at = atUs;
        DeadlineChanged();
    }
};

TEST(Machine, InterruptsAreTakenAtBoundariesOnlyWithTheFlagSet) {
    pc::sim::Simulation sim;
    OneLine pic;
    pc::SetInterruptController(&pic);
    pc::MapPorts(0x20, 2, &pic);
    g_taken = 0;
    pc::SetVector(0x0C, Count);

    pc::DisableInterrupts();
    pic.request = true;
    pc::CpuPause();
    EXPECT_EQ(g_taken, 0);
    pc::EnableInterrupts();  // a boundary: taken at once
    EXPECT_EQ(g_taken, 1);

    // The default routine of an IRQ vector acknowledges it at the 8259, as a BIOS would.
    pc::SetVector(0x0C, pc::DefaultVector(0x0C));
    pc::StartPortTrace();
    pic.request = true;
    pc::CpuPause();
    EXPECT_EQ(pic.eois, 1);
    ASSERT_EQ(pc::PortTrace().size(), 1u);
    EXPECT_EQ(pc::PortTrace()[0], (pc::PortAccess{0x20, 0x20, true}));
    pc::SetInterruptController(nullptr);
}

TEST(Machine, DelaysRunDevicesAndIdleWaitsJumpToTheirDeadlines) {
    pc::sim::Simulation sim;
    CountedAlarm counted;
    Alarm& alarm = counted.alarm;

    alarm.at = 250'000;
    pc::DelayMs(500);  // the interrupt comes in the middle of the delay
    EXPECT_EQ(g_taken, 1);
    EXPECT_NEAR(sim.ElapsedSeconds(), 0.5, 0.001);

    alarm.at = pc::NowUs() + 100'000;  // a busy loop on memory sees it after 0.1 s, not at a second
    while (g_taken < 2) pc::CpuPause();
    EXPECT_NEAR(sim.ElapsedSeconds(), 0.6, 0.001);
    EXPECT_GT(pc::Stats().idleBlocks, 0u);
}

TEST(Machine, AKeptDeadlineIsMetWhereverItMoves) {
    struct Case {
        uint64_t firstMs, thenMs;  // the alarm is set, then moved before it rings
    };
    for (const Case c : {Case{100, 30}, Case{30, 200}, Case{50, 50}}) {
        SCOPED_TRACE(testing::Message() << c.firstMs << " ms, then " << c.thenMs << " ms");
        pc::sim::Simulation sim;
        OneLine pic;
        KeptAlarm kept;
        kept.line = &pic;
        Alarm asked;  // one the machine asks at every boundary, beside it
        asked.line = &pic;
        pc::SetInterruptController(&pic);
        pc::AddTimedDevice(&kept);
        pc::AddTimedDevice(&asked);
        g_taken = 0;
        pc::SetVector(0x0C, Count);

        asked.at = 400'000;
        kept.Set(c.firstMs * 1000);
        for (int i = 0; i < 10; ++i) pc::PortOut(0x21, 0);  // the machine now keeps the first time
        kept.Set(c.thenMs * 1000);
        while (g_taken < 1) pc::PortOut(0x21, 0);  // busy with output: time moves, never idles
        EXPECT_NEAR(sim.ElapsedSeconds(), static_cast<double>(c.thenMs) / 1000, 0.0001);
        while (g_taken < 2) (void)pc::PortIn(0x20);  // a polling loop: idle jumps
        EXPECT_NEAR(sim.ElapsedSeconds(), 0.4, 0.0001);

        pc::RemoveTimedDevice(&asked);
        pc::RemoveTimedDevice(&kept);
        pc::SetInterruptController(nullptr);
    }
}

// The machine tells a wait from work by what it sees at its own primitives; the program gives it
// no hints.
TEST(Machine, PollsWithNothingElseAreIdleWorkBetweenThemIsNot) {
    struct Case {
        const char* what;
        std::function<void()> before;   // once, before the polls
        std::function<void()> between;  // before each poll
        int polls;
        bool idle;
    };
    const Case cases[] = {
        {"key tests alone", [] {}, [] {}, 20, true},
        {"a colour chosen before each key test (text passed over)", [] {},
         [] { pc::SetForeground(7); }, 40, false},
        {"two bytes of input taken, then fewer polls than they buy",
         [] {
             pc::NoteInputTaken();
             pc::NoteInputTaken();
         },
         [] {}, 40, false},
        {"two bytes of input taken, then more polls than they buy",
         [] {
             pc::NoteInputTaken();
             pc::NoteInputTaken();
         },
         [] {}, 60, true},
        {"input taken, then an action: the polls after it count",
         [] {
             pc::NoteInputTaken();
             pc::PortOut(0x80, 0);
         },
         [] {}, 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::sim::Simulation sim;
        c.before();
        for (int i = 0; i < c.polls; ++i) {
            c.between();
            (void)pc::KeyWaiting();
        }
        EXPECT_EQ(pc::Stats().idleBlocks > 0, c.idle);
    }
}

// On the host's clock, a wait for a deadline a moment away is polled through: a timed sleep would
// wake later than the deadline. A longer one releases the processor.
TEST(Machine, OnlyAWaitLongerThanAMomentReleasesTheHostProcessor) {
    struct Case {
        uint64_t inUs;
        bool released;
    };
    for (const Case c : {Case{30, false}, Case{20'000, true}}) {
        SCOPED_TRACE(testing::Message() << "an interrupt " << c.inUs << " us away");
        pc::PowerOn(pc::MachineConfig{});
        {
            CountedAlarm counted;
            counted.alarm.at = pc::NowUs() + c.inUs;
            while (g_taken < 1) pc::CpuPause();
            EXPECT_EQ(pc::Stats().idleBlocks > 0, c.released);
        }
        pc::PowerOn(pc::MachineConfig{});
    }
}

// An interrupt that a device raises at the very boundary where the program's polls make it idle
// is taken at that boundary: the processor is not released with it pending until the next second.
TEST(Machine, AnInterruptRaisedAsTheProgramGoesIdleIsTakenAtOnce) {
    for (uint64_t polls = 1; polls <= 2 * 16; ++polls) {
        SCOPED_TRACE(testing::Message() << "the line rises at poll " << polls);
        pc::sim::Simulation sim;
        CountedAlarm counted;
        const uint64_t start = pc::NowUs();
        counted.alarm.at = start + polls * pc::MachineConfig{}.pollStepUs;
        while (g_taken < 1) pc::CpuPause();
        EXPECT_LE(pc::NowUs() - start, (polls + 1) * pc::MachineConfig{}.pollStepUs);
    }
}

// A kept alarm that says whether the deadline the machine keeps vouches for it, as a device
// asks before it skips catching up.
class VouchedAlarm : public KeptAlarm {
  public:
    bool Vouched(uint64_t nowUs) const { return KeptNotDueBy(nowUs); }
};

TEST(Machine, OnlyTheMachineThatKeepsADeadlineVouchesForIt) {
    VouchedAlarm alarm;  // outlives the machines below
    {
        pc::sim::Simulation sim;
        EXPECT_FALSE(alarm.Vouched(0)) << "not added";
        pc::AddTimedDevice(&alarm);
        alarm.Set(500'000);
        pc::CpuPause();
        EXPECT_TRUE(alarm.Vouched(pc::NowUs()));
        EXPECT_FALSE(alarm.Vouched(500'000)) << "due then";
        alarm.Set(600'000);
        EXPECT_FALSE(alarm.Vouched(pc::NowUs())) << "moved, not asked again yet";
        pc::CpuPause();
        EXPECT_TRUE(alarm.Vouched(pc::NowUs()));
    }
    pc::sim::Simulation next;
    EXPECT_FALSE(alarm.Vouched(pc::NowUs())) << "kept by a machine that is gone";
}

// The check that every build's tests run the devices under (and builds with assertions run
// everything under) stops a device that moved its kept deadline without saying so.
TEST(MachineDeathTest, AKeptDeadlineThatMovesUnannouncedStopsTheMachine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            pc::SetKeptDeadlineCheck(true);
            pc::sim::Simulation sim;
            OneLine pic;
            KeptAlarm kept;
            kept.line = &pic;
            pc::AddTimedDevice(&kept);
            pc::CpuPause();
            kept.at = pc::NowUs() + 10;  // without DeadlineChanged
            for (int i = 0; i < 20; ++i) pc::CpuPause();
        },
        "moved without DeadlineChanged");
}

}  // namespace
