#pragma once

#include "LocalClock.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>

// Desktop notifications for new alerts through org.freedesktop.Notifications.
// Per window: the window's title as the summary and the symbol as the body;
// alerts that come within MergeSeconds of the window's last notification wait
// and go out together in one ("5 new alerts: ABC, DEF, ..."), so a window
// notifies at most once every MergeSeconds. Each notification replaces the
// window's previous one, and its default action (a click on it) brings the
// window to the front. Without a session bus or a notification service the
// notifier says so once (standard error unless OnReport is set) and goes on.
class TDesktopNotifier : public QObject
{
    Q_OBJECT
public:
    static constexpr double MergeSeconds = 2;
    // Symbols named in a merged body; more are shown as "...".
    static constexpr int MaxListedSymbols = 10;

    explicit TDesktopNotifier(const QDBusConnection &bus, QObject *parent = nullptr);
    ~TDesktopNotifier() override;

    // A new alert for the symbol in the window, whose notifications are on.
    void NewAlert(QWidget *window, const QString &symbol);
    // Sends the merged notifications that are due by the program's clock; the
    // notifier's own timer calls it.
    void SendDue();
    // The id the service gave the window's last notification; 0 for none.
    uint NotificationId(const QWidget *window) const;

    // The body of a notification for the symbols, oldest first.
    static QString Body(const QStringList &symbols, int count);

    std::function<void(const std::string &text)> OnReport;

private slots:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    struct TWindowState
    {
        QPointer<QWidget> Window;
        bool Sent = false;
        TDateTime LastSent = 0;
        QStringList Pending;
        int PendingCount = 0;
        uint Id = 0;
    };

    bool Due(const TWindowState &state, TDateTime now) const;
    void Send(TWindowState &state, TDateTime now);
    void Schedule();
    void Report(const std::string &text);
    static void ShowInFront(QWidget *window);

    QDBusConnection FBus;
    std::map<const QWidget *, TWindowState> FWindows;
    QTimer FTimer;
    bool FReported = false;
};

// The notifier on the session bus, made on first use.
TDesktopNotifier &DesktopNotifier();
