#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QLockFile;

// One client per desktop session. The first client owns a well-known name on
// the session bus and answers org.freedesktop.Application on its object path,
// so the desktop (DBusActivatable) and a second start can bring it forward.
// Without a session bus a lock file in the runtime directory stands in; a
// lock whose process is gone (a crash) is taken over.
class TDesktopInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    static constexpr const char *ServiceName = "com.corvane.TradingAlerts";
    static constexpr const char *ObjectPath = "/com/corvane/TradingAlerts";

    enum TClaim {
        icFirst,            // this process is the session's client
        icActivatedOther,   // another client runs and was asked to come forward
        icOtherLocked,      // no bus: another client holds the lock (it cannot be reached)
        icOtherUnreachable, // another client holds the name but did not answer
    };

    // The bus to use; not connected means there is none (the lock is used).
    explicit TDesktopInstance(const QDBusConnection &bus = QDBusConnection::sessionBus());
    ~TDesktopInstance() override;

    TClaim Claim();
    // What the claim found, for a line on standard error; empty for icFirst on a bus.
    const QString &Message() const { return FMessage; }

    // The lock used without a bus; by default in $XDG_RUNTIME_DIR.
    void SetLockFileName(const QString &name) { FLockFileName = name; }
    static QString DefaultLockFileName();

    // Called when the desktop or a second start activates this client.
    std::function<void()> OnActivate;

public Q_SLOTS:
    // org.freedesktop.Application; no actions or files are offered, so the
    // last two only bring the client forward too.
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData);
    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &platformData);
    Q_SCRIPTABLE void ActivateAction(const QString &actionName, const QVariantList &parameter,
                                     const QVariantMap &platformData);

private:
    TClaim ClaimLock();
    TClaim ActivateOther();

    QDBusConnection FBus;
    QString FLockFileName;
    std::unique_ptr<QLockFile> FLock;
    QString FMessage;
    bool FRegistered = false;
};
