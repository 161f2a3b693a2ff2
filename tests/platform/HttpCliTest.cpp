/*
 * Runs THttpCli against a scripted local HTTP server, and also through local HTTP and SOCKS
 * proxies, and checks what it reports. Each fixture owns a server, a client and a TRecorder that
 * hooks the client's handlers. A test starts a request with GetASync or PostASync, scripts the
 * server's answer piece by piece, and polls with WaitFor until the recorder or the server shows
 * the effect. ProcessPostedEvents then drains queued events, so a late or duplicate report would
 * show before the counts are checked. Requests that cannot start must throw EHttpException
 * synchronously and report nothing.
 */
#include "HttpCli.h"
#include "EventLoop.h"
#include "HttpProxies.h"
#include "RowName.h"
#include "ScriptedHttpServer.h"
#include "SocksProxies.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One OnRequestDone report. State, status and reason are read inside the handler, so they show
// what the client exposed at that moment rather than after later events.
struct TDone
{
    THttpRequest Type;
    int ErrCode;
    THttpState State;
    int Status;
    std::string Reason;
};

// Records what the client reports: the body pieces and every request end.
struct TRecorder
{
    // Replaces both of the client's handlers. A test that assigns its own handler afterwards turns
    // off recording for that event alone; the other handler still records.
    explicit TRecorder(THttpCli &client)
    {
        client.OnDocData = [this](THttpCli *, const char *buffer, int len) {
            // Pieces keeps the boundaries the client delivered, and Body joins them. The explicit
            // length keeps embedded zero bytes.
            Pieces.emplace_back(buffer, static_cast<size_t>(len));
            Body.append(buffer, static_cast<size_t>(len));
            // Stores how many requests had already finished when this piece arrived; the body-mode
            // test expects zero for every piece.
            DoneAtPiece.push_back(Done.size());
        };
        client.OnRequestDone = [this](THttpCli *sender, THttpRequest type, int errCode) {
            Done.push_back(
                TDone{type, errCode, sender->State(), sender->StatusCode(), sender->ReasonPhrase()});
        };
    }
    std::vector<std::string> Pieces;
    std::string Body;
    std::vector<size_t> DoneAtPiece; // requests already done when each piece came
    std::vector<TDone> Done;
};

// Events is declared after Client because its initialiser dereferences the client to install the
// handlers.
class HttpCliTest : public ::testing::Test
{
protected:
    // Answers every request with 200 and a body naming its method and path.
    void AnswerEverything()
    {
        // Replies at once with the whole body. For example, a GET of /first yields "GET /first",
        // so consecutive requests can be told apart by their body text.
        Server.OnRequest = [this](const TScriptedHttpServer::TRequest &request) {
            Server.Reply(request.Id, 200, "OK", request.Method + " " + request.Path());
        };
    }

    TScriptedHttpServer Server;
    std::unique_ptr<THttpCli> Client = std::make_unique<THttpCli>();
    TRecorder Events{*Client};
};

// ---- A body in pieces ----

class HttpCliBodyModeTest : public HttpCliTest,
                            public ::testing::WithParamInterface<TScriptedHttpServer::TBodyMode>
{
};

// Runs once with chunked framing and once with a body that ends when the connection closes. After
// each piece the test waits for the joined body to match, which shows the client hands data over
// as it arrives instead of holding it until the end.
TEST_P(HttpCliBodyModeTest, EachPieceOfALongGetIsReportedWhenItArrives)
{
    Client->URL = Server.Url("/stream");
    Client->GetASync();
    ASSERT_TRUE(WaitFor([&] { return Server.Requests().size() == 1; }));
    EXPECT_EQ(Server.Requests()[0].Method, "GET");
    EXPECT_EQ(Server.Requests()[0].Path(), "/stream");
    // Sends only the status line and headers for request 0; the body follows through SendPiece.
    Server.BeginBody(0, 200, "OK", GetParam());

    // Each piece must reach the handler while the response is still open.
    const std::vector<std::string> pieces{"first line\r\n", std::string("\0\x01\xff", 3), "third"};
    std::string expected;
    for (const std::string &piece : pieces) {
        Server.SendPiece(0, piece);
        expected += piece;
        ASSERT_TRUE(WaitFor([&] { return Events.Body == expected; })) << "got " << Events.Body.size();
        EXPECT_TRUE(Events.Done.empty());
        EXPECT_EQ(Client->State(), httpWaitingBody);
    }
    EXPECT_EQ(Client->StatusCode(), 200);
    EXPECT_EQ(Client->ReasonPhrase(), "OK");

    Server.EndBody(0);
    ASSERT_TRUE(WaitFor([&] { return !Events.Done.empty(); }));
    // Drains anything posted after the done report, so a second report would be caught by the size
    // check below.
    ProcessPostedEvents();
    ASSERT_EQ(Events.Done.size(), 1u);
    EXPECT_EQ(Events.Done[0].Type, httpGET);
    EXPECT_EQ(Events.Done[0].ErrCode, 0);
    EXPECT_EQ(Events.Done[0].State, httpReady);
    EXPECT_EQ(Events.Done[0].Status, 200);
    EXPECT_EQ(Events.Body, expected);
    // Every piece arrived before the single done report.
    for (const size_t done : Events.DoneAtPiece)
        EXPECT_EQ(done, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, HttpCliBodyModeTest,
                         ::testing::Values(TScriptedHttpServer::Chunked, TScriptedHttpServer::UntilClose),
                         [](const auto &info) {
                             return info.param == TScriptedHttpServer::Chunked ? "Chunked" : "UntilClose";
                         });

TEST_F(HttpCliTest, RequestStateFollowsTheRequest)
{
    EXPECT_EQ(Client->State(), httpReady);
    Client->URL = Server.Url("/state");
    Client->GetASync();
    // The state already changes inside GetASync, before any event-loop turn. It then moves to
    // waiting for the header once the server has the request, and to waiting for the body once a
    // piece has arrived.
    EXPECT_EQ(Client->State(), httpDnsLookup);
    ASSERT_TRUE(WaitFor([&] { return Server.Requests().size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return Client->State() == httpWaitingHeader; }));
    Server.BeginBody(0, 200, "OK", TScriptedHttpServer::Chunked);
    Server.SendPiece(0, "x");
    ASSERT_TRUE(WaitFor([&] { return Client->State() == httpWaitingBody; }));
    Server.EndBody(0);
    ASSERT_TRUE(WaitFor([&] { return !Events.Done.empty(); }));
    EXPECT_EQ(Client->State(), httpReady);
}

TEST_F(HttpCliTest, ABodyCutShortIsATransportFailure)
{
    Client->URL = Server.Url("/cut");
    Client->GetASync();
    ASSERT_TRUE(WaitFor([&] { return Server.Requests().size() == 1; }));
    Server.BeginBody(0, 200, "OK", TScriptedHttpServer::Chunked);
    Server.SendPiece(0, "partial");
    ASSERT_TRUE(WaitFor([&] { return Events.Body == "partial"; }));
    // Closes the connection while the chunked body is still open. Although the status was already
    // 200, the client must report a nonzero error code instead of success.
    Server.Cut(0);
    ASSERT_TRUE(WaitFor([&] { return !Events.Done.empty(); }));
    ProcessPostedEvents();
    ASSERT_EQ(Events.Done.size(), 1u);
    EXPECT_NE(Events.Done[0].ErrCode, 0);
    EXPECT_EQ(Events.Done[0].State, httpReady);
}

TEST_F(HttpCliTest, ARefusedConnectionEndsWithAnErrorCodeAndNoStatus)
{
    // The port is expected to have no listener, so the connection is refused. Status stays 0
    // because no response arrived, yet the reason phrase still carries a message.
    Client->URL = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
    Client->GetASync();
    ASSERT_TRUE(WaitFor([&] { return !Events.Done.empty(); }));
    ProcessPostedEvents();
    ASSERT_EQ(Events.Done.size(), 1u);
    EXPECT_NE(Events.Done[0].ErrCode, 0);
    EXPECT_EQ(Events.Done[0].Status, 0);
    EXPECT_FALSE(Events.Done[0].Reason.empty());
    EXPECT_EQ(Client->State(), httpReady);
}

// ---- POST ----

struct TStatusCase
{
    const char *Name;
    int Status;
    const char *Reason;
};

PRINTS_AS_NAME(TStatusCase)

class HttpCliPostTest : public HttpCliTest, public ::testing::WithParamInterface<TStatusCase>
{
};

TEST_P(HttpCliPostTest, SendsTheStreamFromItsPositionAndReportsTheStatus)
{
    // Even 404, 500 and 503 end with ErrCode 0: an HTTP error status is reported through Status
    // and Reason, not as a transport failure.
    Server.OnRequest = [this](const TScriptedHttpServer::TRequest &request) {
        Server.Reply(request.Id, GetParam().Status, GetParam().Reason, "reply body");
    };
    std::stringstream stream;
    stream.str("skipped|sequence=3&body=ywjJ");
    // seekg(8) skips the eight characters "skipped|", so the sent body must start at the stream's
    // current position, not at its beginning.
    stream.seekg(8);
    Client->SendStream = &stream;
    Client->URL = Server.Url("/post?x=1");
    Client->PostASync();
    ASSERT_TRUE(WaitFor([&] { return !Events.Done.empty(); }));
    ProcessPostedEvents();

    ASSERT_EQ(Server.Requests().size(), 1u);
    const auto &request = Server.Requests()[0];
    EXPECT_EQ(request.Method, "POST");
    EXPECT_EQ(request.Path(), "/post?x=1");
    EXPECT_EQ(request.Version, "HTTP/1.1");
    EXPECT_EQ(request.Body, "sequence=3&body=ywjJ");
    // The client labels a POST body as form data.
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
    ASSERT_EQ(Events.Done.size(), 1u);
    EXPECT_EQ(Events.Done[0].Type, httpPOST);
    EXPECT_EQ(Events.Done[0].ErrCode, 0);
    EXPECT_EQ(Events.Done[0].Status, GetParam().Status);
    EXPECT_EQ(Events.Done[0].Reason, GetParam().Reason);
    EXPECT_EQ(Events.Body, "reply body");
}

INSTANTIATE_TEST_SUITE_P(Statuses, HttpCliPostTest,
                         ::testing::Values(TStatusCase{"Ok", 200, "OK"},
                                           TStatusCase{"NotFound", 404, "Not Found"},
                                           TStatusCase{"ServerError", 500, "Internal Server Error"},
                                           TStatusCase{"Unavailable", 503, "Busy Right Now"}),
                         RowName);

TEST_F(HttpCliTest, PostWithoutAStreamSendsAnEmptyBody)
{
    // Without a SendStream the POST still goes out, carrying Content-Length 0.
    AnswerEverything();
    Client->URL = Server.Url("/empty");
    Client->PostASync();
    ASSERT_TRUE(WaitFor([&] { return !Events.Done.empty(); }));
    ASSERT_EQ(Server.Requests().size(), 1u);
    EXPECT_EQ(Server.Requests()[0].Body, "");
    EXPECT_EQ(Server.Requests()[0].Header("Content-Length"), "0");
}

TEST_F(HttpCliTest, TheNextRequestCanStartFromTheDoneHandler)
{
    AnswerEverything();
    int done = 0;
    // Replacing the done handler turns off its recording, so completions are counted here. The
    // client must already accept a new request while this handler runs. Body still joins both
    // replies: "GET /first" then "GET /second".
    Client->OnRequestDone = [&](THttpCli *sender, THttpRequest, int) {
        if (++done == 1) {
            sender->URL = Server.Url("/second");
            sender->GetASync();
        }
    };
    Client->URL = Server.Url("/first");
    Client->GetASync();
    ASSERT_TRUE(WaitFor([&] { return done == 2; }));
    ASSERT_EQ(Server.Requests().size(), 2u);
    EXPECT_EQ(Server.Requests()[1].Path(), "/second");
    EXPECT_EQ(Events.Body, "GET /firstGET /second");
}

// ---- Abort ----

TEST_F(HttpCliTest, AbortReportsTheRequestDoneFromInsideTheCallOnce)
{
    Client->URL = Server.Url("/held");
    Client->GetASync();
    ASSERT_TRUE(WaitFor([&] { return Server.Requests().size() == 1; }));
    Server.BeginBody(0, 200, "OK", TScriptedHttpServer::Chunked);
    Server.SendPiece(0, "some");
    ASSERT_TRUE(WaitFor([&] { return Events.Body == "some"; }));

    // Abort calls OnRequestDone synchronously, inside the call; the size is checked with no event
    // processing in between.
    Client->Abort();
    ASSERT_EQ(Events.Done.size(), 1u);
    EXPECT_EQ(Events.Done[0].ErrCode, httperrAborted);
    EXPECT_EQ(Events.Done[0].State, httpReady);
    // The aborted request reports status 404 with a fixed reason, replacing the 200 the server had
    // already sent.
    EXPECT_EQ(Events.Done[0].Status, 404);
    EXPECT_EQ(Events.Done[0].Reason, "Connection aborted on request");
    EXPECT_EQ(Client->StatusCode(), 404);

    // The connection goes, and nothing more is reported for that request.
    ASSERT_TRUE(WaitFor([&] { return Server.Disconnected(0); }));
    // A piece sent after the disconnect must neither reach OnDocData nor cause a second done
    // report.
    Server.SendPiece(0, "late");
    ProcessPostedEvents();
    EXPECT_EQ(Events.Done.size(), 1u);
    EXPECT_EQ(Events.Body, "some");

    // The client is ready for the next request.
    AnswerEverything();
    // After the abort the same client takes a new request, and that request completes normally.
    Client->URL = Server.Url("/again");
    Client->GetASync();
    ASSERT_TRUE(WaitFor([&] { return Events.Done.size() == 2; }));
    EXPECT_EQ(Events.Done[1].ErrCode, 0);
    EXPECT_EQ(Events.Done[1].Status, 200);
}

TEST_F(HttpCliTest, AbortWithoutARequestDoesNothing)
{
    // With no request running, Abort reports nothing and the state stays httpReady.
    Client->Abort();
    ProcessPostedEvents();
    EXPECT_TRUE(Events.Done.empty());
    EXPECT_EQ(Client->State(), httpReady);
}

// ---- Requests that cannot start ----

struct TStartCase
{
    const char *Name;
    // Puts the client into a state in which starting must fail; the rows shown ignore the good URL
    // passed in.
    std::function<void(THttpCli &client, const std::string &goodUrl)> Setup;
    std::string MessageStart;
};

PRINTS_AS_NAME(TStartCase)

class HttpCliStartTest : public HttpCliTest, public ::testing::WithParamInterface<TStartCase>
{
};

TEST_P(HttpCliStartTest, RaisesAtOnceAndReportsNothing)
{
    Client->URL = Server.Url("/x");
    // Setup runs after URL is set to a valid address, so each row changes only what it tests. For
    // Busy, Setup itself starts a real request, so the GetASync below collides with it.
    GetParam().Setup(*Client, Server.Url("/x"));
    // A failed start must leave the state as it was, including that of a request already running.
    const THttpState before = Client->State();
    try {
        Client->GetASync();
        FAIL() << "no exception";
    } catch (const EHttpException &e) {
        EXPECT_EQ(e.ClassName(), "EHttpException");
        // rfind at position 0 tests only whether the message starts with the row's text, so a
        // longer message carrying details still matches.
        EXPECT_EQ(e.Message().rfind(GetParam().MessageStart, 0), 0u) << e.Message();
    }
    EXPECT_EQ(Client->State(), before);
    ProcessPostedEvents();
    // Only a request that was running before may report anything.
    EXPECT_TRUE(Events.Done.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HttpCliStartTest,
    ::testing::Values(
        TStartCase{"Busy", [](THttpCli &c, const std::string &) { c.GetASync(); },
                   "HTTP client busy: a request is already running"},
        TStartCase{"NotAUrl", [](THttpCli &c, const std::string &) { c.URL = "not a url"; }, "Invalid URL"},
        TStartCase{"EmptyUrl", [](THttpCli &c, const std::string &) { c.URL.clear(); }, "Invalid URL"},
        TStartCase{"OtherScheme", [](THttpCli &c, const std::string &) { c.URL = "ftp://127.0.0.1/x"; },
                   "Invalid URL"},
        TStartCase{"Socks4",
                   [](THttpCli &c, const std::string &) {
                       // SOCKS level 4 is refused for HTTP requests even with a valid server and
                       // port.
                       c.SocksServer = "127.0.0.1";
                       c.SocksPort = "1080";
                       c.SocksLevel = "4";
                   },
                   "SOCKS 4 cannot carry HTTP requests (the HTTP tunnel); use SOCKS 5, or the socket "
                   "transport for SOCKS 4"},
        TStartCase{"SocksLevelUnknown",
                   [](THttpCli &c, const std::string &) {
                       c.SocksServer = "127.0.0.1";
                       // "6" is not an accepted level; the check fails even though no port is set.
                       c.SocksLevel = "6";
                   },
                   "Invalid SOCKS level '6'"},
        TStartCase{"SocksPortNotANumber",
                   [](THttpCli &c, const std::string &) {
                       c.SocksServer = "127.0.0.1";
                       // Port text must be numeric.
                       c.SocksPort = "socks";
                   },
                   "Invalid SOCKS port 'socks'"},
        TStartCase{"ProxyPortZero",
                   [](THttpCli &c, const std::string &) {
                       c.Proxy = "127.0.0.1";
                       // A proxy port of zero is refused.
                       c.ProxyPort = "0";
                   },
                   "Invalid proxy port '0'"}),
    RowName);

// ---- Handlers that destroy the client ----

TEST_F(HttpCliTest, DestroyingTheClientFromTheDataHandlerIsSafe)
{
    // The client is deleted from inside its own data callback. The recorder's done handler stays
    // installed, so the final check shows that destruction reports no completion.
    Client->OnDocData = [this](THttpCli *, const char *, int) { Client.reset(); };
    Client->URL = Server.Url("/destroy");
    Client->GetASync();
    ASSERT_TRUE(WaitFor([&] { return Server.Requests().size() == 1; }));
    Server.BeginBody(0, 200, "OK", TScriptedHttpServer::Chunked);
    Server.SendPiece(0, "boom");
    ASSERT_TRUE(WaitFor([&] { return Client == nullptr; }));
    ASSERT_TRUE(WaitFor([&] { return Server.Disconnected(0); }));
    // After destruction the connection is closed, and a late piece goes nowhere.
    Server.SendPiece(0, "more");
    ProcessPostedEvents();
    EXPECT_TRUE(Events.Done.empty());
}

TEST_F(HttpCliTest, DestroyingTheClientFromTheDoneHandlerIsSafe)
{
    AnswerEverything();
    // OnDocData still records, so the whole body must have arrived before the done handler deletes
    // the client.
    Client->OnRequestDone = [this](THttpCli *, THttpRequest, int) { Client.reset(); };
    Client->URL = Server.Url("/destroy");
    Client->GetASync();
    ASSERT_TRUE(WaitFor([&] { return Client == nullptr; }));
    ProcessPostedEvents();
    EXPECT_EQ(Events.Body, "GET /destroy");
}

TEST_F(HttpCliTest, DestroyingTheClientWithARunningRequestRaisesNothing)
{
    Client->URL = Server.Url("/held");
    Client->GetASync();
    ASSERT_TRUE(WaitFor([&] { return Server.Requests().size() == 1; }));
    // Destroying the client while the server holds the request open must close the connection and
    // report no completion.
    Client.reset();
    ASSERT_TRUE(WaitFor([&] { return Server.Disconnected(0); }));
    ProcessPostedEvents();
    EXPECT_TRUE(Events.Done.empty());
}

// ---- Through real proxies ----

struct TProxyCase
{
    const char *Name;
    bool Socks;
    std::string User;
    std::string Password;
};

PRINTS_AS_NAME(TProxyCase)

class HttpCliProxyTest : public HttpCliTest, public ::testing::WithParamInterface<TProxyCase>
{
protected:
    // Starts the proxy of the row and points the client at it.
    void StartProxy()
    {
        std::string error;
        // The SOCKS rows set credentials, through usercode authentication, only when the row has a
        // user. The HTTP proxy always gets the row's user and password, which may be empty.
        if (GetParam().Socks) {
            Socks = std::make_unique<TMicrosocks>(GetParam().User, GetParam().Password);
            // An ASSERT inside this void helper returns only from the helper, which is why the
            // test wraps the call in ASSERT_NO_FATAL_FAILURE.
            ASSERT_TRUE(Socks->Start(error)) << error;
            Client->SocksServer = "127.0.0.1";
            Client->SocksPort = std::to_string(Socks->Port());
            Client->SocksLevel = "5";
            if (!GetParam().User.empty()) {
                Client->SocksUsercode = GetParam().User;
                Client->SocksPassword = GetParam().Password;
                Client->SocksAuthentication = socksAuthenticateUsercode;
            }
        } else {
            Http = std::make_unique<TTinyproxy>(GetParam().User, GetParam().Password);
            ASSERT_TRUE(Http->Start(error)) << error;
            Client->Proxy = "127.0.0.1";
            Client->ProxyPort = std::to_string(Http->Port());
            Client->ProxyUsername = GetParam().User;
            Client->ProxyPassword = GetParam().Password;
        }
    }

    std::unique_ptr<TMicrosocks> Socks;
    std::unique_ptr<TTinyproxy> Http;
};

TEST_P(HttpCliProxyTest, GetPiecesAndPostsPassThroughTheProxy)
{
    ASSERT_NO_FATAL_FAILURE(StartProxy());
    Client->URL = Server.Url("/through");
    Client->GetASync();
    // These waits use the longer limit of 20000 because each request passes through the extra
    // proxy hop.
    ASSERT_TRUE(WaitFor([&] { return Server.Requests().size() == 1; }, 20000));
    EXPECT_EQ(Server.Requests()[0].Path(), "/through");
    // An HTTP proxy may speak HTTP/1.0 to the server: end the body by closing.
    Server.BeginBody(0, 200, "OK", TScriptedHttpServer::UntilClose);
    // Each piece must still arrive separately through the proxy before the next one is sent.
    Server.SendPiece(0, "one\r\n");
    ASSERT_TRUE(WaitFor([&] { return Events.Body == "one\r\n"; }, 20000));
    EXPECT_TRUE(Events.Done.empty());
    Server.SendPiece(0, "two");
    ASSERT_TRUE(WaitFor([&] { return Events.Body == "one\r\ntwo"; }, 20000));
    Server.EndBody(0);
    ASSERT_TRUE(WaitFor([&] { return Events.Done.size() == 1; }, 20000));
    EXPECT_EQ(Events.Done[0].ErrCode, 0);
    EXPECT_EQ(Events.Done[0].Status, 200);

    AnswerEverything();
    // A second request on the same client checks that a POST body is forwarded intact through the
    // proxy.
    std::stringstream stream("sequence=0&body=yq");
    Client->SendStream = &stream;
    Client->URL = Server.Url("/post");
    Client->PostASync();
    ASSERT_TRUE(WaitFor([&] { return Events.Done.size() == 2; }, 20000));
    EXPECT_EQ(Events.Done[1].ErrCode, 0);
    EXPECT_EQ(Events.Done[1].Status, 200);
    ASSERT_EQ(Server.Requests().size(), 2u);
    EXPECT_EQ(Server.Requests()[1].Body, "sequence=0&body=yq");
}

INSTANTIATE_TEST_SUITE_P(Proxies, HttpCliProxyTest,
                         ::testing::Values(TProxyCase{"Tinyproxy", false, "", ""},
                                           TProxyCase{"TinyproxyWithPassword", false, "trader", "s3cret"},
                                           TProxyCase{"Socks5", true, "", ""},
                                           TProxyCase{"Socks5WithPassword", true, "trader", "s3cret"}),
                         RowName);

class HttpCliDeadProxyTest : public HttpCliTest, public ::testing::WithParamInterface<bool>
{
};

// The request goes to the proxy, never around it.
TEST_P(HttpCliDeadProxyTest, AProxyThatIsNotThereFailsTheRequest)
{
    // Nothing listens on the proxy port, so the request must fail with no status. The target
    // server answers everything, yet it must see no request, which shows the client does not fall
    // back to a direct connection. True selects SOCKS.
    const std::string deadPort = std::to_string(FreeLoopbackPort());
    if (GetParam()) {
        Client->SocksServer = "127.0.0.1";
        Client->SocksPort = deadPort;
    } else {
        Client->Proxy = "127.0.0.1";
        Client->ProxyPort = deadPort;
    }
    AnswerEverything();
    Client->URL = Server.Url("/never");
    Client->GetASync();
    ASSERT_TRUE(WaitFor([&] { return !Events.Done.empty(); }));
    EXPECT_NE(Events.Done[0].ErrCode, 0);
    EXPECT_EQ(Events.Done[0].Status, 0);
    EXPECT_TRUE(Server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, HttpCliDeadProxyTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Socks5" : "HttpProxy"; });

TEST_F(HttpCliTest, AProxyThatRefusesTheCredentialsFailsTheRequest)
{
    TTinyproxy proxy("trader", "s3cret");
    std::string error;
    ASSERT_TRUE(proxy.Start(error)) << error;
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = std::to_string(proxy.Port());
    Client->ProxyUsername = "trader";
    Client->ProxyPassword = "wrong";
    Client->URL = Server.Url("/never");
    Client->GetASync();
    ASSERT_TRUE(WaitFor([&] { return !Events.Done.empty(); }, 20000));
    // A proxy may reject wrong credentials either by failing the connection or by answering with a
    // non-200 status of its own, so either outcome passes.
    EXPECT_TRUE(Events.Done[0].ErrCode != 0 || Events.Done[0].Status != 200);
    EXPECT_TRUE(Server.Requests().empty());
}

} // namespace
