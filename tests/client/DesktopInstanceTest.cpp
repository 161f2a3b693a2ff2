// One client per desktop session: the well-known name on the session bus,
// org.freedesktop.Application, and the lock used without a bus. Every test
// starts a message bus of its own, so tests may run side by side.
#include "DesktopInstance.h"
#include "BuiltPrograms.h"
#include "CorvaneAlertsMain.h"
#include "EventLoop.h"
#include "MainConnectionUnit.h"
#include "MainFormTestSupport.h"
#include "PrivateBus.h"
#include "TestAlertServer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Generous: a slow machine must not fail a test, only make it wait.
constexpr int Patience = 60000;

// A started client program: offscreen, its files under a folder of its own.
class TClientProcess
{
public:
    // Each client gets its own bus address, runtime folder and home, with its configuration under
    // home/.config. Any lock file or settings it writes therefore land in the test's temporary
    // folders. The offscreen platform lets it run without a display. start returns at once while
    // the program runs on.
    TClientProcess(const QString &busAddress, const QString &runtimeDir, const QString &home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        FProcess.setProcessEnvironment(environment);
        FProcess.start(ClientProgram(), {});
    }
    // Killing on destruction keeps a failed assertion from leaving a client running after its
    // test.
    ~TClientProcess() { Kill(); }

    // Acts only on a running process. After the kill it waits without limit (-1), so the process
    // has ended before Kill returns.
    void Kill()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(-1);
        }
    }

    // Returns false if the process is still running after Patience milliseconds.
    bool WaitForExit()
    {
        return WaitFor([this] { return FProcess.state() == QProcess::NotRunning; }, Patience);
    }

    bool Running() const { return FProcess.state() != QProcess::NotRunning; }
    qint64 Pid() const { return FProcess.processId(); }
    QProcess &Process() { return FProcess; }

private:
    QProcess FProcess;
};

class DesktopInstanceTest : public ::testing::Test
{
protected:
    // Both the built client program and the two temporary folders must exist before any test body
    // runs.
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(ClientProgram()).isExecutable()) << ClientProgram().toStdString();
        ASSERT_TRUE(Runtime.isValid() && Home.isValid());
    }

    QTemporaryDir Runtime;
    QTemporaryDir Home;
};

// This process claims the name first. A second client started on the same bus must activate it and
// exit with code 0, without opening a second server connection or writing settings.
TEST_F(DesktopInstanceTest, SecondStartActivatesTheFirstAndEndsWithoutASecondSession)
{
    TPrivateBus bus;
    // An empty address means the private dbus-daemon did not start.
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start";
    const QDBusConnection connection =
        QDBusConnection::connectToBus(bus.Address(), QStringLiteral("first-client"));
    ASSERT_TRUE(connection.isConnected());

    // The first client: this process, logged in to a test alert server.
    TTemporaryHome home;
    TTestAlertServer server;
    TMainConnection session;
    // The timer is off and the address points at the test server, so the login reaches only that
    // server. One connection is confirmed before the name is claimed.
    session.SetTimerEnabledForTesting(false);
    session.SetAddressForTesting(server.Address());
    auto form = std::make_unique<TMainForm>(session);
    form->UsernameEdit->SetText("alice");
    form->PasswordEdit->SetText("pw");
    form->LoginButton->click();
    ASSERT_TRUE(server.WaitForConnection(1));
    {
        // Scoped so the instance ends before the form is reset and the named connection is closed
        // below.
        TDesktopInstance first(connection);
        ASSERT_EQ(first.Claim(), TDesktopInstance::icFirst);
        int activations = 0;
        // Counts activations and brings the form forward. Exactly one activation is expected from
        // the second start.
        first.OnActivate = [&] {
            ++activations;
            form->BringToFront();
        };

        QElapsedTimer clock;
        clock.start();
        TClientProcess second(bus.Address(), Runtime.path(), Home.path());
        ASSERT_TRUE(second.WaitForExit());
        const qint64 elapsed = clock.elapsed();
        // Shown, not checked: the machine's speed must not fail the test.
        RecordProperty("second_start_ms", static_cast<int>(elapsed));
        std::printf("second start ended after %lld ms\n", static_cast<long long>(elapsed));
        EXPECT_EQ(second.Process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.Process().exitCode(), 0) << second.Process().readAllStandardError().toStdString();
        EXPECT_EQ(activations, 1);
        EXPECT_TRUE(form->Visible()) << "brought to the front";
        EXPECT_FALSE(QFileInfo::exists(Home.path() + QStringLiteral("/.config/Pennoric/Corvane Alerts.conf")))
            << "the second start wrote no settings";
        // Posted events are handled before counting, so a connection opened by the second start
        // would show up here. Still only one is expected.
        ProcessPostedEvents();
        EXPECT_EQ(server.ConnectionCount(), 1u);
    }
    // The form's alert windows are copied out before the form is destroyed and then passed to
    // KeepAlertWindows.
    const TAlertForms windows = form->AlertForms;
    form.reset();
    KeepAlertWindows(windows);
    QDBusConnection::disconnectFromBus(QStringLiteral("first-client"));
}

// One row per org.freedesktop.Application method, with the arguments its signature takes.
struct TActivationRow
{
    const char *Method;
    QVariantList Arguments;
};

// Prints only the method name, so parameter names and failure messages show it.
void PrintTo(const TActivationRow &row, std::ostream *os)
{
    *os << row.Method;
}

class ApplicationInterface : public ::testing::TestWithParam<TActivationRow>
{
};

// What the desktop sends for a DBusActivatable entry.
TEST_P(ApplicationInterface, EveryMethodBringsTheClientForward)
{
    TPrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    // Connection names come from the method, so each parameter run uses its own named connections
    // and removes them at the end.
    const QString name = QStringLiteral("app-") + QString::fromLatin1(GetParam().Method);
    const QDBusConnection connection = QDBusConnection::connectToBus(bus.Address(), name);
    // A second connection plays the desktop, so the call travels over the bus instead of reaching
    // the instance directly.
    const QDBusConnection desktop =
        QDBusConnection::connectToBus(bus.Address(), name + QStringLiteral("-desktop"));
    {
        TDesktopInstance instance(connection);
        ASSERT_EQ(instance.Claim(), TDesktopInstance::icFirst);
        int activations = 0;
        instance.OnActivate = [&] { ++activations; };
        // Activate takes a platform-data map. Open takes a URI list and the map. ActivateAction
        // takes an action name, its parameters and the map.
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(TDesktopInstance::ServiceName),
                                                           QString::fromLatin1(TDesktopInstance::ObjectPath),
                                                           QStringLiteral("org.freedesktop.Application"),
                                                           QString::fromLatin1(GetParam().Method));
        call.setArguments(GetParam().Arguments);
        // Asynchronous: the instance answers from this thread's event loop.
        const QDBusPendingCall pending = desktop.asyncCall(call);
        ASSERT_TRUE(WaitFor([&] { return pending.isFinished(); }, Patience));
        EXPECT_FALSE(pending.isError()) << pending.error().message().toStdString();
        EXPECT_EQ(activations, 1);
    }
    QDBusConnection::disconnectFromBus(name);
    QDBusConnection::disconnectFromBus(name + QStringLiteral("-desktop"));
}

// Even the "quit" action is expected to activate the client exactly once.
INSTANTIATE_TEST_SUITE_P(
    Methods, ApplicationInterface,
    ::testing::Values(TActivationRow{"Activate", {QVariantMap{}}},
                      TActivationRow{"Open", {QStringList{QStringLiteral("file:///tmp/x")}, QVariantMap{}}},
                      TActivationRow{"ActivateAction",
                                     {QStringLiteral("quit"), QVariantList{}, QVariantMap{}}}),
    [](const auto &info) { return std::string(info.param.Method); });

TEST_F(DesktopInstanceTest, WithoutABusALockFromACrashDoesNotStopTheNextStart)
{
    // A socket path in the empty runtime folder, where no bus listens, so each client falls back
    // to the lock file.
    const QString noBus = QStringLiteral("unix:path=") + Runtime.path() + QStringLiteral("/no-bus-here");
    const QString lock = Runtime.path() + QLatin1Char('/') + QLatin1String(TDesktopInstance::ServiceName) +
                         QStringLiteral(".lock");
    // Reads the first line of the lock as the owner's process id. It gives 0 when the file cannot
    // be opened.
    auto lockOwner = [&] {
        QFile file(lock);
        return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed().toLongLong() : 0;
    };

    TClientProcess crashed(noBus, Runtime.path(), Home.path());
    // The first client must have written its own process id before it is killed, so the stale lock
    // names a dead process.
    ASSERT_TRUE(WaitFor([&] { return lockOwner() == crashed.Pid(); }, Patience));
    crashed.Kill(); // SIGKILL: the lock file stays behind
    ASSERT_TRUE(QFileInfo::exists(lock));

    TClientProcess next(noBus, Runtime.path(), Home.path());
    // Also stops waiting if the client exits, so a refused start fails at once with its standard
    // error instead of after Patience.
    ASSERT_TRUE(WaitFor([&] { return lockOwner() == next.Pid() || !next.Running(); }, Patience));
    ASSERT_TRUE(next.Running()) << next.Process().readAllStandardError().toStdString();

    // While it runs, another start says so and ends.
    TClientProcess third(noBus, Runtime.path(), Home.path());
    ASSERT_TRUE(third.WaitForExit());
    EXPECT_EQ(third.Process().exitCode(), 0);
    EXPECT_TRUE(third.Process().readAllStandardError().contains("already runs"));
    EXPECT_TRUE(next.Running());
    // The third start left the lock naming the running client.
    EXPECT_EQ(lockOwner(), next.Pid());
}

} // namespace
