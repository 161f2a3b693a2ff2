/*
 * Drives a TMainConnection against a test alert server on loopback, with the session's own timer
 * off and a fake clock, so each test ticks the session by hand half a second at a time. The
 * fixture counts every conversation the session creates and records every status it announces,
 * which lets tests tell a restart from a kept connection and check what the user would have seen.
 * LogIn sets the credentials, which makes the session open a conversation. AwaitLogin then waits
 * until the server has that connection and its first three messages. After that a test answers,
 * closes or ignores the server side and checks the messages, the status, the condition and the
 * session id.
 */
#include "EventLoop.h"
#include "FakeClock.h"
#include "LocalClock.h"
#include "MainConnectionUnit.h"
#include "MemoryServerConnection.h"
#include "PerformanceCounter.h"
#include "RowName.h"
#include "TestAlertServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The text the server sends after STOP in these tests; the session shows it as its status
// unchanged.
const std::string InvalidLogin = "Invalid user name or password.";

// A session against the test alert server on loopback. The timer is off:
// the test ticks by hand and moves the fake clock, so the watchdog's 12.5
// seconds pass without waiting.
class MainConnectionTest : public ::testing::Test
{
protected:
    // The fake clock starts at a fixed time, so status strings built with LongTimeString compare
    // exactly. Clock is declared before Session, so it is built first.
    MainConnectionTest() : Clock(46000.5)
    {
        // With the timer off, only Tick moves the session on.
        Session.SetTimerEnabledForTesting(false);
        Session.SetAddressForTesting(Server.Address());
        Session.OnConversationCreatedForTesting = [this](TTalkWithServer &) { ++ConversationsCreated; };
        // Keeps every announced status in order; later tests scan the list for "Working" and for
        // blanks.
        Session.OnStatusChange = [this] { StatusChanges.push_back(Session.Status()); };
    }

    // Logs in on a fresh conversation and waits for the three messages.
    TTestAlertConnection &LogIn(size_t connection = 0, const std::string &user = "alice",
                                const std::string &password = "secret")
    {
        Session.SetUsername(user);
        Session.SetPassword(password);
        return AwaitLogin(connection);
    }

    TTestAlertConnection &AwaitLogin(size_t connection)
    {
        // The index counts from zero and the server's count from one: index 1 waits for a second
        // connection.
        EXPECT_TRUE(Server.WaitForConnection(connection + 1));
        TTestAlertConnection &c = Server.Connection(connection);
        // Login, listen for alerts and add category, in that order.
        EXPECT_TRUE(c.WaitForMessages(3));
        return c;
    }

    // One timer tick, half a second after the previous one.
    void Tick()
    {
        // The clock moves before the tick, so the session sees 0.5 s more each time: 10 ticks are
        // 5 s and 25 ticks are 12.5 s.
        Clock.AdvanceSeconds(0.5);
        Session.TickForTesting();
        // Lets whatever the tick queued run before the test looks.
        ProcessPostedEvents();
    }

    // The messages of this connection whose command is given.
    static std::vector<TMessageToServer> Commands(TTestAlertConnection &c, const std::string &command)
    {
        // Keeps the server's order, so back() is the latest such message.
        std::vector<TMessageToServer> found;
        for (const auto &m : c.Messages())
            if (FieldValue(m, "command") == command)
                found.push_back(m);
        return found;
    }

    bool WaitForClosedConversation()
    {
        return WaitFor([this] {
            // True only while the session still holds the closed conversation, that is, before a
            // tick takes it away.
            return Session.Conversation() && Session.Conversation()->State() == TTalkWithServer::Closed;
        });
    }

    TFakeClock Clock;
    TTestAlertServer Server;
    TMainConnection Session;
    int ConversationsCreated = 0;
    std::vector<std::string> StatusChanges;
};

// Tells a field sent with an empty value from one not sent at all.
bool HasField(const TMessageToServer &m, const std::string &name)
{
    for (const auto &f : m)
        if (f.Name == name)
            return true;
    return false;
}

} // namespace

TEST_F(MainConnectionTest, FirstLoginSendsLoginSubscriptionAndCategoryInOrder)
{
    TTestAlertConnection &c = LogIn();
    const auto &m = c.Messages();
    ASSERT_GE(m.size(), 3u);
    // The login carries the session id field even when no id is stored. The category message
    // carries no message_id.
    EXPECT_EQ(m[0], (TMessageToServer{{"message_id", "1"},
                                      {"command", "login"},
                                      {"username", "alice"},
                                      {"password", "secret"},
                                      {"session_id", ""}}));
    EXPECT_EQ(m[1], (TMessageToServer{{"message_id", "8"}, {"command", "listen_for_alerts"}}));
    EXPECT_EQ(m[2], (TMessageToServer{{"command", "add_alert_category"}, {"category", "CORVANE-main"}}));
    // The raw stream starts with the client preamble, ahead of any message.
    EXPECT_EQ(c.RawReceived().substr(0, ClientPreamble.size()), ClientPreamble);
    EXPECT_EQ(ConversationsCreated, 1) << "both credentials changed: one restart";
}

// A factory installed in every new conversation swaps in an in-memory transport, so the test sees
// each send call separately.
TEST_F(MainConnectionTest, PreambleAndTheThreeMessagesGoOutInOneSend)
{
    TMemoryServerConnection *transport = nullptr;
    Session.OnConversationCreatedForTesting = [&](TTalkWithServer &conversation) {
        conversation.TransportFactory = [&] {
            auto t = std::make_unique<TMemoryServerConnection>();
            transport = t.get();
            return t;
        };
    };
    Session.SetUsername("alice");
    Session.SetPassword("secret");
    ASSERT_TRUE(
        WaitFor([&] { return transport && transport->State == TMemoryServerConnection::Connecting; }));
    // Anything queued has run, and still nothing went out while connecting.
    ProcessPostedEvents();
    EXPECT_TRUE(transport->Sent.empty());
    transport->AcceptConnection();
    // A single send holds the preamble and all three messages, and it decodes cleanly.
    ASSERT_EQ(transport->Sent.size(), 1u);
    TClientStreamDecoder decoder;
    decoder.Feed(transport->Sent[0]);
    EXPECT_EQ(decoder.ProtocolError(), "");
    ASSERT_EQ(decoder.Messages().size(), 3u);
}

// Setting the same credentials again starts nothing. Changing only the user name restarts once,
// and the new login uses the new name.
TEST_F(MainConnectionTest, UnchangedCredentialsDoNothingAndOneChangeRestartsOnce)
{
    LogIn();
    Session.SetUsername("alice");
    Session.SetPassword("secret");
    ProcessPostedEvents();
    EXPECT_EQ(ConversationsCreated, 1);
    Session.SetUsername("bob");
    Session.SetPassword("secret");
    TTestAlertConnection &second = AwaitLogin(1);
    EXPECT_EQ(ConversationsCreated, 2);
    EXPECT_EQ(FieldValue(second.Messages()[0], "username"), "bob");
}

// A login reply of "SESSION ID" and a value stores the id. After the server closes and a tick, the
// new login sends it, with message ids counted from 1 again. After Reset, the field is still sent
// but empty.
TEST_F(MainConnectionTest, ReconnectionSendsTheStoredSessionIdAndResetForgetsIt)
{
    TTestAlertConnection &first = LogIn();
    first.Reply(first.Messages()[0], "SESSION ID\r\nS-42\r\n");
    ASSERT_TRUE(WaitFor([&] { return Session.SessionId() == "S-42"; }));

    first.Close();
    ASSERT_TRUE(WaitForClosedConversation());
    Tick(); // reaps the closed conversation and asks for a new one
    TTestAlertConnection &second = AwaitLogin(1);
    EXPECT_EQ(FieldValue(second.Messages()[0], "session_id"), "S-42");
    EXPECT_EQ(FieldValue(second.Messages()[0], "message_id"), "1");

    Session.Reset();
    TTestAlertConnection &third = AwaitLogin(2);
    EXPECT_EQ(FieldValue(third.Messages()[0], "session_id"), "");
    EXPECT_TRUE(HasField(third.Messages()[0], "session_id"));
}

// 25 ticks are 12.5 s with no answered ping. The watchdog's new conversation still sends the
// stored id.
TEST_F(MainConnectionTest, WatchdogRestartKeepsTheSessionId)
{
    TTestAlertConnection &first = LogIn();
    first.Reply(first.Messages()[0], "SESSION ID\r\nW-7\r\n");
    ASSERT_TRUE(WaitFor([&] { return Session.SessionId() == "W-7"; }));
    for (int i = 0; i < 25; ++i)
        Tick();
    TTestAlertConnection &second = AwaitLogin(1);
    EXPECT_EQ(FieldValue(second.Messages()[0], "session_id"), "W-7");
}

// Ping timing: after 9 ticks, 4.5 s have passed, which is not strictly more, so no ping. The 10th
// tick, at 5.0 s, sends one with response "1" and a nonzero message id. Answering it makes the
// session Working, stamped with the clock's time, and zeroes the missed ticks.
TEST_F(MainConnectionTest, PingGoesOnTheFirstTickMoreThanFourAndAHalfSecondsLater)
{
    TTestAlertConnection &c = LogIn();
    // The conversation was created at the start time; ticks move 0.5 s each.
    for (int i = 0; i < 9; ++i)
        Tick(); // 4.5 s: not yet strictly later
    ProcessPostedEvents();
    EXPECT_TRUE(Commands(c, "ping").empty());
    Tick(); // 5.0 s
    ASSERT_TRUE(c.WaitForMessages(4));
    const auto pings = Commands(c, "ping");
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(FieldValue(pings[0], "response"), "1");
    EXPECT_NE(MessageIdOf(pings[0]), 0);

    c.Reply(pings[0], "");
    ASSERT_TRUE(WaitFor([&] { return Session.Condition() == ccWorking; }));
    EXPECT_EQ(Session.Status(), "Working:  " + LongTimeString(Clock.Value));
    EXPECT_EQ(Session.MissedTicks(), 0);
}

// The first ping goes out at tick 10 and the second at tick 20. An answer to the first, sent after
// the second went out, changes nothing.
TEST_F(MainConnectionTest, NextPingCancelsTheCallbackOfThePreviousOne)
{
    TTestAlertConnection &c = LogIn();
    for (int i = 0; i < 10; ++i)
        Tick();
    ASSERT_TRUE(c.WaitForMessages(4));
    const TMessageToServer firstPing = Commands(c, "ping").at(0);
    for (int i = 0; i < 10; ++i)
        Tick();
    ASSERT_TRUE(c.WaitForMessages(5));
    const TMessageToServer secondPing = Commands(c, "ping").at(1);
    // An answer to the cancelled ping changes nothing, even late.
    c.Reply(firstPing, "");
    // Sent after the late answer, so once this id shows, the session has had that answer in hand.
    c.Reply(c.Messages()[0], "SESSION ID\r\nmarker\r\n");
    ASSERT_TRUE(WaitFor([&] { return Session.SessionId() == "marker"; }));
    EXPECT_EQ(Session.Status(), "Connecting...") << "no answered ping yet";
    // No answer counted, so every one of the 20 ticks is still counted as missed.
    EXPECT_EQ(Session.MissedTicks(), 20);
    c.Reply(secondPing, "");
    ASSERT_TRUE(WaitFor([&] { return Session.MissedTicks() == 0; }));
}

// At 24 ticks (12 s) the first conversation is kept; the 25th tick (12.5 s) replaces it. The
// status dates the loss from login, because no ping was ever answered.
TEST_F(MainConnectionTest, SilentServerIsReplacedAtTheTwentyFifthTickAndTheFailedPingIsNoSuccess)
{
    const TDateTime loginTime = Clock.Value;
    LogIn();
    for (int i = 0; i < 24; ++i)
        Tick();
    EXPECT_EQ(ConversationsCreated, 1);
    EXPECT_EQ(Session.Status(), "Connecting...");
    Tick();
    // Freeing the conversation failed its outstanding ping: that zeroes the
    // watchdog's count as before, but shows no "Working:  ".
    EXPECT_EQ(Session.MissedTicks(), 0);
    EXPECT_EQ(Session.Status(), "No connection since " + LongTimeString(loginTime) + ", reconnecting");
    EXPECT_EQ(Session.Condition(), ccNoConnection);
    // rfind with position 0 tests for a prefix.
    for (const std::string &shown : StatusChanges)
        EXPECT_EQ(shown.rfind("Working", 0), std::string::npos) << shown;
    AwaitLogin(1);
    EXPECT_EQ(ConversationsCreated, 2);
}

// The status line through a session's life: it says "Working:  " only after
// an answered ping, and says since when there is no connection otherwise.
TEST_F(MainConnectionTest, StatusTellsTheConditionOfTheSessionThroughItsLife)
{
    // Idle before any credentials are set.
    EXPECT_EQ(Session.Condition(), ccIdle);
    // Five seconds of ticks after the conversation's last ping (or its
    // creation) send exactly one ping, which is answered.
    auto answerPing = [&](TTestAlertConnection &c) {
        // Ten ticks are 5 s, enough for exactly one new ping after the last. The newest ping is
        // answered and the test waits for Working.
        const size_t before = Commands(c, "ping").size();
        for (int i = 0; i < 10; ++i)
            Tick();
        ASSERT_TRUE(WaitFor([&] { return Commands(c, "ping").size() == before + 1; }));
        c.Reply(Commands(c, "ping").back(), "");
        ASSERT_TRUE(WaitFor([&] { return Session.Condition() == ccWorking; }));
    };

    TTestAlertConnection &first = LogIn();
    EXPECT_EQ(Session.Status(), "Connecting...");
    EXPECT_EQ(Session.Condition(), ccConnecting);
    answerPing(first);
    EXPECT_EQ(Session.Status(), "Working:  " + LongTimeString(Clock.Value));

    // The server goes away: noticed at the next tick, with that time.
    first.Close();
    ASSERT_TRUE(WaitForClosedConversation());
    Tick();
    // The loss is dated at the tick that noticed it, not at the close.
    const TDateTime lost = Clock.Value;
    const std::string noConnection = "No connection since " + LongTimeString(lost) + ", reconnecting";
    EXPECT_EQ(Session.Status(), noConnection);
    EXPECT_EQ(Session.Condition(), ccNoConnection);
    EXPECT_DOUBLE_EQ(Session.DownSince(), lost);

    // Connected and logged in again, but not yet answering: still no connection.
    TTestAlertConnection &second = AwaitLogin(1);
    // A new login alone proves nothing, so the status keeps the old loss time.
    EXPECT_EQ(Session.Status(), noConnection);
    answerPing(second);
    const TDateTime lastAnswer = Clock.Value;
    EXPECT_EQ(Session.Status(), "Working:  " + LongTimeString(lastAnswer));

    // A silent server: the watchdog restarts it 12.5 s after the last
    // answer, which is when the feed went stale.
    for (int i = 0; i < 30 && Session.Condition() == ccWorking; ++i)
        Tick();
    EXPECT_EQ(Session.Status(), "No connection since " + LongTimeString(lastAnswer) + ", reconnecting");
    TTestAlertConnection &third = AwaitLogin(2);

    // STOP on the new login.
    third.Reply(third.Messages()[0], "STOP\r\n" + InvalidLogin + "\r\n");
    ASSERT_TRUE(WaitFor([&] { return Session.Stopped(); }));
    EXPECT_EQ(Session.Status(), InvalidLogin);
    EXPECT_EQ(Session.Condition(), ccStopped);

    // No credentials: nothing is attempted and nothing is claimed.
    Session.SetPassword("");
    EXPECT_EQ(Session.Status(), "");
    EXPECT_EQ(Session.Condition(), ccIdle);
    for (const std::string &shown : StatusChanges)
        EXPECT_FALSE(shown.empty() && &shown != &StatusChanges.back()) << "no blank between conditions";
}

// A STOP with a message shows that message. Thirty ticks send no ping, and after the server
// closes, no new connection is made and the conversation is dropped. Setting the same credentials
// again restarts, because the session had stopped.
TEST_F(MainConnectionTest, StopWithAMessageStopsPingsAndReconnection)
{
    TTestAlertConnection &c = LogIn();
    c.Reply(c.Messages()[0], "STOP\r\n" + InvalidLogin + "\r\n");
    ASSERT_TRUE(WaitFor([&] { return Session.Stopped(); }));
    EXPECT_EQ(Session.Status(), InvalidLogin);
    for (int i = 0; i < 30; ++i)
        Tick();
    EXPECT_TRUE(Commands(c, "ping").empty());
    c.Close();
    ASSERT_TRUE(WaitForClosedConversation());
    // Two ticks give the session room to drop the closed conversation and, were it going to,
    // connect again.
    Tick();
    Tick();
    EXPECT_EQ(Server.ConnectionCount(), 1u);
    EXPECT_EQ(Session.Conversation(), nullptr);

    // Login again with the same credentials resets, because the session stopped.
    Session.SetUsername("alice");
    Session.SetPassword("secret");
    AwaitLogin(1);
    EXPECT_FALSE(Session.Stopped());
    EXPECT_EQ(Session.Status(), "Connecting...");
}

// A STOP without text replaces the Working status with a fixed message of its own.
TEST_F(MainConnectionTest, StopWithoutAMessageSaysTheServerStoppedIt)
{
    TTestAlertConnection &c = LogIn();
    for (int i = 0; i < 10; ++i)
        Tick();
    ASSERT_TRUE(c.WaitForMessages(4));
    c.Reply(Commands(c, "ping").at(0), "");
    ASSERT_TRUE(WaitFor([&] { return Session.Condition() == ccWorking; }));
    const std::string before = Session.Status();
    c.Reply(c.Messages()[0], "STOP\r\n");
    ASSERT_TRUE(WaitFor([&] { return Session.Stopped(); }));
    // "Working:  " would claim a session that is no longer kept.
    EXPECT_NE(Session.Status(), before);
    EXPECT_EQ(Session.Status(), "Stopped by the server");
    EXPECT_EQ(Session.Condition(), ccStopped);
}

// One login reply body and the session id it must leave, empty where none is taken.
struct LoginReply
{
    const char *Name;
    std::string Body;
    std::string SessionId;
};

class LoginReplies : public MainConnectionTest, public ::testing::WithParamInterface<LoginReply>
{
};

// The marker alert answers the listen message and goes out after the login reply. Once it is
// delivered, the login reply has been handled and the id can be checked.
TEST_P(LoginReplies, SetTheSessionIdOnlyFromAWholeReply)
{
    TTestAlertConnection &c = LogIn();
    c.Reply(c.Messages()[0], GetParam().Body);
    c.Reply(c.Messages()[1], "marker\r\n");
    bool delivered = false;
    Session.AddAlertListener([&](const std::string &) { delivered = true; });
    ASSERT_TRUE(WaitFor([&] { return delivered; }));
    EXPECT_EQ(Session.SessionId(), GetParam().SessionId);
    EXPECT_FALSE(Session.Stopped());
}

// Line ends may be CRLF, LF or CR. A zero byte ends the id; the explicit length keeps it and what
// follows in the string. An empty or missing second line, another header or a lower-case header
// leave no id.
INSTANTIATE_TEST_SUITE_P(
    Bodies, LoginReplies,
    ::testing::Values(LoginReply{"CrLf", "SESSION ID\r\nabc\r\n", "abc"},
                      LoginReply{"Lf", "SESSION ID\nabc", "abc"},
                      LoginReply{"Cr", "SESSION ID\rabc\r", "abc"},
                      LoginReply{"CutAtZeroByte", std::string("SESSION ID\r\nab\0cd", 16), "ab"},
                      LoginReply{"EmptySecondLine", "SESSION ID\r\n\r\nxyz", ""},
                      LoginReply{"NoSecondLine", "SESSION ID\r\n", ""}, LoginReply{"Empty", "", ""},
                      LoginReply{"Other", "WELCOME\r\nabc", ""},
                      LoginReply{"LowerCase", "session id\r\nabc", ""}),
    RowName);

// With a user name but no password, only the preamble goes out: no login and no ping over 30
// ticks. After the server closes, no new connection is made.
TEST_F(MainConnectionTest, UserNameWithoutPasswordConnectsWithOnlyThePreamble)
{
    Session.SetUsername("alice");
    ASSERT_TRUE(Server.WaitForConnection(1));
    TTestAlertConnection &c = Server.Connection(0);
    ASSERT_TRUE(c.WaitForRawBytes(ClientPreamble.size()));
    for (int i = 0; i < 30; ++i)
        Tick();
    EXPECT_EQ(c.RawReceived(), ClientPreamble);
    c.Close();
    ASSERT_TRUE(WaitForClosedConversation());
    Tick();
    Tick();
    EXPECT_EQ(Server.ConnectionCount(), 1u);
    EXPECT_EQ(Session.Conversation(), nullptr);
}

// Listeners run in the order they were added. One that throws does not keep the rest from this
// alert or the next. The data is the body of the reply to the listen message, line breaks
// included.
TEST_F(MainConnectionTest, EveryListenerGetsTheAlertEvenAfterOneThrows)
{
    std::vector<std::string> got;
    Session.AddAlertListener([&](const std::string &data) { got.push_back("first:" + data); });
    Session.AddAlertListener([&](const std::string &) { throw Exception("listener failed"); });
    Session.AddAlertListener([&](const std::string &data) { got.push_back("third:" + data); });
    TTestAlertConnection &c = LogIn();
    c.Reply(c.Messages()[1], "CORVANE-main\r\nw_id=1&symbol=A\r\n");
    c.Reply(c.Messages()[1], "second");
    ASSERT_TRUE(WaitFor([&] { return got.size() == 4; }));
    EXPECT_EQ(got, (std::vector<std::string>{"first:CORVANE-main\r\nw_id=1&symbol=A\r\n",
                                             "third:CORVANE-main\r\nw_id=1&symbol=A\r\n", "first:second",
                                             "third:second"}));
}

// At counter rate 0 no ping is sent, yet the watchdog still restarts on the 25th tick.
TEST_F(MainConnectionTest, WithoutAPerformanceCounterNoPingIsSent)
{
    Session.SetCounterRateForTesting(0);
    TTestAlertConnection &c = LogIn();
    for (int i = 0; i < 24; ++i)
        Tick();
    EXPECT_TRUE(Commands(c, "ping").empty());
    Tick();
    AwaitLogin(1);
}

// With the clock an hour behind the login time, no ping goes out in 24 ticks, but the restart
// still comes on the 25th. The new conversation pings after 10 ticks as usual.
TEST_F(MainConnectionTest, ClockSetBackStopsPingsUntilTheWatchdogRestarts)
{
    TTestAlertConnection &c = LogIn();
    Clock.AdvanceSeconds(-3600);
    for (int i = 0; i < 24; ++i)
        Tick();
    EXPECT_TRUE(Commands(c, "ping").empty());
    Tick();
    TTestAlertConnection &second = AwaitLogin(1);
    for (int i = 0; i < 10; ++i)
        Tick();
    EXPECT_TRUE(second.WaitForMessages(4));
    EXPECT_EQ(Commands(second, "ping").size(), 1u);
}

// Every call returns the same object.
TEST(MainConnectionAccessor, ReturnsOneInstance)
{
    EXPECT_EQ(&MainConnection(), &MainConnection());
}
