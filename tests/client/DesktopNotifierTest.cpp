/*
 * Tests the desktop notifier against a notification service that the test exports itself on a
 * private message bus. The fixture opens two named connections to that bus: one serves the
 * recording service object, and the other is handed to the notifier. Tests step a fake clock and
 * call SendDue to release merged alerts. They replay a click as an ActionInvoked signal sent on
 * the server connection. StartServer must run before any Notify call can arrive; otherwise the
 * notifier only reports the missing service.
 */
#include "DesktopNotifier.h"
#include "FakeClock.h"

#include "AlertRouter.h"
#include "AlertWindowMenu.h"
#include "AlertWindowUnit.h"
#include "MainConnectionUnit.h"

#include "EventLoop.h"
#include "PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// A notification service of the test's own: remembers every Notify call and
// hands out ids as a real one does (a replaced notification keeps its id).
class TNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct TCall
    {
        uint ReplacesId;
        QString Summary;
        QString Body;
        QStringList Actions;
    };
    std::vector<TCall> Calls;
    // Starts at 41 so that the first fresh notification gets id 42, which the tests wait for.
    uint NextId = 41;

public slots:
    uint Notify(const QString & /*app*/, uint replacesId, const QString & /*icon*/, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap & /*hints*/,
                int /*timeout*/)
    {
        Calls.push_back({replacesId, summary, body, actions});
        // A call with replacesId 0 pre-increments NextId, so the first one returns 42. A non-zero
        // replacesId is handed back unchanged, so a replaced notification keeps its id.
        return replacesId != 0 ? replacesId : ++NextId;
    }
};

class DesktopNotifierTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An assertion failure in SetUp ends the test before any connection is opened against an
        // empty address.
        ASSERT_FALSE(Bus.Address().isEmpty()) << "dbus-daemon did not start";
        // Each connection is opened under its own name; TearDown disconnects exactly these names.
        ServerBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(Bus.Address(), QStringLiteral("notify-test-server")));
        ClientBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(Bus.Address(), QStringLiteral("notify-test-client")));
        ASSERT_TRUE(ServerBus->isConnected());
        ASSERT_TRUE(ClientBus->isConnected());
        // The notifier talks only over the client connection, so its calls travel through the bus
        // to Server like a real program's would.
        Notifier = std::make_unique<TDesktopNotifier>(*ClientBus);
        Notifier->OnReport = [this](const std::string &text) { Reports.push_back(text); };
        // The notifier uses this title as the Notify summary, as the first test checks.
        Window.setWindowTitle(QStringLiteral("Quickstrike Up"));
    }
    void TearDown() override
    {
        // The notifier is released before the connections it was built on.
        Notifier.reset();
        ServerBus.reset();
        ClientBus.reset();
        // Qt keeps named connections until they are disconnected by name. Without this, the next
        // test's connectToBus with the same name would get back the old connection to a bus that
        // is gone.
        QDBusConnection::disconnectFromBus(QStringLiteral("notify-test-server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notify-test-client"));
    }

    void StartServer()
    {
        // ExportAllSlots publishes Notify as a bus method on the standard object path.
        ASSERT_TRUE(ServerBus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &Server,
                                              QDBusConnection::ExportAllSlots));
        // Only after the well-known name is owned can the notifier's calls reach Server.
        ASSERT_TRUE(ServerBus->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    bool WaitForCalls(std::size_t count)
    {
        return WaitFor([&] { return Server.Calls.size() >= count; }, 30000);
    }

    void Invoke(uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        // ActionInvoked carries the notification id and the action key, in that order.
        signal << id << action;
        ServerBus->send(signal);
    }

    TPrivateBus Bus;
    std::unique_ptr<QDBusConnection> ServerBus;
    std::unique_ptr<QDBusConnection> ClientBus;
    TNotificationServer Server;
    std::unique_ptr<TDesktopNotifier> Notifier;
    std::vector<std::string> Reports;
    TFakeClock Clock{46000.5};
    QWidget Window;
};

} // namespace

TEST_F(DesktopNotifierTest, AlertsWithinTwoSecondsAreMergedIntoTheNextNotificationWhichReplacesTheLast)
{
    StartServer();
    Notifier->NewAlert(&Window, QStringLiteral("ABC"));
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(Server.Calls[0].Summary, QStringLiteral("Quickstrike Up"));
    EXPECT_EQ(Server.Calls[0].Body, QStringLiteral("ABC"));
    EXPECT_EQ(Server.Calls[0].ReplacesId, 0u);
    EXPECT_TRUE(Server.Calls[0].Actions.contains(QStringLiteral("default")));
    // 42 is the first id from NextId, so this proves the reply was stored for Window.
    ASSERT_TRUE(WaitFor([&] { return Notifier->NotificationId(&Window) == 42; }, 30000));

    // Four more inside the two seconds: nothing goes out yet.
    for (const char *symbol : {"DEF", "G<H>", "IJK", "LMN"}) {
        Clock.AdvanceSeconds(0.3);
        Notifier->NewAlert(&Window, QString::fromLatin1(symbol));
    }
    // The last alert is at 1.2 s, inside the two-second window, so SendDue must send nothing.
    // Processing posted events gives any wrongly sent call the chance to arrive before the count
    // is checked.
    Notifier->SendDue();
    ProcessPostedEvents();
    EXPECT_EQ(Server.Calls.size(), 1u);

    // 4 × 0.3 s + 0.8 s = 2.0 s after the first alert, the point at which the merged notification
    // is due.
    Clock.AdvanceSeconds(0.8); // 2.0 s after the first
    Notifier->SendDue();
    ASSERT_TRUE(WaitForCalls(2));
    // The body counts the four merged symbols, and the markup characters in "G<H>" are expected
    // escaped.
    EXPECT_EQ(Server.Calls[1].Body, QStringLiteral("4 new alerts: DEF, G&lt;H&gt;, IJK, LMN"));
    EXPECT_EQ(Server.Calls[1].ReplacesId, 42u);
    EXPECT_TRUE(Reports.empty());
}

TEST_F(DesktopNotifierTest, MergedBodyNamesTheFirstSymbolsOnly)
{
    QStringList symbols;
    for (int i = 0; i < TDesktopNotifier::MaxListedSymbols; ++i)
        symbols << QStringLiteral("S%1").arg(i);
    // A single symbol becomes the whole body, with no count; two or more get the "N new alerts:"
    // prefix.
    EXPECT_EQ(TDesktopNotifier::Body(symbols.mid(0, 1), 1), QStringLiteral("S0"));
    EXPECT_EQ(TDesktopNotifier::Body(symbols.mid(0, 2), 2), QStringLiteral("2 new alerts: S0, S1"));
    // The count passed in (25) may exceed the symbols listed, and the body shows the count, not
    // the list length.
    EXPECT_TRUE(TDesktopNotifier::Body(symbols, 25).startsWith(QStringLiteral("25 new alerts: S0, S1,")));
    EXPECT_TRUE(TDesktopNotifier::Body(symbols, 25).endsWith(QStringLiteral("S9, ...")));
}

TEST_F(DesktopNotifierTest, DefaultActionOfTheWindowsNotificationShowsTheWindow)
{
    StartServer();
    QWidget other;
    other.setWindowTitle(QStringLiteral("Break Hi 5"));
    Notifier->NewAlert(&Window, QStringLiteral("ABC"));
    Notifier->NewAlert(&other, QStringLiteral("XYZ"));
    ASSERT_TRUE(WaitFor([&] { return Notifier->NotificationId(&other) != 0; }, 30000));
    ASSERT_FALSE(Window.isVisible());

    // Another action, and another program's id, show nothing.
    Invoke(Notifier->NotificationId(&Window), QStringLiteral("Show"));
    // 7777 was never handed out by Server, so this signal matches neither window.
    Invoke(7777, QStringLiteral("default"));
    // Then the click on the window's notification.
    Invoke(Notifier->NotificationId(&Window), QStringLiteral("default"));
    ASSERT_TRUE(WaitFor([&] { return Window.isVisible(); }, 30000));
    EXPECT_FALSE(other.isVisible());
}

TEST_F(DesktopNotifierTest, MissingServiceIsReportedOnceAndAServiceThatComesLaterIsUsed)
{
    Notifier->NewAlert(&Window, QStringLiteral("ABC"));
    // With no service registered, the failed call is reported through OnReport.
    ASSERT_TRUE(WaitFor([&] { return !Reports.empty(); }, 30000));
    Clock.AdvanceSeconds(5);
    Notifier->NewAlert(&Window, QStringLiteral("DEF"));
    // A second alert while the service is still missing must not add a second report.
    ProcessPostedEvents();

    StartServer();
    Clock.AdvanceSeconds(5);
    Notifier->NewAlert(&Window, QStringLiteral("GHI"));
    // The call made while the service was missing may still be on its way
    // when the service appears; the one made after it must arrive.
    ASSERT_TRUE(WaitFor(
        [&] {
            return std::any_of(Server.Calls.begin(), Server.Calls.end(),
                               [](const auto &call) { return call.Body == QStringLiteral("GHI"); });
        },
        30000));
    // Two failures and one later success still leave exactly one report.
    EXPECT_EQ(Reports.size(), 1u);
}

TEST_F(DesktopNotifierTest, AnAlertWindowWithNotificationsOnIsNotifiedAndShownByTheClick)
{
    StartServer();
    TMainConnection connection;
    // With the timer off, the connection sends nothing on its own, and only the deliver calls
    // below feed it alerts.
    connection.SetTimerEnabledForTesting(false);
    auto *form = new TAlertForm(TAlertRouter::Subscribe(connection)); // alert windows are never freed
    form->SetUpWindow(8);
    // Hooks the window's menu to the fixture's notifier, whose client connection reaches Server.
    form->WindowMenu->Notifier = Notifier.get();
    const auto deliver = [&connection](const std::string &payload) {
        connection.AlertsResponse(true, "CORVANE-main\r\n" + payload + "\r\n", {});
    };
    // Delivered while notifications are still off, so this alert must not become a Notify call.
    deliver("w_id=8&symbol=OFF");
    form->WindowMenu->NotifyAction->trigger();
    ASSERT_TRUE(form->WindowMenu->NotifyOn());
    deliver("w_id=8&symbol=ON");
    // Calls[0] being "ON" shows the earlier "OFF" alert produced no call.
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(Server.Calls[0].Summary, QStringLiteral("Break Hi 5"));
    EXPECT_EQ(Server.Calls[0].Body, QStringLiteral("ON"));
    ASSERT_TRUE(WaitFor([&] { return Notifier->NotificationId(form) != 0; }, 30000));
    ASSERT_FALSE(form->isVisible());
    Invoke(Notifier->NotificationId(form), QStringLiteral("default"));
    ASSERT_TRUE(WaitFor([&] { return form->isVisible(); }, 30000));
    // The form is never freed, so it is hidden again to leave no visible window behind.
    form->hide();
}

TEST(DesktopNotifierWithoutBus, DoesNothingAndSaysSoOnce)
{
    // A connection name that was never opened gives a disconnected QDBusConnection.
    TDesktopNotifier notifier(QDBusConnection(QStringLiteral("not-connected")));
    std::vector<std::string> reports;
    notifier.OnReport = [&reports](const std::string &text) { reports.push_back(text); };
    QWidget window;
    notifier.NewAlert(&window, QStringLiteral("ABC"));
    notifier.NewAlert(&window, QStringLiteral("DEF"));
    notifier.SendDue();
    // Two alerts and a SendDue without a bus still produce a single report and never a
    // notification id.
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(notifier.NotificationId(&window), 0u);
}

#include "DesktopNotifierTest.moc"
