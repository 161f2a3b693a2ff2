/*
 * Implements the asynchronous TCP component on a QTcpSocket. Connect checks every setting
 * synchronously, then drives the socket through FPhase (a name lookup for SOCKS 4, the TCP
 * connect, the SOCKS 4 reply) beneath the public FState. SOCKS 5 is left to Qt's proxy support,
 * while SOCKS 4 is written and read here. Each signal handler opens a TSignalScope, so
 * DisposeSocket defers deletion while inside a signal, and passes its work to Deliver, which
 * queues it when the signal fires inside Connect. Results end in SessionUp, FailAttempt or
 * SessionEnded, and FAttempt numbers the attempts so that stale steps and re-entrant handlers are
 * recognised.
 */
#include "WSocket.h"

#include "HandlerGuard.h"
#include "LogCategories.h"
#include "PortNumber.h"
#include "SignalScope.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QMetaObject>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

namespace {

// A SOCKS 4 reply is always 8 bytes; its second byte is the status, and 90 means granted.
constexpr int Socks4ReplySize = 8;
constexpr unsigned char Socks4Granted = 90;

// The resolver's own rules for a name it could look up: at most 253
// characters, labels of 1 to 63 letters, digits, '-' or '_', none starting
// or ending with '-'. A trailing dot (an absolute name) is allowed.
bool IsHostNameSyntax(const QByteArray &name)
{
    // A copy, so the trailing dot can be dropped: "host.local." is checked as "host.local".
    QByteArray body = name;
    if (body.endsWith('.'))
        body.chop(1);
    if (body.isEmpty() || body.size() > 253)
        return false;
    // "a..b", or a name with a leading dot, yields an empty label that the next check rejects.
    for (const QByteArray &label : body.split('.')) {
        if (label.isEmpty() || label.size() > 63)
            return false;
        if (label.startsWith('-') || label.endsWith('-'))
            return false;
        for (const char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_';
            if (!ok)
                return false;
        }
    }
    return true;
}

// A remote close maps to 0; every error not listed becomes WSAECONNRESET. Proxy authentication and
// protocol errors give SocksErrorBase with no reply code added.
int ErrorCodeOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
        return WSAECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return 0; // an orderly close by the peer
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ProxyNotFoundError:
        return WSAHOST_NOT_FOUND;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return WSAETIMEDOUT;
    case QAbstractSocket::NetworkError:
        return WSAENETDOWN;
    case QAbstractSocket::ProxyConnectionClosedError:
        return WSAECONNABORTED;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyProtocolError:
        return SocksErrorBase;
    default:
        return WSAECONNRESET;
    }
}

} // namespace

bool IsAcceptableHostName(const std::string &host)
{
    if (host.empty())
        return false;
    const QString text = QString::fromStdString(host);
    QHostAddress literal;
    // An IPv4 or IPv6 literal passes without the name rules.
    if (literal.setAddress(text))
        return true;
    // toAce turns an international name into its ASCII form; text it cannot convert comes back
    // empty and is rejected.
    const QByteArray ascii = QUrl::toAce(text);
    return !ascii.isEmpty() && IsHostNameSyntax(ascii);
}

TWSocket::TWSocket() = default;

// No events come from here: the lookup is aborted, and DisposeSocket cuts the signals before it
// aborts the socket.
TWSocket::~TWSocket()
{
    FState = wsClosed;
    if (FLookupId >= 0)
        QHostInfo::abortHostLookup(FLookupId);
    DisposeSocket();
}

void TWSocket::DisposeSocket()
{
    if (!FSocket)
        return;
    QTcpSocket *socket = FSocket;
    FSocket = nullptr;
    // Cutting the signals first keeps abort's own error and disconnected signals away from the
    // handlers.
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // Inside one of its own signals the socket may not be deleted yet.
    if (FSignalDepth > 0)
        socket->deleteLater();
    else
        delete socket;
}

void TWSocket::Connect()
{
    // Every check comes before any state changes, so a throw leaves the component exactly as it
    // was.
    if (FState != wsClosed)
        throw ESocketException("connect: socket already in use");
    if (!IsAcceptableHostName(Addr))
        throw ESocketException("connect: WSocketResolveHost: Cannot convert host address '" + Addr + "'");
    const std::optional<std::uint16_t> parsedPort = ParsePort(Port);
    if (!parsedPort)
        throw ESocketException("connect: invalid port '" + Port + "'");
    const quint16 port = *parsedPort;

    // level 0 means a direct connection; an empty SocksLevel picks 5, and text other than "4" or
    // "5" throws.
    int level = 0;
    quint16 socksPort = 1080;
    if (!SocksServer.empty()) {
        if (SocksLevel.empty() || SocksLevel == "5")
            level = 5;
        else if (SocksLevel == "4")
            level = 4;
        else
            throw ESocketException("connect: invalid SOCKS level '" + SocksLevel + "'");
        if (!IsAcceptableHostName(SocksServer))
            throw ESocketException("connect: WSocketResolveHost: Cannot convert host address '" +
                                   SocksServer + "'");
        if (!SocksPort.empty()) {
            const std::optional<std::uint16_t> parsed = ParsePort(SocksPort);
            if (!parsed)
                throw ESocketException("connect: invalid SOCKS port '" + SocksPort + "'");
            socksPort = *parsed;
        }
    }

    // After Close a connected socket stays in FSocket while it flushes, so it is dropped here.
    // Raising FAttempt makes steps queued for the earlier attempt do nothing.
    DisposeSocket();
    ++FAttempt;
    FLastErrorCode = 0;
    FSocks4 = level == 4;
    FSocksHost = SocksServer;
    FSocksPortNumber = socksPort;
    FTargetPort = port;
    FSocks4Target = 0;
    FSocket = new QTcpSocket;
    connect(FSocket, &QTcpSocket::connected, this, &TWSocket::SocketConnected);
    connect(FSocket, &QTcpSocket::readyRead, this, &TWSocket::SocketReadyRead);
    connect(FSocket, &QTcpSocket::errorOccurred, this, &TWSocket::SocketError);
    connect(FSocket, &QTcpSocket::disconnected, this, &TWSocket::SocketDisconnected);
    FState = wsConnecting;

    // Qt may report an outcome from inside connectToHost; such reports are
    // delivered from the loop instead, so Connect itself never raises events.
    FInConnect = true;
    // Clears FInConnect on each of the returns below.
    struct TLeave
    {
        bool &Flag;
        ~TLeave() { Flag = false; }
    } leave{FInConnect};

    // Qt performs the SOCKS 5 handshake, so connected is signalled only once the proxy has reached
    // the target.
    if (level == 5) {
        QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, QString::fromStdString(SocksServer), socksPort);
        if (SocksAuthentication == socksAuthenticateUsercode) {
            proxy.setUser(QString::fromStdString(SocksUsercode));
            proxy.setPassword(QString::fromStdString(SocksPassword));
        }
        FSocket->setProxy(proxy);
        StartTcpConnect(Addr, port);
        return;
    }
    FSocket->setProxy(QNetworkProxy::NoProxy);
    if (level == 0) {
        StartTcpConnect(Addr, port);
        return;
    }
    // SOCKS 4 needs an IPv4 address. An IPv6 literal falls through to the lookup, finds no IPv4
    // address and fails with WSAHOST_NOT_FOUND.
    QHostAddress literal;
    if (literal.setAddress(QString::fromStdString(Addr)) &&
        literal.protocol() == QAbstractSocket::IPv4Protocol) {
        FSocks4Target = literal.toIPv4Address();
        StartTcpConnect(FSocksHost, FSocksPortNumber);
        return;
    }
    // A version 4 request carries an IPv4 address: look the name up first.
    FPhase = phResolvingForSocks4;
    // The context object is this, so a destroyed component gets no callback; the id lets Close and
    // the destructor abort the lookup.
    FLookupId = QHostInfo::lookupHost(QString::fromStdString(Addr), this, [this](const QHostInfo &info) {
        FLookupId = -1;
        Socks4Resolved(info);
    });
}

void TWSocket::StartTcpConnect(const std::string &host, quint16 port)
{
    FPhase = phTcpConnecting;
    FSocket->connectToHost(QString::fromStdString(host), port);
}

void TWSocket::Deliver(std::function<void()> step)
{
    // Outside Connect the step runs at once. Inside it, the step is queued with the attempt number
    // and dropped if Connect has started another attempt by the time the loop runs it.
    if (!FInConnect) {
        step();
        return;
    }
    const std::uint64_t attempt = FAttempt;
    QMetaObject::invokeMethod(
        this,
        [this, attempt, step = std::move(step)] {
            if (attempt == FAttempt)
                step();
        },
        Qt::QueuedConnection);
}

void TWSocket::Socks4Resolved(const QHostInfo &info)
{
    TSignalScope scope(this, FSignalDepth);
    // A result that arrives after Close, or after the phase has moved on, is ignored.
    if (FState != wsConnecting || FPhase != phResolvingForSocks4)
        return;
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            FSocks4Target = address.toIPv4Address();
            StartTcpConnect(FSocksHost, FSocksPortNumber);
            return;
        }
    }
    FailAttempt(WSAHOST_NOT_FOUND);
}

void TWSocket::SocketConnected()
{
    TSignalScope scope(this, FSignalDepth);
    // With SOCKS 4, connected means only that the proxy was reached; the session is up after its
    // reply.
    Deliver([this] {
        if (FState != wsConnecting || FPhase != phTcpConnecting)
            return;
        if (FSocks4)
            SendSocks4Request();
        else
            SessionUp();
    });
}

void TWSocket::SendSocks4Request()
{
    FPhase = phSocks4Reply;
    // Version 4, command 1, the port high byte first, the IPv4 address most significant byte
    // first, the user id, then a zero byte. Port 443 becomes 0x01 0xBB.
    std::string request;
    request += '\x04'; // version
    request += '\x01'; // connect
    request += static_cast<char>(FTargetPort >> 8);
    request += static_cast<char>(FTargetPort & 0xFF);
    for (int shift = 24; shift >= 0; shift -= 8)
        request += static_cast<char>((FSocks4Target >> shift) & 0xFF);
    request += SocksUsercode;
    request += '\0';
    FSocket->write(request.data(), static_cast<qint64>(request.size()));
}

void TWSocket::SocketReadyRead()
{
    TSignalScope scope(this, FSignalDepth);
    Deliver([this] {
        if (FState == wsConnecting && FPhase == phSocks4Reply) {
            // Waits for all 8 bytes; readyRead fires again as more come. Bytes after the reply
            // stay in the socket for SessionUp to report.
            if (FSocket->bytesAvailable() < Socks4ReplySize)
                return;
            char reply[Socks4ReplySize];
            FSocket->read(reply, Socks4ReplySize);
            const auto code = static_cast<unsigned char>(reply[1]);
            if (code == Socks4Granted)
                SessionUp();
            else
                FailAttempt(SocksErrorBase + code);
            return;
        }
        // Data is left in the socket for Receive; the event only announces it.
        if (FState == wsConnected)
            RaiseFromLoop(OnDataAvailable, 0);
    });
}

void TWSocket::SocketError(QAbstractSocket::SocketError error)
{
    TSignalScope scope(this, FSignalDepth);
    Deliver([this, error] {
        const int code = ErrorCodeOf(error);
        if (FState == wsConnecting) {
            // While connecting, even a remote close (code 0) is a failure, reported as
            // WSAECONNRESET.
            FailAttempt(code == 0 ? WSAECONNRESET : code);
        } else if (FState == wsConnected) {
            // Kept so that a later disconnected signal reports it. SessionEnded sets the state to
            // closed, so whichever of the error and disconnected signals comes second does
            // nothing.
            FLastErrorCode = code;
            if (FSocket && FSocket->state() == QAbstractSocket::UnconnectedState)
                SessionEnded(code);
        }
    });
}

void TWSocket::SocketDisconnected()
{
    TSignalScope scope(this, FSignalDepth);
    Deliver([this] {
        if (FState == wsConnected)
            SessionEnded(FLastErrorCode);
        else if (FState == wsConnecting)
            FailAttempt(WSAECONNRESET); // the proxy hung up during its handshake
    });
}

void TWSocket::SessionUp()
{
    FState = wsConnected;
    FPhase = phIdle;
    // The OnSessionConnected handler may destroy the component or close it, so both are checked
    // before the data event.
    QPointer<TWSocket> self(this);
    RaiseFromLoop(OnSessionConnected, 0);
    // Bytes that came right behind the proxy's reply are waiting already.
    if (self && FState == wsConnected && FSocket && FSocket->bytesAvailable() > 0)
        RaiseFromLoop(OnDataAvailable, 0);
}

void TWSocket::FailAttempt(int errCode)
{
    // OnSessionConnected gets the code first and OnSessionClosed the same code after it, unless
    // the first handler destroyed the component or called Connect again.
    qCDebug(lcNet, "connect to %s port %s failed, error %d", Addr.c_str(), Port.c_str(), errCode);
    FState = wsClosed;
    FPhase = phIdle;
    const std::uint64_t attempt = FAttempt;
    QPointer<TWSocket> self(this);
    RaiseFromLoop(OnSessionConnected, errCode);
    // The handler may have destroyed the component or started a new attempt.
    if (!self || attempt != FAttempt)
        return;
    if (FSocket)
        FSocket->abort();
    RaiseFromLoop(OnSessionClosed, errCode);
}

void TWSocket::SessionEnded(int errCode)
{
    FState = wsClosed;
    FPhase = phIdle;
    RaiseFromLoop(OnSessionClosed, errCode);
}

void TWSocket::RaiseFromLoop(const std::function<void(int)> &event, int errCode)
{
    // A copy: the handler may reassign the event it is running from.
    const std::function<void(int)> handler = event;
    if (handler)
        CallGuiHandler([&] { handler(errCode); });
}

void TWSocket::Close()
{
    // Closing a closed component raises no event.
    if (FState == wsClosed)
        return;
    FState = wsClosed;
    FPhase = phIdle;
    if (FLookupId >= 0) {
        QHostInfo::abortHostLookup(FLookupId);
        FLookupId = -1;
    }
    if (FSocket) {
        // A connected socket still sends what was queued before the close;
        // an attempt in progress is simply dropped.
        if (FSocket->state() == QAbstractSocket::ConnectedState)
            FSocket->disconnectFromHost();
        else
            FSocket->abort();
    }
    const std::function<void(int)> handler = OnSessionClosed;
    if (handler)
        handler(0);
}

int TWSocket::Receive(void *Buffer, int Size)
{
    // Refused while connecting, so a caller cannot take the SOCKS 4 reply. After Close the socket
    // remains, so bytes that arrived before it can still be read; read returns 0 when none are
    // waiting.
    if (!FSocket || !Buffer || Size <= 0 || FState == wsConnecting)
        return -1;
    return static_cast<int>(FSocket->read(static_cast<char *>(Buffer), Size));
}

int TWSocket::Send(const std::string &Data)
{
    // Only a connected session accepts data; an empty string returns 0 without touching the
    // socket.
    if (!FSocket || FState != wsConnected)
        return -1;
    if (Data.empty())
        return 0;
    return static_cast<int>(FSocket->write(Data.data(), static_cast<qint64>(Data.size())));
}
