#include "DesktopInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

namespace {

constexpr const char *ApplicationInterface = "org.freedesktop.Application";
// A second start must not hang on a client that stopped answering.
constexpr int ActivateTimeout = 1500;

} // namespace

TDesktopInstance::TDesktopInstance(const QDBusConnection &bus)
    : FBus(bus), FLockFileName(DefaultLockFileName())
{}

TDesktopInstance::~TDesktopInstance()
{
    if (FRegistered) {
        FBus.unregisterObject(QString::fromLatin1(ObjectPath));
        FBus.unregisterService(QString::fromLatin1(ServiceName));
    }
}

QString TDesktopInstance::DefaultLockFileName()
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QLatin1Char('/') + QLatin1String(ServiceName) + QStringLiteral(".lock");
}

TDesktopInstance::TClaim TDesktopInstance::Claim()
{
    if (!FBus.isConnected() || !FBus.interface())
        return ClaimLock();
    // The owner may end between our request and our call (a client that was
    // just closed or killed): then the name is free for a second try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The object goes up before the name, so a call that follows the
        // name finds it.
        FBus.registerObject(QString::fromLatin1(ObjectPath), this, QDBusConnection::ExportScriptableSlots);
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            FBus.interface()->registerService(QString::fromLatin1(ServiceName),
                                              QDBusConnectionInterface::DontQueueService,
                                              QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            FRegistered = true;
            return icFirst;
        }
        FBus.unregisterObject(QString::fromLatin1(ObjectPath));
        if (!reply.isValid()) {
            // The bus is there but refuses names: count it as no bus.
            return ClaimLock();
        }
        const TClaim claim = ActivateOther();
        if (claim != icOtherUnreachable ||
            FBus.interface()->isServiceRegistered(QString::fromLatin1(ServiceName)))
            return claim;
    }
    return icOtherUnreachable;
}

TDesktopInstance::TClaim TDesktopInstance::ActivateOther()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(ServiceName), QString::fromLatin1(ObjectPath),
                                       QString::fromLatin1(ApplicationInterface), QStringLiteral("Activate"));
    QVariantMap platformData;
    // Lets the window manager give the focus to the window the user asked for.
    const QString startupId = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    if (!startupId.isEmpty())
        platformData.insert(QStringLiteral("desktop-startup-id"), startupId);
    call << platformData;
    const QDBusMessage answer = FBus.call(call, QDBus::Block, ActivateTimeout);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        FMessage =
            QStringLiteral("Corvane Trading Alerts already runs in this session but did not answer: %1")
                .arg(answer.errorMessage());
        return icOtherUnreachable;
    }
    return icActivatedOther;
}

TDesktopInstance::TClaim TDesktopInstance::ClaimLock()
{
    QDir().mkpath(QFileInfo(FLockFileName).absolutePath());
    FLock = std::make_unique<QLockFile>(FLockFileName);
    // Never stale by age: only a lock whose process is gone is taken over.
    FLock->setStaleLockTime(0);
    if (FLock->tryLock(0)) {
        FMessage = QStringLiteral("no session bus; one client per user through %1").arg(FLockFileName);
        return icFirst;
    }
    qint64 pid = 0;
    QString host;
    QString application;
    FLock->getLockInfo(&pid, &host, &application);
    FMessage =
        QStringLiteral("Corvane Trading Alerts already runs (process %1; lock %2); without a session bus "
                       "it cannot be brought forward from here")
            .arg(pid)
            .arg(FLockFileName);
    FLock.reset();
    return icOtherLocked;
}

void TDesktopInstance::Activate(const QVariantMap & /*platformData*/)
{
    if (OnActivate)
        OnActivate();
}

void TDesktopInstance::Open(const QStringList & /*uris*/, const QVariantMap &platformData)
{
    Activate(platformData);
}

void TDesktopInstance::ActivateAction(const QString & /*actionName*/, const QVariantList & /*parameter*/,
                                      const QVariantMap &platformData)
{
    Activate(platformData);
}
