/*
 * Tests a debug window that queues text and moves it into its memo on a timer tick, plus
 * ReportException, which formats an exception into one line of the process-wide window. The
 * fixture builds a window of its own through DebugOutputTo and owns it through a unique_ptr. Tests
 * flush either by calling Timer1Timer directly or by letting WaitFor run the loop until the timer
 * fires. Queued texts are joined with CRLF and the memo shows each piece as a line. The later
 * tests share MiscDebugWindow with the rest of the process, so they read only its last queued line
 * or count lines from a baseline.
 */
#include "EventLoop.h"
#include "Exceptions.h"
#include "MiscDebugWindows.h"
#include "RowName.h"

#include <QPlainTextEdit>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

// Returns the memo's lines. An empty memo gives an empty list rather than the single empty string
// that splitting an empty text would give.
QStringList MemoLines(const TMiscDebugWindow &window)
{
    const QString text = window.Memo1->toPlainText();
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\n'));
}

// A window of the test's own, made through DebugOutputTo, so tests do not
// depend on what others wrote to the process-wide window.
class DebugWindow : public ::testing::Test
{
protected:
    void Write(const std::string &text)
    {
        // Raw starts null. After this call the first test finds it non-null, and a second call
        // leaves it the same, so DebugOutputTo fills Raw only when it is null.
        DebugOutputTo(Raw, text, nullptr);
        // Ownership moves to Window only when the pointer changed. Resetting a unique_ptr with the
        // pointer it already holds would delete the live window.
        if (Window.get() != Raw)
            Window.reset(Raw);
    }

    // Filled by DebugOutputTo on the first Write. Window takes ownership of it.
    TMiscDebugWindow *Raw = nullptr;
    std::unique_ptr<TMiscDebugWindow> Window;
};

TEST_F(DebugWindow, FirstTextCreatesAndShowsATopLevelWindow)
{
    Write("first");
    ASSERT_NE(Raw, nullptr);
    EXPECT_TRUE(Window->isWindow());
    EXPECT_EQ(Window->parentWidget(), nullptr);
    EXPECT_EQ(Window->Caption(), "Pennoric Debug Window");
    EXPECT_TRUE(Window->Visible());
    EXPECT_EQ(Window->WindowState(), wsNormal);
    EXPECT_EQ(Window->PendingText(), "first");
    EXPECT_TRUE(Window->FlushScheduled());
    EXPECT_TRUE(Window->Timer1->Enabled());
    // A 250 ms interval, enabled only while a flush is scheduled.
    EXPECT_EQ(Window->Timer1->Interval(), 250);
    EXPECT_TRUE(MemoLines(*Window).isEmpty()) << "the memo waits for the timer";

    TMiscDebugWindow *const created = Raw;
    Write("second");
    EXPECT_EQ(Raw, created) << "an existing window is reused";
}

TEST_F(DebugWindow, TextsWithinOneTickReachTheMemoAsConsecutiveLines)
{
    Write("one");
    // Calling the handler directly flushes at once without waiting for the timer.
    Window->Timer1Timer();
    ASSERT_EQ(MemoLines(*Window), QStringList{QStringLiteral("one")});

    Write("alpha");
    Write("beta");
    Write("gamma");
    // Texts written within one tick pile up in PendingText, separated by CRLF.
    EXPECT_EQ(Window->PendingText(), "alpha\r\nbeta\r\ngamma");
    EXPECT_EQ(MemoLines(*Window).size(), 1) << "nothing reaches the memo before the tick";

    Window->Timer1Timer();
    // The flush appends after the line already in the memo, so "one" stays first.
    EXPECT_EQ(MemoLines(*Window), (QStringList{QStringLiteral("one"), QStringLiteral("alpha"),
                                               QStringLiteral("beta"), QStringLiteral("gamma")}));
    EXPECT_EQ(Window->PendingText(), "");
    EXPECT_FALSE(Window->FlushScheduled());
    EXPECT_FALSE(Window->Timer1->Enabled());
}

TEST_F(DebugWindow, TheTimerFlushesByItself)
{
    Write("x");
    // A CRLF inside one text also splits it, so two writes give three memo lines.
    Write("y\r\nz");
    // WaitFor runs the event loop so the enabled timer fires by itself.
    ASSERT_TRUE(WaitFor([&] { return MemoLines(*Window).size() == 3; }));
    EXPECT_EQ(MemoLines(*Window),
              (QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}));
    EXPECT_FALSE(Window->FlushScheduled());
    EXPECT_FALSE(Window->Timer1->Enabled());

    // The next text schedules a new flush.
    Write("w");
    // After a flush the timer is off, so a new text must schedule it again.
    EXPECT_TRUE(Window->FlushScheduled());
    ASSERT_TRUE(WaitFor([&] { return MemoLines(*Window).size() == 4; }));
    EXPECT_EQ(MemoLines(*Window).last(), QStringLiteral("w"));
}

TEST_F(DebugWindow, ClosingHidesAndMinimisesAndALaterTextShowsItMinimised)
{
    Write("before close");
    // close succeeds but only hides and minimises the window. Window still owns a live object, so
    // later writes reuse it.
    EXPECT_TRUE(Window->close());
    EXPECT_FALSE(Window->Visible());
    EXPECT_EQ(Window->WindowState(), wsMinimized);

    // Text queued before the close still reaches the memo.
    ASSERT_TRUE(WaitFor([&] { return MemoLines(*Window).size() == 1; }));
    // The pending flush still runs while the window is hidden, and it does not show the window
    // again.
    EXPECT_EQ(MemoLines(*Window).first(), QStringLiteral("before close"));
    EXPECT_FALSE(Window->Visible());

    Write("after close");
    // The new text shows the window again but leaves it minimised.
    EXPECT_TRUE(Window->Visible());
    EXPECT_EQ(Window->WindowState(), wsMinimized);
    ASSERT_TRUE(WaitFor([&] { return MemoLines(*Window).size() == 2; }));
    EXPECT_EQ(MemoLines(*Window).last(), QStringLiteral("after close"));
}

// ---- The process-wide window ----

std::string LastPendingLine()
{
    // Returns an empty string when no shared window exists yet.
    if (!MiscDebugWindow)
        return {};
    const std::string &pending = MiscDebugWindow->PendingText();
    const size_t cut = pending.rfind("\r\n");
    // The text after the last CRLF, skipping the two separator characters. A queue with no
    // separator is returned whole.
    return cut == std::string::npos ? pending : pending.substr(cut + 2);
}

// Its ClassName throws a standard exception, so building the report line fails part way.
class ThrowingClassName : public Exception
{
public:
    using Exception::Exception;
    std::string ClassName() const override { throw std::runtime_error("no name"); }
};

// Its ClassName throws an int, a type outside any exception hierarchy.
class ThrowingAnything : public Exception
{
public:
    using Exception::Exception;
    std::string ClassName() const override { throw 42; }
};

// Declares ETestReport, derived from Exception. The expected lines show it reported by that name.
CORVANE_DECLARE_EXCEPTION(ETestReport, Exception);

// name labels the test row, report writes one report for the given location, and line is the
// report line expected.
struct ReportCase
{
    const char *name;
    std::function<void(const std::string &location)> report;
    std::string line;
};

PRINTS_AS_NAME(ReportCase)

class ReportExceptionTest : public ::testing::TestWithParam<ReportCase>
{
};

TEST_P(ReportExceptionTest, WritesTheReportLineToTheSharedWindow)
{
    // Every row passes the same location, except EmptyLocation, which ignores it.
    GetParam().report("Unit, TSomething.Method");
    ASSERT_NE(MiscDebugWindow, nullptr);
    EXPECT_TRUE(MiscDebugWindow->Visible());
    // Only the last queued line is checked, since other tests may have written to the shared
    // window earlier.
    EXPECT_EQ(LastPendingLine(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReportExceptionTest,
    ::testing::Values(
        ReportCase{"ProgramException",
                   [](const std::string &at) { ReportException(ETestReport("data error"), at); },
                   "Class=ETestReport, Message=data error, Location=Unit, TSomething.Method"},
        ReportCase{"BaseException", [](const std::string &at) { ReportException(Exception("boom"), at); },
                   "Class=Exception, Message=boom, Location=Unit, TSomething.Method"},
        ReportCase{"EmptyMessage", [](const std::string &at) { ReportException(ETestReport(""), at); },
                   "Class=ETestReport, Message=, Location=Unit, TSomething.Method"},
        ReportCase{"EmptyLocation", [](const std::string &) { ReportException(ETestReport("m"), ""); },
                   "Class=ETestReport, Message=m, Location="}),
    RowName);

TEST(ReportException, NeverRaises)
{
    // ReportException must absorb a failure from ClassName whatever type is thrown.
    EXPECT_NO_THROW(ReportException(ThrowingClassName("x"), "here"));
    EXPECT_NO_THROW(ReportException(ThrowingAnything("x"), "here"));
    // The caller goes on and the window still works.
    DebugOutput("still working");
    ASSERT_NE(MiscDebugWindow, nullptr);
    EXPECT_EQ(LastPendingLine(), "still working");
}

TEST(ReportException, SharedWindowBatchesReportsIntoOneTick)
{
    // The flush leaves the memo non-empty. Its blockCount then equals the number of lines
    // MemoLines returns, whereas an empty document would count one block for zero lines.
    DebugOutput("flush what others left");
    MiscDebugWindow->Timer1Timer();
    const int before = MiscDebugWindow->Memo1->document()->blockCount();
    ReportException(ETestReport("one"), "L");
    ReportException(ETestReport("two"), "L");
    ReportException(ETestReport("three"), "L");
    MiscDebugWindow->Timer1Timer();
    const QStringList lines = MemoLines(*MiscDebugWindow);
    // The three reports queued before the single tick arrive together and in order.
    ASSERT_EQ(lines.size(), before + 3);
    EXPECT_EQ(lines.mid(before),
              (QStringList{QStringLiteral("Class=ETestReport, Message=one, Location=L"),
                           QStringLiteral("Class=ETestReport, Message=two, Location=L"),
                           QStringLiteral("Class=ETestReport, Message=three, Location=L")}));
}

} // namespace
