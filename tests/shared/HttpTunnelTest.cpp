/*
 * Drives THttpTunnel end to end against a TScriptedHttpServer that answers each request only when
 * a test tells it to, so each step of the tunnel can be held and inspected. The fixture points the
 * tunnel's GET at /tunnel, records each event the tunnel raises as a string in Events, and either
 * holds POSTs or hands them to OnPost. A tunnel connects only once the GET body has delivered two
 * CRLF-ended lines, the second being the URL for POSTs; later GET bytes are stream data. Upstream
 * bytes go out one POST at a time as sequence-numbered, P64-encoded form bodies, repeated
 * unchanged after a failure.
 */
#include "EventLoop.h"
#include "FakeClock.h"
#include "HttpProxies.h"
#include "HttpTunnels.h"
#include "MiscDebugWindows.h"
#include "RowName.h"
#include "ScriptedHttpServer.h"
#include "SocksProxies.h"
#include "TalkWithServer.h"
#include "ZLibEx.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TRequest = TScriptedHttpServer::TRequest;

// Reference decoder for the POST bodies: base64 bit grouping over the
// alphabet a-z A-Z 0-9 _ -, no padding.
std::string P64Decode(const std::string &text)
{
    // Index in this string is the 6-bit value of a character: 'a' is 0, 'A' is 26, '0' is 52, '_'
    // is 62 and '-' is 63.
    static const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    std::string out;
    unsigned accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        // find returns npos for any character outside the alphabet, including '=' padding, so such
        // text throws instead of decoding silently.
        const size_t value = alphabet.find(c);
        if (value == std::string::npos)
            throw std::runtime_error(std::string("not a P64 character: ") + c);
        // Only the low 16 bits are kept; that is enough because fewer than 8 unread bits stay
        // pending between characters, so at most 13 bits ever matter.
        accumulator = (accumulator << 6 | static_cast<unsigned>(value)) & 0xffffu;
        bits += 6;
        // A byte is emitted as soon as 8 bits are pending: four characters give 24 bits and three
        // bytes, while two characters give 12 bits, one byte and 4 leftover bits.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(accumulator >> bits & 0xffu);
        }
    }
    // Leftover bits at the end (2 or 4) are dropped, which is how unpadded text of 8000 characters
    // decodes to exactly 6000 bytes.
    return out;
}

std::string RandomBytes(size_t count, unsigned seed)
{
    // A fixed seed gives the same bytes on every run, so a failing test repeats exactly.
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char &c : bytes)
        c = static_cast<char>(generator() & 0xffu);
    return bytes;
}

std::string DebugWindowText()
{
    // Without a debug window there is nothing to search, and callers then see an empty string
    // rather than a crash.
    if (!MiscDebugWindow)
        return {};
    // The memo text and the still-pending text are joined so a search sees both what was shown and
    // what was not yet flushed.
    return MiscDebugWindow->Memo1->toPlainText().toStdString() + "\n" + MiscDebugWindow->PendingText();
}

// Fixture shared by most tests: one scripted server, one tunnel aimed at it, and an event log the
// tests compare against.
class HttpTunnelTest : public ::testing::Test
{
protected:
    HttpTunnelTest()
    {
        // Only a GET on /tunnel is remembered as the tunnel's downstream request; POSTs go to
        // OnPost, and with OnPost unset they stay unanswered until a test replies.
        Server.OnRequest = [this](const TRequest &request) {
            if (request.Method == "GET" && request.Path() == "/tunnel")
                GetId = request.Id;
            else if (request.Method == "POST" && OnPost)
                OnPost(request);
        };
        // The tunnel is built after OnRequest is set, so its first request is never missed.
        Tunnel = std::make_unique<THttpTunnel>(Server.Url("/tunnel"));
        // At 0 every POST still out at the next tick would be aborted.
        Tunnel->SendTimeout = 600000;
        // Installs the logging handlers; tests may later replace single handlers on Tunnel to act
        // inside an event.
        Record(*Tunnel);
    }

    // Maps each tunnel event to a short string in Events; debug messages keep their text after the
    // "debug:" prefix so DebugTexts can recover it.
    void Record(THttpTunnel &tunnel)
    {
        tunnel.OnSessionConnected = [this](TGenericServerConnection *) { Events.push_back("connected"); };
        tunnel.OnSessionClosed = [this](TGenericServerConnection *) { Events.push_back("closed"); };
        tunnel.OnDataAvailable = [this](TGenericServerConnection *) { Events.push_back("data"); };
        tunnel.OnDebugMessage = [this](TGenericServerConnection *, const std::string &text) {
            Events.push_back("debug:" + text);
        };
    }

    // The URL the tests hand the tunnel as its second header line; POSTs therefore arrive at
    // /post.
    std::string PostUrl() const { return Server.Url("/post"); }

    // Connects, waits for the GET and starts its body; the pieces follow.
    void StartGet(TScriptedHttpServer::TBodyMode mode = TScriptedHttpServer::Chunked, int waitMs = 5000)
    {
        // The ASSERT macros here only leave this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(Tunnel->Connect());
        ASSERT_TRUE(WaitFor([&] { return GetId >= 0; }, waitMs));
        // Status 200 and the chosen body mode are sent, but no body bytes yet, so tests can feed
        // the header lines in any pieces they like.
        Server.BeginBody(GetId, 200, "OK", mode);
    }

    // Connects and sends the two leading lines; returns once connected.
    void ConnectTunnel(TScriptedHttpServer::TBodyMode mode = TScriptedHttpServer::Chunked, int waitMs = 5000)
    {
        ASSERT_NO_FATAL_FAILURE(StartGet(mode, waitMs));
        // Both lines arrive in one piece; the first line's text is not looked at by the tests that
        // follow.
        Server.SendPiece(GetId, "corvane tunnel\r\n" + PostUrl() + "\r\n");
        ASSERT_TRUE(WaitFor([&] { return Tunnel->TunnelState == htsConnected; }, waitMs));
        // Events of connecting are dropped so each test compares only what happens after the
        // tunnel is up.
        Events.clear();
    }

    // Request ids of POSTs in arrival order; the GET and any other requests are skipped.
    std::vector<int> Posts() const
    {
        std::vector<int> ids;
        for (const TRequest &request : Server.Requests())
            if (request.Method == "POST")
                ids.push_back(request.Id);
        return ids;
    }

    // Relies on a request's Id being its index in Requests(); at() throws for an index past the
    // POSTs seen so far.
    const TRequest &Post(size_t index) const
    {
        return Server.Requests()[static_cast<size_t>(Posts().at(index))];
    }

    std::vector<std::string> DebugTexts() const
    {
        std::vector<std::string> texts;
        // Keeps event order and strips the six characters of "debug:".
        for (const std::string &event : Events)
            if (event.rfind("debug:", 0) == 0)
                texts.push_back(event.substr(6));
        return texts;
    }

    int Count(const std::string &event) const
    {
        // Counts exact matches only, so "debug:..." entries never count as "closed" or "data".
        return static_cast<int>(std::count(Events.begin(), Events.end(), event));
    }

    TScriptedHttpServer Server;
    std::vector<std::string> Events;
    // A handler can Reply at once from inside the server's callback, as the failure and proxy
    // tests do.
    std::function<void(const TRequest &)> OnPost; // unset: POSTs are held
    int GetId = -1;
    // Last, so it goes first: its destruction may still raise events.
    std::unique_ptr<THttpTunnel> Tunnel;
};

// ---- The two leading lines of the GET body ----

struct TSplitCase
{
    const char *Name;
    // The first "@" in a piece is replaced before sending, letting the cases split the URL from
    // its line end.
    std::vector<std::string> Pieces; // "@" stands for the POST URL
    // Compared after ProcessPostedEvents, so an extra late event would also fail the case.
    std::vector<std::string> Events; // once the last piece is in
    // Receive is called with "stale", so an empty Data also checks that Receive clears its
    // argument.
    std::string Data;                // what Receive then gives
};

PRINTS_AS_NAME(TSplitCase)

class HttpTunnelSplitTest : public HttpTunnelTest, public ::testing::WithParamInterface<TSplitCase>
{
};

// Feeds the header in the given pieces and checks that nothing is reported until the second CRLF
// is complete.
TEST_P(HttpTunnelSplitTest, ConnectsOnlyAtTheSecondLineEnd)
{
    ASSERT_NO_FATAL_FAILURE(StartGet());
    const std::vector<std::string> &pieces = GetParam().Pieces;
    std::string sent;
    // Sent accumulates every byte so far, to compare with the tunnel's buffer after each piece.
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string piece = pieces[i];
        const size_t at = piece.find('@');
        if (at != std::string::npos)
            piece.replace(at, 1, PostUrl());
        sent += piece;
        Server.SendPiece(GetId, piece);
        if (i + 1 < pieces.size()) {
            // Waiting until the buffer holds all bytes sent proves the piece was processed before
            // checking that the tunnel still waits.
            ASSERT_TRUE(WaitFor([&] { return Tunnel->ReceiveBuffer == sent; })) << "piece " << i;
            EXPECT_EQ(Tunnel->TunnelState, htsConnecting);
            EXPECT_TRUE(Events.empty());
        }
    }
    // Waits for the expected number of events, then drains posted events so any surplus would show
    // in the comparison.
    ASSERT_TRUE(WaitFor([&] { return Events.size() == GetParam().Events.size(); }));
    ProcessPostedEvents();
    EXPECT_EQ(Events, GetParam().Events);
    EXPECT_EQ(Tunnel->TunnelState, htsConnected);
    // The POST URL comes from the second line, without its CRLF.
    EXPECT_EQ(Tunnel->PostClient->URL, PostUrl());
    std::string data = "stale";
    Tunnel->Receive(data);
    EXPECT_EQ(data, GetParam().Data);
}

// Cases include CR and LF arriving in different pieces, an empty first line, and CRLFs after the
// header, which are stream data rather than more lines.
INSTANTIATE_TEST_SUITE_P(
    Pieces, HttpTunnelSplitTest,
    ::testing::Values(
        TSplitCase{"OneLinePerPiece", {"first line\r\n", "@\r\n"}, {"connected"}, ""},
        TSplitCase{
            "DataBehindTheSecondLine", {"first line\r\n", "@\r\nstream"}, {"connected", "data"}, "stream"},
        TSplitCase{"FirstCrLfSplit", {"first\r", "\n@\r\n\x01\x02"}, {"connected", "data"}, "\x01\x02"},
        TSplitCase{"SecondCrLfSplit", {"first\r\n@\r", "\nzz"}, {"connected", "data"}, "zz"},
        TSplitCase{"UrlInItsOwnPiece", {"first\r\n", "@", "\r\n"}, {"connected"}, ""},
        TSplitCase{"ByteByByteFirstLine", {"a", "b", "\r", "\n", "@\r\nq"}, {"connected", "data"}, "q"},
        TSplitCase{"AllInOnePiece", {"x\r\n@\r\nabc"}, {"connected", "data"}, "abc"},
        TSplitCase{"EmptyFirstLine", {"\r\n@\r\nabc"}, {"connected", "data"}, "abc"},
        TSplitCase{
            "LineEndsInTheStreamAreData", {"x\r\n@\r\n\r\nmore\r\n"}, {"connected", "data"}, "\r\nmore\r\n"}),
    RowName);

// After connecting, GET bytes must come through byte for byte, NUL and CR/LF included, each piece
// raising a data event.
TEST_F(HttpTunnelTest, EachLaterPieceIsReportedAndReceivedUnchanged)
{
    ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
    // 3000 random bytes plus NUL, CR and LF make 3003 bytes, so the later wait for size + 4 covers
    // the "tail" piece.
    const std::string binary = RandomBytes(3000, 7) + std::string("\0\r\n", 3);
    std::string received;
    // Draining inside the handler leaves the buffer empty after each event, which the checks below
    // rely on.
    Tunnel->OnDataAvailable = [&](TGenericServerConnection *sender) {
        Events.push_back("data");
        std::string data;
        sender->Receive(data);
        received += data;
    };
    Server.SendPiece(GetId, binary);
    ASSERT_TRUE(WaitFor([&] { return received.size() == binary.size(); }));
    Server.SendPiece(GetId, "tail");
    ASSERT_TRUE(WaitFor([&] { return received.size() == binary.size() + 4; }));
    EXPECT_EQ(received, binary + "tail");
    EXPECT_TRUE(Tunnel->ReceiveBuffer.empty());
    // Receive on an empty buffer must overwrite its argument with an empty string.
    std::string nothing = "previous";
    Tunnel->Receive(nothing);
    EXPECT_EQ(nothing, "");
}

// Before the tunnel connects, Receive neither fills nor clears its argument, and header bytes stay
// in ReceiveBuffer.
TEST_F(HttpTunnelTest, ReceiveBeforeTheConnectionLeavesTheDataAlone)
{
    std::string data = "kept";
    Tunnel->Receive(data);
    EXPECT_EQ(data, "kept");
    ASSERT_NO_FATAL_FAILURE(StartGet());
    Server.SendPiece(GetId, "half a line");
    ASSERT_TRUE(WaitFor([&] { return !Tunnel->ReceiveBuffer.empty(); }));
    Tunnel->Receive(data);
    EXPECT_EQ(data, "kept");
    EXPECT_EQ(Tunnel->ReceiveBuffer, "half a line");
}

// A header one byte longer than MaxTunnelHeaderSize without a line end closes the tunnel with one
// report and no connection.
TEST_F(HttpTunnelTest, AGetBodyWithoutTheLinesEndsTheTunnel)
{
    ASSERT_NO_FATAL_FAILURE(StartGet());
    Server.SendPiece(GetId, std::string(MaxTunnelHeaderSize + 1, 'x'));
    ASSERT_TRUE(WaitFor([&] { return Count("closed") == 1; }));
    ASSERT_EQ(DebugTexts().size(), 1u);
    // Only the start of the report is fixed; the text after the two spaces is not checked.
    EXPECT_EQ(DebugTexts()[0].rfind("Invalid tunnel header from server:  ", 0), 0u) << DebugTexts()[0];
    EXPECT_EQ(Count("connected"), 0);
    std::string data;
    Tunnel->Receive(data);
    EXPECT_EQ(data, "");
    // The GET's connection must also be dropped on the server side.
    ASSERT_TRUE(WaitFor([&] { return Server.Disconnected(GetId); }));
}

// ---- The end of the GET ----

struct TGetEndCase
{
    const char *Name;
    // Ends the GET in a chosen way, given the server and the GET's request id.
    std::function<void(TScriptedHttpServer &server, int id)> End;
};

PRINTS_AS_NAME(TGetEndCase)

class HttpTunnelGetEndTest : public HttpTunnelTest, public ::testing::WithParamInterface<TGetEndCase>
{
};

// Bytes that arrived before the GET ended stay receivable after the tunnel closes.
TEST_P(HttpTunnelGetEndTest, ClosesTheTunnelAndKeepsWhatArrived)
{
    ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
    Server.SendPiece(GetId, "last words");
    // Waiting for the data event ensures "last words" is buffered before the end is sent.
    ASSERT_TRUE(WaitFor([&] { return Count("data") == 1; }));
    GetParam().End(Server, GetId);
    ASSERT_TRUE(WaitFor([&] { return Count("closed") == 1; }));
    EXPECT_EQ(Tunnel->TunnelState, htsClosed);
    // hssStopped means no further POST starts after the tunnel has closed.
    EXPECT_EQ(Tunnel->SendState, hssStopped);
    std::string data;
    Tunnel->Receive(data);
    EXPECT_EQ(data, "last words");
    // Sending after the end drops the bytes.
    Tunnel->Send("dropped");
    ProcessPostedEvents();
    EXPECT_TRUE(Tunnel->SendBuffer.empty());
    EXPECT_TRUE(Posts().empty());
    // Destroying an already closed tunnel must not raise closed a second time.
    Tunnel.reset();
    EXPECT_EQ(Count("closed"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HttpTunnelGetEndTest,
    ::testing::Values(TGetEndCase{"BodyEnds", [](TScriptedHttpServer &s, int id) { s.EndBody(id); }},
                      TGetEndCase{"ConnectionCut", [](TScriptedHttpServer &s, int id) { s.Cut(id); }}),
    RowName);

// A GET body that ends after only the first line closes the tunnel without ever raising connected
// or data.
TEST_F(HttpTunnelTest, AGetThatEndsBeforeTheLinesClosesWithoutConnecting)
{
    ASSERT_NO_FATAL_FAILURE(StartGet());
    Server.SendPiece(GetId, "only one line\r\n");
    // Waiting for the partial line to be buffered makes sure the end is seen after it, not before.
    ASSERT_TRUE(WaitFor([&] { return !Tunnel->ReceiveBuffer.empty(); }));
    Server.EndBody(GetId);
    ASSERT_TRUE(WaitFor([&] { return Count("closed") == 1; }));
    EXPECT_EQ(Events, std::vector<std::string>{"closed"});
    // The unfinished header is no stream data.
    std::string data;
    Tunnel->Receive(data);
    EXPECT_EQ(data, "");
}

// A 404 on the GET is not checked: the lines in its body still connect the tunnel and deliver
// data.
TEST_F(HttpTunnelTest, TheStatusOfTheGetIsNotExamined)
{
    ASSERT_TRUE(Tunnel->Connect());
    ASSERT_TRUE(WaitFor([&] { return GetId >= 0; }));
    Server.BeginBody(GetId, 404, "Not Found", TScriptedHttpServer::Chunked);
    Server.SendPiece(GetId, "x\r\n" + PostUrl() + "\r\nbytes");
    ASSERT_TRUE(WaitFor([&] { return Count("data") == 1; }));
    EXPECT_EQ(Events, (std::vector<std::string>{"connected", "data"}));
}

// ---- Upstream ----

TEST_F(HttpTunnelTest, LargeSendsGoOutInChunksOfSixThousandOnePostAtATime)
{
    ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
    // A first small POST makes the sequence numbers start above 0.
    Tunnel->Send("abc");
    ASSERT_TRUE(WaitFor([&] { return Posts().size() == 1; }));
    // The test expects this body for Send("abc"); its sequence starts at 0.
    EXPECT_EQ(Post(0).Body, "sequence=0&body=ywjJ");
    EXPECT_EQ(Post(0).Path(), "/post");
    EXPECT_EQ(Post(0).Header("Content-Type"), "application/x-www-form-urlencoded");
    Server.Reply(Posts()[0], 200, "OK");
    // Sequence counts answered POSTs, so it reaches 1 only after the 200 reply.
    ASSERT_TRUE(WaitFor([&] { return Tunnel->Sequence == 1 && Tunnel->SendState == hssIdle; }));

    const std::string data = RandomBytes(15000, 42);
    Tunnel->Send(data);
    const std::vector<size_t> sizes{6000, 6000, 3000};
    std::string reassembled;
    for (size_t i = 0; i < sizes.size(); ++i) {
        ASSERT_TRUE(WaitFor([&] { return Posts().size() == i + 2; })) << "POST " << i;
        // Nothing else starts while this one is unanswered.
        ProcessPostedEvents();
        EXPECT_EQ(Posts().size(), i + 2);
        EXPECT_EQ(Tunnel->SendState, hssPosting);
        // Expected bytes still buffered: 9000 while the first chunk is out, 3000 for the second, 0
        // for the third (15000 - 12000 - 3000).
        EXPECT_EQ(Tunnel->SendBuffer.size(), 15000 - 6000 * std::min<size_t>(i + 1, 2) - (i == 2 ? 3000 : 0));

        const TRequest &post = Post(i + 1);
        const std::string body = post.Body;
        // Sequences continue from 1 because the small first POST used 0, proving they count per
        // POST rather than per Send.
        const std::string prefix = "sequence=" + std::to_string(1 + i) + "&body=";
        ASSERT_EQ(body.rfind(prefix, 0), 0u) << body.substr(0, 40);
        const std::string text = body.substr(prefix.size());
        // Unpadded length is the ceiling of 4/3 of the chunk: (6000*4+2)/3 = 8000 and (3000*4+2)/3
        // = 4000 characters.
        EXPECT_EQ(text.size(), (sizes[i] * 4 + 2) / 3);
        EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
                  std::string::npos);
        const std::string chunk = P64Decode(text);
        EXPECT_EQ(chunk.size(), sizes[i]);
        reassembled += chunk;
        Server.Reply(post.Id, 200, "OK");
    }
    // One small POST plus three chunks leave Sequence at 4.
    ASSERT_TRUE(WaitFor([&] { return Tunnel->Sequence == 4 && Tunnel->SendState == hssIdle; }));
    EXPECT_EQ(reassembled, data);
    EXPECT_EQ(Tunnel->FailureCount, 0);
    EXPECT_TRUE(DebugTexts().empty());
}

// Sends made while a POST is unanswered collect in SendBuffer and leave together in the next POST.
TEST_F(HttpTunnelTest, BytesSentWhileAPostIsOutGoInTheNextPost)
{
    ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
    Tunnel->Send("one");
    ASSERT_TRUE(WaitFor([&] { return Posts().size() == 1; }));
    Tunnel->Send("two");
    Tunnel->Send("three");
    // Draining events shows that neither later Send starts a POST of its own.
    ProcessPostedEvents();
    EXPECT_EQ(Tunnel->SendBuffer, "twothree");
    Server.Reply(Posts()[0], 200, "OK");
    ASSERT_TRUE(WaitFor([&] { return Posts().size() == 2; }));
    EXPECT_EQ(P64Decode(Post(1).FormField("body")), "twothree");
    EXPECT_EQ(Post(1).FormField("sequence"), "1");
}

struct TFailureCase
{
    // Fails the POST with the given request id in one particular way.
    const char *Name;
    std::function<void(TScriptedHttpServer &server, int id)> Fail;
    // Prefix and Suffix bound the report; the text between them may vary, as a cut connection's
    // reason does.
    std::string Prefix; // of the debug text
    std::string Suffix;
};

PRINTS_AS_NAME(TFailureCase)

class HttpTunnelFailureTest : public HttpTunnelTest, public ::testing::WithParamInterface<TFailureCase>
{
};

// A failed POST is reported once and repeated with the same sequence and body until one succeeds.
TEST_P(HttpTunnelFailureTest, AFailedPostIsReportedAndRepeatedUnchanged)
{
    ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
    Tunnel->Send("abc");
    // POSTs are held until looked at here: the ones before the first report
    // fail, the ones after it succeed.
    size_t handled = 0;
    // The predicate handles new POSTs each time WaitFor polls it; handled keeps its place between
    // polls, so each POST is answered once.
    ASSERT_TRUE(WaitFor([&] {
        for (; handled < Posts().size(); ++handled) {
            if (DebugTexts().empty())
                GetParam().Fail(Server, Posts()[handled]);
            else
                Server.Reply(Posts()[handled], 200, "OK");
        }
        // Sequence reaches 1 once any repeat has been answered with 200.
        return Tunnel->Sequence == 1;
    }));

    const std::string text = DebugTexts()[0];
    EXPECT_EQ(text.rfind(GetParam().Prefix, 0), 0u) << text;
    // Guarantees prefix and suffix do not overlap, so both checks mean something.
    EXPECT_GE(text.size(), GetParam().Prefix.size() + GetParam().Suffix.size());
    EXPECT_EQ(text.substr(text.size() - GetParam().Suffix.size()), GetParam().Suffix) << text;
    EXPECT_EQ(DebugTexts().size(), 1u);
    ASSERT_GE(Posts().size(), 2u);
    for (size_t i = 0; i < Posts().size(); ++i)
        EXPECT_EQ(Post(i).Body, "sequence=0&body=ywjJ") << "POST " << i;
    // A success after one failure brings the count back to 0.
    EXPECT_EQ(Tunnel->FailureCount, 0);
    EXPECT_EQ(Tunnel->TunnelState, htsConnected);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HttpTunnelFailureTest,
    ::testing::Values(
        TFailureCase{"Status500",
                     [](TScriptedHttpServer &s, int id) { s.Reply(id, 500, "Internal Server Error"); },
                     "Error sending data to server:  500, Internal Server Error, state: 0", ""},
        TFailureCase{"Status404", [](TScriptedHttpServer &s, int id) { s.Reply(id, 404, "Not Found"); },
                     "Error sending data to server:  404, Not Found, state: 0", ""},
        TFailureCase{"Status201", [](TScriptedHttpServer &s, int id) { s.Reply(id, 201, "Created"); },
                     "Error sending data to server:  201, Created, state: 0", ""},
        TFailureCase{"ConnectionCut", [](TScriptedHttpServer &s, int id) { s.Cut(id); },
                     "Error sending data to server:  0, ", ", state: 0"}),
    RowName);

// Rows trace FailureCount across a run of answers to POSTs of a 12000-byte send.
struct TCountCase
{
    const char *Name;
    std::vector<int> Statuses;      // answers to the POSTs, in order
    std::vector<int> FailureCounts; // after each answer
    std::vector<int> Sequences;     // of each POST
    // Whether the answers end with the tunnel closing.
    bool Closed;
};

PRINTS_AS_NAME(TCountCase)

class HttpTunnelFailureCountTest : public HttpTunnelTest, public ::testing::WithParamInterface<TCountCase>
{
};

// Each failed POST raises FailureCount by one, each success lowers it by one but not below 0, and
// the fourth net failure closes the tunnel.
TEST_P(HttpTunnelFailureCountTest, FourNetFailuresEndTheTunnel)
{
    const std::vector<int> &statuses = GetParam().Statuses;
    std::vector<int> counts;
    size_t answered = 0;
    // A new POST arrives only after the previous answer is processed, so reading FailureCount on
    // arrival records the count after the previous answer.
    OnPost = [&](const TRequest &request) {
        if (answered > 0)
            counts.push_back(Tunnel->FailureCount);
        // POSTs beyond the list of answers are held, which keeps the tunnel open at the end of the
        // non-closing rows.
        if (answered < statuses.size()) {
            const int status = statuses[answered++];
            Server.Reply(request.Id, status, status == 200 ? "OK" : "Internal Server Error");
        }
    };
    ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
    // Two 6000-byte chunks, so there is still a chunk to send after the first success.
    Tunnel->Send(RandomBytes(12000, 3)); // two chunks
    if (GetParam().Closed) {
        ASSERT_TRUE(WaitFor([&] { return Count("closed") == 1; }));
        // The final answer leads to no new POST, so its count is read once closed has been raised.
        counts.push_back(Tunnel->FailureCount);
        ProcessPostedEvents();
        EXPECT_EQ(Posts().size(), statuses.size());
        EXPECT_EQ(Tunnel->TunnelState, htsClosed);
        ASSERT_FALSE(DebugTexts().empty());
        // The report that ends the tunnel starts with upper-case "ERROR", unlike the reports of
        // failures that are retried.
        EXPECT_EQ(DebugTexts().back(), "ERROR sending data to server:  500, Internal Server Error, state: 0");
        EXPECT_EQ(Events.back(), "closed");
    } else {
        // The POST after the last answer is held: the tunnel is still open.
        ASSERT_TRUE(WaitFor([&] { return Posts().size() == statuses.size() + 1; }));
        EXPECT_EQ(Tunnel->TunnelState, htsConnected);
        EXPECT_EQ(Count("closed"), 0);
    }
    EXPECT_EQ(counts, GetParam().FailureCounts);
    std::vector<int> sequences;
    for (size_t i = 0; i < statuses.size(); ++i)
        sequences.push_back(std::stoi(Post(i).FormField("sequence")));
    EXPECT_EQ(sequences, GetParam().Sequences);
    // A repeated POST is the failed one, byte for byte.
    for (size_t i = 1; i < statuses.size(); ++i) {
        if (statuses[i - 1] != 200) {
            EXPECT_EQ(Post(i).Body, Post(i - 1).Body) << "POST " << i;
        }
    }
}

// Trace of SuccessPaysBackOneFailure: 500, 500, 500 give 1, 2, 3; the 200 gives 2; the next 500
// gives 3; only the success moves the sequence, from 0 to 1.
INSTANTIATE_TEST_SUITE_P(
    Counts, HttpTunnelFailureCountTest,
    ::testing::Values(
        TCountCase{"FourFailuresInARow", {500, 500, 500, 500}, {1, 2, 3, 4}, {0, 0, 0, 0}, true},
        TCountCase{"FailureSuccessThreeFailures",
                   {500, 200, 500, 500, 500},
                   {1, 0, 1, 2, 3},
                   {0, 0, 1, 1, 1},
                   false},
        TCountCase{
            "SuccessPaysBackOneFailure", {500, 500, 500, 200, 500}, {1, 2, 3, 2, 3}, {0, 0, 0, 0, 1}, false},
        TCountCase{
            "CountNeverGoesBelowZero", {200, 500, 500, 500, 500}, {0, 1, 2, 3, 4}, {0, 1, 1, 1, 1}, true}),
    RowName);

// A POST unanswered when its deadline passes is aborted, counted as a failure and repeated
// unchanged.
TEST_F(HttpTunnelTest, APostOutlivingTheTimeoutIsAbortedAndRepeated)
{
    // The fake clock stands in for the time the tunnel reads, so the deadline can be passed
    // without waiting.
    TFakeClock clock(45000.5);
    Tunnel->SendTimeout = 300;
    ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
    Tunnel->Send("abc");
    ASSERT_TRUE(WaitFor([&] { return Posts().size() == 1; }));
    // The clock counts in days: 300 ms is 300/86400000 of a day added to the current value.
    EXPECT_DOUBLE_EQ(Tunnel->SendDeadline, clock.Value + 300 / 86400000.0);
    ProcessPostedEvents();
    EXPECT_EQ(Tunnel->SendState, hssPosting);

    // 301 ms is just past the 300 ms timeout.
    clock.AdvanceSeconds(0.301);
    ASSERT_TRUE(WaitFor([&] { return Posts().size() == 2; }));
    EXPECT_EQ(DebugTexts(),
              std::vector<std::string>{
                  "Error sending data to server:  404, Connection aborted on request, state: 0"});
    EXPECT_EQ(Post(1).Body, Post(0).Body);
    ASSERT_TRUE(WaitFor([&] { return Server.Disconnected(Posts()[0]); }));
    EXPECT_EQ(Tunnel->FailureCount, 1);

    // Answering the repeat succeeds and brings FailureCount from 1 back to 0.
    Server.Reply(Posts()[1], 200, "OK");
    ASSERT_TRUE(WaitFor([&] { return Tunnel->Sequence == 1; }));
    EXPECT_EQ(Tunnel->FailureCount, 0);
    EXPECT_EQ(Tunnel->TunnelState, htsConnected);
}

// A POST URL that is not a URL makes starting the POST throw; the tunnel reports it, stops sending
// and closes.
TEST_F(HttpTunnelTest, APostThatCannotStartIsReportedAndEndsTheTunnel)
{
    ASSERT_NO_FATAL_FAILURE(StartGet());
    // The header is accepted because the second line is not checked until the first POST starts.
    Server.SendPiece(GetId, "x\r\nnot a url\r\n");
    ASSERT_TRUE(WaitFor([&] { return Tunnel->TunnelState == htsConnected; }));
    Tunnel->Send("abc");
    ASSERT_TRUE(WaitFor([&] { return Count("closed") == 1; }));
    EXPECT_EQ(DebugTexts(), std::vector<std::string>{"Unexpected Exception:  THttpTunnel.CheckForSend, "
                                                     "EHttpException, Invalid URL 'not a url', 0, "});
    EXPECT_EQ(Tunnel->SendState, hssStopped);
    // The same exception is also logged to the debug window, with its class, message and location.
    EXPECT_NE(DebugWindowText().find("Class=EHttpException, Message=Invalid URL 'not a url', "
                                     "Location=HttpTunnels, THttpTunnel.CheckForSend"),
              std::string::npos);
}

// When the POST client is busy waiting for headers of another request, the chunk stays buffered
// and goes out once that request is done.
TEST_F(HttpTunnelTest, APostClientBusyWithAnotherRequestKeepsTheChunk)
{
    ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
    // Occupy the POST client with a request the tunnel did not start.
    Tunnel->PostClient->URL = Server.Url("/busy");
    // The tunnel did not start this request, so it must not treat its answer as a POST result.
    Tunnel->PostClient->GetASync();
    ASSERT_TRUE(WaitFor([&] { return Tunnel->PostClient->State() == httpWaitingHeader; }));
    Tunnel->Send("abc");
    ProcessPostedEvents();
    EXPECT_EQ(Tunnel->SendState, hssIdle);
    EXPECT_EQ(Tunnel->SendBuffer, "abc");
    EXPECT_TRUE(Posts().empty());

    // Once it is done, the chunk goes out whole.
    Server.Reply(static_cast<int>(Server.Requests().size()) - 1, 200, "OK");
    ASSERT_TRUE(WaitFor([&] { return Posts().size() == 1; }));
    EXPECT_EQ(P64Decode(Post(0).FormField("body")), "abc");
    EXPECT_TRUE(Tunnel->SendBuffer.empty());
}

// A POST client in a state other than idle or waiting for headers closes the tunnel with a report
// naming the state.
TEST_F(HttpTunnelTest, APostClientInAnotherStateEndsTheTunnel)
{
    ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
    Tunnel->PostClient->URL = Server.Url("/busy");
    Tunnel->PostClient->GetASync();
    ASSERT_TRUE(WaitFor([&] { return Server.Requests().size() == 2; }));
    // Request 1 is the busy GET; request 0 is the tunnel's own GET.
    Server.BeginBody(1, 200, "OK", TScriptedHttpServer::Chunked);
    Server.SendPiece(1, "x");
    ASSERT_TRUE(WaitFor([&] { return Tunnel->PostClient->State() == httpWaitingBody; }));
    Tunnel->Send("abc");
    ASSERT_TRUE(WaitFor([&] { return Count("closed") == 1; }));
    EXPECT_EQ(DebugTexts(), std::vector<std::string>{"HTTP Not Ready on Write:  200, OK, State=6"});
    EXPECT_EQ(Tunnel->SendState, hssStopped);
}

// Closing the tunnel from inside the failure report must prevent the retry that would otherwise
// follow.
TEST_F(HttpTunnelTest, AnOwnerClosingFromTheFailureReportStopsTheRetry)
{
    OnPost = [&](const TRequest &request) { Server.Reply(request.Id, 500, "Internal Server Error"); };
    ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
    Tunnel->OnDebugMessage = [&](TGenericServerConnection *sender, const std::string &text) {
        Events.push_back("debug:" + text);
        sender->Close();
    };
    Tunnel->Send("abc");
    ASSERT_TRUE(WaitFor([&] { return Count("closed") == 1; }));
    // Two rounds let any retry posted during the first round run too.
    ProcessPostedEvents();
    ProcessPostedEvents();
    EXPECT_EQ(Posts().size(), 1u);
    EXPECT_EQ(Tunnel->SendState, hssStopped);
}

// ---- Connect, Close and destruction ----

struct TConnectFailureCase
{
    const char *Name;
    std::function<void(THttpTunnel &tunnel)> Setup;
    std::string ErrorText;
};

PRINTS_AS_NAME(TConnectFailureCase)

class HttpTunnelConnectFailureTest : public ::testing::TestWithParam<TConnectFailureCase>
{
};

TEST_P(HttpTunnelConnectFailureTest, ReportsTheReasonAndClosesBeforeReturning)
{
    // Port 1 is a URL no case ever reaches, because each setup makes Connect fail first.
    THttpTunnel tunnel("http://127.0.0.1:1/tunnel");
    int closed = 0;
    tunnel.OnSessionClosed = [&](TGenericServerConnection *sender) {
        EXPECT_EQ(sender, &tunnel);
        ++closed;
    };
    tunnel.OnSessionConnected = [&](TGenericServerConnection *) { ADD_FAILURE() << "connected"; };
    GetParam().Setup(tunnel);
    // Closed is raised before Connect returns false, so the counter is already 1 here.
    EXPECT_FALSE(tunnel.Connect());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(tunnel.ErrorText, GetParam().ErrorText);
    EXPECT_EQ(tunnel.TunnelState, htsClosed);
    // Closing an already closed tunnel raises nothing, even after posted events are run.
    tunnel.Close();
    ProcessPostedEvents();
    EXPECT_EQ(closed, 1);
}

// Cases: an unparsable URL, SOCKS level 4, which is refused for HTTP, and an HTTP proxy with no
// port set.
INSTANTIATE_TEST_SUITE_P(
    Failures, HttpTunnelConnectFailureTest,
    ::testing::Values(TConnectFailureCase{"NotAUrl", [](THttpTunnel &t) { t.Url = "nonsense"; },
                                          "THttpTunnel.Connect, EHttpException, Invalid URL 'nonsense', 0, "},
                      TConnectFailureCase{
                          "Socks4",
                          [](THttpTunnel &t) {
                              t.SocksServer = "127.0.0.1";
                              t.SocksPort = "1080";
                              t.SocksLevel = "4";
                          },
                          "THttpTunnel.Connect, EHttpException, SOCKS 4 cannot carry HTTP requests (the HTTP "
                          "tunnel); use SOCKS 5, or the socket transport for SOCKS 4, 0, "},
                      TConnectFailureCase{
                          "ProxyPortUnset", [](THttpTunnel &t) { t.Proxy = "127.0.0.1"; },
                          "THttpTunnel.Connect, EHttpException, Invalid proxy port '0', 0, "}),
    RowName);

// Calling Send before connecting, or Connect twice, throws EAssertionFailed; nothing is buffered
// by the failed Send.
TEST_F(HttpTunnelTest, ConnectAndSendOutOfOrderAreProgrammingErrors)
{
    EXPECT_THROW(Tunnel->Send("early"), EAssertionFailed);
    ASSERT_NO_FATAL_FAILURE(StartGet());
    EXPECT_THROW(Tunnel->Connect(), EAssertionFailed);
    EXPECT_THROW(Tunnel->Send("still early"), EAssertionFailed);
    EXPECT_TRUE(Tunnel->SendBuffer.empty());
}

// Close raises closed at once, aborts the GET and any POST, and a second Close does nothing.
TEST_F(HttpTunnelTest, CloseTwiceRaisesClosedOnceAndAbortsBothRequests)
{
    ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
    Tunnel->Send("abc");
    ASSERT_TRUE(WaitFor([&] { return Posts().size() == 1; }));
    Tunnel->Close();
    // The event is raised inside Close itself, before any posted event runs.
    EXPECT_EQ(Events, std::vector<std::string>{"closed"});
    Tunnel->Close();
    EXPECT_EQ(Count("closed"), 1);
    EXPECT_EQ(Tunnel->TunnelState, htsClosed);
    EXPECT_EQ(Tunnel->SendState, hssStopped);
    ASSERT_TRUE(WaitFor([&] { return Server.Disconnected(GetId) && Server.Disconnected(Posts()[0]); }));
    // An abort by Close is no failure to report or repeat.
    ProcessPostedEvents();
    EXPECT_TRUE(DebugTexts().empty());
    EXPECT_EQ(Posts().size(), 1u);
    Tunnel.reset();
    EXPECT_EQ(Count("closed"), 1);
}

// The stage the tunnel is in when it is destroyed, and the closed events expected from that.
struct TDestroyCase
{
    const char *Name;
    int Stage; // 0 idle, 1 connecting, 2 connected, 3 closed
    int ClosedEvents;
};

PRINTS_AS_NAME(TDestroyCase)

class HttpTunnelDestroyTest : public HttpTunnelTest, public ::testing::WithParamInterface<TDestroyCase>
{
};

// Destruction raises closed once unless the tunnel is already closed, and drops the GET's
// connection from any stage past idle.
TEST_P(HttpTunnelDestroyTest, RaisesClosedOnlyWhenNotClosedYet)
{
    if (GetParam().Stage == 1) {
        ASSERT_NO_FATAL_FAILURE(StartGet());
    }
    if (GetParam().Stage >= 2) {
        ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
    }
    if (GetParam().Stage == 3) {
        Tunnel->Close();
        // Clearing after Close leaves only events raised by the destruction itself.
        Events.clear();
    }
    Tunnel.reset();
    EXPECT_EQ(Count("closed"), GetParam().ClosedEvents);
    if (GetParam().Stage >= 1) {
        ASSERT_TRUE(WaitFor([&] { return Server.Disconnected(GetId); }));
    }
    ProcessPostedEvents();
    EXPECT_EQ(Count("closed"), GetParam().ClosedEvents);
}

INSTANTIATE_TEST_SUITE_P(Stages, HttpTunnelDestroyTest,
                         ::testing::Values(TDestroyCase{"Idle", 0, 1}, TDestroyCase{"Connecting", 1, 1},
                                           TDestroyCase{"Connected", 2, 1}, TDestroyCase{"Closed", 3, 0}),
                         RowName);

// Resetting the owning pointer inside the closed handler must not crash when the GET ends.
TEST_F(HttpTunnelTest, TheOwnerMayDestroyTheTunnelWhenTheGetEnds)
{
    ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
    Tunnel->OnSessionClosed = [&](TGenericServerConnection *) {
        Events.push_back("closed");
        Tunnel.reset();
    };
    Server.EndBody(GetId);
    ASSERT_TRUE(WaitFor([&] { return Tunnel == nullptr; }));
    ProcessPostedEvents();
    EXPECT_EQ(Count("closed"), 1);
}

// An owner may free the tunnel from inside any event it raises; the tunnel
// must not touch itself afterwards (AddressSanitizer reports it if it does).
enum TFreeScenario {
    // Tunnel reaches connected with data behind the lines.
    fsLinesAndData,
    // Header too long, reported and closed.
    fsHeaderTooLong,
    // POST answered 500, reported and retried.
    fsPostFailed,
    // FailureCount preset to 3, so the next failure closes the tunnel.
    fsFourthFailure,
    // Invalid POST URL, exception reported and closed.
    fsPostCannotStart,
    // POST passes its 300 ms deadline with FailureCount at 3.
    fsPostTimedOut
};

struct TFreeCase
{
    const char *Name;
    TFreeScenario Scenario;
    // Compared as a prefix, so "debug:" matches any report.
    const char *FreeOn; // the first event starting with this frees the tunnel
};

PRINTS_AS_NAME(TFreeCase)

class HttpTunnelFreedFromItsEventTest : public HttpTunnelTest, public ::testing::WithParamInterface<TFreeCase>
{
protected:
    // Replaces the fixture's logging with Note, which can free the tunnel from inside the event.
    HttpTunnelFreedFromItsEventTest()
    {
        Tunnel->OnSessionConnected = [this](TGenericServerConnection *) { Note("connected"); };
        Tunnel->OnSessionClosed = [this](TGenericServerConnection *) { Note("closed"); };
        Tunnel->OnDataAvailable = [this](TGenericServerConnection *) { Note("data"); };
        Tunnel->OnDebugMessage = [this](TGenericServerConnection *, const std::string &text) {
            Note("debug:" + text);
        };
    }

    void Note(const std::string &event)
    {
        Events.push_back(event);
        // The null check makes only the first matching event free the tunnel; events raised during
        // destruction are still recorded.
        if (Tunnel && event.rfind(GetParam().FreeOn, 0) == 0)
            Tunnel.reset();
    }
};

// After the tunnel is freed from its own event, it must touch no freed memory and still raise
// closed exactly once.
TEST_P(HttpTunnelFreedFromItsEventTest, TouchesNothingAfterwards)
{
    // Every scenario gets a fake clock; only fsPostTimedOut advances it, past the 300 ms deadline.
    TFakeClock clock(45000.5);
    switch (GetParam().Scenario) {
    case fsLinesAndData:
        ASSERT_NO_FATAL_FAILURE(StartGet());
        Server.SendPiece(GetId, "corvane tunnel\r\n" + PostUrl() + "\r\nbytes behind the lines");
        break;
    case fsHeaderTooLong:
        ASSERT_NO_FATAL_FAILURE(StartGet());
        Server.SendPiece(GetId, std::string(MaxTunnelHeaderSize + 1, 'x'));
        break;
    case fsPostFailed:
    case fsFourthFailure:
        OnPost = [&](const TRequest &request) { Server.Reply(request.Id, 500, "Internal Server Error"); };
        ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
        if (GetParam().Scenario == fsFourthFailure)
            Tunnel->FailureCount = 3;
        Tunnel->Send("abc");
        break;
    case fsPostCannotStart:
        ASSERT_NO_FATAL_FAILURE(StartGet());
        Server.SendPiece(GetId, "x\r\nnot a url\r\n");
        ASSERT_TRUE(WaitFor([&] { return Tunnel->TunnelState == htsConnected; }));
        Tunnel->Send("abc");
        break;
    case fsPostTimedOut:
        ASSERT_NO_FATAL_FAILURE(ConnectTunnel());
        Tunnel->SendTimeout = 300;
        Tunnel->FailureCount = 3;
        Tunnel->Send("abc");
        ASSERT_TRUE(WaitFor([&] { return Posts().size() == 1; }));
        ProcessPostedEvents();
        clock.AdvanceSeconds(0.301);
        break;
    }
    // Every scenario must free the tunnel from one of its events.
    ASSERT_TRUE(WaitFor([&] { return Tunnel == nullptr; }));
    // Two rounds run whatever the freed tunnel may have posted before its destruction.
    ProcessPostedEvents();
    ProcessPostedEvents();
    // ConnectTunnel forgets the events of connecting.
    const bool connectedHere =
        GetParam().Scenario == fsLinesAndData || GetParam().Scenario == fsPostCannotStart;
    EXPECT_EQ(Count("connected"), connectedHere ? 1 : 0);
    // Closed comes either from the tunnel closing itself or from its destruction, once in each
    // case.
    EXPECT_EQ(Count("closed"), 1);
}

INSTANTIATE_TEST_SUITE_P(Events, HttpTunnelFreedFromItsEventTest,
                         ::testing::Values(TFreeCase{"Connected", fsLinesAndData, "connected"},
                                           TFreeCase{"DataBehindTheLines", fsLinesAndData, "data"},
                                           TFreeCase{"HeaderTooLongReport", fsHeaderTooLong, "debug:"},
                                           TFreeCase{"PostFailureReport", fsPostFailed, "debug:"},
                                           TFreeCase{"FourthPostFailureReport", fsFourthFailure, "debug:"},
                                           TFreeCase{"FourthPostFailureClose", fsFourthFailure, "closed"},
                                           TFreeCase{"PostCannotStartReport", fsPostCannotStart, "debug:"},
                                           TFreeCase{"PostTimeoutReport", fsPostTimedOut, "debug:"},
                                           TFreeCase{"PostTimeoutClose", fsPostTimedOut, "closed"}),
                         [](const auto &info) { return std::string(info.param.Name); });

// ---- Proxy settings ----

struct TSetUpProxyCase
{
    const char *Name;
    std::function<void(THttpTunnel &tunnel)> Settings;
    // Same order as ProxyFields returns.
    std::vector<std::string> Fields; // client's Proxy, ProxyPort, ProxyUsername, ProxyPassword, SocksServer,
                                     // SocksPort, SocksUsercode, SocksPassword, SocksLevel
    TSocksAuthentication Authentication;
};

PRINTS_AS_NAME(TSetUpProxyCase)

std::vector<std::string> ProxyFields(const THttpCli &c)
{
    return {c.Proxy,     c.ProxyPort,     c.ProxyUsername, c.ProxyPassword, c.SocksServer,
            c.SocksPort, c.SocksUsercode, c.SocksPassword, c.SocksLevel};
}

class HttpTunnelSetUpProxyTest : public HttpTunnelTest, public ::testing::WithParamInterface<TSetUpProxyCase>
{
};

// Connect copies the tunnel's proxy settings into both HTTP clients by the same rules.
TEST_P(HttpTunnelSetUpProxyTest, BothClientsGetTheSameSettings)
{
    // Leftovers that each rule must clear or keep.
    for (THttpCli *client : {Tunnel->GetClient.get(), Tunnel->PostClient.get()}) {
        client->Proxy = "old-proxy";
        client->ProxyPort = "1";
        client->ProxyUsername = "old-user";
        client->ProxyPassword = "old-password";
        client->SocksServer = "old-socks";
        client->SocksPort = "2";
        client->SocksUsercode = "old-code";
        client->SocksPassword = "old-secret";
        client->SocksLevel = "4";
        client->SocksAuthentication = socksAuthenticateUsercode;
    }
    // ProxyPort on the tunnel is a number and becomes the text "1" on the clients.
    GetParam().Settings(*Tunnel);
    ASSERT_TRUE(Tunnel->Connect());
    EXPECT_EQ(ProxyFields(*Tunnel->GetClient), GetParam().Fields);
    EXPECT_EQ(ProxyFields(*Tunnel->PostClient), GetParam().Fields);
    EXPECT_EQ(Tunnel->GetClient->SocksAuthentication, GetParam().Authentication);
    EXPECT_EQ(Tunnel->PostClient->SocksAuthentication, GetParam().Authentication);
    EXPECT_EQ(Tunnel->GetClient->URL, Server.Url("/tunnel"));
}

// An HTTP proxy clears the SOCKS fields and sets level "4" with no authentication; SOCKS
// authenticates only with a usercode; with neither, the old authentication is kept.
INSTANTIATE_TEST_SUITE_P(
    Rules, HttpTunnelSetUpProxyTest,
    ::testing::Values(TSetUpProxyCase{"HttpProxyWinsOverSocks",
                                      [](THttpTunnel &t) {
                                          t.Proxy = "127.0.0.1";
                                          t.ProxyPort = 1;
                                          t.ProxyUsername = "user";
                                          t.ProxyPassword = "pass";
                                          t.SocksServer = "127.0.0.1";
                                          t.SocksPort = "9";
                                          t.SocksLevel = "5";
                                          t.SocksUsercode = "code";
                                      },
                                      {"127.0.0.1", "1", "user", "pass", "", "", "", "", "4"},
                                      socksNoAuthentication},
                      TSetUpProxyCase{"SocksWithUsercode",
                                      [](THttpTunnel &t) {
                                          t.SocksServer = "127.0.0.1";
                                          t.SocksPort = "1";
                                          t.SocksUsercode = "code";
                                          t.SocksPassword = "secret";
                                          t.SocksLevel = "5";
                                      },
                                      {"", "", "", "", "127.0.0.1", "1", "code", "secret", "5"},
                                      socksAuthenticateUsercode},
                      TSetUpProxyCase{"SocksWithoutUsercode",
                                      [](THttpTunnel &t) {
                                          t.SocksServer = "127.0.0.1";
                                          t.SocksPort = "1";
                                          t.SocksLevel = "5";
                                      },
                                      {"", "", "", "", "127.0.0.1", "1", "", "", "5"},
                                      socksNoAuthentication},
                      TSetUpProxyCase{"Neither",
                                      [](THttpTunnel &) {},
                                      {"", "", "", "", "", "", "", "", "4"},
                                      socksAuthenticateUsercode}),
    RowName);

// One real proxy run: SOCKS 5 or HTTP, with or without a username and password.
struct TRealProxyCase
{
    const char *Name;
    bool Socks;
    std::string User;
    std::string Password;
    // The HTTP proxy takes precedence, so the port from FreeLoopbackPort is never dialled.
    bool DeadSocksToo; // SOCKS settings to a dead port beside the HTTP proxy
};

PRINTS_AS_NAME(TRealProxyCase)

class HttpTunnelRealProxyTest : public HttpTunnelTest, public ::testing::WithParamInterface<TRealProxyCase>
{
protected:
    std::unique_ptr<TMicrosocks> Socks;
    std::unique_ptr<TTinyproxy> Http;
};

// Both the GET and a POST must pass through the proxy: data comes down, one POST goes up and is
// answered.
TEST_P(HttpTunnelRealProxyTest, CarriesBothDirections)
{
    const TRealProxyCase &row = GetParam();
    std::string error;
    if (row.Socks) {
        Socks = std::make_unique<TMicrosocks>(row.User, row.Password);
        ASSERT_TRUE(Socks->Start(error)) << error;
        Tunnel->SocksServer = "127.0.0.1";
        Tunnel->SocksPort = std::to_string(Socks->Port());
        Tunnel->SocksLevel = "5";
        Tunnel->SocksUsercode = row.User;
        Tunnel->SocksPassword = row.Password;
    } else {
        Http = std::make_unique<TTinyproxy>(row.User, row.Password);
        ASSERT_TRUE(Http->Start(error)) << error;
        Tunnel->Proxy = "127.0.0.1";
        Tunnel->ProxyPort = Http->Port();
        Tunnel->ProxyUsername = row.User;
        Tunnel->ProxyPassword = row.Password;
        if (row.DeadSocksToo) {
            Tunnel->SocksServer = "127.0.0.1";
            Tunnel->SocksPort = std::to_string(FreeLoopbackPort());
            Tunnel->SocksLevel = "5";
        }
    }
    // POSTs are answered at once, so Sequence reaching 1 shows the round trip went through the
    // proxy.
    OnPost = [&](const TRequest &request) { Server.Reply(request.Id, 200, "OK"); };
    // A proxy may speak HTTP/1.0 to the server: the body ends with the connection.
    ASSERT_NO_FATAL_FAILURE(ConnectTunnel(TScriptedHttpServer::UntilClose, 20000));
    Server.SendPiece(GetId, "downstream");
    ASSERT_TRUE(WaitFor([&] { return Tunnel->ReceiveBuffer == "downstream"; }, 20000));
    Tunnel->Send("abc");
    ASSERT_TRUE(WaitFor([&] { return Tunnel->Sequence == 1; }, 20000));
    ASSERT_EQ(Posts().size(), 1u);
    EXPECT_EQ(Post(0).Body, "sequence=0&body=ywjJ");
    // Any report would mean a POST failed on the way through the proxy.
    EXPECT_EQ(DebugTexts(), std::vector<std::string>{});
    Tunnel->Close();
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, HttpTunnelRealProxyTest,
    ::testing::Values(TRealProxyCase{"Tinyproxy", false, "", "", false},
                      TRealProxyCase{"TinyproxyWithPassword", false, "trader", "s3cret", false},
                      TRealProxyCase{"TinyproxyBesideADeadSocksProxy", false, "", "", true},
                      TRealProxyCase{"Socks5", true, "", "", false},
                      TRealProxyCase{"Socks5WithPassword", true, "trader", "s3cret", false}),
    RowName);

// ---- A conversation over the tunnel ----

TEST(HttpTunnelConversation, RequestsGoUpInPostsAndRepliesComeDownTheGet)
{
    TScriptedHttpServer server;
    int getId = -1;
    // POSTs are answered at once; the GET is kept open so the test can write the downstream
    // stream.
    server.OnRequest = [&](const TRequest &request) {
        if (request.Method == "GET")
            getId = request.Id;
        else
            server.Reply(request.Id, 200, "OK");
    };
    TTalkWithServer talk;
    talk.UseHttpTunnel = 1;
    talk.TunnelUrl = server.Url("/tunnel");
    talk.SendTimeout = 60000;
    std::vector<std::string> replies;
    // The message is queued before Connect and must go out once the tunnel is connected.
    talk.SendMessage(MakeMessage({"command", "ping"}), false,
                     [&](bool success, const std::string &body, const TMessageToServer &) {
                         replies.push_back((success ? "ok:" : "failed:") + body);
                     });
    talk.Connect();
    // With UseHttpTunnel set, the conversation's connection is a THttpTunnel and takes its
    // SendTimeout.
    ASSERT_NE(dynamic_cast<THttpTunnel *>(talk.ServerConnection()), nullptr);
    EXPECT_EQ(talk.ServerConnection()->SendTimeout, 60000);
    ASSERT_TRUE(WaitFor([&] { return getId >= 0; }));
    server.BeginBody(getId, 200, "OK", TScriptedHttpServer::Chunked);
    server.SendPiece(getId, "tunnel\r\n" + server.Url("/post") + "\r\n");
    ASSERT_TRUE(WaitFor([&] { return talk.State() == TTalkWithServer::Connected; }));

    // Everything the conversation wrote, reassembled from the POSTs.
    std::string upstream;
    size_t seen = 0;
    // Decodes each new POST body once and appends it, in order, to rebuild the upstream byte
    // stream.
    ASSERT_TRUE(WaitFor([&] {
        for (; seen < server.Requests().size(); ++seen)
            if (server.Requests()[seen].Method == "POST")
                upstream += P64Decode(server.Requests()[seen].FormField("body"));
        // 59 bytes are the two plain command lines, 30 and 29 bytes; waiting for more ensures some
        // compressed bytes have followed.
        return upstream.size() > 59;
    }));
    // The two mode commands are sent uncompressed; everything after them is zlib-compressed.
    EXPECT_EQ(upstream.substr(0, 59), "command=set_output&mode=zlib\r\ncommand=set_input&mode=zlib\r\n");
    TZLibDecompressor inflate;
    inflate.Decompress(upstream.substr(59));
    EXPECT_NE(inflate.Output.find("ping"), std::string::npos);
    EXPECT_NE(inflate.Output.find("message_id"), std::string::npos);

    // A reply frame for id 1 down the GET.
    std::string frame("\x01\x00\x00\x00\x04\x00\x00\x00pong", 12);
    TZLibCompressor deflate;
    deflate.Write(frame);
    // Flushing makes the compressed bytes available in Output without ending the stream.
    deflate.Flush();
    server.SendPiece(getId, deflate.Output);
    ASSERT_TRUE(WaitFor([&] { return !replies.empty(); }));
    // The callback reports success with the body "pong", matched to the queued message.
    EXPECT_EQ(replies, std::vector<std::string>{"ok:pong"});
}

} // namespace
