/*
 * Exercises TTalkWithServer, the client end of a conversation with the server. SendMessage queues
 * name/value messages and gives each one with a callback an id from a slot table. A later
 * event-loop turn writes the queue, after a fixed preamble, as a zlib stream, and compressed reply
 * frames carrying an id and a body are routed to the callback holding that id.
 * TalkWithServerMemory plays the network through TMemoryServerConnection, deciding when it
 * connects, what arrives and when it drops. The socket fixtures repeat key cases over loopback
 * against TTestAlertServer, some through SOCKS proxies.
 */
#include "TalkWithServer.h"
#include "EventLoop.h"
#include "HttpTunnels.h"
#include "MemoryServerConnection.h"
#include "MiscDebugWindows.h"
#include "RowName.h"
#include "SocketServerConnections.h"
#include "SocksProxies.h"
#include "TestAlertServer.h"

#include <QHostAddress>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTimer>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Everything the debug window got so far: shown lines and queued text.
std::string DebugText()
{
    // Returns empty when there is no debug window; otherwise it joins memo text and still-queued
    // text with a newline, so an empty window gives "\n".
    if (!MiscDebugWindow)
        return {};
    std::string text = MiscDebugWindow->Memo1->toPlainText().toStdString();
    return text + "\n" + MiscDebugWindow->PendingText();
}

void ClearDebugText()
{
    if (!MiscDebugWindow)
        return;
    MiscDebugWindow->Timer1Timer(); // moves the queued text into the memo
    // Clearing after the move empties the queued text too, so DebugText afterwards shows only what
    // later code reports.
    MiscDebugWindow->Memo1->clear();
}

std::string Int32Bytes(std::uint32_t value)
{
    std::string out;
    // Least significant byte first: 10 becomes the bytes 0x0A, 0, 0, 0, the form the request
    // encoding checks below use for lengths.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Records every callback call as "<tag>:ok:<body>" or "<tag>:fail".
struct TCallLog
{
    // The callback keeps this, so the log must outlive every call the conversation can still make,
    // including the failures it sends when destroyed. A failure must come with an empty body.
    TResponseCallback Callback(const std::string &tag)
    {
        return [this, tag](bool success, const std::string &body, const TMessageToServer &message) {
            EXPECT_TRUE(success || body.empty());
            Calls.push_back(tag + (success ? ":ok:" + body : ":fail"));
            Messages.push_back(message);
        };
    }
    int Count(const std::string &prefix) const
    {
        int n = 0;
        // rfind from position 0 can only match at the start, so this counts the calls beginning
        // with prefix.
        for (const std::string &call : Calls)
            n += call.rfind(prefix, 0) == 0;
        return n;
    }

    std::vector<std::string> Calls;
    std::vector<TMessageToServer> Messages;
};

// A two-pair request used wherever content does not matter; tagged with message id 7 it inflates
// to 59 bytes.
const TMessageToServer Ping = {{"command", "ping"}, {"response", "1"}};

} // namespace

// The conversation over an in-memory transport: the test plays the network.
class TalkWithServerMemory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Drops what earlier tests logged, so each test's DebugText checks see only its own
        // reports.
        ClearDebugText();
        Talk = std::make_unique<TTalkWithServer>();
        // Connect calls this factory, so FailConnect must be set before Connect. The raw pointer
        // lets tests drive the transport, which Talk owns; TransportAlive tells whether it has
        // been destroyed.
        Talk->TransportFactory = [this] {
            auto transport = std::make_unique<TMemoryServerConnection>();
            transport->FailConnect = FailConnect;
            Transport = transport.get();
            TransportAlive = transport->Alive;
            return transport;
        };
        Talk->OnDisconnected = [this] {
            ++Disconnects;
            Order.push_back("disconnected");
        };
        Talk->OnConnected = [this] { Order.push_back("connected"); };
    }

    // Talk is declared before Log and Order, so it would otherwise be destroyed after them;
    // resetting it here lets the failures and OnDisconnected calls made on destruction still reach
    // those members.
    void TearDown() override { Talk.reset(); }

    void ConnectAndAccept()
    {
        // Connect builds the transport and AcceptConnection reports it connected; the preamble
        // goes out at that point as the first entry of Sent.
        Talk->Connect();
        Transport->AcceptConnection();
    }

    struct TDecoded
    {
        std::vector<TMessageToServer> Messages;
        std::string Inflated;
    };

    // What the client wrote, decoded as the server sees it.
    TDecoded Decoded() const
    {
        // A fresh decoder reads everything sent so far, preamble on, so each call returns every
        // message ever written, not just the latest write.
        TClientStreamDecoder decoder;
        decoder.Feed(Transport->AllSent());
        EXPECT_EQ(decoder.ProtocolError(), "");
        return {decoder.Messages(), decoder.Inflated()};
    }

    // Every reply in a test passes through the one Replies object and arrives compressed, as
    // server output does.
    void ServerSends(const std::string &plain) { Transport->Deliver(Replies.Compress(plain)); }

    // Takes every free slot of a new table but the one of id 1.
    void FillOtherSlots()
    {
        // A new table gives id 1 first, then 8 down to 2. After the test's own request holds id 1,
        // these seven fill the table, so a request made once 1 is released must get 1 again.
        for (int i = 0; i < 7; ++i)
            Talk->SendMessage(Ping, false, [](bool, const std::string &, const TMessageToServer &) {});
    }

    TResponseCallback Logged(const std::string &tag)
    {
        auto inner = Log.Callback(tag);
        // Records "callback" in Order as well, so tests can place each callback between the
        // connected and disconnected events.
        return [this, inner](bool success, const std::string &body, const TMessageToServer &message) {
            Order.push_back("callback");
            inner(success, body, message);
        };
    }

    std::unique_ptr<TTalkWithServer> Talk;
    // Owned by Talk; only valid while TransportAlive has not expired.
    TMemoryServerConnection *Transport = nullptr;
    std::weak_ptr<bool> TransportAlive;
    bool FailConnect = false;
    TReplyStream Replies;
    TCallLog Log;
    int Disconnects = 0;
    std::vector<std::string> Order;
};

TEST_F(TalkWithServerMemory, StartsNotConnectedWithThePreambleWaiting)
{
    EXPECT_EQ(Talk->State(), TTalkWithServer::NotConnected);
    // Before Connect, LastError already holds what a failure to connect would report, and the
    // preamble waits in PendingOutput.
    EXPECT_EQ(Talk->LastError(), "Unable to connect to server.");
    EXPECT_EQ(Talk->PendingOutput(), ClientPreamble);
    EXPECT_EQ(ClientPreamble.size(), 59u);
    EXPECT_EQ(Talk->ServerConnection(), nullptr);
}

TEST_F(TalkWithServerMemory, MessagesQueuedBeforeTheConnectionLeaveInOneWriteAfterThePreamble)
{
    Talk->SendMessage({{"command", "login"}, {"username", "ann"}}, true, Log.Callback("login"));
    Talk->SendMessage({{"command", "listen_for_alerts"}}, true, Log.Callback("alerts"));
    // Only requests with a callback get an id, here 1 and 8; this third one goes out with no
    // message_id pair.
    Talk->SendMessage({{"command", "add_alert_category"}, {"category", "CORVANE-main"}}, false, nullptr);
    ProcessPostedEvents();
    Talk->Connect();
    // LastError tracks the stage: while connecting it holds what a failure at that point would
    // mean.
    EXPECT_EQ(Talk->LastError(), "Error in server connection.");
    ProcessPostedEvents();
    // A turn has passed but the transport is not connected yet, so nothing is written.
    EXPECT_TRUE(Transport->Sent.empty());
    Transport->AcceptConnection();

    ASSERT_EQ(Transport->Sent.size(), 1u);
    const std::string &write = Transport->Sent[0];
    // The single write is the 59-byte preamble followed directly by the zlib stream, which starts
    // with the standard zlib header bytes 78 9C.
    EXPECT_EQ(write.substr(0, 59), ClientPreamble);
    EXPECT_EQ(write.substr(59, 2), std::string("\x78\x9C"));
    // message_id is placed before the caller's own pairs.
    EXPECT_EQ(Decoded().Messages, (std::vector<TMessageToServer>{
                                      {{"message_id", "1"}, {"command", "login"}, {"username", "ann"}},
                                      {{"message_id", "8"}, {"command", "listen_for_alerts"}},
                                      {{"command", "add_alert_category"}, {"category", "CORVANE-main"}}}));
    EXPECT_EQ(Order, std::vector<std::string>{"connected"});
    EXPECT_EQ(Talk->State(), TTalkWithServer::Connected);
    EXPECT_EQ(Talk->LastError(), "Unexpected disconnect from server.");
    // All queued output has gone out, so nothing is held back.
    EXPECT_EQ(Talk->PendingOutput(), "");
}

TEST_F(TalkWithServerMemory, EverythingQueuedInOneTurnIsOneDecodableWrite)
{
    ConnectAndAccept();
    ASSERT_EQ(Transport->Sent.size(), 1u) << "the preamble";
    for (int i = 0; i < 5; ++i)
        Talk->SendMessage(Ping, false, nullptr);
    // SendMessage only queues; the write happens when the posted event runs.
    EXPECT_EQ(Transport->Sent.size(), 1u) << "never flushed inside SendMessage";
    ProcessPostedEvents();
    ASSERT_EQ(Transport->Sent.size(), 2u);
    EXPECT_EQ(Decoded().Messages.size(), 5u) << "sync-flushed: the server can decode all of it";
    Talk->SendMessage(Ping, false, nullptr);
    ProcessPostedEvents();
    EXPECT_EQ(Transport->Sent.size(), 3u);
    ProcessPostedEvents();
    // A further turn with nothing queued writes nothing.
    EXPECT_EQ(Transport->Sent.size(), 3u) << "no empty batch";
}

TEST_F(TalkWithServerMemory, RequestWithId7OfPingEncodesToTheDocumentedBytes)
{
    ConnectAndAccept();
    // The two fillers take ids 1 and 8, leaving 7 for the ping.
    Talk->SendMessage({{"a", "b"}}, false, Log.Callback("first"));
    Talk->SendMessage({{"a", "b"}}, false, Log.Callback("second"));
    const TRequestHandle handle = Talk->SendMessage(Ping, false, Log.Callback("ping"));
    ASSERT_EQ(handle.Id, 7);
    ProcessPostedEvents();
    // Each string is a 4-byte little-endian length followed by its bytes. Names and values
    // alternate with message_id first, and a zero length ends the message: 14 + 5 + 11 + 8 + 12 +
    // 5 + 4 = 59 bytes.
    const std::string expected = Int32Bytes(10) + "message_id" + Int32Bytes(1) + "7" + Int32Bytes(7) +
                                 "command" + Int32Bytes(4) + "ping" + Int32Bytes(8) + "response" +
                                 Int32Bytes(1) + "1" + Int32Bytes(0);
    ASSERT_EQ(expected.size(), 59u);
    const std::string inflated = Decoded().Inflated;
    ASSERT_GE(inflated.size(), expected.size());
    // The ping is the last message written, so its bytes end the inflated stream.
    EXPECT_EQ(inflated.substr(inflated.size() - 59), expected);
}

TEST_F(TalkWithServerMemory, IdsAreHandedOutHighestFreeSlotFirst)
{
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back(Talk->SendMessage(Ping, false, Log.Callback("r")).Id);
    // The table starts with 8 slots, giving 1 and then 8 down to 2. Once full it grows to 16
    // slots, whose first ids are 9 and then 16.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 8, 7, 6, 5, 4, 3, 2, 9, 16}));
    EXPECT_EQ(Talk->PendingRequests().size(), 16u);
}

TEST_F(TalkWithServerMemory, AReleasedIdIsHandedOutAgain)
{
    ConnectAndAccept();
    for (int i = 0; i < 8; ++i)
        Talk->SendMessage(Ping, false, Log.Callback("r"));
    // A reply to a request not kept after reply frees its slot, so id 5 is handed out next. With
    // the table full again, growth gives 9 and then 16.
    ServerSends(EncodeFrame(5, "x"));
    EXPECT_EQ(Talk->SendMessage(Ping, false, Log.Callback("again")).Id, 5);
    EXPECT_EQ(Talk->SendMessage(Ping, false, Log.Callback("grow")).Id, 9);
    EXPECT_EQ(Talk->SendMessage(Ping, false, Log.Callback("grow")).Id, 16);
}

TEST_F(TalkWithServerMemory, StampsComeFromTheProcessWideCounter)
{
    TTalkWithServer other;
    // NextRequestStamp is shared by every conversation. Each request with a callback takes the
    // current value and advances it by one, whichever object sent it.
    const std::int64_t before = NextRequestStamp;
    const TRequestHandle a = Talk->SendMessage(Ping, false, Log.Callback("a"));
    const TRequestHandle b = other.SendMessage(Ping, false, Log.Callback("b"));
    EXPECT_EQ(a.Stamp, before);
    EXPECT_EQ(b.Stamp, before + 1);
    EXPECT_EQ(NextRequestStamp, before + 2);
    // Slot index 0 holds id 1.
    EXPECT_EQ(Talk->PendingRequests()[0].Stamp, a.Stamp);
}

TEST_F(TalkWithServerMemory, RequestWithoutCallbackCarriesNoIdAndRegistersNothing)
{
    ConnectAndAccept();
    const std::int64_t before = NextRequestStamp;
    const TRequestHandle handle = Talk->SendMessage(Ping, false, nullptr);
    // Without a callback nothing can receive a reply. The handle stays zero, no stamp is used, no
    // slot is taken, and the message goes out without message_id.
    EXPECT_EQ(handle.Id, 0);
    EXPECT_EQ(handle.Stamp, 0);
    EXPECT_EQ(NextRequestStamp, before);
    EXPECT_TRUE(Talk->PendingRequests().empty());
    ProcessPostedEvents();
    EXPECT_EQ(Decoded().Messages, std::vector<TMessageToServer>{Ping});
}

TEST_F(TalkWithServerMemory, EmptyNamesAreSkippedAndEmptyValuesSent)
{
    ConnectAndAccept();
    // Pairs with an empty name are dropped whatever their value; an empty value under a name is
    // still sent.
    Talk->SendMessage({{"", "ignored"}, {"command", ""}, {"", ""}, {"x", "y"}}, false, nullptr);
    ProcessPostedEvents();
    EXPECT_EQ(Decoded().Messages, (std::vector<TMessageToServer>{{{"command", ""}, {"x", "y"}}}));
}

TEST_F(TalkWithServerMemory, MessageWithoutANameFailsAtOnceAndIsNotSent)
{
    ConnectAndAccept();
    const TMessageToServer nameless = {{"", "value"}};
    // A message whose only pair is nameless and an empty message both leave nothing to send.
    for (const TMessageToServer &message : {nameless, TMessageToServer{}}) {
        const TRequestHandle handle = Talk->SendMessage(message, false, Log.Callback("r"));
        EXPECT_EQ(handle.Id, 0);
        EXPECT_EQ(handle.Stamp, 0);
    }
    // The failure is reported before SendMessage returns, with the message exactly as the caller
    // gave it.
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"r:fail", "r:fail"}));
    EXPECT_EQ(Log.Messages[0], nameless);
    ProcessPostedEvents();
    EXPECT_EQ(Transport->Sent.size(), 1u) << "only the preamble";
}

TEST_F(TalkWithServerMemory, SeveralFramesInOneChunkArriveInOrder)
{
    ConnectAndAccept();
    Talk->SendMessage(Ping, false, Log.Callback("1"));
    Talk->SendMessage(Ping, false, Log.Callback("8"));
    Talk->SendMessage(Ping, false, Log.Callback("7"));
    // Callbacks follow the order of the frames in the stream, not the order of the requests.
    ServerSends(EncodeFrame(7, "c") + EncodeFrame(1, "a") + EncodeFrame(8, "b"));
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"7:ok:c", "1:ok:a", "8:ok:b"}));
    // Whole frames leave nothing buffered.
    EXPECT_EQ(Talk->BufferedInput(), 0u);
}

TEST_F(TalkWithServerMemory, ThousandsOfSmallFramesInOneChunkAllArrive)
{
    ConnectAndAccept();
    int calls = 0;
    // Kept after reply, so one request receives all 20000 frames; the failure sent when the
    // fixture destroys Talk is ignored.
    Talk->SendMessage(Ping, true, [&](bool success, const std::string &body, const TMessageToServer &) {
        if (!success)
            return; // the failure when the test ends
        EXPECT_EQ(body, std::to_string(calls));
        ++calls;
    });
    std::string plain;
    for (int i = 0; i < 20000; ++i)
        plain += EncodeFrame(1, std::to_string(i));
    ServerSends(plain);
    // The first delivery handles one slice and leaves the rest for later turns.
    EXPECT_LT(calls, 20000) << "a slice delivers a bounded number of frames";
    // WaitFor turns the event loop until the whole read has been delivered.
    EXPECT_TRUE(WaitFor([&] { return !Talk->InputContinues(); }));
    EXPECT_EQ(calls, 20000);
    EXPECT_EQ(Talk->BufferedInput(), 0u);
}

TEST_F(TalkWithServerMemory, ZeroLengthBodyIsASuccessWithAnEmptyBody)
{
    ConnectAndAccept();
    Talk->SendMessage(Ping, false, Log.Callback("r"));
    ServerSends(EncodeFrame(1, ""));
    // A zero-length body is a success, not a failure.
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"r:ok:"});
}

TEST_F(TalkWithServerMemory, BodyMayHoldAnyBytes)
{
    ConnectAndAccept();
    Talk->SendMessage(Ping, false, Log.Callback("r"));
    // NUL, CR, LF and 0xFF reach the callback unchanged.
    const std::string body("\0\r\n\xff", 4);
    ServerSends(EncodeFrame(1, body));
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"r:ok:" + body});
}

struct TIgnoredIdCase
{
    const char *Name;
    std::int32_t Id;
};

class TalkWithServerIgnoredId : public TalkWithServerMemory,
                                public ::testing::WithParamInterface<TIgnoredIdCase>
{
};

TEST_P(TalkWithServerIgnoredId, ReplyIsDroppedWithoutEffect)
{
    ConnectAndAccept();
    Talk->SendMessage(Ping, false, Log.Callback("r"));
    // The stray frame comes first in the same chunk, so dropping it must not disturb the frame
    // after it.
    ServerSends(EncodeFrame(GetParam().Id, "stray") + EncodeFrame(1, "mine"));
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"r:ok:mine"});
    EXPECT_EQ(Talk->State(), TTalkWithServer::Connected);
}

// With one request the table has 8 slots, so 9 lies just beyond it; zero, negative and far ids are
// outside as well.
INSTANTIATE_TEST_SUITE_P(Table, TalkWithServerIgnoredId,
                         ::testing::Values(TIgnoredIdCase{"Zero", 0}, TIgnoredIdCase{"Negative", -1},
                                           TIgnoredIdCase{"Minimum", INT_MIN},
                                           TIgnoredIdCase{"JustBeyondTable", 9},
                                           TIgnoredIdCase{"FarBeyondTable", INT_MAX}),
                         RowName);

// One frame whose uncompressed bytes are cut at every position.
class TalkWithServerSplitFrame : public TalkWithServerMemory, public ::testing::WithParamInterface<size_t>
{
};

TEST_P(TalkWithServerSplitFrame, IsDeliveredOnceWhenComplete)
{
    ConnectAndAccept();
    Talk->SendMessage(Ping, false, Log.Callback("r"));
    const std::string frame = EncodeFrame(1, "hello world");
    const size_t cut = GetParam();
    // Cut 0 sends nothing first. A cut equal to the frame's size delivers the frame in the first
    // send and leaves nothing for the second.
    ServerSends(frame.substr(0, cut));
    // Part of a frame is held until the rest arrives; no partial body reaches the callback.
    EXPECT_EQ(Log.Calls.size(), cut == frame.size() ? 1u : 0u);
    ServerSends(frame.substr(cut));
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"r:ok:hello world"});
}

INSTANTIATE_TEST_SUITE_P(Every, TalkWithServerSplitFrame, ::testing::Range<size_t>(0, 20),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return "CutAt" + std::to_string(info.param);
                         });

TEST_F(TalkWithServerMemory, CompressedStreamCutAtEveryByteStillDeliversEachFrameOnce)
{
    ConnectAndAccept();
    Talk->SendMessage(Ping, true, Log.Callback("r"));
    const std::string compressed = Replies.Compress(EncodeFrame(1, "first") + EncodeFrame(1, "second"));
    // Each byte of the compressed stream arrives as its own read, so both inflation and framing
    // must resume across reads.
    for (const char byte : compressed)
        Transport->Deliver(std::string(1, byte));
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"r:ok:first", "r:ok:second"}));
}

TEST_F(TalkWithServerMemory, KeepAfterReplyReceivesEveryReply)
{
    ConnectAndAccept();
    Talk->SendMessage(Ping, true, Log.Callback("keep"));
    ServerSends(EncodeFrame(1, "a"));
    ServerSends(EncodeFrame(1, "b") + EncodeFrame(1, "c"));
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"keep:ok:a", "keep:ok:b", "keep:ok:c"}));
    // A request kept after reply keeps its slot, and its message, after each reply.
    EXPECT_FALSE(Talk->PendingRequests()[0].Message.empty());
}

TEST_F(TalkWithServerMemory, ASecondReplyGoesToWhoeverHoldsTheIdByThen)
{
    ConnectAndAccept();
    TRequestHandle second;
    Talk->SendMessage(Ping, false, [&](bool success, const std::string &body, const TMessageToServer &) {
        if (!success)
            return;
        Log.Calls.push_back("first:" + body);
        // Released before this call: the new request may take the same id.
        second = Talk->SendMessage(Ping, false, Log.Callback("second"));
    });
    FillOtherSlots();
    // Slots 2 to 8 are taken, so the request made inside the first callback can only get id 1.
    // That request is not kept, so "c" finds the slot free and is dropped.
    ServerSends(EncodeFrame(1, "a") + EncodeFrame(1, "b") + EncodeFrame(1, "c"));
    EXPECT_EQ(second.Id, 1);
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"first:a", "second:ok:b"}));
}

TEST_F(TalkWithServerMemory, StaleCancelDoesNothingToTheNewOwnerOfTheSlot)
{
    ConnectAndAccept();
    const TRequestHandle old = Talk->SendMessage(Ping, false, Log.Callback("old"));
    FillOtherSlots();
    ServerSends(EncodeFrame(1, "x"));
    const TRequestHandle current = Talk->SendMessage(Ping, false, Log.Callback("new"));
    ASSERT_EQ(current.Id, old.Id);
    // Same slot, but a later stamp tells the two requests apart.
    ASSERT_NE(current.Stamp, old.Stamp);
    // A cancel must match both id and stamp, so the old handle leaves the new owner alone, and a
    // default handle matches nothing.
    Talk->CancelCallback(old);
    Talk->CancelCallback(TRequestHandle{});
    ServerSends(EncodeFrame(1, "y"));
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"old:ok:x", "new:ok:y"}));
}

TEST_F(TalkWithServerMemory, CancelledRequestKeepsItsSlotButIsNeverCalled)
{
    ConnectAndAccept();
    const TRequestHandle handle = Talk->SendMessage(Ping, false, Log.Callback("r"));
    // Cancelling only silences the callback: slot 1 stays held, so the next ids are 8 and then 7.
    Talk->CancelCallback(handle);
    EXPECT_EQ(Talk->SendMessage(Ping, false, Log.Callback("next")).Id, 8);
    EXPECT_EQ(Talk->SendMessage(Ping, false, Log.Callback("reuse")).Id, 7);
    EXPECT_FALSE(Talk->PendingRequests()[0].Message.empty()) << "slot 1 stays taken until a reply";
    ServerSends(EncodeFrame(1, "late"));
    EXPECT_TRUE(Log.Calls.empty());
    EXPECT_TRUE(Talk->PendingRequests()[0].Message.empty()) << "released by the reply, quietly";
    Talk.reset();
    // In table order; none for the cancelled one.
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"reuse:fail", "next:fail"}));
}

TEST_F(TalkWithServerMemory, OnResponseObservesBeforeTheCallback)
{
    ConnectAndAccept();
    std::vector<std::string> seen;
    // Runs before every callback with the same arguments. message is the caller's message, so
    // message[0] is its command pair, not a message_id.
    Talk->OnResponse = [&](bool success, const std::string &body, const TMessageToServer &message) {
        seen.push_back(std::string(success ? "ok:" : "fail:") + body + ":" + message[0].Value);
        Log.Calls.push_back("observer");
    };
    Talk->SendMessage({{"command", "keep"}}, true, Log.Callback("keep"));
    Talk->SendMessage({{"command", "once"}}, false, Log.Callback("once"));
    ServerSends(EncodeFrame(1, "a") + EncodeFrame(8, "b"));
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"observer", "keep:ok:a", "observer", "once:ok:b"}));
    Talk->SendMessage({{"command", "pending"}}, false, Log.Callback("pending"));
    // Closing fails the pending request, and OnResponse sees that failure too.
    Talk->CloseConversation();
    // Failures of requests kept after reply are not observed.
    EXPECT_EQ(seen, (std::vector<std::string>{"ok:a:keep", "ok:b:once", "fail::pending"}));
}

TEST_F(TalkWithServerMemory, DestroyingFailsEveryPendingRequestOnceAfterOnDisconnected)
{
    ConnectAndAccept();
    Talk->SendMessage({{"command", "a"}}, true, Logged("a"));
    const TRequestHandle cancelled = Talk->SendMessage({{"command", "b"}}, false, Logged("b"));
    Talk->SendMessage({{"command", "c"}}, false, Logged("c"));
    Talk->CancelCallback(cancelled);
    Talk.reset();
    // The cancelled request gets no failure. The other two fail once each, after the first
    // OnDisconnected and before the second one that destruction fires.
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"a:fail", "c:fail"}));
    EXPECT_EQ(Log.Messages[1], (TMessageToServer{{"command", "c"}}));
    EXPECT_EQ(Order, (std::vector<std::string>{"connected", "disconnected", "callback", "callback",
                                               "disconnected"}));
    // Destroying the conversation also destroys the transport it owned.
    EXPECT_TRUE(TransportAlive.expired());
}

TEST_F(TalkWithServerMemory, RequestsSentWhileClosingFailAtOnce)
{
    ConnectAndAccept();
    std::vector<TRequestHandle> handles;
    // A request sent from OnDisconnected fails at once, before the already pending request is
    // failed.
    Talk->OnDisconnected = [&] {
        if (handles.empty())
            handles.push_back(Talk->SendMessage(Ping, false, Log.Callback("from-disconnected")));
    };
    Talk->SendMessage(Ping, false, [&](bool, const std::string &, const TMessageToServer &) {
        Log.Calls.push_back("pending:fail");
        // Sent from inside a failure callback while closing, this one also fails at once and takes
        // no slot.
        handles.push_back(Talk->SendMessage(Ping, false, Log.Callback("from-failure")));
    });
    Transport->DropConnection();
    EXPECT_EQ(Log.Calls,
              (std::vector<std::string>{"from-disconnected:fail", "pending:fail", "from-failure:fail"}));
    for (const TRequestHandle &handle : handles)
        EXPECT_EQ(handle.Id, 0);
    // No slot stays held once the close has finished.
    EXPECT_TRUE(Talk->PendingRequests().empty());
}

TEST_F(TalkWithServerMemory, NothingQueuedAroundCloseConversationIsWritten)
{
    ConnectAndAccept();
    Talk->SendMessage(Ping, false, nullptr); // same turn, not flushed yet
    // The ping queued in this turn has not been written and never will be.
    Talk->CloseConversation();
    EXPECT_EQ(Talk->State(), TTalkWithServer::Closed);
    // CloseConversation ends the conversation without calling Close on the transport.
    EXPECT_EQ(Transport->CloseCalls, 0) << "the transport is not closed";
    // Once Closed, SendMessage fails the request at once.
    Talk->SendMessage(Ping, false, Log.Callback("after"));
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"after:fail"});
    ProcessPostedEvents();
    EXPECT_EQ(Transport->Sent.size(), 1u) << "only the preamble";
}

TEST_F(TalkWithServerMemory, ClosedIsFinalEvenIfTheTransportConnectsLater)
{
    Talk->Connect();
    Talk->CloseConversation();
    // A transport that connects after the close gets no preamble, and OnConnected does not fire.
    Transport->AcceptConnection();
    EXPECT_EQ(Talk->State(), TTalkWithServer::Closed);
    EXPECT_TRUE(Transport->Sent.empty());
    EXPECT_EQ(std::count(Order.begin(), Order.end(), "connected"), 0);
}

TEST_F(TalkWithServerMemory, ConnectIsAllowedOnceInNotConnected)
{
    Talk->Connect();
    // Connect is only allowed in NotConnected: a second call, or a call after CloseConversation,
    // throws EAssertionFailed.
    EXPECT_THROW(Talk->Connect(), EAssertionFailed);
    TTalkWithServer closed;
    closed.CloseConversation();
    EXPECT_THROW(closed.Connect(), EAssertionFailed);
}

// How many times OnDisconnected fires over a conversation's life.
struct TDisconnectCase
{
    const char *Name;
    // FailAtOnce makes the transport fail inside Connect. Accept and RemoteClose have the test
    // connect or drop it, and ConnectAtAll false skips Connect altogether.
    bool FailAtOnce;
    bool Accept;
    bool RemoteClose;
    bool ConnectAtAll;
    // OnDisconnected calls counted up to and including destruction.
    int Expected;
};

class TalkWithServerDisconnects : public TalkWithServerMemory,
                                  public ::testing::WithParamInterface<TDisconnectCase>
{
};

TEST_P(TalkWithServerDisconnects, CountIsAsDocumented)
{
    const TDisconnectCase &row = GetParam();
    FailConnect = row.FailAtOnce;
    if (row.ConnectAtAll)
        Talk->Connect();
    if (row.Accept)
        Transport->AcceptConnection();
    if (row.RemoteClose)
        Transport->DropConnection();
    // Destruction may add an OnDisconnected call of its own, and that call is counted too.
    Talk.reset();
    EXPECT_EQ(Disconnects, row.Expected);
}

// A conversation closed by the remote end counts 1, as does one never connected; the other three
// rows count 2.
INSTANTIATE_TEST_SUITE_P(
    Table, TalkWithServerDisconnects,
    ::testing::Values(TDisconnectCase{"DestroyedWhileConnected", false, true, false, true, 2},
                      TDisconnectCase{"DestroyedWhileConnecting", false, false, false, true, 2},
                      TDisconnectCase{"ConnectFailedAtOnce", true, false, false, true, 2},
                      TDisconnectCase{"RemoteCloseThenDestroyed", false, true, true, true, 1},
                      TDisconnectCase{"NeverConnected", false, false, false, false, 1}),
    RowName);

TEST_F(TalkWithServerMemory, LastErrorFollowsTheConversation)
{
    EXPECT_EQ(Talk->LastError(), "Unable to connect to server.");
    Talk->Connect();
    // While connecting, LastError holds what a failure then would mean; once connected, it holds
    // what an end would mean.
    EXPECT_EQ(Talk->LastError(), "Error in server connection.");
    Transport->AcceptConnection();
    EXPECT_EQ(Talk->LastError(), "Unexpected disconnect from server.");
    Transport->DropConnection();
    EXPECT_EQ(Talk->LastError(), "Unexpected disconnect from server.") << "closing never clears it";
}

TEST_F(TalkWithServerMemory, ImmediateConnectFailureLeavesTheTransportsText)
{
    FailConnect = true;
    Talk->SendMessage(Ping, false, Logged("r"));
    // The transport fails inside Connect, so the state is Closed before Connect returns. LastError
    // takes the transport's own text, and OnDisconnected runs before the pending request fails.
    Talk->Connect();
    EXPECT_EQ(Talk->State(), TTalkWithServer::Closed);
    EXPECT_EQ(Talk->LastError(), "refused at once");
    EXPECT_EQ(Order, (std::vector<std::string>{"disconnected", "callback"}));
}

TEST_F(TalkWithServerMemory, TransportDebugMessagesAreForwarded)
{
    std::vector<std::string> texts;
    Talk->OnDebugMessage = [&](const std::string &text) { texts.push_back(text); };
    Talk->Connect();
    // Transport debug text reaches OnDebugMessage unchanged.
    Transport->RaiseDebugMessage("HTTP Not Ready on Write:  ");
    EXPECT_EQ(texts, std::vector<std::string>{"HTTP Not Ready on Write:  "});
}

struct TSettingsCase
{
    const char *Name;
    std::int32_t SocksLevel;
    bool SocksSet;
};

class TalkWithServerSettings : public TalkWithServerMemory,
                               public ::testing::WithParamInterface<TSettingsCase>
{
};

TEST_P(TalkWithServerSettings, ReachTheTransport)
{
    const TSettingsCase &row = GetParam();
    Talk->SocksServer = "socks.example";
    Talk->SocksPort = 1080;
    Talk->SocksUsercode = "user";
    Talk->SocksPassword = "secret";
    // Only SOCKS levels 4 and 5 pass the SOCKS settings on, and 0 and 3 leave every SOCKS field
    // empty. Port and level reach the transport as text.
    Talk->SocksLevel = row.SocksLevel;
    Talk->Proxy = "proxy.example";
    Talk->ProxyPort = 3128;
    Talk->ProxyUsername = "puser";
    Talk->ProxyPassword = "ppass";
    Talk->SendTimeout = 15000;
    Talk->Connect();
    if (row.SocksSet) {
        EXPECT_EQ(Transport->SocksServer, "socks.example");
        EXPECT_EQ(Transport->SocksPort, "1080");
        EXPECT_EQ(Transport->SocksUsercode, "user");
        EXPECT_EQ(Transport->SocksPassword, "secret");
        EXPECT_EQ(Transport->SocksLevel, std::to_string(row.SocksLevel));
    } else {
        EXPECT_EQ(Transport->SocksServer, "");
        EXPECT_EQ(Transport->SocksPort, "");
        EXPECT_EQ(Transport->SocksUsercode, "");
        EXPECT_EQ(Transport->SocksPassword, "");
        EXPECT_EQ(Transport->SocksLevel, "");
    }
    // Proxy settings and the send timeout reach the transport whatever the SOCKS level.
    EXPECT_EQ(Transport->Proxy, "proxy.example");
    EXPECT_EQ(Transport->ProxyPort, 3128);
    EXPECT_EQ(Transport->ProxyUsername, "puser");
    EXPECT_EQ(Transport->ProxyPassword, "ppass");
    EXPECT_EQ(Transport->SendTimeout, 15000);
}

INSTANTIATE_TEST_SUITE_P(Table, TalkWithServerSettings,
                         ::testing::Values(TSettingsCase{"Socks5", 5, true}, TSettingsCase{"Socks4", 4, true},
                                           TSettingsCase{"NoSocks", 0, false},
                                           TSettingsCase{"Level3", 3, false}),
                         RowName);

// Exception guards: reported with their location, the conversation goes on.
TEST_F(TalkWithServerMemory, ExceptionFromAReplyCallbackIsReportedAndContained)
{
    ConnectAndAccept();
    // The callback throws an Exception on its reply. The request is kept after reply, and its
    // message holds a password.
    Talk->SendMessage({{"command", "login"}, {"password", "hunter2"}}, true,
                      [](bool, const std::string &, const TMessageToServer &) { throw Exception("boom"); });
    Talk->SendMessage(Ping, false, Log.Callback("next"));
    ServerSends(EncodeFrame(1, "x") + EncodeFrame(8, "y"));
    // The throwing callback does not stop the next frame from reaching its own request.
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"next:ok:y"});
    const std::string text = DebugText();
    // The report gives class, message and the guard's location, then the request's message in
    // debug form with the password's value masked.
    EXPECT_NE(text.find("Class=Exception, Message=boom, Location=TTalkWithServer.SendGoodResponse, "
                        "(\"command\" --> \"login\", \"password\" --> \"********\")"),
              std::string::npos)
        << text;
    // The password's value must appear nowhere in the debug text.
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

TEST_F(TalkWithServerMemory, ExceptionFromOnResponseSkipsTheCallbackOnly)
{
    ConnectAndAccept();
    Talk->OnResponse = [](bool, const std::string &, const TMessageToServer &) {
        throw EAssertionFailed("observer failed");
    };
    Talk->SendMessage(Ping, false, Log.Callback("r"));
    ServerSends(EncodeFrame(1, "x"));
    // A throwing OnResponse skips that reply's callback, yet the conversation stays Connected.
    EXPECT_TRUE(Log.Calls.empty());
    EXPECT_NE(DebugText().find("Class=EAssertionFailed, Message=observer failed, "
                               "Location=TTalkWithServer.SendGoodResponse, (\"command\" --> \"ping\", "
                               "\"response\" --> \"1\")"),
              std::string::npos);
    EXPECT_EQ(Talk->State(), TTalkWithServer::Connected);
}

TEST_F(TalkWithServerMemory, ExceptionFromAFailureCallbackIsReportedAndTheOthersStillFail)
{
    ConnectAndAccept();
    Talk->SendMessage({{"command", "a"}}, false, [](bool, const std::string &, const TMessageToServer &) {
        throw Exception("fail cb");
    });
    Talk->SendMessage({{"command", "b"}}, false, Log.Callback("b"));
    Transport->DropConnection();
    // A throw from one failure callback does not stop the other pending request from failing, and
    // the report names SendErrorResponse as the location.
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"b:fail"});
    EXPECT_NE(
        DebugText().find("Class=Exception, Message=fail cb, Location=TTalkWithServer.SendErrorResponse, "
                         "(\"command\" --> \"a\")"),
        std::string::npos);
}

TEST_F(TalkWithServerMemory, GuardsCatchOnlyTheProgramsExceptions)
{
    Talk->CloseConversation();
    // After CloseConversation, SendMessage calls the callback at once. A std::runtime_error is not
    // one of the program's exceptions, so it passes out of SendMessage.
    EXPECT_THROW(Talk->SendMessage(Ping, false,
                                   [](bool, const std::string &, const TMessageToServer &) {
                                       throw std::runtime_error("not ours");
                                   }),
                 std::runtime_error);
}

// An exception of a foreign kind from a reply callback travels on, but leaves
// the conversation able to deliver: the frames after it arrive, in order, and
// nothing piles up in the buffers.
struct TForeignExceptionCase
{
    const char *Name;
    // Raises an exception the guards do not catch: a standard one or a non-class value.
    std::function<void()> Throw;
};

// gtest shows the row by its name instead of the bytes of its std::function.
void PrintTo(const TForeignExceptionCase &c, std::ostream *out)
{
    *out << c.Name;
}

class TalkWithServerForeignException : public TalkWithServerMemory,
                                       public ::testing::WithParamInterface<TForeignExceptionCase>
{
};

TEST_P(TalkWithServerForeignException, LeavesTheConversationDelivering)
{
    ConnectAndAccept();
    // Request 1 throws only on the body "throw"; both requests are kept after reply.
    Talk->SendMessage(Ping, true, [](bool success, const std::string &body, const TMessageToServer &) {
        if (success && body == "throw")
            GetParam().Throw();
    });
    Talk->SendMessage(Ping, true, Log.Callback("b"));
    // The frame for request 8 shares the read with the throwing one, so delivery after a throw
    // within one read is covered.
    const std::string first = Replies.Compress(EncodeFrame(1, "throw") + EncodeFrame(8, "1"));
    // The exception leaves Deliver; ProcessPostedEvents then gives any remaining delivery its
    // turn.
    EXPECT_ANY_THROW(Transport->Deliver(first));
    ProcessPostedEvents();
    for (int i = 2; i <= 50; ++i)
        ServerSends(EncodeFrame(8, std::to_string(i)));
    // A 64 KiB body checks that a large frame still gets through after the throw.
    ServerSends(EncodeFrame(8, std::string(64 * 1024, 'x')));
    // 51 calls: bodies 1 to 50, then the large one.
    ASSERT_TRUE(WaitFor([&] { return Log.Calls.size() == 51; }, 5000)) << Log.Calls.size();
    for (int i = 1; i <= 50; ++i)
        EXPECT_EQ(Log.Calls[static_cast<size_t>(i - 1)], "b:ok:" + std::to_string(i));
    EXPECT_EQ(Talk->BufferedInput(), 0u);
    EXPECT_EQ(Talk->State(), TTalkWithServer::Connected);
    // Thrown again later: contained the same way.
    EXPECT_ANY_THROW(ServerSends(EncodeFrame(1, "throw")));
    ServerSends(EncodeFrame(8, "last"));
    ASSERT_TRUE(WaitFor([&] { return Log.Calls.size() == 52; }, 5000));
    EXPECT_EQ(Log.Calls.back(), "b:ok:last");
    EXPECT_EQ(Talk->BufferedInput(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TalkWithServerForeignException,
    ::testing::Values(TForeignExceptionCase{"BadAlloc", [] { throw std::bad_alloc(); }},
                      TForeignExceptionCase{"RuntimeError", [] { throw std::runtime_error("not ours"); }},
                      TForeignExceptionCase{"NotAnException", [] { throw 42; }}),
    [](const ::testing::TestParamInfo<TForeignExceptionCase> &info) { return std::string(info.param.Name); });

TEST_F(TalkWithServerMemory, CorruptStreamEndsTheConversationAsInvalidData)
{
    ConnectAndAccept();
    Talk->SendMessage(Ping, false, Log.Callback("pending"));
    // A good frame and garbage in one chunk: the frame inflates, but its
    // request is failed by the close before frames are cut.
    Transport->Deliver(Replies.Compress(EncodeFrame(1, "early")) + "this is not a zlib stream");
    // LastError carries the decompressor's own message after a fixed prefix, and the transport is
    // closed exactly once.
    EXPECT_EQ(Talk->LastError(), "Invalid data from server: data error");
    EXPECT_EQ(Transport->CloseCalls, 1);
    EXPECT_EQ(Talk->State(), TTalkWithServer::Closed);
    // The inflated "early" frame is never delivered; its request only fails.
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"pending:fail"});
    // The report locates the error in ServerConnectionDataAvailable.
    EXPECT_NE(DebugText().find("Class=EZDecompressionError, Message=data error, Location=TalkWithServer, "
                               "TTalkWithServer.ServerConnectionDataAvailable"),
              std::string::npos);
}

struct TBadLengthCase
{
    const char *Name;
    std::int32_t Length;
};

class TalkWithServerBadLength : public TalkWithServerMemory,
                                public ::testing::WithParamInterface<TBadLengthCase>
{
};

TEST_P(TalkWithServerBadLength, EndsTheConversationAtTheHeader)
{
    ConnectAndAccept();
    Talk->SendMessage(Ping, true, Log.Callback("r"));
    // A good frame, then a header with an out-of-range length followed by body bytes, all in one
    // read.
    ServerSends(EncodeFrame(1, "good") + EncodeFrameHeader(1, GetParam().Length) + "some body");
    EXPECT_EQ(Talk->State(), TTalkWithServer::Closed);
    EXPECT_EQ(Transport->CloseCalls, 1);
    EXPECT_EQ(Talk->BufferedInput(), 0u) << "nothing kept for the bad frame";
    // The good frame reaches the kept request, and the bad header then fails it.
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"r:ok:good", "r:fail"}));
    // The message quotes the length as received, negative values included.
    EXPECT_EQ(Talk->LastError(), "Invalid data from server: reply frame length " +
                                     std::to_string(GetParam().Length) + " outside 0 to 16777216");
    EXPECT_NE(DebugText().find("Class=EInvalidServerData, Message=reply frame length " +
                               std::to_string(GetParam().Length)),
              std::string::npos);
}

// Accepted lengths run from 0 to 16777216, which is 16 * 1024 * 1024; one above that is the first
// rejected.
INSTANTIATE_TEST_SUITE_P(Table, TalkWithServerBadLength,
                         ::testing::Values(TBadLengthCase{"MinusOne", -1}, TBadLengthCase{"Minimum", INT_MIN},
                                           TBadLengthCase{"TwoGiB", INT_MAX},
                                           TBadLengthCase{"JustOver16MiB", 16 * 1024 * 1024 + 1}),
                         RowName);

TEST_F(TalkWithServerMemory, A16MiBFrameIsStillAwaited)
{
    ConnectAndAccept();
    Talk->SendMessage(Ping, false, Log.Callback("r"));
    const std::string body(16 * 1024 * 1024, 'z');
    const std::string frame = EncodeFrame(1, body);
    // The limit is inclusive, so a frame of exactly 16 MiB is awaited, not rejected.
    ServerSends(frame.substr(0, 100));
    EXPECT_EQ(Talk->State(), TTalkWithServer::Connected);
    // The first 100 bytes stay buffered until the rest arrives.
    EXPECT_EQ(Talk->BufferedInput(), 100u);
    ServerSends(frame.substr(100));
    EXPECT_TRUE(WaitFor([&] { return !Talk->InputContinues(); }));
    ASSERT_EQ(Log.Calls.size(), 1u);
    // One call whose body holds all 16777216 bytes.
    EXPECT_EQ(Log.Calls[0].size(), std::string("r:ok:").size() + body.size());
}

// --- A long read is delivered in slices over turns of the event loop.

// Frames of text bodies that start with their number, so order and
// duplicates show; about 2 to 1 compressible, as alert text is.
std::string NumberedFrames(std::int32_t id, int count, size_t bodySize)
{
    // A fixed seed makes the frames the same on every run.
    std::mt19937 random(17);
    std::string plain;
    for (int i = 0; i < count; ++i) {
        std::string body = std::to_string(i) + ":";
        // Only the letters 'a' to 'p' are used. A body is bodySize bytes long, or just its prefix
        // when the number and colon alone are longer.
        while (body.size() < bodySize)
            body += static_cast<char>('a' + random() % 16);
        plain += EncodeFrame(id, body);
    }
    return plain;
}

int FrameNumber(const std::string &body)
{
    // The number before the first ':'; std::stoi throws if there is none.
    return std::stoi(body.substr(0, body.find(':')));
}

TEST_F(TalkWithServerMemory, ManyMegabytesInOneReadAreDeliveredOverSeveralTurnsInOrderOnce)
{
    ConnectAndAccept();
    constexpr int Count = 3000;
    std::vector<int> got;
    int maxInOneTurn = 0;
    int thisTurn = 0;
    Talk->SendMessage(Ping, true, [&](bool success, const std::string &body, const TMessageToServer &) {
        if (!success)
            return; // the failure when the test ends
        got.push_back(FrameNumber(body));
        // thisTurn counts calls since the loop last reset it, so maxInOneTurn is the most frames
        // delivered in a single turn.
        maxInOneTurn = std::max(maxInOneTurn, ++thisTurn);
    });
    // A timer that comes due while the read is still being delivered.
    int deliveredWhenTimerRan = -1;
    // A zero-interval timer fires on every turn. The count delivered when it first runs after
    // delivery began shows whether the loop got turns while the read was still going.
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        if (deliveredWhenTimerRan < 0 && !got.empty())
            deliveredWhenTimerRan = static_cast<int>(got.size());
    });
    timer.start();

    // 3000 bodies of 8 KiB are about 24 MiB uninflated, and more than 8 MiB compressed makes this
    // one large read.
    const std::string compressed = Replies.Compress(NumberedFrames(1, Count, 8 * 1024));
    ASSERT_GT(compressed.size(), 8u * 1024 * 1024);
    Transport->Deliver(compressed);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), static_cast<size_t>(Count)) << "the first slice must not take the whole read";
    EXPECT_TRUE(Talk->InputContinues());
    int turns = 1;
    // Each processEvents call is one turn; the 100000 cap keeps a stuck read from hanging the
    // test.
    while (Talk->InputContinues() && turns < 100000) {
        thisTurn = 0;
        QCoreApplication::processEvents();
        ++turns;
    }
    // More than ten turns shows the read was spread out, not delivered at once.
    EXPECT_GT(turns, 10);
    ASSERT_EQ(got.size(), static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(got[static_cast<size_t>(i)], i) << "out of order or twice";
    // No turn delivered more than SliceFrames frames.
    EXPECT_LE(maxInOneTurn, static_cast<int>(SliceFrames));
    EXPECT_GT(deliveredWhenTimerRan, 0);
    EXPECT_LT(deliveredWhenTimerRan, Count) << "the timer waited for the whole read";
    EXPECT_EQ(Talk->BufferedInput(), 0u);
    // Both the received input and the buffered input are empty at the end.
    EXPECT_EQ(Talk->ReceivedInput(), 0u);
    EXPECT_EQ(Talk->State(), TTalkWithServer::Connected);
}

TEST_F(TalkWithServerMemory, AReadArrivingWhileOneIsUnderWayWaitsBehindIt)
{
    ConnectAndAccept();
    std::vector<int> got;
    Talk->SendMessage(Ping, true, [&](bool success, const std::string &body, const TMessageToServer &) {
        if (success)
            got.push_back(FrameNumber(body));
    });
    const std::string plain = NumberedFrames(1, 5000, 20);
    // Cut inside a frame, in a read of its own.
    const size_t cut = plain.size() / 2 + 3;
    ServerSends(plain.substr(0, cut));
    // The first read is still being delivered when the second arrives.
    ASSERT_TRUE(Talk->InputContinues());
    ServerSends(plain.substr(cut));
    EXPECT_TRUE(WaitFor([&] { return !Talk->InputContinues(); }));
    ASSERT_EQ(got.size(), 5000u);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(got[static_cast<size_t>(i)], i);
}

TEST_F(TalkWithServerMemory, AForeignExceptionWhileARemoteCloseDeliversTheRestStillEndsTheConversation)
{
    ConnectAndAccept();
    int frames = 0;
    Talk->SendMessage(Ping, true, [&](bool success, const std::string &body, const TMessageToServer &) {
        if (!success) {
            Log.Calls.push_back("kept:fail");
            return;
        }
        ++frames;
        if (FrameNumber(body) == 4000)
            throw std::bad_alloc();
    });
    Talk->SendMessage(Ping, false, Log.Callback("single"));
    // One read of 5000 small frames; the first slice leaves the rest waiting.
    Transport->Deliver(Replies.Compress(NumberedFrames(1, 5000, 20)));
    ASSERT_TRUE(Talk->InputContinues());
    // Dropping the connection delivers the rest of the read before the close. Frame 4000 throws
    // out of that delivery, yet the close still completes.
    EXPECT_ANY_THROW(Transport->DropConnection());
    // Frames 0 to 4000 arrived, the one that threw included, and none after it.
    EXPECT_EQ(frames, 4001);
    EXPECT_EQ(Talk->State(), TTalkWithServer::Closed);
    // Both requests fail once, the kept one first.
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"kept:fail", "single:fail"}));
    EXPECT_EQ(Disconnects, 1);
    ProcessPostedEvents();
    // Later turns deliver nothing more.
    EXPECT_EQ(frames, 4001);
}

// How a conversation ends while a long read is only partly delivered.
struct TEndMidReadCase
{
    const char *Name;
    // Called once the kept request has received the given frame (-1: between turns).
    int AtFrame;
    // End gets the fixture because the table is built outside it. AtFrame -2 instead appends
    // corrupt bytes to the stream, and its End does nothing.
    std::function<void(TalkWithServerMemory &)> End;
    // How many frames reach the kept request before the failures.
    int MinFrames;
    int MaxFrames;
    const char *LastError;
    // Expected OnDisconnected calls; destroying the conversation adds one.
    int Disconnects = 1;
};

void PrintTo(const TEndMidReadCase &c, std::ostream *out)
{
    *out << c.Name;
}

class TalkWithServerEndMidRead : public TalkWithServerMemory,
                                 public ::testing::WithParamInterface<TEndMidReadCase>
{
public:
    // Public access to protected members for the table's End functions, which receive the fixture
    // as its base class.
    TMemoryServerConnection *TheTransport() { return Transport; }
    std::unique_ptr<TTalkWithServer> &TheTalk() { return Talk; }
};

TEST_P(TalkWithServerEndMidRead, FailsEveryPendingRequestOnceAndDeliversNothingTwice)
{
    const TEndMidReadCase &c = GetParam();
    ConnectAndAccept();
    constexpr int Count = 20000;
    std::vector<std::string> calls;
    // Each success records its frame number and each failure a fixed tag; End runs inside the
    // callback once frame AtFrame arrives.
    Talk->SendMessage(Ping, true, [&](bool success, const std::string &body, const TMessageToServer &) {
        calls.push_back(success ? std::to_string(FrameNumber(body)) : "kept:fail");
        if (success && FrameNumber(body) == c.AtFrame)
            c.End(*this);
    });
    Talk->SendMessage(Ping, false, [&](bool success, const std::string &, const TMessageToServer &) {
        calls.push_back(success ? "single:ok" : "single:fail");
    });
    std::string stream = Replies.Compress(NumberedFrames(1, Count, 20));
    if (c.AtFrame == -2)
        stream += std::string(64, '\xFF'); // corrupt bytes after the frames
    Transport->Deliver(stream);
    ASSERT_TRUE(Talk->InputContinues());
    // AtFrame -1 ends the conversation after the first slice, between turns.
    if (c.AtFrame == -1)
        c.End(*this);
    const std::weak_ptr<bool> transportAlive = TransportAlive;
    // 1000 turns give any remaining slices, and the failures, every chance to run.
    for (int turn = 0; turn < 1000; ++turn)
        QCoreApplication::processEvents();

    // Frames in order and once, then each pending request fails once.
    size_t frames = 0;
    // Leading entries that start with a digit are frames, and each must equal its position.
    while (frames < calls.size() && std::isdigit(static_cast<unsigned char>(calls[frames][0]))) {
        ASSERT_EQ(calls[frames], std::to_string(frames)) << "out of order or twice";
        ++frames;
    }
    EXPECT_GE(frames, static_cast<size_t>(c.MinFrames));
    EXPECT_LE(frames, static_cast<size_t>(c.MaxFrames));
    std::vector<std::string> rest(calls.begin() + static_cast<std::ptrdiff_t>(frames), calls.end());
    // After the frames come exactly the two failures, in either order.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"kept:fail", "single:fail"}));
    EXPECT_EQ(Disconnects, c.Disconnects);
    // Talk is gone when End destroyed it; otherwise it must be closed with nothing left to
    // deliver.
    if (Talk) {
        EXPECT_EQ(Talk->State(), TTalkWithServer::Closed);
        EXPECT_EQ(Talk->LastError(), c.LastError);
        EXPECT_FALSE(Talk->InputContinues());
        EXPECT_EQ(Talk->ReceivedInput(), 0u);
        EXPECT_EQ(Talk->BufferedInput(), 0u);
    }
}

// A client close between turns must stop short of all 20000 frames. A close or destroy from the
// callback at frame 5500 stops right after it, 5501 frames counting frame 0. The destroying row
// expects two OnDisconnected calls and skips the state checks.
INSTANTIATE_TEST_SUITE_P(
    Table, TalkWithServerEndMidRead,
    ::testing::Values(
        TEndMidReadCase{"ClientClosesBetweenTurns", -1,
                        [](TalkWithServerMemory &t) {
                            static_cast<TalkWithServerEndMidRead &>(t).TheTalk()->CloseConversation();
                        },
                        1, 19999, "Unexpected disconnect from server."},
        // What the server sent before its end still reaches its request.
        TEndMidReadCase{"ServerClosesBetweenTurns", -1,
                        [](TalkWithServerMemory &t) {
                            static_cast<TalkWithServerEndMidRead &>(t).TheTransport()->DropConnection();
                        },
                        20000, 20000, "Unexpected disconnect from server."},
        TEndMidReadCase{"CallbackClosesInALaterSlice", 5500,
                        [](TalkWithServerMemory &t) {
                            static_cast<TalkWithServerEndMidRead &>(t).TheTalk()->CloseConversation();
                        },
                        5501, 5501, "Unexpected disconnect from server."},
        TEndMidReadCase{"CallbackClosesTheTransportInALaterSlice", 5500,
                        [](TalkWithServerMemory &t) {
                            static_cast<TalkWithServerEndMidRead &>(t).TheTransport()->Close();
                        },
                        5501, 5501, "Unexpected disconnect from server."},
        TEndMidReadCase{
            "CallbackDestroysTheConversationInALaterSlice", 5500,
            [](TalkWithServerMemory &t) { static_cast<TalkWithServerEndMidRead &>(t).TheTalk().reset(); },
            5501, 5501, "", 2},
        TEndMidReadCase{"CorruptBytesAfterManySlices", -2, [](TalkWithServerMemory &) {}, 19000, 20000,
                        "Invalid data from server: data error"}),
    [](const ::testing::TestParamInfo<TEndMidReadCase> &info) { return std::string(info.param.Name); });

TEST_F(TalkWithServerMemory, DataAfterABadHeaderIsIgnored)
{
    ConnectAndAccept();
    // A negative length ends the conversation at the header.
    ServerSends(EncodeFrameHeader(1, -5));
    ClearDebugText();
    // With the memo cleared and nothing queued, DebugText is only the joining newline.
    ASSERT_EQ(DebugText(), "\n");
    // A transport that keeps reporting after its close: nothing more happens.
    Transport->State = TMemoryServerConnection::Connected;
    ServerSends(EncodeFrame(1, "x"));
    // Nothing more is reported or buffered.
    EXPECT_EQ(DebugText(), "\n");
    EXPECT_EQ(Talk->BufferedInput(), 0u);
}

TEST_F(TalkWithServerMemory, ACallbackMayCloseTheTransportBetweenFrames)
{
    ConnectAndAccept();
    Talk->SendMessage(Ping, false, [&](bool, const std::string &, const TMessageToServer &) {
        Log.Calls.push_back("first");
        // Closes the transport from the first callback, before the second frame is cut.
        Transport->Close();
    });
    Talk->SendMessage(Ping, false, Log.Callback("second"));
    ServerSends(EncodeFrame(1, "a") + EncodeFrame(8, "b"));
    // The second request was failed by the close; its reply finds no entry.
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"first", "second:fail"}));
}

TEST_F(TalkWithServerMemory, ACallbackMayDestroyTheConversation)
{
    ConnectAndAccept();
    Talk->SendMessage(Ping, false, [&](bool success, const std::string &, const TMessageToServer &) {
        Log.Calls.push_back(success ? "first" : "first:fail");
        if (success)
            Talk.reset();
    });
    Talk->SendMessage(Ping, false, Log.Callback("second"));
    // The memory transport's Deliver does not touch itself after the event.
    Transport->Deliver(Replies.Compress(EncodeFrame(1, "a") + EncodeFrame(8, "b")));
    // The callback emptied Talk itself.
    EXPECT_EQ(Talk, nullptr);
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"first", "second:fail"}));
}

TEST(TalkWithServer, AddressGivesHostAndPortOfTheSocketTransport)
{
    struct TCase
    {
        std::string Address, Host, Port;
    };
    // Host is the text before the first ':' and Port everything after it, further colons included.
    // With no ':' the port is "8888", and an empty host is kept.
    for (const TCase &row :
         {TCase{"no such host!:77", "no such host!", "77"}, TCase{"no such host!", "no such host!", "8888"},
          TCase{"bad host:1:2", "bad host", "1:2"}, TCase{":5", "", "5"}}) {
        TTalkWithServer talk;
        talk.Address = row.Address;
        // These hosts cannot resolve, so Connect builds the socket transport and then ends at once
        // in Closed with "DNS error".
        talk.Connect();
        auto *transport = dynamic_cast<TSocketServerConnection *>(talk.ServerConnection());
        ASSERT_NE(transport, nullptr);
        EXPECT_EQ(transport->Host, row.Host) << row.Address;
        EXPECT_EQ(transport->Port, row.Port) << row.Address;
        EXPECT_EQ(talk.LastError(), "DNS error") << row.Address;
        EXPECT_EQ(talk.State(), TTalkWithServer::Closed);
    }
}

TEST(TalkWithServer, UseHttpTunnelSelectsTheTunnelTransport)
{
    // Listening on port 0 picks a free port, and closing it leaves that port with no listener, so
    // the tunnel's connection fails and the conversation closes.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const std::string port = std::to_string(probe.serverPort());
    probe.close();
    TTalkWithServer talk;
    // UseHttpTunnel selects THttpTunnel, which receives TunnelUrl as its Url.
    talk.UseHttpTunnel = 1;
    talk.TunnelUrl = "http://127.0.0.1:" + port + "/tunnel";
    talk.Address = "ignored:1";
    talk.Connect();
    auto *tunnel = dynamic_cast<THttpTunnel *>(talk.ServerConnection());
    ASSERT_NE(tunnel, nullptr);
    EXPECT_EQ(tunnel->Url, talk.TunnelUrl);
    ASSERT_TRUE(WaitFor([&] { return talk.State() == TTalkWithServer::Closed; }));
}

// Over real loopback sockets against the test alert server.
class TalkWithServerSocket : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearDebugText();
        Talk = std::make_unique<TTalkWithServer>();
        // Points the conversation at the test server's listening address.
        Talk->Address = Server.Address();
        Talk->OnDisconnected = [this] { ++Disconnects; };
        Talk->OnConnected = [this] { ++Connects; };
    }

    void TearDown() override { Talk.reset(); }

    TTestAlertConnection &ConnectToServer()
    {
        Talk->Connect();
        // Waits both for the server to accept and for OnConnected, so the conversation is
        // Connected on return.
        EXPECT_TRUE(Server.WaitForConnection());
        EXPECT_TRUE(WaitFor([&] { return Connects == 1; }));
        return Server.Connection();
    }

    TTestAlertServer Server;
    std::unique_ptr<TTalkWithServer> Talk;
    TCallLog Log;
    int Disconnects = 0;
    int Connects = 0;
};

TEST_F(TalkWithServerSocket, PreambleThenTheZlibStreamWithTheQueuedMessages)
{
    Talk->SendMessage({{"command", "login"}, {"username", "ann"}}, true, Log.Callback("login"));
    Talk->SendMessage(Ping, false, nullptr);
    // Queued before the connection, so this turn writes nothing.
    ProcessPostedEvents();
    TTestAlertConnection &connection = ConnectToServer();
    ASSERT_TRUE(connection.WaitForMessages(2));
    const std::string &raw = connection.RawReceived();
    EXPECT_EQ(raw.substr(0, 59), ClientPreamble);
    EXPECT_EQ(raw.substr(59, 2), std::string("\x78\x9C"));
    // The server's first read took every byte received, so preamble and stream went out in one
    // write.
    EXPECT_EQ(connection.ReadChunkSizes().front(), raw.size()) << "one write";
    EXPECT_EQ(connection.Messages()[0],
              (TMessageToServer{{"message_id", "1"}, {"command", "login"}, {"username", "ann"}}));
    // The ping had no callback, so it carries no message_id.
    EXPECT_EQ(connection.Messages()[1], Ping);
    EXPECT_EQ(connection.ProtocolError(), "");
}

TEST_F(TalkWithServerSocket, RequestWithId7ArrivesAsTheDocumentedBytes)
{
    TTestAlertConnection &connection = ConnectToServer();
    // Ids 1 and 8 go to the first two and 7 to the third, as over the memory transport.
    Talk->SendMessage(Ping, false, Log.Callback("1"));
    Talk->SendMessage(Ping, false, Log.Callback("8"));
    Talk->SendMessage(Ping, false, Log.Callback("7"));
    ASSERT_TRUE(connection.WaitForMessages(3));
    const std::string expected = Int32Bytes(10) + "message_id" + Int32Bytes(1) + "7" + Int32Bytes(7) +
                                 "command" + Int32Bytes(4) + "ping" + Int32Bytes(8) + "response" +
                                 Int32Bytes(1) + "1" + Int32Bytes(0);
    const std::string &inflated = connection.Inflated();
    EXPECT_EQ(inflated.substr(inflated.size() - 59), expected);
}

TEST_F(TalkWithServerSocket, RepliesReachTheirCallbacks)
{
    // The server answers each message with "re:" followed by its command value.
    Server.OnMessage = [](TTestAlertConnection &connection, const TMessageToServer &message) {
        connection.Reply(message, "re:" + FieldValue(message, "command"));
    };
    TTestAlertConnection &connection = ConnectToServer();
    (void)connection;
    Talk->SendMessage({{"command", "one"}}, false, Log.Callback("one"));
    Talk->SendMessage({{"command", "two"}}, false, Log.Callback("two"));
    ASSERT_TRUE(WaitFor([&] { return Log.Calls.size() == 2; }));
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"one:ok:re:one", "two:ok:re:two"}));
}

TEST_F(TalkWithServerSocket, FrameCutAcrossWritesIsDeliveredWhenComplete)
{
    TTestAlertConnection &connection = ConnectToServer();
    Talk->SendMessage(Ping, false, Log.Callback("a"));
    Talk->SendMessage(Ping, false, Log.Callback("b"));
    const std::string b = EncodeFrame(8, "second body");
    // The first frame and the first 10 bytes of the second go in one write.
    connection.SendPlain(EncodeFrame(1, "first") + b.substr(0, 10));
    ASSERT_TRUE(WaitFor([&] { return !Log.Calls.empty(); }));
    ProcessPostedEvents();
    // Only the complete frame is delivered; the partial one waits.
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"a:ok:first"});
    // The rest is compressed on the same connection and sent as two raw writes split mid-stream.
    const std::string rest = connection.Compress(b.substr(10));
    connection.SendRaw(rest.substr(0, rest.size() / 2));
    ProcessPostedEvents();
    connection.SendRaw(rest.substr(rest.size() / 2));
    ASSERT_TRUE(WaitFor([&] { return Log.Calls.size() == 2; }));
    EXPECT_EQ(Log.Calls[1], "b:ok:second body");
}

TEST_F(TalkWithServerSocket, SeveralFramesInOneWrite)
{
    TTestAlertConnection &connection = ConnectToServer();
    Talk->SendMessage(Ping, true, Log.Callback("keep"));
    // Ids 0, -3 and 99 are not held and are dropped, while the empty body to id 1 is still a
    // delivery.
    connection.SendFrames({{1, "a"}, {0, "zero"}, {-3, "neg"}, {99, "beyond"}, {1, ""}, {1, "c"}});
    ASSERT_TRUE(WaitFor([&] { return Log.Calls.size() == 3; }));
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"keep:ok:a", "keep:ok:", "keep:ok:c"}));
}

TEST_F(TalkWithServerSocket, CorruptServerDataEndsTheConversation)
{
    TTestAlertConnection &connection = ConnectToServer();
    Talk->SendMessage(Ping, false, Log.Callback("pending"));
    // Bytes that are not a zlib stream close the conversation, fail the pending request and close
    // the socket.
    connection.SendRaw("definitely not zlib");
    ASSERT_TRUE(WaitFor([&] { return Talk->State() == TTalkWithServer::Closed; }));
    EXPECT_EQ(Talk->LastError(), "Invalid data from server: data error");
    EXPECT_NE(DebugText().find("Class=EZDecompressionError, Message=data error, Location=TalkWithServer, "
                               "TTalkWithServer.ServerConnectionDataAvailable"),
              std::string::npos);
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"pending:fail"});
    EXPECT_EQ(Disconnects, 1);
    EXPECT_TRUE(connection.WaitForDisconnect()) << "the transport was closed";
}

TEST_F(TalkWithServerSocket, HeaderAnnouncing2GiBEndsTheConversationAtOnce)
{
    TTestAlertConnection &connection = ConnectToServer();
    Talk->SendMessage(Ping, false, Log.Callback("pending"));
    // Only a header announcing INT_MAX bytes; the conversation ends at the header without waiting
    // for a body.
    connection.SendPlain(EncodeFrameHeader(1, INT_MAX));
    ASSERT_TRUE(WaitFor([&] { return Talk->State() == TTalkWithServer::Closed; }));
    EXPECT_EQ(Talk->LastError(),
              "Invalid data from server: reply frame length 2147483647 outside 0 to 16777216");
    EXPECT_EQ(Talk->BufferedInput(), 0u);
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"pending:fail"});
    EXPECT_TRUE(connection.WaitForDisconnect());
}

TEST_F(TalkWithServerSocket, RemoteCloseFailsPendingRequests)
{
    TTestAlertConnection &connection = ConnectToServer();
    Talk->SendMessage(Ping, false, Log.Callback("pending"));
    ASSERT_TRUE(connection.WaitForMessages(1));
    connection.Close();
    ASSERT_TRUE(WaitFor([&] { return Talk->State() == TTalkWithServer::Closed; }));
    // A remote close leaves the unexpected-disconnect text in LastError.
    EXPECT_EQ(Talk->LastError(), "Unexpected disconnect from server.");
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"pending:fail"});
    Talk.reset();
    // Destruction after a remote close adds no OnDisconnected call.
    EXPECT_EQ(Disconnects, 1);
}

TEST_F(TalkWithServerSocket, DnsErrorFailsAtOnce)
{
    Talk->Address = "no such host:9339";
    Talk->SendMessage(Ping, false, Log.Callback("pending"));
    // Name resolution fails inside Connect, so the conversation is Closed before Connect returns.
    Talk->Connect();
    EXPECT_EQ(Talk->State(), TTalkWithServer::Closed);
    EXPECT_EQ(Talk->LastError(), "DNS error");
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"pending:fail"});
    EXPECT_EQ(Disconnects, 1);
    Talk.reset();
    // Destroying it later fires OnDisconnected a second time.
    EXPECT_EQ(Disconnects, 2);
}

TEST_F(TalkWithServerSocket, RefusedConnectionEndsInOnSessionClosedOnly)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const std::string port = std::to_string(probe.serverPort());
    probe.close();
    Talk->Address = "127.0.0.1:" + port;
    Talk->SendMessage(Ping, false, Log.Callback("pending"));
    Talk->Connect();
    // Unlike a DNS error, a refused connection is reported later, so right after Connect the state
    // is still NotConnected.
    EXPECT_EQ(Talk->State(), TTalkWithServer::NotConnected);
    EXPECT_EQ(Talk->LastError(), "Error in server connection.");
    ASSERT_TRUE(WaitFor([&] { return Talk->State() == TTalkWithServer::Closed; }));
    // OnConnected never fired, and OnDisconnected fired once, at the refusal.
    EXPECT_EQ(Connects, 0);
    EXPECT_EQ(Disconnects, 1);
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"pending:fail"});
    EXPECT_EQ(Talk->LastError(), "Error in server connection.");
    Talk.reset();
    EXPECT_EQ(Disconnects, 1) << "the transport had reported its end";
}

TEST_F(TalkWithServerSocket, DestroyedWhileConnectedFailsPendingAfterOnDisconnected)
{
    TTestAlertConnection &connection = ConnectToServer();
    std::vector<std::string> order;
    Talk->OnDisconnected = [&] { order.push_back("disconnected"); };
    Talk->SendMessage(Ping, false, [&](bool success, const std::string &, const TMessageToServer &) {
        order.push_back(success ? "ok" : "fail");
    });
    Talk.reset();
    // OnDisconnected, then the pending failure, then OnDisconnected again, the same order as over
    // the memory transport.
    EXPECT_EQ(order, (std::vector<std::string>{"disconnected", "fail", "disconnected"}));
    EXPECT_TRUE(connection.WaitForDisconnect());
}

class TalkWithServerSocks : public TalkWithServerSocket
{
protected:
    void ExpectRoundTrip()
    {
        Server.OnMessage = [](TTestAlertConnection &connection, const TMessageToServer &message) {
            connection.Reply(message, "pong");
        };
        Talk->SendMessage(Ping, false, Log.Callback("ping"));
        Talk->Connect();
        ASSERT_TRUE(WaitFor([&] { return !Log.Calls.empty(); }));
        EXPECT_EQ(Log.Calls, std::vector<std::string>{"ping:ok:pong"});
        // A single server connection means the proxy opened exactly one onward connection.
        EXPECT_EQ(Server.ConnectionCount(), 1u);
    }
};

TEST_F(TalkWithServerSocks, Socks5WithUsercodeAuthentication)
{
    // A SOCKS5 proxy requiring this usercode and password.
    TMicrosocks proxy("user", "password");
    std::string error;
    ASSERT_TRUE(proxy.Start(error)) << error;
    Talk->SocksServer = "127.0.0.1";
    Talk->SocksPort = proxy.Port();
    Talk->SocksLevel = 5;
    Talk->SocksUsercode = "user";
    Talk->SocksPassword = "password";
    ExpectRoundTrip();
}

TEST_F(TalkWithServerSocks, Socks5WithoutAuthentication)
{
    TMicrosocks proxy;
    std::string error;
    ASSERT_TRUE(proxy.Start(error)) << error;
    Talk->SocksServer = "127.0.0.1";
    Talk->SocksPort = proxy.Port();
    Talk->SocksLevel = 5;
    ExpectRoundTrip();
}

TEST_F(TalkWithServerSocks, Socks5WithAWrongPasswordClosesTheConversation)
{
    TMicrosocks proxy("user", "password");
    std::string error;
    ASSERT_TRUE(proxy.Start(error)) << error;
    Talk->SocksServer = "127.0.0.1";
    Talk->SocksPort = proxy.Port();
    Talk->SocksLevel = 5;
    Talk->SocksUsercode = "user";
    // The proxy rejects the password, so the conversation closes without connecting and the server
    // never sees a connection.
    Talk->SocksPassword = "wrong";
    Talk->SendMessage(Ping, false, Log.Callback("ping"));
    Talk->Connect();
    ASSERT_TRUE(WaitFor([&] { return Talk->State() == TTalkWithServer::Closed; }));
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"ping:fail"});
    EXPECT_EQ(Connects, 0);
    EXPECT_EQ(Server.ConnectionCount(), 0u);
}

TEST_F(TalkWithServerSocks, Socks4)
{
    TSocks4Responder proxy;
    Talk->SocksServer = "127.0.0.1";
    Talk->SocksPort = proxy.Port();
    Talk->SocksLevel = 4;
    Talk->SocksUsercode = "trader";
    ExpectRoundTrip();
    ASSERT_EQ(proxy.Requests().size(), 1u);
    // SOCKS4 sends the usercode as the request's user id, and no password is set.
    EXPECT_EQ(proxy.Requests()[0].UserId, "trader");
}
