/*
 * Tests the chaos injector, which sits between a session's output and a socket's writes and
 * between socket reads and the session's input. Each test builds the injector from a seed chosen
 * so that connection 1's schedule opens with the wanted fault. Callbacks record every write,
 * delivery, drop, corruption and fault announcement, and a test can hook into the fault
 * announcement. Start must come before any fault fires. Tests then poll with WaitFor until the
 * expected outcome appears, checking what happened rather than how long it took.
 */
#include "ChaosInjector.h"
#include "EventLoop.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A seed whose connection 1 starts with the given fault.
std::uint64_t SeedStartingWith(TChaosFault fault)
{
    // Searches seeds upward from 0 with no upper bound, so the loop returns only once some seed's
    // first fault for connection 1 matches. The search is deterministic, so each call finds the
    // same seed, which AFaultIsFollowedByTheNextOne relies on to rebuild the schedule.
    for (std::uint64_t seed = 0;; ++seed)
        if (TChaosSchedule(seed, 1).Next().Fault == fault)
            return seed;
}

// One OnWrite call, holding the bytes written and whether the injector flagged them as a single
// trickled byte.
struct TWrite
{
    std::string Bytes;
    bool Single;
};

// The injector between a pretend session and a pretend socket; every wait
// scaled down so a test runs in moments, and every check made on what
// happened, not on how long it took.
class ChaosInjectorTest : public ::testing::Test
{
protected:
    // Builds a fresh injector for connection 1. With Scale at 0.01, a stall is reported as
    // StallSeconds * Scale, a hundredth of the schedule's own time.
    void Make(TChaosFault first)
    {
        Injector = std::make_unique<TChaosInjector>(SeedStartingWith(first), 1, Scale);
        Injector->OnWrite = [this](const std::string &bytes, bool single) {
            Writes.push_back({bytes, single});
        };
        Injector->OnDeliver = [this](const std::string &bytes) { Delivered += bytes; };
        Injector->OnDrop = [this] { ++Drops; };
        Injector->OnCorrupt = [this] { ++Corrupts; };
        Injector->OnFault = [this](TChaosFault fault, double seconds) {
            Faults.push_back(fault);
            Seconds.push_back(seconds);
            // The test's hook runs inside the injector's fault callback, so it sees the injector
            // in the state the fault has just entered.
            if (OnFault)
                OnFault(fault);
        };
    }

    // Joins every write in order, so tests compare the byte stream however it was split into
    // writes.
    std::string Written() const
    {
        std::string all;
        for (const TWrite &write : Writes)
            all += write.Bytes;
        return all;
    }

    double Scale = 0.01;
    std::unique_ptr<TChaosInjector> Injector;
    std::vector<TWrite> Writes;
    std::string Delivered;
    int Drops = 0;
    int Corrupts = 0;
    std::vector<TChaosFault> Faults;
    std::vector<double> Seconds;
    // Optional per-test hook; left empty, fault announcements are only recorded.
    std::function<void(TChaosFault)> OnFault;
};

TEST_F(ChaosInjectorTest, BytesPassUntouchedBetweenFaults)
{
    Make(TChaosFault::Stall);
    Injector->Start();
    Injector->Output("out");
    Injector->Input("in");
    ASSERT_EQ(Writes.size(), 1u);
    EXPECT_EQ(Writes[0].Bytes, "out");
    // Outside a fault, output goes out in one write that is not flagged as a single byte.
    EXPECT_FALSE(Writes[0].Single);
    EXPECT_EQ(Delivered, "in");
}

TEST_F(ChaosInjectorTest, AStallHoldsEveryByteAndThenSendsThemInOrder)
{
    Make(TChaosFault::Stall);
    std::size_t writesAtStall = 0;
    OnFault = [&](TChaosFault) {
        // Inside the fault's own handler the stall cannot have ended yet.
        writesAtStall = Writes.size();
        Injector->Output("pong");
        Injector->Output("alert");
        EXPECT_EQ(Writes.size(), writesAtStall);
        // 9 is the length of "pong" (4) plus "alert" (5), both held while the stall lasts.
        EXPECT_EQ(Injector->HeldOutput(), 9u);
    };
    Injector->Start();
    Injector->Output("before ");
    ASSERT_TRUE(WaitFor([&] { return !Faults.empty(); }, 30000));
    EXPECT_EQ(Faults.front(), TChaosFault::Stall);
    EXPECT_DOUBLE_EQ(Seconds.front(), TChaosSchedule::StallSeconds * Scale);
    // The bytes written before the stall come first, then the held ones in the order they were
    // output.
    ASSERT_TRUE(WaitFor([&] { return Written() == "before pongalert"; }, 30000)) << Written();
    EXPECT_EQ(Injector->HeldOutput(), 0u);
}

TEST_F(ChaosInjectorTest, ATrickleSendsSingleBytesInOrder)
{
    Make(TChaosFault::Trickle);
    OnFault = [&](TChaosFault) { Injector->Output("trickled"); };
    Injector->Start();
    ASSERT_TRUE(WaitFor([&] { return Written() == "trickled"; }, 30000)) << Written();
    ASSERT_EQ(Faults.front(), TChaosFault::Trickle);
    // The trickle's first byte goes long before the fault ends; whatever is
    // left at the end goes at once.
    ASSERT_FALSE(Writes.empty());
    // Only writes flagged Single are checked for size; an unflagged write may carry the remainder
    // at the fault's end.
    EXPECT_EQ(Writes.front().Bytes, "t");
    EXPECT_TRUE(Writes.front().Single);
    for (const TWrite &write : Writes) {
        if (write.Single) {
            EXPECT_EQ(write.Bytes.size(), 1u);
        }
    }
}

TEST_F(ChaosInjectorTest, ADelayHoldsTheClientsNextBytesAndThenHandsThemOn)
{
    Make(TChaosFault::Delay);
    Injector->Start();
    // The delay takes hold of whatever the client sends once it is armed.
    std::string sent;
    std::size_t deliveredAtFault = 0;
    OnFault = [&](TChaosFault) { deliveredAtFault = Delivered.size(); };
    ASSERT_TRUE(WaitFor(
        [&] {
            // Each ping is numbered by the bytes sent so far, so Delivered == sent checks order as
            // well as content. Input is fed on every poll until the delay is announced.
            const std::string ping = "ping" + std::to_string(sent.size()) + ";";
            sent += ping;
            Injector->Input(ping);
            return !Faults.empty();
        },
        30000));
    EXPECT_EQ(Faults.front(), TChaosFault::Delay);
    // Part of what was sent is still undelivered when the delay is announced, which shows the
    // delay is holding input.
    EXPECT_LT(deliveredAtFault, sent.size());
    Injector->Input("more;");
    sent += "more;";
    ASSERT_TRUE(WaitFor([&] { return Delivered == sent; }, 30000)) << Delivered;
    // The delay's length falls within the scaled range [MinDelay, MaxDelay).
    EXPECT_GE(Seconds.front(), TChaosSchedule::MinDelay * Scale);
    EXPECT_LT(Seconds.front(), TChaosSchedule::MaxDelay * Scale);
}

struct TEndingCase
{
    const char *Name;
    TChaosFault Fault;
};

PRINTS_AS_NAME(TEndingCase)

class ChaosInjectorEnding : public ChaosInjectorTest, public ::testing::WithParamInterface<TEndingCase>
{
};

TEST_P(ChaosInjectorEnding, EndsTheScheduleAndLetsLaterBytesThrough)
{
    Make(GetParam().Fault);
    Injector->Start();
    // Drop and corrupt end the schedule, so exactly one fault is seen and nothing further follows.
    ASSERT_TRUE(WaitFor([&] { return Drops + Corrupts > 0; }, 30000));
    EXPECT_EQ(Drops, GetParam().Fault == TChaosFault::Drop ? 1 : 0);
    EXPECT_EQ(Corrupts, GetParam().Fault == TChaosFault::Corrupt ? 1 : 0);
    EXPECT_EQ(Faults, std::vector<TChaosFault>{GetParam().Fault});
    // The corrupting garbage itself must get out.
    Injector->Output("garbage");
    // After an ending fault, output passes straight through within the same call.
    EXPECT_EQ(Written(), "garbage");
}

INSTANTIATE_TEST_SUITE_P(Cases, ChaosInjectorEnding,
                         ::testing::Values(TEndingCase{"Drop", TChaosFault::Drop},
                                           TEndingCase{"Corrupt", TChaosFault::Corrupt}),
                         RowName);

TEST_F(ChaosInjectorTest, AFaultIsFollowedByTheNextOne)
{
    Make(TChaosFault::Stall);
    Injector->Start();
    // Input keeps a delay from waiting for ever.
    ASSERT_TRUE(WaitFor(
        [&] {
            Injector->Input("x");
            return Faults.size() >= 2 || Drops + Corrupts > 0;
        },
        30000));
    const std::vector<TChaosFault> seen = Faults;
    // A schedule rebuilt from the same seed replays the same fault sequence, so the faults seen
    // must match it in order.
    TChaosSchedule schedule(SeedStartingWith(TChaosFault::Stall), 1);
    for (const TChaosFault fault : seen)
        EXPECT_EQ(fault, schedule.Next().Fault);
}

TEST_F(ChaosInjectorTest, StopEndsEverythingAndDropsWhatWasHeld)
{
    Make(TChaosFault::Stall);
    OnFault = [&](TChaosFault) {
        Injector->Output("held");
        // Stopping from inside the fault handler discards the output just held.
        Injector->Stop();
    };
    Injector->Start();
    ASSERT_TRUE(WaitFor([&] { return !Faults.empty(); }, 30000));
    // The held bytes are dropped, not sent.
    EXPECT_EQ(Injector->HeldOutput(), 0u);
    Injector->Output("after");
    Injector->Input("after");
    // Let the stall's end come and go: still nothing.
    ASSERT_FALSE(WaitFor([&] { return !Writes.empty() || !Delivered.empty(); }, 200));
}

} // namespace
