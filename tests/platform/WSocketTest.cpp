#include "WSocket.h"
#include "ErrorDisplay.h"
#include "EventLoop.h"
#include "RowName.h"
#include "SocksProxies.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The start of the message for a host name that is rejected before any lookup; host name rows
// expect it and bad-setting rows expect its absence, so the two kinds of immediate failure stay
// apart.
const std::string ResolvePrefix = "connect: WSocketResolveHost: Cannot convert host address";

// The far end: accepts on 127.0.0.1 at a run-time port and keeps what it reads.
class TPeer : public QObject
{
public:
    TPeer()
    {
        // One signal can stand for several queued connections, so the handler drains
        // nextPendingConnection until it returns null.
        connect(&Server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = Server.nextPendingConnection()) {
                Sockets.push_back(socket);
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket] { Received += socket->readAll().toStdString(); });
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++Disconnects; });
            }
        });
        // Port 0 lets the system pick a free port; Port() reads the chosen one back.
        EXPECT_TRUE(Server.listen(QHostAddress(QHostAddress::LocalHost), 0));
    }

    // Returned as text because the socket's Port setting is a string.
    std::string Port() const { return std::to_string(Server.serverPort()); }
    // Null until a connection has been accepted; Write needs one, so tests wait for Last() before
    // writing.
    QTcpSocket *Last() const { return Sockets.empty() ? nullptr : Sockets.back(); }
    void Write(const std::string &bytes) { Last()->write(bytes.data(), static_cast<qint64>(bytes.size())); }

    QTcpServer Server;
    std::vector<QTcpSocket *> Sockets;
    std::string Received;
    int Disconnects = 0;
};

// Records the events in order, "connected:<code>", "closed:<code>", "data:<code>".
struct TEventLog
{
    // Each handler captures this, so the log must live as long as the socket can still raise
    // events.
    explicit TEventLog(TWSocket &socket)
    {
        socket.OnSessionConnected = [this](int code) {
            Events.push_back("connected:" + std::to_string(code));
        };
        socket.OnSessionClosed = [this](int code) { Events.push_back("closed:" + std::to_string(code)); };
        socket.OnDataAvailable = [this](int code) { Events.push_back("data:" + std::to_string(code)); };
    }
    bool Has(const std::string &prefix) const
    {
        // rfind with position 0 is a starts-with test: "closed:0" matches the prefix "closed".
        for (const std::string &event : Events)
            if (event.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    std::vector<std::string> Events;
};

// Reads until Receive gives zero or less, appending only the count returned; with bufferSize 100
// and 250 bytes waiting it takes 100, 100 and 50, then stops at the empty read.
std::string ReceiveAll(TWSocket &socket, int bufferSize = 4096)
{
    std::string all;
    std::string buffer(static_cast<size_t>(bufferSize), '\0');
    for (;;) {
        const int count = socket.Receive(buffer.data(), bufferSize);
        if (count <= 0)
            break;
        all.append(buffer, 0, static_cast<size_t>(count));
    }
    return all;
}

// Listens on a system-chosen port and closes it again, leaving a port with no listener, so a
// connect there is refused.
std::uint16_t ClosedPort()
{
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const std::uint16_t port = server.serverPort();
    server.close();
    return port;
}

} // namespace

TEST(WSocket, ConnectsExchangesDataAndReportsRemoteClose)
{
    TPeer peer;
    TWSocket socket;
    TEventLog log(socket);
    socket.Addr = "127.0.0.1";
    socket.Port = peer.Port();
    socket.Connect();
    // Connect only starts the attempt; every event comes later from the event loop.
    EXPECT_TRUE(log.Events.empty()) << "no event from inside Connect";
    EXPECT_EQ(socket.State(), wsConnecting);

    // The socket's event and the peer's accept arrive in either order, so the wait needs both.
    ASSERT_TRUE(WaitFor([&] { return log.Has("connected") && peer.Last(); }));
    EXPECT_EQ(log.Events.front(), "connected:0");
    EXPECT_EQ(socket.State(), wsConnected);

    peer.Write("hello");
    ASSERT_TRUE(WaitFor([&] { return log.Has("data"); }));
    EXPECT_EQ(ReceiveAll(socket), "hello");
    char byte;
    // With the buffer drained, Receive returns zero or less instead of blocking.
    EXPECT_LE(socket.Receive(&byte, 1), 0) << "drained";

    EXPECT_EQ(socket.Send("ping"), 4);
    ASSERT_TRUE(WaitFor([&] { return peer.Received == "ping"; }));

    peer.Last()->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return log.Has("closed"); }));
    EXPECT_EQ(log.Events.back(), "closed:0");
    EXPECT_EQ(socket.State(), wsClosed);
    // Once closed, Send reports -1 rather than queueing.
    EXPECT_EQ(socket.Send("late"), -1);
}

TEST(WSocket, CloseRaisesSessionClosedInsideTheCallOnlyOnce)
{
    TPeer peer;
    TWSocket socket;
    TEventLog log(socket);
    socket.Addr = "127.0.0.1";
    socket.Port = peer.Port();
    socket.Connect();
    ASSERT_TRUE(WaitFor([&] { return socket.State() == wsConnected && peer.Last(); }));

    // Close raises OnSessionClosed before it returns, and a second Close raises nothing.
    socket.Close();
    EXPECT_EQ(log.Events, (std::vector<std::string>{"connected:0", "closed:0"}));
    socket.Close();
    EXPECT_EQ(log.Events.size(), 2u);
    ASSERT_TRUE(WaitFor([&] { return peer.Disconnects == 1; }));
    // Runs the disconnect signals the closed connection still produces, to show none of them
    // reaches the log.
    ProcessPostedEvents();
    EXPECT_EQ(log.Events.size(), 2u) << "the socket's own late signals are not events";
}

TEST(WSocket, BytesSentJustBeforeCloseStillArrive)
{
    TPeer peer;
    TWSocket socket;
    TEventLog log(socket);
    socket.Addr = "127.0.0.1";
    socket.Port = peer.Port();
    socket.Connect();
    ASSERT_TRUE(WaitFor([&] { return socket.State() == wsConnected && peer.Last(); }));
    // A mebibyte is more than one write hands to the network, so part of it is still queued when
    // Close runs.
    const std::string big(1 << 20, 'x');
    socket.Send(big);
    socket.Close();
    // Waiting first for either outcome, then for the disconnect, turns a lost tail into a size
    // mismatch instead of a timeout.
    ASSERT_TRUE(WaitFor([&] { return peer.Received.size() == big.size() || peer.Disconnects > 0; }));
    ASSERT_TRUE(WaitFor([&] { return peer.Disconnects > 0; }));
    EXPECT_EQ(peer.Received.size(), big.size());
}

TEST(WSocket, CloseWhileConnectingEndsTheAttemptQuietly)
{
    TPeer peer;
    TWSocket socket;
    TEventLog log(socket);
    socket.Addr = "127.0.0.1";
    socket.Port = peer.Port();
    socket.Connect();
    // Closing during the handshake gives closed:0 alone, with no connected event before it.
    socket.Close();
    EXPECT_EQ(log.Events, (std::vector<std::string>{"closed:0"}));
    // Give the network every chance to report the finished handshake.
    ASSERT_TRUE(WaitFor([&] { return !peer.Sockets.empty(); }));
    ProcessPostedEvents();
    EXPECT_EQ(log.Events, (std::vector<std::string>{"closed:0"}));
}

TEST(WSocket, RefusedConnectionIsAFailedAttemptReportedLater)
{
    TWSocket socket;
    TEventLog log(socket);
    socket.Addr = "127.0.0.1";
    socket.Port = std::to_string(ClosedPort());
    socket.Connect();
    EXPECT_TRUE(log.Events.empty());
    ASSERT_TRUE(WaitFor([&] { return log.Has("closed"); }));
    // A failed attempt still raises OnSessionConnected, carrying the error code, followed by
    // OnSessionClosed with the same code.
    EXPECT_EQ(log.Events, (std::vector<std::string>{"connected:" + std::to_string(WSAECONNREFUSED),
                                                    "closed:" + std::to_string(WSAECONNREFUSED)}));
    EXPECT_EQ(socket.State(), wsClosed);
}

TEST(WSocket, LookupThatFailsLaterIsAFailedAttempt)
{
    TWSocket socket;
    TEventLog log(socket);
    // Names under .invalid never resolve, so the lookup fails after Connect has returned; the
    // 60000 ms wait allows a slow resolver.
    socket.Addr = "corvane-no-such-host.invalid";
    socket.Port = "9339";
    socket.Connect();
    EXPECT_TRUE(log.Events.empty());
    ASSERT_TRUE(WaitFor([&] { return log.Has("closed"); }, 60000));
    ASSERT_EQ(log.Events.size(), 2u);
    EXPECT_EQ(log.Events[0], "connected:" + std::to_string(WSAHOST_NOT_FOUND));
    EXPECT_EQ(log.Events[1], "closed:" + std::to_string(WSAHOST_NOT_FOUND));
}

struct THostCase
{
    const char *Name;
    std::string Host;
    bool Acceptable;
};

class WSocketHostName : public ::testing::TestWithParam<THostCase>
{
};

// Acceptable names return after the IsAcceptableHostName check; rejected ones must make Connect
// throw with ResolvePrefix, leave the socket closed and raise no event even after posted events
// run.
TEST_P(WSocketHostName, IsRejectedAtOnceOnlyWhenNoLookupCouldSucceed)
{
    const THostCase &row = GetParam();
    EXPECT_EQ(IsAcceptableHostName(row.Host), row.Acceptable);
    if (row.Acceptable)
        return;
    TWSocket socket;
    TEventLog log(socket);
    socket.Addr = row.Host;
    socket.Port = "9339";
    try {
        socket.Connect();
        FAIL() << "no exception";
    } catch (const ESocketException &e) {
        EXPECT_EQ(e.ClassName(), "ESocketException");
        EXPECT_EQ(e.Message().substr(0, ResolvePrefix.size()), ResolvePrefix);
    }
    EXPECT_EQ(socket.State(), wsClosed);
    ProcessPostedEvents();
    EXPECT_TRUE(log.Events.empty());
}

// Rows sit on both sides of each rule: a label of 63 letters passes and one of 64 fails; empty
// labels, hyphens at a label's edge, spaces, punctuation and a colon fail, while IP literals,
// underscores and a trailing dot pass.
INSTANTIATE_TEST_SUITE_P(
    Table, WSocketHostName,
    ::testing::Values(
        THostCase{"Empty", "", false}, THostCase{"Blank", " ", false},
        THostCase{"Spaces", "no such host", false}, THostCase{"Punctuation", "host!", false},
        THostCase{"EmptyLabel", "a..b", false}, THostCase{"LeadingHyphen", "-a.example", false},
        THostCase{"TrailingHyphen", "a-.example", false},
        THostCase{"LabelOf64", std::string(64, 'a') + ".example", false},
        THostCase{"NameOf254",
                  std::string(50, 'a') + "." + std::string(50, 'b') + "." + std::string(50, 'c') + "." +
                      std::string(50, 'd') + "." + std::string(51, 'e'),
                  false},
        THostCase{"OnlyDot", ".", false}, THostCase{"Colon", "host:1", false},
        THostCase{"IPv4", "127.0.0.1", true}, THostCase{"IPv6", "::1", true},
        THostCase{"Localhost", "localhost", true}, THostCase{"Dotted", "alerts.example.com", true},
        THostCase{"Underscore", "my_host.local", true}, THostCase{"AbsoluteName", "example.com.", true},
        THostCase{"LabelOf63", std::string(63, 'a') + ".example", true},
        THostCase{"International",
                  "b\xc3\xbc"
                  "cher.example",
                  true}),
    RowName);

struct TBadSettingCase
{
    const char *Name;
    std::string Port;
    std::string SocksServer;
    std::string SocksPort;
    std::string SocksLevel;
};

class WSocketBadSetting : public ::testing::TestWithParam<TBadSettingCase>
{
};

// A bad port or SOCKS setting must throw a non-empty message that is not a resolve failure, with
// the socket left closed and no events.
TEST_P(WSocketBadSetting, RaisesAnExceptionThatIsNotAResolveFailure)
{
    const TBadSettingCase &row = GetParam();
    TWSocket socket;
    TEventLog log(socket);
    socket.Addr = "127.0.0.1";
    socket.Port = row.Port;
    socket.SocksServer = row.SocksServer;
    socket.SocksPort = row.SocksPort;
    socket.SocksLevel = row.SocksLevel;
    try {
        socket.Connect();
        FAIL() << "no exception";
    } catch (const ESocketException &e) {
        EXPECT_NE(e.Message().substr(0, ResolvePrefix.size()), ResolvePrefix) << e.Message();
        EXPECT_FALSE(e.Message().empty());
    }
    EXPECT_EQ(socket.State(), wsClosed);
    EXPECT_TRUE(log.Events.empty());
}

// Ports 0, 65536 and -1 are rejected along with text, so the accepted range is 1 to 65535; a SOCKS
// level of 3 is rejected too.
INSTANTIATE_TEST_SUITE_P(Table, WSocketBadSetting,
                         ::testing::Values(TBadSettingCase{"EmptyPort", "", "", "", ""},
                                           TBadSettingCase{"TextPort", "http", "", "", ""},
                                           TBadSettingCase{"PortZero", "0", "", "", ""},
                                           TBadSettingCase{"PortTooBig", "65536", "", "", ""},
                                           TBadSettingCase{"NegativePort", "-1", "", "", ""},
                                           TBadSettingCase{"SocksLevel3", "80", "127.0.0.1", "1080", "3"},
                                           TBadSettingCase{"SocksPortText", "80", "127.0.0.1", "socks", "5"}),
                         RowName);

TEST(WSocket, ConnectWhileInUseRaises)
{
    TPeer peer;
    TWSocket socket;
    socket.Addr = "127.0.0.1";
    socket.Port = peer.Port();
    socket.Connect();
    // A second Connect during an attempt throws and leaves that attempt running.
    EXPECT_THROW(socket.Connect(), ESocketException);
    EXPECT_EQ(socket.State(), wsConnecting);
}

TEST(WSocket, ReceiveHandsOutWaitingBytesInPieces)
{
    TPeer peer;
    TWSocket socket;
    std::string received;
    // The handler drains in 100-byte pieces, so one OnDataAvailable may hand out many Receive
    // calls.
    socket.OnDataAvailable = [&](int) { received += ReceiveAll(socket, 100); };
    socket.Addr = "127.0.0.1";
    socket.Port = peer.Port();
    socket.Connect();
    ASSERT_TRUE(WaitFor([&] { return socket.State() == wsConnected && peer.Last(); }));
    std::string sent;
    for (int i = 0; i < 10000; ++i)
        sent += static_cast<char>(i % 251);
    peer.Write(sent);
    ASSERT_TRUE(WaitFor([&] { return received.size() >= sent.size(); }));
    EXPECT_EQ(received, sent);
    char buffer[4];
    // A zero size or null buffer yields zero or less rather than a read.
    EXPECT_LE(socket.Receive(buffer, 0), 0);
    EXPECT_LE(socket.Receive(nullptr, 4), 0);
}

TEST(WSocket, DestructionClosesTheSocketWithoutEvents)
{
    TPeer peer;
    std::vector<std::string> events;
    {
        TWSocket socket;
        TEventLog log(socket);
        socket.Addr = "127.0.0.1";
        socket.Port = peer.Port();
        socket.Connect();
        ASSERT_TRUE(WaitFor([&] { return socket.State() == wsConnected && peer.Last(); }));
        // Clearing the log and replacing OnSessionClosed leaves a single probe for any event
        // raised by the destructor.
        log.Events.clear();
        socket.OnSessionClosed = [&](int) { events.push_back("closed"); };
    }
    EXPECT_TRUE(events.empty());
    // The destructor still closes the connection: the peer sees exactly one disconnect.
    ASSERT_TRUE(WaitFor([&] { return peer.Disconnects == 1; }));
}

TEST(WSocket, MayBeDestroyedFromInsideItsOwnEvent)
{
    TPeer peer;
    auto socket = std::make_unique<TWSocket>();
    // Resetting the unique_ptr destroys the socket inside its own OnDataAvailable call.
    socket->OnDataAvailable = [&](int) { socket.reset(); };
    socket->Addr = "127.0.0.1";
    socket->Port = peer.Port();
    socket->Connect();
    ASSERT_TRUE(WaitFor([&] { return socket->State() == wsConnected && peer.Last(); }));
    peer.Write("bye");
    ASSERT_TRUE(WaitFor([&] { return !socket; }));
    ASSERT_TRUE(WaitFor([&] { return peer.Disconnects == 1; }));
}

TEST(WSocket, ExceptionFromAHandlerGoesToTheErrorDisplay)
{
    std::vector<std::string> shown;
    // The hook collects the message text in place of showing it.
    SetExceptionDisplayForTesting([&](const std::string &text) { shown.push_back(text); });
    TWSocket socket;
    socket.OnSessionClosed = [](int) { throw Exception("handler failed"); };
    socket.Addr = "127.0.0.1";
    socket.Port = std::to_string(ClosedPort());
    // The refused connection raises OnSessionClosed, whose exception has to be caught and passed
    // to the display.
    socket.Connect();
    ASSERT_TRUE(WaitFor([&] { return !shown.empty(); }));
    SetExceptionDisplayForTesting(nullptr);
    EXPECT_EQ(shown, std::vector<std::string>{"handler failed"});
}

// Through a real SOCKS 5 proxy (microsocks) and the in-test SOCKS 4 responder.
class WSocketSocks : public ::testing::Test
{
protected:
    void ConnectThrough(TWSocket &socket, std::uint16_t proxyPort, const std::string &level)
    {
        socket.Addr = "127.0.0.1";
        socket.Port = Peer.Port();
        socket.SocksServer = "127.0.0.1";
        socket.SocksPort = std::to_string(proxyPort);
        socket.SocksLevel = level;
        socket.Connect();
    }

    void ExpectWorkingSession(TWSocket &socket, TEventLog &log)
    {
        // Waiting on closed as well lets a failed attempt end the wait at once; the next line then
        // reports its error code.
        ASSERT_TRUE(WaitFor([&] { return log.Has("closed") || (log.Has("connected") && Peer.Last()); }));
        ASSERT_EQ(log.Events.front(), "connected:0");
        socket.Send("through");
        ASSERT_TRUE(WaitFor([&] { return Peer.Received == "through"; }));
        Peer.Write("back");
        ASSERT_TRUE(WaitFor([&] { return log.Has("data"); }));
        std::string received = ReceiveAll(socket);
        // The reply may be split over reads, so a second wait keeps appending until it is exactly
        // "back".
        if (received != "back") {
            ASSERT_TRUE(WaitFor([&] { return (received += ReceiveAll(socket)) == "back"; }));
        }
    }

    TPeer Peer;
};

// Through microsocks, with and without its user list, and the socket's
// credentials right, wrong or missing.
struct Socks5Case
{
    const char *Name;
    const char *ProxyUser;  // empty: the proxy takes anyone
    const char *SocketUser; // empty: the socket offers no credentials
    const char *SocketPassword;
    bool Works;
};

class WSocketSocks5 : public WSocketSocks, public ::testing::WithParamInterface<Socks5Case>
{
};

TEST_P(WSocketSocks5, WorksOnlyWithCredentialsTheProxyTakes)
{
    const Socks5Case &c = GetParam();
    // The password "password" goes with a user list; an empty user leaves the proxy open to
    // anyone.
    TMicrosocks proxy(c.ProxyUser, *c.ProxyUser ? "password" : "");
    std::string error;
    ASSERT_TRUE(proxy.Start(error)) << error;
    TWSocket socket;
    TEventLog log(socket);
    // Credentials are offered only for a non-empty SocketUser, and only then is authentication
    // switched to usercode.
    if (*c.SocketUser) {
        socket.SocksUsercode = c.SocketUser;
        socket.SocksPassword = c.SocketPassword;
        socket.SocksAuthentication = socksAuthenticateUsercode;
    }
    ConnectThrough(socket, proxy.Port(), "5");
    if (c.Works) {
        ExpectWorkingSession(socket, log);
        return;
    }
    // A failed attempt: closed without ever being connected, nothing reached the peer.
    ASSERT_TRUE(WaitFor([&] { return log.Has("closed"); }));
    // A refused proxy attempt gives two events, the first with a nonzero code, and the peer never
    // accepts a connection.
    ASSERT_EQ(log.Events.size(), 2u);
    EXPECT_NE(log.Events[0], "connected:0");
    EXPECT_TRUE(Peer.Sockets.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, WSocketSocks5,
                         ::testing::Values(Socks5Case{"UsercodeAuthentication", "user", "user", "password",
                                                      true},
                                           Socks5Case{"NoAuthentication", "", "", "", true},
                                           Socks5Case{"WrongPassword", "user", "user", "wrong", false},
                                           Socks5Case{"AnonymousRefused", "user", "", "", false}),
                         RowName);

TEST_F(WSocketSocks, Socks4ReportsConnectedOnlyAfterTheGrant)
{
    TSocks4Responder proxy;
    TWSocket socket;
    TEventLog log(socket);
    socket.SocksUsercode = "trader";
    ConnectThrough(socket, proxy.Port(), "4");
    ExpectWorkingSession(socket, log);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    const auto &request = proxy.Requests()[0];
    EXPECT_EQ(request.Version, 4);
    EXPECT_EQ(request.Command, 1);
    EXPECT_EQ(std::to_string(request.Port), Peer.Port());
    EXPECT_EQ(request.Address, 0x7F000001u);
    EXPECT_EQ(request.UserId, "trader");
}

TEST_F(WSocketSocks, Socks4ResolvesAHostNameItself)
{
    TSocks4Responder proxy;
    TWSocket socket;
    TEventLog log(socket);
    socket.Addr = "localhost";
    socket.Port = Peer.Port();
    socket.SocksServer = "127.0.0.1";
    socket.SocksPort = std::to_string(proxy.Port());
    socket.SocksLevel = "4";
    socket.Connect();
    ASSERT_TRUE(WaitFor([&] { return log.Has("closed") || (log.Has("connected") && Peer.Last()); }));
    EXPECT_EQ(log.Events.front(), "connected:0");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].Address, 0x7F000001u);
}

TEST_F(WSocketSocks, Socks4RefusalIsAFailedAttempt)
{
    TSocks4Responder proxy;
    proxy.ReplyCode = 91;
    TWSocket socket;
    TEventLog log(socket);
    ConnectThrough(socket, proxy.Port(), "4");
    ASSERT_TRUE(WaitFor([&] { return log.Has("closed"); }));
    // A SOCKS 4 reply code is reported as SocksErrorBase plus that code, in both events of the
    // failed attempt.
    EXPECT_EQ(log.Events, (std::vector<std::string>{"connected:" + std::to_string(SocksErrorBase + 91),
                                                    "closed:" + std::to_string(SocksErrorBase + 91)}));
    EXPECT_TRUE(Peer.Sockets.empty());
}
