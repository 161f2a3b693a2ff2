/*
 * Runs the demo server. The TCP listener and, when HttpPort is set, the HTTP tunnel end pass new
 * sockets to AddConnection, which numbers each TClientConnection and keeps it in FConnections
 * until its OnClosed handler queues its removal. A precise 20 ms timer drives Tick, which collects
 * the connections that want alerts, asks DueAlerts for replayed or generated alerts due by the
 * pace clock, records them and pushes the same batch to each listener. The pace clock starts over
 * whenever listeners come back after there were none.
 */
#include "DemoServer.h"

#include "AddressText.h"
#include "KeepAccepting.h"

#include <QTime>

#include <cmath>
#include <vector>

TDemoServer::TDemoServer(const TDemoServerOptions &options) : FOptions(options), FGenerator(options.Seed)
{
    connect(&FListener, &QTcpServer::newConnection, this, &TDemoServer::NewConnections);
    KeepAccepting(FListener, [this](const std::string &line) { Log(line); });
    FPaceTimer.setTimerType(Qt::PreciseTimer);
    FPaceTimer.setInterval(PaceIntervalMs);
    connect(&FPaceTimer, &QTimer::timeout, this, &TDemoServer::Tick);
    // A negative HttpPort leaves the tunnel out. When the tunnel is on, its opened sockets and
    // POST bodies go to the same connection map as plain TCP clients.
    if (FOptions.HttpPort >= 0) {
        FTunnelEnd = std::make_unique<THttpTunnelEnd>();
        FTunnelEnd->OnOpenTunnel = [this](std::unique_ptr<QTcpSocket> socket) {
            return AddConnection(std::move(socket), TClientTransport::HttpTunnel).Number();
        };
        FTunnelEnd->OnPosted = [this](int number, const std::string &bytes) { return Posted(number, bytes); };
        FTunnelEnd->OnLog = [this](const std::string &line) { Log(line); };
    }
}

TDemoServer::~TDemoServer()
{
    // Stops ticks before the tunnel end and the connections are destroyed.
    FPaceTimer.stop();
    FTunnelEnd.reset();
    FConnections.clear();
}

bool TDemoServer::Listen()
{
    QHostAddress address;
    if (!address.setAddress(FOptions.BindAddress)) {
        FErrorText = QStringLiteral("'%1' is not an IP address").arg(FOptions.BindAddress);
        return false;
    }
    if (!FListener.listen(address, static_cast<quint16>(FOptions.Port))) {
        FErrorText = FListener.errorString();
        return false;
    }
    // A false return leaves nothing listening: when the HTTP port fails, the TCP listener that
    // already succeeded is closed again, and the pace timer starts only when both succeed.
    if (FTunnelEnd && !FTunnelEnd->Listen(address, static_cast<quint16>(FOptions.HttpPort))) {
        FErrorText = QStringLiteral("HTTP port %1: %2").arg(FOptions.HttpPort).arg(FTunnelEnd->ErrorText());
        FListener.close();
        return false;
    }
    FPaceTimer.start();
    return true;
}

QString TDemoServer::ListenText() const
{
    const QHostAddress address = FListener.serverAddress();
    // IPv6 addresses are put in brackets so their colons are not mixed up with the port separator,
    // as in "[::1]:9339".
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(FListener.serverPort());
}

void TDemoServer::Stop()
{
    FListener.close();
    if (FTunnelEnd)
        FTunnelEnd->Stop();
    FPaceTimer.stop();
    for (auto &[number, connection] : FConnections)
        connection->Abort("dropped: server stopping");
    FConnections.clear();
}

void TDemoServer::NewConnections()
{
    // Drains every pending socket in one call. The limit counts tunnel connections too, and a
    // refused socket is freed by its unique_ptr at continue.
    while (QTcpSocket *accepted = FListener.nextPendingConnection()) {
        // Owned here from now on, not by the listener.
        accepted->setParent(nullptr);
        std::unique_ptr<QTcpSocket> socket(accepted);
        if (ConnectionCount() >= MaxConnections) {
            Log("refused " + AddressText(socket->peerAddress()) + ":" + std::to_string(socket->peerPort()) +
                ": already " + std::to_string(MaxConnections) + " connections");
            socket->abort();
            continue;
        }
        AddConnection(std::move(socket), TClientTransport::Socket);
    }
}

TClientConnection &TDemoServer::AddConnection(std::unique_ptr<QTcpSocket> socket, TClientTransport transport)
{
    // Numbers start at 1 and are never reused, so a late POST for a closed tunnel number finds no
    // connection.
    const int number = FNextNumber++;
    auto connection = std::make_unique<TClientConnection>(
        number, std::move(socket), FOptions, FSessions, [this](const std::string &line) { Log(line); },
        transport, &FChaosCounters);
    connection->OnClosed = [this](TClientConnection *closed) { ConnectionClosed(closed); };
    // The reference stays valid until the queued erase in ConnectionClosed removes the entry.
    return *FConnections.emplace(number, std::move(connection)).first->second;
}

bool TDemoServer::Posted(int number, const std::string &bytes)
{
    const auto found = FConnections.find(number);
    // Returns false for unknown numbers and for plain socket connections, so a POST cannot inject
    // bytes into a TCP client.
    if (found == FConnections.end() || found->second->Transport() != TClientTransport::HttpTunnel)
        return false;
    found->second->ReceivePosted(bytes);
    return true;
}

void TDemoServer::ConnectionClosed(TClientConnection *connection)
{
    // Called from inside the connection's own socket handlers: destroy it
    // on the next turn of the loop, not now.
    const int number = connection->Number();
    // The tunnel end hears of the close at once; only the erase waits for the loop.
    if (FTunnelEnd)
        FTunnelEnd->ConnectionClosed(number);
    QMetaObject::invokeMethod(
        this, [this, number] { FConnections.erase(number); }, Qt::QueuedConnection);
}

void TDemoServer::SetRecorder(std::unique_ptr<TAlertRecorder> recorder)
{
    FRecorder = std::move(recorder);
}

void TDemoServer::SetReplay(std::vector<TRecordedAlert> alerts, double speed)
{
    FReplay = std::move(alerts);
    FReplaying = true;
    FReplaySpeed = speed;
    FReplayNext = 0;
    FReplayPosition = 0;
}

void TDemoServer::Tick()
{
    std::vector<TClientConnection *> listeners;
    for (auto &[number, connection] : FConnections)
        if (connection->WantsAlerts())
            listeners.push_back(connection.get());
    // The market stands still while nobody listens, so the first listener
    // gets the stream from its start and no burst of overdue alerts.
    if (listeners.empty() || (!FReplaying && FOptions.Rate <= 0)) {
        // Clearing FPacing makes the next tick with listeners restart the pace clock at zero. With
        // no replay and a Rate of 0 or less, nothing is ever sent.
        FPacing = false;
        return;
    }
    if (!FPacing) {
        FPacing = true;
        FPaceClock.start();
        FPaceSent = 0;
        // Replay carries on from the position where it paused.
        FReplayResumedAt = FReplayPosition;
    }
    const std::vector<std::string> alerts = DueAlerts(FPaceClock.nsecsElapsed() / 1e9);
    if (alerts.empty())
        return;
    if (FRecorder) {
        // The record clock starts with the first recorded batch and is never restarted, so
        // recorded offsets include the pauses in which nobody listened.
        if (!FRecordClock.isValid())
            FRecordClock.start();
        const double offset = FRecordClock.nsecsElapsed() / 1e9;
        for (const std::string &alert : alerts)
            FRecorder->Record(offset, alert);
        FRecorder->Flush();
    }
    for (TClientConnection *connection : listeners)
        connection->PushAlerts(alerts);
    if (OnAlertsSent)
        OnAlertsSent(alerts);
}

std::vector<std::string> TDemoServer::DueAlerts(double elapsed)
{
    std::vector<std::string> alerts;
    if (FReplaying) {
        // Every recorded alert is sent, however late: a recording is short.
        FReplayPosition = FReplayResumedAt + elapsed * FReplaySpeed;
        while (FReplayNext < FReplay.size() && FReplay[FReplayNext].Offset <= FReplayPosition)
            alerts.push_back(FReplay[FReplayNext++].Alert);
        return alerts;
    }
    // Example: Rate 50, 1.0 s elapsed and 40 already sent gives 10 due, with a cap of 13. After a
    // stall to 11 s with 50 sent, due is 500: 487 are skipped and 13 are sent, so FPaceSent ends
    // at 550.
    qint64 due = static_cast<qint64>(std::floor(FOptions.Rate * elapsed)) - FPaceSent;
    // After a stall (a suspended process, a slow machine) the backlog is
    // skipped rather than sent in one burst.
    const qint64 maxBatch = static_cast<qint64>(FOptions.Rate * 0.25) + 1;
    if (due > maxBatch) {
        FPaceSent += due - maxBatch;
        due = maxBatch;
    }
    if (due <= 0)
        return alerts;
    // The generator is given local seconds since midnight before each batch it produces.
    FGenerator.SetTimeOfDay(QTime::currentTime().msecsSinceStartOfDay() / 1000);
    alerts.reserve(static_cast<std::size_t>(due));
    for (qint64 i = 0; i < due; ++i)
        alerts.push_back(FGenerator.NextAlert());
    FPaceSent += due;
    return alerts;
}

void TDemoServer::Log(const std::string &line)
{
    if (OnLog)
        OnLog(line);
}
