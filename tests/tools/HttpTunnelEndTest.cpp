// The demo server's HTTP tunnel end, driven by hand-written HTTP over loopback.
#include "DemoServer.h"
#include "RowName.h"
#include "TunnelTestSupport.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Runs a TDemoServer on loopback and records what its tunnel end applies, so tests can compare the
// bytes posted with the bytes the server took in.
class HttpTunnelEndTest : public ::testing::Test
{
protected:
    void StartServer()
    {
        // Port 0 for both listeners lets the system pick free ports; the assert after Listen
        // checks that HttpPort reports a real one.
        Options.Port = 0;
        Options.HttpPort = 0;
        Server = std::make_unique<TDemoServer>(Options);
        // Log lines are collected so tests can search them for expected text afterwards.
        Server->OnLog = [this](const std::string &line) { Logs += line + "\n"; };
        ASSERT_TRUE(Server->Listen()) << Server->ErrorText().toStdString();
        ASSERT_NE(Server->HttpPort(), 0);
        // Set after Listen but before any tunnel opens. Each applied POST adds its sequence to
        // Applied and its bytes to AppliedBytes, so together they show both the order of
        // application and that nothing was applied twice.
        Server->TunnelEnd()->OnApplied = [this](int, std::int32_t sequence, const std::string &bytes) {
            Applied.push_back(sequence);
            AppliedBytes += bytes;
        };
    }

    std::unique_ptr<TTunnelGet> OpenTunnel()
    {
        auto tunnel = std::make_unique<TTunnelGet>();
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
        // returns a value; the tunnel is returned even if opening failed.
        EXPECT_TRUE(tunnel->Open(Server->HttpPort()));
        return tunnel;
    }

    // One POST on its own connection; the status, or 0 when none came.
    int Post(const std::string &target, const std::string &form, const std::string &extraHeaders = "")
    {
        // A new connection for each call, so no keep-alive state carries from one POST to the
        // next.
        TRawHttp http;
        if (!http.Connect(Server->HttpPort()))
            return 0;
        http.Send(PostRequest(target, form, extraHeaders));
        TRawResponse response;
        return http.Read(response) ? response.Status : 0;
    }

    // The client's stream: the preamble, then sync-flushed batches.
    std::string Batch(const std::string &messages)
    {
        // Only the first batch carries the preamble, and later ones continue the same stream, so
        // the tunnel must apply batches in the order Batch built them.
        std::string bytes = FirstBatch ? TestPreamble() : "";
        FirstBatch = false;
        return bytes + Sender.Compress(messages);
    }

    TDemoServerOptions Options;
    std::unique_ptr<TDemoServer> Server;
    std::string Logs;
    std::vector<std::int32_t> Applied;
    std::string AppliedBytes;
    TTestSender Sender;
    // Cleared by the first Batch call.
    bool FirstBatch = true;
};

TEST_F(HttpTunnelEndTest, GetAnswersWithTwoLinesAndAPostUrlOfItsOwn)
{
    StartServer();
    auto first = OpenTunnel();
    auto second = OpenTunnel();
    // rfind at position 0 checks that the head begins with this status line.
    EXPECT_EQ(first->ResponseHead.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first->ResponseHead;
    // The body runs until the connection closes: no length, no chunks.
    EXPECT_EQ(first->ResponseHead.find("Content-Length"), std::string::npos) << first->ResponseHead;
    EXPECT_EQ(first->ResponseHead.find("chunked"), std::string::npos) << first->ResponseHead;
    EXPECT_NE(first->ResponseHead.find("Connection: close\r\n"), std::string::npos) << first->ResponseHead;
    // The first body line is the fixed greeting; the POST URL that follows it is checked below.
    EXPECT_EQ(first->FirstLine, THttpTunnelEnd::GreetingLine);
    // The URL names loopback, the server's own HTTP port, and a 32-digit lowercase hex token after
    // /post/.
    const QRegularExpression url(
        QStringLiteral("^http://127\\.0\\.0\\.1:%1/post/[0-9a-f]{32}$").arg(Server->HttpPort()));
    EXPECT_TRUE(url.match(QString::fromStdString(first->PostUrl)).hasMatch()) << first->PostUrl;
    EXPECT_TRUE(url.match(QString::fromStdString(second->PostUrl)).hasMatch()) << second->PostUrl;
    // Each GET gets its own token.
    EXPECT_NE(first->PostUrl, second->PostUrl);
    // Each open tunnel counts as one server connection.
    EXPECT_TRUE(WaitFor([&] { return Server->ConnectionCount() == 2; }));
    EXPECT_NE(Logs.find("connected through the HTTP tunnel"), std::string::npos) << Logs;
}

TEST_F(HttpTunnelEndTest, PostsInOrderOnOneConnectionCarryALoginAnsweredOnTheGet)
{
    Options.Rate = 200;
    StartServer();
    auto tunnel = OpenTunnel();
    // The stream cut at arbitrary points: the preamble alone, then the
    // compressed login split in two.
    const std::string stream = Batch(LoginMessage(1, "trader", "pw") + SubscribeMessages(8));
    // The first 59 bytes are exactly the preamble, whose size WireFormatTest checks. The 7-byte
    // middle slice and the remainder split the compressed part between two POSTs.
    const std::vector<std::string> pieces = {stream.substr(0, 59), stream.substr(59, 7), stream.substr(66)};
    TRawHttp http;
    ASSERT_TRUE(http.Connect(Server->HttpPort()));
    // All three POSTs reuse one HTTP connection, with sequences 0, 1 and 2.
    for (int sequence = 0; sequence < 3; ++sequence) {
        http.Send(PostRequest(tunnel->PostPath(), TunnelForm(sequence, pieces[sequence])));
        TRawResponse response;
        ASSERT_TRUE(http.Read(response)) << sequence;
        EXPECT_EQ(response.Status, 200) << sequence;
        // Each answer keeps the connection open for the next POST.
        EXPECT_NE(response.Head.find("Connection: keep-alive"), std::string::npos) << response.Head;
    }
    ASSERT_TRUE(tunnel->WaitForFrames(1, 1));
    // The first frame on the GET answers login message id 1 and begins with "SESSION ID".
    EXPECT_EQ(tunnel->Frames.front().Id, 1);
    EXPECT_EQ(tunnel->Frames.front().Body.rfind("SESSION ID\r\n", 0), 0u) << tunnel->Frames.front().Body;
    ASSERT_TRUE(tunnel->WaitForFrames(8, 5));
    // Every frame with id 8 must give an empty result from CheckAlertText.
    for (const TTestFrame &frame : tunnel->Frames) {
        if (frame.Id == 8) {
            EXPECT_EQ(CheckAlertText(frame.Body), "") << frame.Body;
        }
    }
    // The three pieces were applied once each and in order, and joined together they equal the
    // original stream.
    EXPECT_EQ(Applied, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(AppliedBytes, stream);
    EXPECT_EQ(tunnel->StreamError, "");
}

TEST_F(HttpTunnelEndTest, ARepeatedSequenceIsAnsweredAgainButAppliedOnce)
{
    StartServer();
    auto tunnel = OpenTunnel();
    const std::string login = Batch(LoginMessage(1, "trader", "pw"));
    const std::string ping = Batch(PingMessage(7));
    EXPECT_EQ(Post(tunnel->PostPath(), TunnelForm(0, login)), 200);
    // The same sequence 0 with the same body is answered 200 again but not applied again.
    EXPECT_EQ(Post(tunnel->PostPath(), TunnelForm(0, login)), 200);
    EXPECT_EQ(Post(tunnel->PostPath(), TunnelForm(1, ping)), 200);
    // A stale repeat further back is answered the same way.
    EXPECT_EQ(Post(tunnel->PostPath(), TunnelForm(0, login)), 200);
    ASSERT_TRUE(tunnel->WaitForFrames(7, 1));
    // Only one login answer arrived, so the repeat never reached the session.
    EXPECT_EQ(tunnel->CountWithId(1), 1u);
    EXPECT_EQ(Applied, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(AppliedBytes, login + ping);
    EXPECT_EQ(tunnel->StreamError, "");
    EXPECT_NE(Logs.find("POST sequence 0 was applied before; answered again"), std::string::npos) << Logs;
}

TEST_F(HttpTunnelEndTest, ASequenceFromTheFutureIsRefusedAndNotApplied)
{
    StartServer();
    auto tunnel = OpenTunnel();
    const std::string login = Batch(LoginMessage(1, "trader", "pw"));
    const std::string ping = Batch(PingMessage(7));
    // Sequence 1 before sequence 0 is answered 409 and leaves nothing applied.
    EXPECT_EQ(Post(tunnel->PostPath(), TunnelForm(1, ping)), 409);
    EXPECT_TRUE(Applied.empty());
    EXPECT_EQ(Post(tunnel->PostPath(), TunnelForm(0, login)), 200);
    // After sequence 0 the expected one is 1, so 2 is still ahead and is refused.
    EXPECT_EQ(Post(tunnel->PostPath(), TunnelForm(2, ping)), 409);
    // The ping refused earlier is accepted once its sequence is the next one, and it continues the
    // stream because Batch built it after the login.
    EXPECT_EQ(Post(tunnel->PostPath(), TunnelForm(1, ping)), 200);
    ASSERT_TRUE(tunnel->WaitForFrames(7, 1));
    EXPECT_EQ(tunnel->CountWithId(1), 1u);
    EXPECT_EQ(Applied, (std::vector<std::int32_t>{0, 1}));
}

// A request that is refused, built from the tunnel's POST path.
struct TRefusalCase
{
    const char *Name;
    // Builds the raw request from the tunnel's POST path; cases that do not aim at the tunnel
    // ignore the path.
    std::function<std::string(const std::string &postPath)> Request;
    int Status;
};

PRINTS_AS_NAME(TRefusalCase)

class HttpTunnelEndRefusal : public HttpTunnelEndTest, public ::testing::WithParamInterface<TRefusalCase>
{
};

TEST_P(HttpTunnelEndRefusal, IsAnsweredWithTheStatusAndAppliesNothing)
{
    StartServer();
    auto tunnel = OpenTunnel();
    TRawHttp http;
    ASSERT_TRUE(http.Connect(Server->HttpPort()));
    // Sent on a fresh connection after the tunnel opened, so the tunnel's token is live.
    http.Send(GetParam().Request(tunnel->PostPath()));
    TRawResponse response;
    ASSERT_TRUE(http.Read(response));
    EXPECT_EQ(response.Status, GetParam().Status) << response.Head << response.Body;
    // A refusal ends the HTTP connection.
    EXPECT_NE(response.Head.find("Connection: close"), std::string::npos) << response.Head;
    // The server closes the socket after sending the refusal.
    EXPECT_TRUE(http.WaitForClose());
    EXPECT_TRUE(Applied.empty());

    // The tunnel itself is unharmed: sequence 0 is still the one expected.
    EXPECT_EQ(Post(tunnel->PostPath(), TunnelForm(0, Batch(LoginMessage(1, "trader", "pw")))), 200);
    EXPECT_TRUE(tunnel->WaitForFrames(1, 1));
}

// 404 for an unknown token (here 16 hex digits instead of the 32 the server hands out), 405 for a
// wrong method, 400 for a malformed form or body (the plus sign is outside the P64 alphabet), 415
// for a content type that is not a form, and 413 for a declared body over the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpTunnelEndRefusal,
    ::testing::Values(
        TRefusalCase{
            "UnknownToken",
            [](const std::string &) { return PostRequest("/post/0123456789abcdef", TunnelForm(0, "x")); },
            404},
        TRefusalCase{"GetOnThePostUrl",
                     [](const std::string &path) { return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"; },
                     405},
        TRefusalCase{"PutElsewhere",
                     [](const std::string &) {
                         return std::string("PUT /tunnel HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
                     },
                     405},
        TRefusalCase{
            "BodyNotP64",
            [](const std::string &path) { return PostRequest(path, std::string("sequence=0&body=yw+J")); },
            400},
        TRefusalCase{"NoSequence",
                     [](const std::string &path) { return PostRequest(path, std::string("body=ywjJ")); },
                     400},
        TRefusalCase{"NoBody",
                     [](const std::string &path) { return PostRequest(path, std::string("sequence=0")); },
                     400},
        TRefusalCase{"SequenceTwice",
                     [](const std::string &path) {
                         // The sequence field may appear only once, even when both values are
                         // equal.
                         return PostRequest(path, std::string("sequence=0&sequence=0&body=ywjJ"));
                     },
                     400},
        TRefusalCase{
            "NegativeSequence",
            [](const std::string &path) { return PostRequest(path, std::string("sequence=-1&body=ywjJ")); },
            400},
        TRefusalCase{
            "SequenceWithSign",
            [](const std::string &path) { return PostRequest(path, std::string("sequence=+0&body=ywjJ")); },
            400},
        TRefusalCase{"SequenceOutOfRange",
                     [](const std::string &path) {
                         // 99999999999 is beyond 2147483647, the largest 32-bit signed value.
                         return PostRequest(path, std::string("sequence=99999999999&body=ywjJ"));
                     },
                     400},
        TRefusalCase{"WrongContentType",
                     [](const std::string &path) {
                         const std::string form = TunnelForm(0, "x");
                         // The same form as an accepted post, but labelled text/plain.
                         return "POST " + path + " HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: " +
                                std::to_string(form.size()) + "\r\n\r\n" + form;
                     },
                     415},
        TRefusalCase{"BodyOverTheLimit",
                     [](const std::string &path) {
                         // Only the head is sent, so the 413 must come from the declared
                         // Content-Length before any body byte arrives.
                         return "POST " + path + " HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n";
                     },
                     413},
        TRefusalCase{"Garbage", [](const std::string &) { return std::string("\x16\x03\x01 hello\r\n\r\n"); },
                     400}),
    RowName);

TEST_F(HttpTunnelEndTest, AnAbsoluteUrlAsAProxyForwardsItIsAccepted)
{
    StartServer();
    auto tunnel = OpenTunnel();
    EXPECT_EQ(Post(tunnel->PostUrl, TunnelForm(0, Batch(LoginMessage(1, "trader", "pw")))), 200);
    EXPECT_TRUE(tunnel->WaitForFrames(1, 1));
}

TEST_F(HttpTunnelEndTest, AContinueIsSentBeforeTheBodyWhenAsked)
{
    StartServer();
    auto tunnel = OpenTunnel();
    const std::string form = TunnelForm(0, Batch(LoginMessage(1, "trader", "pw")));
    TRawHttp http;
    ASSERT_TRUE(http.Connect(Server->HttpPort()));
    const std::string request = PostRequest(tunnel->PostPath(), form, "Expect: 100-continue\r\n");
    // Sends the request minus its form, so the server must answer 100 before any body byte has
    // arrived.
    http.Send(request.substr(0, request.size() - form.size()));
    TRawResponse interim;
    ASSERT_TRUE(http.Read(interim));
    EXPECT_EQ(interim.Status, 100);
    // The body follows the interim answer on the same connection, and the final status comes after
    // it.
    http.Send(form);
    TRawResponse response;
    ASSERT_TRUE(http.Read(response));
    EXPECT_EQ(response.Status, 200);
    EXPECT_TRUE(tunnel->WaitForFrames(1, 1));
}

TEST_F(HttpTunnelEndTest, AnHttp10PostIsAnsweredAndTheConnectionClosed)
{
    StartServer();
    auto tunnel = OpenTunnel();
    const std::string form = TunnelForm(0, Batch(LoginMessage(1, "trader", "pw")));
    TRawHttp http;
    ASSERT_TRUE(http.Connect(Server->HttpPort()));
    // This HTTP/1.0 POST has no Content-Type header, and it is still accepted.
    http.Send("POST " + tunnel->PostPath() + " HTTP/1.0\r\nContent-Length: " + std::to_string(form.size()) +
              "\r\n\r\n" + form);
    TRawResponse response;
    ASSERT_TRUE(http.Read(response));
    EXPECT_EQ(response.Status, 200);
    // HTTP/1.0 without keep-alive gets Connection: close, and the server then closes the socket.
    EXPECT_NE(response.Head.find("Connection: close"), std::string::npos) << response.Head;
    EXPECT_TRUE(http.WaitForClose());
}

TEST_F(HttpTunnelEndTest, ClosingTheGetEndsTheSession)
{
    StartServer();
    auto tunnel = OpenTunnel();
    const std::string path = tunnel->PostPath();
    EXPECT_EQ(Post(path, TunnelForm(0, Batch(LoginMessage(1, "trader", "pw")))), 200);
    ASSERT_TRUE(tunnel->WaitForFrames(1, 1));
    ASSERT_EQ(Server->ConnectionCount(), 1);
    // Destroying the TTunnelGet closes the GET connection.
    tunnel.reset();
    EXPECT_TRUE(WaitFor([&] { return Server->ConnectionCount() == 0; }));
    EXPECT_EQ(Server->TunnelEnd()->TunnelCount(), 0);
    EXPECT_NE(Logs.find("disconnected by the client"), std::string::npos) << Logs;
    // The session's token is gone, so a later POST to it gets 404.
    EXPECT_EQ(Post(path, TunnelForm(1, Batch(PingMessage(7)))), 404);
}

TEST_F(HttpTunnelEndTest, AProtocolErrorInAPostEndsTheGet)
{
    StartServer();
    auto tunnel = OpenTunnel();
    // The POST itself is well formed and is answered 200; the bad preamble only shows when the
    // tunnel applies the body, which ends the GET.
    EXPECT_EQ(Post(tunnel->PostPath(), TunnelForm(0, "not the preamble\r\n")), 200);
    // Waits up to 20000 ms, longer than the default wait.
    EXPECT_TRUE(WaitFor([&] { return tunnel->Closed(); }, 20000));
    EXPECT_NE(Logs.find("protocol error: unexpected preamble line 'not the preamble'"), std::string::npos)
        << Logs;
    EXPECT_TRUE(WaitFor([&] { return Server->ConnectionCount() == 0; }));
}

TEST_F(HttpTunnelEndTest, FaultOptionsApplyToTunnelsToo)
{
    Options.CorruptAfter = 0.2;
    StartServer();
    auto tunnel = OpenTunnel();
    EXPECT_EQ(Post(tunnel->PostPath(), TunnelForm(0, Batch(LoginMessage(1, "trader", "pw")))), 200);
    ASSERT_TRUE(WaitFor(
        [&] {
            // The tunnel is pumped on each check, and the wait ends once StreamError is set.
            tunnel->Pump();
            return !tunnel->StreamError.empty();
        },
        20000));
    EXPECT_EQ(tunnel->StreamError, "data error");
}

TEST_F(HttpTunnelEndTest, StopClosesTheHttpPortAndEveryTunnel)
{
    StartServer();
    const quint16 port = Server->HttpPort();
    auto tunnel = OpenTunnel();
    // An idle HTTP connection that sends no request, to show that Stop closes such connections
    // too.
    TRawHttp idle;
    ASSERT_TRUE(idle.Connect(port));
    // Waits until the server counts it, so Stop finds it open.
    ASSERT_TRUE(WaitFor([&] { return Server->TunnelEnd()->HttpConnectionCount() >= 1; }));
    Server->Stop();
    EXPECT_TRUE(WaitFor([&] { return tunnel->Closed(); }));
    EXPECT_TRUE(idle.WaitForClose());
    TRawHttp late;
    // A new connection made after Stop must be refused, which shows the HTTP port no longer
    // listens.
    late.Socket().connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    EXPECT_TRUE(WaitFor([&] { return late.Socket().state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(late.Socket().error(), QAbstractSocket::ConnectionRefusedError);
}

TEST_F(HttpTunnelEndTest, AnHttpPortInUseFailsTheListen)
{
    QTcpServer holder;
    // Holds a loopback port so that the server's HTTP listener cannot bind it.
    ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
    Options.Port = 0;
    Options.HttpPort = holder.serverPort();
    TDemoServer server(Options);
    EXPECT_FALSE(server.Listen());
    // The error text names the HTTP port as the one that failed.
    EXPECT_TRUE(server.ErrorText().startsWith(QStringLiteral("HTTP port ")))
        << server.ErrorText().toStdString();
}

} // namespace
