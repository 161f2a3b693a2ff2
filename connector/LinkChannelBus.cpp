/*
 * Keeps one message-bus link per bus address, shared by every connector that asks for it, and
 * sends symbol broadcasts on it. Attach looks the address up in a process-wide map of weak
 * pointers, so a link lives while some holder keeps it and a new one is made after the last holder
 * lets go. The constructor connects, exports the object and tries to take the well-known name. The
 * destructor undoes each of those steps that succeeded. Broadcast emits a signal with the channel
 * and context text, and remembers the last context sent on each channel.
 */
#include "LinkChannelBus.h"

#include "Exceptions.h"
#include "LinkChannels.h"
#include "LogCategories.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>

#include <map>

namespace {

// A function-local static, so the map exists before the first Attach whatever order statics start
// in; its values are weak, so the map never keeps a link alive.
std::map<QString, std::weak_ptr<TLinkChannelBus>> &LinksByAddress()
{
    static std::map<QString, std::weak_ptr<TLinkChannelBus>> links;
    return links;
}

// An empty address means the user's session bus; any other address gets its own connection under
// the given name, which the destructor closes again.
QDBusConnection ConnectionFor(const QString &address, const QString &connectionName)
{
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(address, connectionName);
}

} // namespace

std::shared_ptr<TLinkChannelBus> TLinkChannelBus::Attach(const QString &address)
{
    auto &links = LinksByAddress();
    // operator[] inserts an empty weak pointer for an unseen address; lock then gives null and the
    // slot is filled below.
    if (auto existing = links[address].lock())
        return existing;
    static int serial = 0;
    // A fresh name per link, because Qt hands back an existing connection when a name is reused,
    // so a second address would otherwise share the first one's connection.
    const QString connectionName = QStringLiteral("corvane-linking-%1").arg(++serial);
    std::shared_ptr<TLinkChannelBus> link(new TLinkChannelBus(address, connectionName));
    links[address] = link;
    return link;
}

TLinkChannelBus::TLinkChannelBus(const QString &address, const QString &connectionName)
    : FAddress(address), FConnectionName(connectionName), FConnection(ConnectionFor(address, connectionName))
{
    // One empty slot per channel, at index channel - 1, so Broadcast can index by channel
    // directly.
    for (int channel = 1; channel <= LinkChannelCount; ++channel)
        FLastContexts.append(QString());
    // Without a bus the link still goes into the map, but it registers nothing and owns no name;
    // Broadcast then refuses because the connection is down.
    FReached = FConnection.isConnected();
    if (!FReached) {
        qCInfo(lcLink) << "no message bus:" << FConnection.lastError().message();
        return;
    }
    FRegistered = FConnection.registerObject(LinkBusPath, this, QDBusConnection::ExportAllProperties);
    if (!FRegistered)
        qCWarning(lcLink) << "could not register" << LinkBusPath;
    // The name only lets others find one running client; when another client
    // holds it, broadcasts still reach every follower, as they match on the
    // interface and not on the sender.
    if (QDBusConnectionInterface *bus = FConnection.interface()) {
        // DontQueueService makes the request fail at once when the name is taken, instead of
        // waiting in line for it.
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            bus->registerService(LinkBusService, QDBusConnectionInterface::DontQueueService,
                                 QDBusConnectionInterface::DontAllowReplacement);
        FOwnsName = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
        if (!FOwnsName)
            qCInfo(lcLink) << LinkBusService << "is held by another program";
    }
}

TLinkChannelBus::~TLinkChannelBus()
{
    auto &links = LinksByAddress();
    auto found = links.find(FAddress);
    // Only an expired slot is erased, so a slot already holding a newer live link for the same
    // address stays.
    if (found != links.end() && found->second.expired())
        links.erase(found);
    if (FConnection.isConnected()) {
        if (FOwnsName)
            FConnection.unregisterService(LinkBusService);
        if (FRegistered)
            FConnection.unregisterObject(LinkBusPath);
    }
    // Only named private connections are closed; the session bus connection belongs to the whole
    // process and stays open.
    if (!FAddress.isEmpty())
        QDBusConnection::disconnectFromBus(FConnectionName);
}

bool TLinkChannelBus::Connected() const
{
    return FConnection.isConnected();
}

bool TLinkChannelBus::Broadcast(int channel, const QString &contextJson, QString *error)
{
    // Channel must be 1 to 8; leaving out 0, the "not linked" case, is the caller's job.
    Assert(IsLinkChannel(channel));
    if (!FConnection.isConnected()) {
        if (error)
            *error = QStringLiteral("the desktop session bus is no longer reachable");
        return false;
    }
    QDBusMessage signal = QDBusMessage::createSignal(LinkBusPath, LinkBusInterface, LinkBusSignal);
    // Followers read an int and then a string, so the order of these arguments is part of the
    // signal's contract.
    signal << channel << contextJson;
    if (!FConnection.send(signal)) {
        if (error) {
            const QString reason = FConnection.lastError().message();
            *error = reason.isEmpty() ? QStringLiteral("the message bus refused the broadcast") : reason;
        }
        return false;
    }
    // Recorded only after a successful send; for example, a broadcast on channel 3 fills slot 2.
    FLastContexts[channel - 1] = contextJson;
    return true;
}
