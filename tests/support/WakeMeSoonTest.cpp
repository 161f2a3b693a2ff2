/*
 * Tests TWakeMeSoon, which turns any number of RequestWakeUp calls into a single later call of
 * OnWakeUp, run when ProcessPostedEvents or WaitFor handles posted events. The tests cover merging
 * requests, requesting again from inside the callback, having no callback, a callback that throws
 * and an object destroyed with a request pending. A thrown exception is reported to the shared
 * debug window with the location "WakeMeSoon, TWakeMeSoon.WndPrc", and later requests keep
 * working.
 */
#include "WakeMeSoon.h"
#include "EventLoop.h"
#include "Exceptions.h"
#include "MiscDebugWindows.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

TEST(WakeMeSoon, RequestsBeforeTheLoopRunsMergeIntoOneCall)
{
    TWakeMeSoon wake;
    int calls = 0;
    wake.OnWakeUp = [&] { ++calls; };
    wake.RequestWakeUp();
    wake.RequestWakeUp();
    wake.RequestWakeUp();
    EXPECT_EQ(calls, 0) << "never called from inside RequestWakeUp";
    ProcessPostedEvents();
    EXPECT_EQ(calls, 1);
    // A second pass finds no request left.
    ProcessPostedEvents();
    EXPECT_EQ(calls, 1);
}

TEST(WakeMeSoon, RequestInsideTheCallbackGivesExactlyOneMoreCallLater)
{
    TWakeMeSoon wake;
    int calls = 0;
    wake.OnWakeUp = [&] {
        ++calls;
        if (calls == 1) {
            // Requests made during the callback merge into one later call, not a call from here.
            wake.RequestWakeUp();
            wake.RequestWakeUp();
            EXPECT_EQ(calls, 1);
        }
    };
    wake.RequestWakeUp();
    // WaitFor runs the loop until the second call happens.
    ASSERT_TRUE(WaitFor([&] { return calls == 2; }));
    ProcessPostedEvents();
    EXPECT_EQ(calls, 2);
}

TEST(WakeMeSoon, UnassignedCallbackConsumesTheRequest)
{
    TWakeMeSoon wake;
    // No OnWakeUp is assigned, yet processing still clears the request.
    wake.RequestWakeUp();
    ProcessPostedEvents();
    EXPECT_FALSE(wake.Pending());
    int calls = 0;
    wake.OnWakeUp = [&] { ++calls; };
    wake.RequestWakeUp();
    ProcessPostedEvents();
    EXPECT_EQ(calls, 1);
}

TEST(WakeMeSoon, ExceptionIsReportedOnceAndNextRequestStillWorks)
{
    TWakeMeSoon wake;
    int calls = 0;
    wake.OnWakeUp = [&] {
        ++calls;
        if (calls == 1)
            throw Exception("boom");
    };
    wake.RequestWakeUp();
    ProcessPostedEvents();
    ASSERT_NE(MiscDebugWindow, nullptr);
    // The exception is caught and reported in ReportException's line format, not passed out of the
    // loop.
    EXPECT_NE(MiscDebugWindow->PendingText().find(
                  "Class=Exception, Message=boom, Location=WakeMeSoon, TWakeMeSoon.WndPrc"),
              std::string::npos);
    // The earlier exception did not leave the object stuck as pending.
    wake.RequestWakeUp();
    ProcessPostedEvents();
    EXPECT_EQ(calls, 2);
}

TEST(WakeMeSoon, DestroyedObjectNeverCallsBack)
{
    int calls = 0;
    {
        TWakeMeSoon wake;
        wake.OnWakeUp = [&] { ++calls; };
        // The object is destroyed with its request still pending.
        wake.RequestWakeUp();
    }
    ProcessPostedEvents();
    EXPECT_EQ(calls, 0);
}
