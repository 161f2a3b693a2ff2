/*
 * Tests the external linking window and the connector it holds. They cover its initial layout, how
 * LinkSymbol shows or leaves the window depending on the start state and on whether a channel is
 * joined, and what a follower on the session bus receives. Each fixture points new connectors at a
 * channel file in a fresh temporary folder and at a chosen bus, and TearDown clears the
 * process-wide setup, handler and installed window again. TLinkFollower subscribes through its own
 * connection and filters by this process's unique bus name. Failure cases use a stopped private
 * bus or an unreachable address.
 */
#include "ErrorDisplay.h"
#include "EventLoop.h"
#include "ExternalLinkingUnit.h"
#include "LinkChannelBus.h"
#include "LinkChannelConnector.h"
#include "LinkChannels.h"
#include "LinkTarget.h"
#include "PennoricGenericConnector2Proj1_TLB.h"
#include "PrivateBus.h"
#include "RowName.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

// Another program following the client's broadcasts on the session bus, on a
// connection of its own; only this process's broadcasts count, because other
// test processes share the bus.
class TLinkFollower : public QObject
{
    Q_OBJECT
public:
    // A named connection of its own means the follower receives signals like a separate program
    // would, rather than sharing the client's connection.
    TLinkFollower() : FConnection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, Name()))
    {
        // The sender filter is this process's session bus unique name, so broadcasts from other
        // test processes on the same bus are ignored.
        FListening =
            FConnection.connect(QDBusConnection::sessionBus().baseService(), LinkBusPath, LinkBusInterface,
                                LinkBusSignal, this, SLOT(SymbolBroadcast(int, QString)));
        // Once the bus answers, the subscription is in force.
        FConnection.interface()->isServiceRegistered(LinkBusService);
    }
    // Disconnecting by name lets the next follower open a fresh connection under the same name.
    ~TLinkFollower() override { QDBusConnection::disconnectFromBus(Name()); }

    bool Listening() const { return FListening; }
    std::vector<std::pair<int, QString>> Received;

public slots:
    void SymbolBroadcast(int channel, const QString &contextJson)
    {
        Received.emplace_back(channel, contextJson);
    }

private:
    // One fixed name, so that the constructor and the destructor refer to the same connection.
    static QString Name() { return QStringLiteral("external-linking-test-follower"); }

    QDBusConnection FConnection;
    bool FListening = false;
};

namespace {

// A socket path that is not expected to exist, used to make the connector's bus connection fail.
const QString NoBus = QStringLiteral("unix:path=/nonexistent/corvane-test-bus");

class ExternalLinkingTest : public ::testing::Test
{
protected:
    // An empty address means the session bus, which is where TLinkFollower listens.
    void SetUp() override { UseBus(QString()); }

    // These settings are process-wide, so they are reset to keep one test's setup, handler or
    // window from reaching the next.
    void TearDown() override
    {
        TLinkChannelConnector::SetDefaultSetupForTesting({});
        LinkSymbolHandler = nullptr;
        ExternalLinkingWindow = nullptr;
    }

    // Connectors made from now on keep their channel in a temporary file and
    // use this bus (empty: the session bus).
    void UseBus(const QString &address)
    {
        TLinkChannelConnector::SetDefaultSetupForTesting(
            {FDir.filePath(QStringLiteral("LinkChannels.ini")), address});
    }

    // Channel 0 stands for no channel joined, so LinkSymbol brings the window up instead of
    // broadcasting.
    static std::unique_ptr<TExternalLinkingWindow> MakeWindow(int channel)
    {
        auto window = std::make_unique<TExternalLinkingWindow>();
        window->Connector->Control()->SetLinkedChannel(channel);
        return window;
    }

    // Each fixture gets its own folder, so a saved channel never leaks between tests.
    QTemporaryDir FDir;
};

TEST_F(ExternalLinkingTest, CreatedHiddenWithTheActiveConnectorFillingIt)
{
    TExternalLinkingWindow window;
    EXPECT_EQ(window.Caption(), "External Linking Window");
    EXPECT_EQ(window.objectName(), QStringLiteral("ExternalLinkingWindow"));
    EXPECT_FALSE(window.Visible());
    // 443 by 440 is the window's initial size.
    EXPECT_EQ(window.Width(), 443);
    EXPECT_EQ(window.Height(), 440);

    ASSERT_NE(window.Connector, nullptr);
    EXPECT_EQ(window.Connector->parentWidget(), &window);
    EXPECT_TRUE(window.Connector->Active());
    EXPECT_EQ(window.Connector->Align(), alClient);
    // The connector is aligned to fill the client area, so its geometry equals the window's rect,
    // before and after the resize below.
    EXPECT_EQ(window.Connector->geometry(), window.rect());

    window.Show();
    EXPECT_TRUE(window.Connector->isVisible());
    window.resize(600, 500);
    EXPECT_EQ(window.Connector->geometry(), window.rect()) << "follows the window's size";
}

// --- showing the window -----------------------------------------------------

struct TStartRow
{
    const char *Name;
    bool Shown;
    // The window state set by Prepare before the symbol arrives.
    TWindowState State;
    // The state expected once the window has been brought up. Minimised rows come back as normal,
    // while a maximised window stays maximised.
    TWindowState StateAfterShow;
};

PRINTS_AS_NAME(TStartRow)

void Prepare(TForm &window, const TStartRow &row)
{
    if (row.Shown)
        window.Show();
    window.SetWindowState(row.State);
    // Lets the show and state change take effect before the test acts on the window.
    ProcessPostedEvents();
}

const auto StartRows = ::testing::Values(TStartRow{"Hidden", false, wsNormal, wsNormal},
                                         TStartRow{"HiddenMinimised", false, wsMinimized, wsNormal},
                                         TStartRow{"ShownNormal", true, wsNormal, wsNormal},
                                         TStartRow{"ShownMinimised", true, wsMinimized, wsNormal},
                                         TStartRow{"ShownMaximised", true, wsMaximized, wsMaximized});

class LinkingWindowStateTest : public ExternalLinkingTest, public ::testing::WithParamInterface<TStartRow>
{
};

TEST_P(LinkingWindowStateTest, ShowLinkingWindowShowsAndRestoresAMinimisedWindow)
{
    auto window = MakeWindow(0);
    Prepare(*window, GetParam());
    window->ShowLinkingWindow();
    EXPECT_TRUE(window->Visible());
    EXPECT_EQ(window->WindowState(), GetParam().StateAfterShow);
}

TEST_P(LinkingWindowStateTest, SymbolWithNoChannelJoinedBringsTheWindowUp)
{
    auto window = MakeWindow(0);
    Prepare(*window, GetParam());
    window->LinkSymbol("MSFT");
    EXPECT_EQ(window->Connector->Symbol(), QStringLiteral("MSFT"));
    EXPECT_TRUE(window->Visible());
    EXPECT_EQ(window->WindowState(), GetParam().StateAfterShow);
}

TEST_P(LinkingWindowStateTest, SymbolOnAJoinedChannelIsBroadcastAndLeavesTheWindowAlone)
{
    auto window = MakeWindow(3);
    Prepare(*window, GetParam());
    TLinkFollower follower;
    ASSERT_TRUE(follower.Listening());

    window->LinkSymbol("MSFT");

    // With channel 3 joined, visibility and state must stay exactly as Prepare left them.
    EXPECT_EQ(window->Visible(), GetParam().Shown);
    EXPECT_EQ(window->WindowState(), GetParam().State);
    ASSERT_TRUE(WaitFor([&] { return !follower.Received.empty(); }, 30000));
    // The follower gets the joined channel number and the instrument context built from the
    // symbol.
    EXPECT_EQ(follower.Received.front(), std::make_pair(3, InstrumentContextJson(QStringLiteral("MSFT"))));
}

// RowName gives each instance the row's Name, e.g. "ShownMaximised".
INSTANTIATE_TEST_SUITE_P(StartStates, LinkingWindowStateTest, StartRows, RowName);

// --- what is passed on ------------------------------------------------------

TEST_F(ExternalLinkingTest, TwoClicksOnTheSameSymbolNotifyTwice)
{
    auto window = MakeWindow(2);
    TLinkFollower follower;
    ASSERT_TRUE(follower.Listening());

    window->LinkSymbol("MSFT");
    window->LinkSymbol("MSFT");
    window->LinkSymbol("END");

    // One sender's broadcasts arrive in order: END closes the count.
    ASSERT_TRUE(WaitFor([&] { return follower.Received.size() >= 3; }, 30000));
    // After three broadcasts have arrived, posted events are processed once more so that an extra
    // broadcast already queued would land in Received and break the equality below.
    ProcessPostedEvents();
    const QString msft = InstrumentContextJson(QStringLiteral("MSFT"));
    const std::vector<std::pair<int, QString>> expected = {
        {2, msft}, {2, msft}, {2, InstrumentContextJson(QStringLiteral("END"))}};
    EXPECT_EQ(follower.Received, expected);
}

TEST_F(ExternalLinkingTest, EmptySymbolIsPassedOnAsAnEmptyString)
{
    auto window = MakeWindow(4);
    TLinkFollower follower;
    ASSERT_TRUE(follower.Listening());
    window->Connector->SetSymbol(QStringLiteral("BEFORE"));

    // The earlier "BEFORE" must be replaced, not kept, when the symbol is empty.
    window->LinkSymbol("");

    EXPECT_TRUE(window->Connector->Symbol().isEmpty());
    ASSERT_TRUE(WaitFor([&] { return !follower.Received.empty(); }, 30000));
    // The broadcast still goes out, carrying the context built from an empty string.
    EXPECT_EQ(follower.Received.front(), std::make_pair(4, InstrumentContextJson(QString())));
}

struct TBytesRow
{
    const char *Name;
    // Raw bytes as handed to LinkSymbol.
    std::string Bytes;
    // The connector's symbol expected after the bytes are decoded as UTF-8.
    QString Symbol;
};

PRINTS_AS_NAME(TBytesRow)

class SymbolBytesTest : public ExternalLinkingTest, public ::testing::WithParamInterface<TBytesRow>
{
};

TEST_P(SymbolBytesTest, BecomeTheConnectorsSymbol)
{
    auto window = MakeWindow(0);
    window->LinkSymbol(GetParam().Bytes);
    EXPECT_EQ(window->Connector->Symbol(), GetParam().Symbol);
}

// The UTF-8 row's two bytes must decode to one character. The NUL row uses the length-taking
// string constructor so the NUL byte and the "B" after it survive, and the expected QString keeps
// all three characters.
INSTANTIATE_TEST_SUITE_P(Symbols, SymbolBytesTest,
                         ::testing::Values(TBytesRow{"Plain", "BRK.B", QStringLiteral("BRK.B")},
                                           TBytesRow{"Utf8", "\xC3\x84RZ", QString::fromUtf8("\xC3\x84RZ")},
                                           TBytesRow{"EmbeddedNul", std::string("A\0B", 3),
                                                     QString(QStringLiteral("A")) + QChar(0) +
                                                         QLatin1Char('B')}),
                         RowName);

// --- failures and a missing bus ---------------------------------------------

TEST_F(ExternalLinkingTest, FailedNotificationRaisesAfterTheSymbolIsWritten)
{
    TPrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    UseBus(bus.Address());
    auto window = MakeWindow(1);
    // The connector was made while the bus ran, then the bus is stopped under it.
    bus.Stop();
    // Attach watches the same address only so the test can wait until the loss of the bus has been
    // noticed.
    std::shared_ptr<TLinkChannelBus> link = TLinkChannelBus::Attach(bus.Address());
    ASSERT_TRUE(WaitFor([&] { return !link->Connected(); }, 30000));

    // The symbol is written to the connector before the failed broadcast throws, and channel 1
    // being joined keeps the window hidden.
    EXPECT_THROW(window->LinkSymbol("MSFT"), EOleException);
    EXPECT_EQ(window->Connector->Symbol(), QStringLiteral("MSFT"));
    EXPECT_FALSE(window->Visible());

    // From a grid click, the error reaches the application's error display.
    InstallExternalLinkingWindow(window.get());
    std::vector<std::string> shown;
    SetExceptionDisplayForTesting([&](const std::string &text) { shown.push_back(text); });
    // A grid click passes through CallGuiHandler, which hands the exception's text to the display
    // set above instead of letting it escape. The text names the symbol and the channel.
    CallGuiHandler([] { LinkSymbolExternally("IBM"); });
    SetExceptionDisplayForTesting({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown.front().find("Could not send \"IBM\" on channel 1 (Red)"), std::string::npos)
        << shown.front();
}

TEST_F(ExternalLinkingTest, WithoutASessionBusTheWindowSaysSoAndClicksStillWork)
{
    UseBus(NoBus);
    auto window = MakeWindow(0);
    // The connector reports the missing bus in its status text instead of failing to construct.
    EXPECT_EQ(window->Connector->Control()->StatusText(),
              QStringLiteral("No desktop session bus: linking is off."));

    EXPECT_NO_THROW(window->LinkSymbol("MSFT"));
    // With channel 0, the window comes up as usual even though linking is off.
    EXPECT_TRUE(window->Visible()) << "no channel joined: the window comes up and says why";

    window->Connector->Control()->SetLinkedChannel(2);
    // A joined channel with no bus must not throw either.
    EXPECT_NO_THROW(window->LinkSymbol("IBM"));
}

// --- the application's linking window ----------------------------------------

TEST_F(ExternalLinkingTest, InstalledWindowReceivesGridClicksUntilItIsDestroyed)
{
    auto window = MakeWindow(0);
    InstallExternalLinkingWindow(window.get());
    // Installing sets the global ExternalLinkingWindow that LinkSymbolExternally routes to.
    EXPECT_EQ(ExternalLinkingWindow, window.get());

    LinkSymbolExternally("MSFT");
    EXPECT_EQ(window->Connector->Symbol(), QStringLiteral("MSFT"));
    EXPECT_TRUE(window->Visible());

    window.reset();
    // Destroying the window clears the global, so later grid clicks find no window and do nothing.
    EXPECT_EQ(ExternalLinkingWindow, nullptr);
    EXPECT_NO_THROW(LinkSymbolExternally("IBM"));
}

} // namespace

#include "ExternalLinkingTest.moc"
