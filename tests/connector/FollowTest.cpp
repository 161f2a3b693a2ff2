/*
 * Runs the corvane-follow program as a child process and checks what it prints for link-channel
 * broadcasts. FollowTest gives each test a private bus and points the child's
 * DBUS_SESSION_BUS_ADDRESS at it. StartFollower waits for "following" on standard error before any
 * connector sends, so no broadcast goes out before the follower listens. Connectors send through
 * NotifySymbol on that bus, and Lines collects standard output until enough newlines have arrived.
 * FollowRunTest instead runs the program to its end with table-driven arguments and checks the
 * exit code and message.
 */
#include "BuiltPrograms.h"
#include "EventLoop.h"
#include "LinkChannelBus.h"
#include "LinkChannelConnector.h"
#include "LinkChannels.h"
#include "PrivateBus.h"
#include "RowName.h"

#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// corvane-follow run against a bus of the test's own, so that only this test's
// broadcasts reach it.
class FollowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stops the test at once if the built program is missing or not executable, rather than
        // letting a later wait run out.
        ASSERT_TRUE(QFileInfo(FollowProgram()).isExecutable()) << FollowProgram().toStdString();
        // An empty address means the private daemon did not start, and every test here needs it.
        ASSERT_FALSE(FBus.Address().isEmpty()) << "dbus-daemon did not start";
    }

    void TearDown() override
    {
        // A follower still running is killed so it does not outlive the test; waitForFinished(-1)
        // waits with no limit, so the QProcess is not destroyed while the child still runs.
        if (FFollower.state() != QProcess::NotRunning) {
            FFollower.kill();
            FFollower.waitForFinished(-1);
        }
    }

    // Starts the follower and waits until it says it follows.
    void StartFollower(const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Only the bus address is replaced; the rest of the system environment is inherited.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), FBus.Address());
        FFollower.setProcessEnvironment(environment);
        FFollower.start(FollowProgram(), arguments);
        // The wait ends on "following" or on an early exit of the follower. Standard error is
        // appended to FErrors because each read drains what it returns. The assertion after the
        // wait separates the two cases and shows the collected errors.
        ASSERT_TRUE(WaitFor(
            [&] {
                FErrors += FFollower.readAllStandardError();
                return FErrors.contains("following") || FFollower.state() == QProcess::NotRunning;
            },
            60000));
        ASSERT_TRUE(FErrors.contains("following")) << FErrors.toStdString();
    }

    std::unique_ptr<TLinkChannelConnector> Connector(int channel)
    {
        // Each channel gets its own settings file, LinkChannels<n>.ini, so connectors on different
        // channels do not share a stored choice; the connector is made active before it is linked
        // so that its sends go out.
        auto connector = std::make_unique<TLinkChannelConnector>(TLinkChannelSetup{
            FDir.filePath(QStringLiteral("LinkChannels%1.ini").arg(channel)), FBus.Address()});
        connector->SetActive(true);
        connector->SetLinkedChannel(channel);
        return connector;
    }

    static void Send(TLinkChannelConnector &connector, const QString &symbol)
    {
        connector.SetSymbol(symbol);
        // An ASSERT inside a helper returns only from Send; the calling test keeps running after a
        // failed send.
        ASSERT_TRUE(connector.NotifySymbol().Succeeded);
    }

    // Waits for this many complete lines on standard output.
    QStringList Lines(int count)
    {
        // WaitFor's result is ignored: on timeout or exit, the lines so far are returned and the
        // caller's comparison shows the shortfall. FOutput accumulates across calls, so Lines(4)
        // after Lines(3) returns all four lines from the start.
        WaitFor(
            [&] {
                FOutput += FFollower.readAllStandardOutput();
                return FOutput.count('\n') >= count || FFollower.state() == QProcess::NotRunning;
            },
            60000);
        QStringList lines = QString::fromUtf8(FOutput).split(QLatin1Char('\n'));
        // Splitting yields one more piece than there are newlines, e.g. "A\nB\n" gives
        // {"A","B",""} and "A\nB" gives {"A","B"}; dropping the last piece removes the empty tail
        // or a line still incomplete.
        lines.removeLast(); // after the last newline
        return lines;
    }

    // Declared first, so it is destroyed last, after the follower process object.
    TPrivateBus FBus;
    QTemporaryDir FDir;
    QProcess FFollower;
    QByteArray FOutput;
    QByteArray FErrors;
};

TEST_F(FollowTest, PrintsEachBroadcastOnItsChannelOnce)
{
    StartFollower({});
    auto red = Connector(1);
    auto orange = Connector(2);
    Send(*red, QStringLiteral("MSFT"));
    Send(*orange, QStringLiteral("IBM"));
    Send(*red, QStringLiteral("MSFT"));
    Send(*red, QStringLiteral("AAPL"));

    // Lines come in order: once AAPL is there, a duplicate would be too.
    QStringList lines = Lines(3);
    ASSERT_EQ(lines.size(), 3) << FErrors.toStdString();
    // END goes out only after three lines have arrived, so a stray extra copy of an earlier
    // broadcast would show up as a fifth line before END.
    Send(*red, QStringLiteral("END"));
    lines = Lines(4);
    // With no options only channel 1 is followed: IBM on channel 2 never prints, and the repeated
    // MSFT prints twice, once per broadcast.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("MSFT"), QStringLiteral("MSFT"), QStringLiteral("AAPL"),
                                  QStringLiteral("END")}));
}

TEST_F(FollowTest, ChannelOptionChoosesTheChannel)
{
    StartFollower({QStringLiteral("--channel"), QStringLiteral("8")});
    auto red = Connector(1);
    auto purple = Connector(8);
    Send(*red, QStringLiteral("MSFT"));
    Send(*purple, QStringLiteral("NVDA"));
    // MSFT was sent first on channel 1, so a follower that ignored --channel would have printed it
    // as the first line.
    EXPECT_EQ(Lines(1), QStringList{QStringLiteral("NVDA")});
}

TEST_F(FollowTest, AllPrintsEveryChannelWithItsNumber)
{
    StartFollower({QStringLiteral("--all")});
    auto red = Connector(1);
    auto cyan = Connector(5);
    Send(*red, QStringLiteral("MSFT"));
    Send(*cyan, QStringLiteral("IBM"));
    // With --all each line is the channel number, a space, then the symbol.
    EXPECT_EQ(Lines(2), (QStringList{QStringLiteral("1 MSFT"), QStringLiteral("5 IBM")}));
}

TEST_F(FollowTest, OneSymbolIsAlwaysOneLine)
{
    StartFollower({});
    auto red = Connector(1);
    Send(*red, QStringLiteral("A\nB\rC"));
    Send(*red, QString());
    Send(*red, QString::fromUtf8("\xC3\x84RZ"));
    // Newline and carriage return each become '?', an empty symbol gives an empty line, and
    // non-ASCII text passes through as UTF-8.
    EXPECT_EQ(Lines(3), (QStringList{QStringLiteral("A?B?C"), QString(), QString::fromUtf8("\xC3\x84RZ")}));
}

TEST_F(FollowTest, IgnoresContextsOfOtherKinds)
{
    StartFollower({});
    auto red = Connector(1);
    QDBusConnection connection = TLinkChannelBus::Attach(FBus.Address())->Connection();
    for (const QString &context : {QStringLiteral("{\"type\":\"fdc3.contact\",\"id\":{\"email\":\"a@b\"}}"),
                                   QStringLiteral("not json")}) {
        // Raw signals from a second connection use the link path, interface and signal name, with
        // channel 1 and a context that is not an instrument.
        QDBusMessage signal = QDBusMessage::createSignal(LinkBusPath, LinkBusInterface, LinkBusSignal);
        signal << 1 << context;
        ASSERT_TRUE(connection.send(signal));
    }
    Send(*red, QStringLiteral("MSFT"));
    // The single expected line shows that neither foreign context was printed.
    EXPECT_EQ(Lines(1), QStringList{QStringLiteral("MSFT")});
}

TEST_F(FollowTest, EndsWithAMessageWhenTheBusGoesAway)
{
    StartFollower({});
    FBus.Stop();
    ASSERT_TRUE(WaitFor([&] { return FFollower.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(FFollower.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(FFollower.exitCode(), 1);
    // Standard error read before the exit may already sit in FErrors, so both parts are searched.
    EXPECT_TRUE((FErrors + FFollower.readAllStandardError()).contains("went away"));
}

// --- options and the missing bus ----------------------------------------------

struct TRunRow
{
    const char *Name;
    QStringList Arguments;
    bool WithBus;
    int ExitCode;
    const char *Output; // expected in standard output and error together
};

PRINTS_AS_NAME(TRunRow)

class FollowRunTest : public ::testing::TestWithParam<TRunRow>
{
};

TEST_P(FollowRunTest, ExitsWithAClearMessage)
{
    const TRunRow row = GetParam();
    QProcess follower;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the NoSessionBus row points the bus at a path that does not exist; the other rows keep
    // the inherited address.
    if (!row.WithBus)
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent/corvane-test-bus"));
    follower.setProcessEnvironment(environment);
    follower.start(FollowProgram(), row.Arguments);
    ASSERT_TRUE(WaitFor([&] { return follower.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(follower.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(follower.exitCode(), row.ExitCode);
    // The message may come on either stream, so the two are joined before searching.
    const QByteArray output = follower.readAllStandardOutput() + follower.readAllStandardError();
    EXPECT_TRUE(output.contains(row.Output)) << output.toStdString();
}

// Help exits with 0, option errors with 2, and a missing bus with 1.
INSTANTIATE_TEST_SUITE_P(
    Runs, FollowRunTest,
    ::testing::Values(
        TRunRow{"Help", {QStringLiteral("--help")}, true, 0, "Usage: corvane-follow"},
        TRunRow{"ChannelTooHigh",
                {QStringLiteral("--channel"), QStringLiteral("9")},
                true,
                2,
                "from 1 to 8, not '9'"},
        TRunRow{"ChannelZero", {QStringLiteral("--channel=0")}, true, 2, "from 1 to 8, not '0'"},
        TRunRow{
            "ChannelNotANumber", {QStringLiteral("--channel"), QStringLiteral("red")}, true, 2, "not 'red'"},
        TRunRow{"ChannelMissing", {QStringLiteral("--channel")}, true, 2, "--channel needs a number"},
        TRunRow{"UnknownOption", {QStringLiteral("--follow")}, true, 2, "unknown option '--follow'"},
        TRunRow{"AllAndChannel",
                {QStringLiteral("--all"), QStringLiteral("--channel"), QStringLiteral("2")},
                true,
                2,
                "cannot be used together"},
        TRunRow{"NoSessionBus", {}, false, 1, "no desktop session bus"}),
    RowName);

} // namespace
