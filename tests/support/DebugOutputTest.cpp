/*
 * Checks where debug texts and exception reports go: to standard error, one line each, when no
 * sink is set, or only to the installed sink otherwise. Reports are formatted as Class, Message
 * and Location, and a sink that throws must not let the exception escape ReportException.
 */
#include "DebugOutput.h"
#include "Exceptions.h"
#include "MiscDebugWindows.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A test exception type derived from Exception, whose name is expected as the Class field of a
// report.
CORVANE_DECLARE_EXCEPTION(EOutputTestError, Exception);

// Every test leaves the debug window installed, as the test main has it.
class DebugOutputTest : public ::testing::Test
{
protected:
    // Reinstalling the debug window after each test undoes whatever sink that test set.
    void TearDown() override { InstallDebugWindow(); }
};

TEST_F(DebugOutputTest, WithoutASinkTextsGoToStandardErrorOneLineEach)
{
    SetDebugOutputSink({});
    ::testing::internal::CaptureStderr();
    DebugOutput("first");
    ReportException(EOutputTestError("broken"), "Unit, TClass.Method");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "first\nClass=EOutputTestError, Message=broken, Location=Unit, TClass.Method\n");
}

TEST_F(DebugOutputTest, TheInstalledSinkGetsEveryTextAndStandardErrorNone)
{
    std::vector<std::string> texts;
    SetDebugOutputSink([&](const std::string &text) { texts.push_back(text); });
    ::testing::internal::CaptureStderr();
    DebugOutput("a\r\nb");
    ReportException(std::runtime_error("plain"), "Here");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // A std::runtime_error is reported with Class=Exception, and the sink gets each text
    // unchanged, with no newline added.
    EXPECT_EQ(texts, (std::vector<std::string>{"a\r\nb", "Class=Exception, Message=plain, Location=Here"}));
}

TEST_F(DebugOutputTest, ASinkThatThrowsDoesNotEscapeAReport)
{
    SetDebugOutputSink([](const std::string &) { throw std::runtime_error("sink broken"); });
    EXPECT_NO_THROW(ReportException(EOutputTestError("x"), "There"));
}

} // namespace
