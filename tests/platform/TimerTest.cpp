#include "Timer.h"
#include "EventLoop.h"
#include "PostedWakeUp.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(Timer, TicksWhileEnabledAndStopsWhenDisabled)
{
    TTimer timer;
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    timer.SetInterval(5);
    ASSERT_TRUE(WaitFor([&] { return ticks >= 2; }));
    timer.SetEnabled(false);
    const int stopped = ticks;
    // A disabled timer stays quiet for well over its interval.
    WaitFor([] { return false; }, 50);
    EXPECT_EQ(ticks, stopped);
}

TEST(Timer, ZeroIntervalNeverTicks)
{
    TTimer timer;
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    timer.SetInterval(0);
    WaitFor([] { return false; }, 50);
    EXPECT_EQ(ticks, 0);
}

// A handler may end its owner, and with it the timer or the wake-up and the
// handler itself: the call must not touch either afterwards (the sanitizer
// build catches a use after free here).
TEST(Timer, AHandlerMayDestroyItsTimer)
{
    auto timer = std::make_unique<TTimer>();
    int calls = 0;
    timer->OnTimer = [&] {
        ++calls;
        timer.reset();
    };
    timer->SetInterval(1);
    ASSERT_TRUE(WaitFor([&] { return !timer; }));
    WaitFor([] { return false; }, 20);
    EXPECT_EQ(calls, 1);
}

TEST(PostedWakeUp, EachPostIsDeliveredOnceOnALaterTurn)
{
    TPostedWakeUp wakeUp;
    int calls = 0;
    wakeUp.OnDelivered = [&] { ++calls; };
    wakeUp.Post();
    wakeUp.Post();
    EXPECT_EQ(calls, 0) << "never delivered inside Post";
    ProcessPostedEvents();
    EXPECT_EQ(calls, 2);
}

TEST(PostedWakeUp, AHandlerMayDestroyItsWakeUp)
{
    auto wakeUp = std::make_unique<TPostedWakeUp>();
    int calls = 0;
    wakeUp->OnDelivered = [&] {
        ++calls;
        wakeUp.reset();
    };
    wakeUp->Post();
    wakeUp->Post(); // dropped with the object
    ProcessPostedEvents();
    ProcessPostedEvents();
    EXPECT_FALSE(wakeUp);
    EXPECT_EQ(calls, 1);
}

} // namespace
