/*
 * Sends desktop notifications over the session bus, one stream per window. NewAlert queues a
 * symbol on the window's state. It sends at once when Due says the merge gap has passed; otherwise
 * Schedule arms the single-shot timer for the nearest window that will be due. SendDue then sends
 * every due window and re-arms the timer. Send records the id the service returns, so the next
 * notification replaces the last one, and the bus signals for a click or a close find the window
 * by that id.
 */
#include "DesktopNotifier.h"

#include "ReportOnce.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString DefaultAction = QStringLiteral("default");

// Milliseconds on the program's clock from one time to another.
long long MillisecondsBetween(TDateTime from, TDateTime to)
{
    // OneSecond is one second as a TDateTime difference: a gap of 1.2 seconds gives 1200, and a
    // clock set back gives a negative count.
    return std::llround((to - from) / OneSecond * 1000);
}

} // namespace

TDesktopNotifier::TDesktopNotifier(const QDBusConnection &bus, QObject *parent) : QObject(parent), FBus(bus)
{
    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, &TDesktopNotifier::SendDue);
    // Without a bus no signals are connected, and NewAlert reports and drops every alert.
    if (!FBus.isConnected())
        return;
    // Only the service's own signals: another program's ids mean nothing here.
    FBus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(ActionInvoked(uint, QString)));
    FBus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(NotificationClosed(uint, uint)));
}

TDesktopNotifier::~TDesktopNotifier() = default;

void TDesktopNotifier::Report(const std::string &text)
{
    ReportOnce(FReported, OnReport, text);
}

QString TDesktopNotifier::Body(const QStringList &symbols, int count)
{
    // The body may hold markup; a symbol is shown as text.
    QStringList listed;
    for (const QString &symbol : symbols.mid(0, MaxListedSymbols))
        listed << symbol.toHtmlEscaped();
    // A single alert shows its symbol alone; an empty list with count 0 gives an empty body.
    if (count <= 1)
        return listed.value(0);
    QString body = QStringLiteral("%1 new alerts: %2").arg(count).arg(listed.join(QStringLiteral(", ")));
    // The count goes on past the kept symbols: 12 alerts list ten symbols and end with ", ...".
    if (count > listed.size())
        body += QStringLiteral(", ...");
    return body;
}

uint TDesktopNotifier::NotificationId(const QWidget *window) const
{
    const auto found = FWindows.find(window);
    return found == FWindows.end() ? 0 : found->second.Id;
}

bool TDesktopNotifier::Due(const TWindowState &state, TDateTime now) const
{
    // A clock set back counts as the gap having passed.
    return !state.Sent || now < state.LastSent ||
           MillisecondsBetween(state.LastSent, now) >= std::llround(MergeSeconds * 1000);
}

void TDesktopNotifier::NewAlert(QWidget *window, const QString &symbol)
{
    if (!window)
        return;
    if (!FBus.isConnected()) {
        Report("no session bus; desktop notifications are off");
        return;
    }
    auto found = FWindows.find(window);
    if (found == FWindows.end()) {
        found = FWindows.emplace(window, TWindowState()).first;
        found->second.Window = window;
        // The window pointer serves only as the key here; the state is erased when the window is
        // destroyed, so no state outlives its window.
        connect(window, &QObject::destroyed, this, [this, window] { FWindows.erase(window); });
    }
    TWindowState &state = found->second;
    state.Pending << symbol;
    ++state.PendingCount;
    // Only the symbols that can be listed are kept.
    if (state.Pending.size() > MaxListedSymbols)
        state.Pending.removeLast();
    const TDateTime now = Now();
    if (Due(state, now))
        Send(state, now);
    else
        Schedule();
}

void TDesktopNotifier::SendDue()
{
    const TDateTime now = Now();
    for (auto &[window, state] : FWindows) {
        if (state.PendingCount > 0 && Due(state, now))
            Send(state, now);
    }
    Schedule();
}

void TDesktopNotifier::Schedule()
{
    const TDateTime now = Now();
    long long wait = -1;
    for (const auto &[window, state] : FWindows) {
        if (state.PendingCount == 0)
            continue;
        // For a window sent 1200 ms ago, 2000 - 1200 = 800 ms are left; the nearest such window
        // sets the wait.
        const long long left = std::llround(MergeSeconds * 1000) - MillisecondsBetween(state.LastSent, now);
        wait = wait < 0 ? left : std::min(wait, left);
    }
    if (wait < 0) {
        FTimer.stop();
        return;
    }
    // An overdue window (negative left) fires at once; a clock set back makes left exceed 2000,
    // which is capped to the full gap.
    FTimer.start(static_cast<int>(std::clamp<long long>(wait, 0, std::llround(MergeSeconds * 1000))));
}

void TDesktopNotifier::Send(TWindowState &state, TDateTime now)
{
    QWidget *window = state.Window;
    if (!window)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("com.corvane.TradingAlerts")}};
    // The arguments follow the Notify call: application name, the id to replace (0 for a new one),
    // icon, summary, body, action key and label pairs, hints, and -1 for the server's default
    // expiry.
    call << QStringLiteral("Corvane Trading Alerts") << state.Id
         << QStringLiteral("com.corvane.TradingAlerts") << window->windowTitle()
         << Body(state.Pending, state.PendingCount) << QStringList{DefaultAction, QStringLiteral("Show")}
         << hints << -1;
    // The state is reset before the reply arrives, so the merge gap counts from the send, and
    // alerts that come meanwhile start a new batch.
    state.Sent = true;
    state.LastSent = now;
    state.Pending.clear();
    state.PendingCount = 0;

    auto *watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
    const QPointer<QWidget> target = window;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, target](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isError()) {
            Report("desktop notifications are unavailable (" + reply.error().message().toStdString() + ")");
            return;
        }
        // The QPointer is null once the window is gone, so a late reply for a closed window sets
        // nothing.
        const auto found = FWindows.find(target.data());
        if (target && found != FWindows.end())
            found->second.Id = reply.value();
    });
}

void TDesktopNotifier::ActionInvoked(uint id, const QString &actionKey)
{
    // Only a click on the notification itself counts; id 0 means no notification, which is the Id
    // of every window not yet sent.
    if (actionKey != DefaultAction || id == 0)
        return;
    for (auto &[window, state] : FWindows) {
        if (state.Id == id && state.Window)
            ShowInFront(state.Window);
    }
}

void TDesktopNotifier::NotificationClosed(uint id, uint /*reason*/)
{
    // The next notification of that window is a new one, not a replacement
    // of one the user has already dismissed.
    for (auto &[window, state] : FWindows) {
        if (state.Id == id)
            state.Id = 0;
    }
}

void TDesktopNotifier::ShowInFront(QWidget *window)
{
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

TDesktopNotifier &DesktopNotifier()
{
    // Created on the first call and never deleted, so it lasts until the process ends.
    static TDesktopNotifier *const notifier = new TDesktopNotifier(QDBusConnection::sessionBus());
    return *notifier;
}
