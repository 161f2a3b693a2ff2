/*
 * Tests TLinkChannelConnector and its helpers: the channel buttons, the channel kept in a settings
 * file, the instrument context JSON, and broadcasts on D-Bus. The fixture gives connectors a
 * settings file in a temporary directory, so a stored choice carries over between instances within
 * one test but not across tests. Buttons are found by object name ("Channel1" to "Channel8",
 * "ChannelNone") and clicked. Broadcasts are captured with TBroadcastRecorder, filtered by sender,
 * after WaitFor and ProcessPostedEvents. Private buses from TPrivateBus cover service-name
 * ownership and a bus that stops.
 */
#include "LinkChannelConnector.h"
#include "BroadcastRecorder.h"
#include "EventLoop.h"
#include "Exceptions.h"
#include "LinkChannelBus.h"
#include "LinkChannels.h"
#include "PrivateBus.h"
#include "RowName.h"

#include <QAbstractButton>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A socket path that does not exist, so connecting fails and the connector runs without a bus.
const QString NoBus = QStringLiteral("unix:path=/nonexistent/corvane-test-bus");

// Connectors that keep their choice in a temporary file.
class LinkChannelConnectorTest : public ::testing::Test
{
protected:
    // All connectors of one fixture share LinkChannels.ini, which is how a later instance reads an
    // earlier one's choice.
    TLinkChannelSetup Setup(const QString &busAddress = QString()) const
    {
        return {FDir.filePath(QStringLiteral("LinkChannels.ini")), busAddress};
    }

    std::unique_ptr<TLinkChannelConnector> MakeConnector(const QString &busAddress = QString()) const
    {
        auto connector = std::make_unique<TLinkChannelConnector>(Setup(busAddress));
        // A connector starts inactive, as InactiveConnectorSaysLinkingIsPaused shows; this helper
        // activates it so that sends go out.
        connector->SetActive(true);
        return connector;
    }

    void WriteStoredChannel(const QString &value) const
    {
        // Stores the raw string under Linking/Channel, as the connector would find it; the file is
        // written at the latest when settings goes out of scope.
        QSettings settings(Setup().SettingsFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Linking/Channel"), value);
    }

    QTemporaryDir FDir;
};

QAbstractButton *Button(const TLinkChannelConnector &connector, const QString &name)
{
    // findChild returns null when no child has that name; most tests dereference the result
    // directly.
    return connector.findChild<QAbstractButton *>(name);
}

QString SessionSender()
{
    // The unique name of this process's session-bus connection. Recorders filter on it, so only
    // this process's broadcasts are counted.
    return QDBusConnection::sessionBus().baseService();
}

// --- channel buttons ---------------------------------------------------------

struct TChannelRow
{
    int Channel;
    const char *Name;
};

PRINTS_AS_NAME(TChannelRow)

class ChannelButtonTest : public LinkChannelConnectorTest, public ::testing::WithParamInterface<TChannelRow>
{
};

TEST_P(ChannelButtonTest, ClickJoinsTheChannelAndMarksOnlyIt)
{
    const TChannelRow row = GetParam();
    const QString name = QString::fromLatin1(row.Name);
    auto connector = MakeConnector();
    std::vector<int> changed;
    // Using the connector as the context object drops the connection together with the connector.
    QObject::connect(connector.get(), &TLinkChannelConnector::LinkedChannelChanged, connector.get(),
                     [&](int channel) { changed.push_back(channel); });

    QAbstractButton *button = Button(*connector, QStringLiteral("Channel%1").arg(row.Channel));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->text().contains(QString::number(row.Channel)));
    EXPECT_TRUE(button->text().contains(name));
    EXPECT_EQ(LinkChannelName(row.Channel), name);

    button->click();

    EXPECT_EQ(connector->LinkedChannel(), row.Channel);
    // Exactly one change signal is expected, carrying the new channel.
    EXPECT_EQ(changed, std::vector<int>{row.Channel});
    // The buttons behave as a group: only the clicked channel is checked, and ChannelNone is not.
    for (int channel = 1; channel <= LinkChannelCount; ++channel)
        EXPECT_EQ(Button(*connector, QStringLiteral("Channel%1").arg(channel))->isChecked(),
                  channel == row.Channel)
            << "channel " << channel;
    EXPECT_FALSE(Button(*connector, QStringLiteral("ChannelNone"))->isChecked());
    // The status names the channel by number and colour, e.g. "channel 3 (Yellow)".
    EXPECT_TRUE(
        connector->StatusText().contains(QStringLiteral("channel %1 (%2)").arg(row.Channel).arg(name)))
        << connector->StatusText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(EightChannels, ChannelButtonTest,
                         ::testing::Values(TChannelRow{1, "Red"}, TChannelRow{2, "Orange"},
                                           TChannelRow{3, "Yellow"}, TChannelRow{4, "Green"},
                                           TChannelRow{5, "Cyan"}, TChannelRow{6, "Blue"},
                                           TChannelRow{7, "Magenta"}, TChannelRow{8, "Purple"}),
                         RowName);

TEST_F(LinkChannelConnectorTest, StartsUnlinkedAndNoneLeavesTheChannel)
{
    auto connector = MakeConnector();
    EXPECT_EQ(connector->LinkedChannel(), 0);
    EXPECT_TRUE(Button(*connector, QStringLiteral("ChannelNone"))->isChecked());
    EXPECT_TRUE(connector->StatusText().startsWith(QStringLiteral("Not linked")));

    Button(*connector, QStringLiteral("Channel4"))->click();
    Button(*connector, QStringLiteral("ChannelNone"))->click();

    EXPECT_EQ(connector->LinkedChannel(), 0);
    EXPECT_FALSE(Button(*connector, QStringLiteral("Channel4"))->isChecked());
    EXPECT_TRUE(connector->StatusText().startsWith(QStringLiteral("Not linked")));
}

TEST_F(LinkChannelConnectorTest, ChannelOutsideTheRangeIsAProgrammingError)
{
    auto connector = MakeConnector();
    // Values outside 0 to 8 throw EAssertionFailed and leave the channel at 0.
    EXPECT_THROW(connector->SetLinkedChannel(9), EAssertionFailed);
    EXPECT_THROW(connector->SetLinkedChannel(-1), EAssertionFailed);
    EXPECT_EQ(connector->LinkedChannel(), 0);
}

// --- remembered choice -------------------------------------------------------

TEST_F(LinkChannelConnectorTest, ChannelIsRememberedByTheNextInstance)
{
    // The temporary connector is destroyed at the end of this statement, yet the next instance
    // reads 6 from the shared file. The None click inside the block is stored too, so the third
    // instance reads 0.
    MakeConnector()->SetLinkedChannel(6);
    {
        auto next = MakeConnector();
        EXPECT_EQ(next->LinkedChannel(), 6);
        EXPECT_TRUE(Button(*next, QStringLiteral("Channel6"))->isChecked());
        Button(*next, QStringLiteral("ChannelNone"))->click();
    }
    EXPECT_EQ(MakeConnector()->LinkedChannel(), 0);
}

TEST_F(LinkChannelConnectorTest, SeparateSettingsFilesDoNotShareTheChoice)
{
    MakeConnector()->SetLinkedChannel(2);
    QTemporaryDir other;
    // Built directly rather than through MakeConnector, so it stays inactive; reading the stored
    // channel does not depend on that.
    TLinkChannelConnector elsewhere({other.filePath(QStringLiteral("LinkChannels.ini")), QString()});
    EXPECT_EQ(elsewhere.LinkedChannel(), 0);
}

struct TStoredRow
{
    const char *Name;
    const char *Stored;
    int Expected;
};

PRINTS_AS_NAME(TStoredRow)

class StoredChannelTest : public LinkChannelConnectorTest, public ::testing::WithParamInterface<TStoredRow>
{
};

TEST_P(StoredChannelTest, ReadsBackOrFallsBackToNotLinked)
{
    // "3" and "8" read back; "0", an out-of-range value, a negative value, text, an empty value
    // and a number beyond int range all give 0, not linked.
    WriteStoredChannel(QString::fromLatin1(GetParam().Stored));
    EXPECT_EQ(MakeConnector()->LinkedChannel(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Values, StoredChannelTest,
                         ::testing::Values(TStoredRow{"Three", "3", 3}, TStoredRow{"Eight", "8", 8},
                                           TStoredRow{"Zero", "0", 0}, TStoredRow{"Nine", "9", 0},
                                           TStoredRow{"Negative", "-1", 0}, TStoredRow{"Text", "blue", 0},
                                           TStoredRow{"Empty", "", 0}, TStoredRow{"Huge", "99999999999", 0}),
                         RowName);

// --- the context -------------------------------------------------------------

TEST(InstrumentContext, HasTheDocumentedForm)
{
    // The exact text: fields in this order, with no spaces.
    EXPECT_EQ(InstrumentContextJson(QStringLiteral("MSFT")),
              QStringLiteral("{\"type\":\"fdc3.instrument\",\"id\":{\"ticker\":\"MSFT\"}}"));
}

struct TTickerRow
{
    const char *Name;
    QString Ticker;
};

PRINTS_AS_NAME(TTickerRow)

class InstrumentContextTest : public ::testing::TestWithParam<TTickerRow>
{
};

TEST_P(InstrumentContextTest, AnyTickerGivesWellFormedJsonThatReadsBack)
{
    const QString ticker = GetParam().Ticker;
    const QString json = InstrumentContextJson(ticker);
    // Parsing must succeed for every row, including quotes, backslashes, a newline, NUL, non-ASCII
    // text, and braces that would close the object early if inserted unescaped. The ticker must
    // then read back through Qt's parser and through TickerFromContext alike.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    EXPECT_EQ(document.object().value(QStringLiteral("type")).toString(), QStringLiteral("fdc3.instrument"));
    EXPECT_EQ(
        document.object().value(QStringLiteral("id")).toObject().value(QStringLiteral("ticker")).toString(),
        ticker);
    EXPECT_EQ(TickerFromContext(json), ticker);
}

INSTANTIATE_TEST_SUITE_P(
    Tickers, InstrumentContextTest,
    ::testing::Values(TTickerRow{"Plain", QStringLiteral("MSFT")}, TTickerRow{"Empty", QString()},
                      TTickerRow{"Dotted", QStringLiteral("BRK.B")},
                      TTickerRow{"Quote", QStringLiteral("A\"B")},
                      TTickerRow{"Backslash", QStringLiteral("A\\B")},
                      TTickerRow{"Braces", QStringLiteral("}},{\"type\":\"x\"")},
                      TTickerRow{"Newline", QStringLiteral("A\nB")},
                      TTickerRow{"Nul", QString(QStringLiteral("A")) + QChar(0) + QLatin1Char('B')},
                      TTickerRow{"NonAscii", QString::fromUtf8("\xC3\x84RZTE")}),
    RowName);

struct TForeignRow
{
    const char *Name;
    const char *Json;
};

PRINTS_AS_NAME(TForeignRow)

class ForeignContextTest : public ::testing::TestWithParam<TForeignRow>
{
};

TEST_P(ForeignContextTest, HasNoTicker)
{
    // An empty optional is expected for empty input, non-JSON, an array, truncated text, another
    // type, a missing type or id, and a ticker that is not a string.
    EXPECT_FALSE(TickerFromContext(QString::fromUtf8(GetParam().Json)).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Contexts, ForeignContextTest,
    ::testing::Values(TForeignRow{"Empty", ""}, TForeignRow{"NotJson", "MSFT"},
                      TForeignRow{"Array", "[\"MSFT\"]"},
                      TForeignRow{"Truncated", "{\"type\":\"fdc3.instrument\",\"id\":{\"ticker\":\"MS"},
                      TForeignRow{"OtherType", "{\"type\":\"fdc3.contact\",\"id\":{\"ticker\":\"MSFT\"}}"},
                      TForeignRow{"NoType", "{\"id\":{\"ticker\":\"MSFT\"}}"},
                      TForeignRow{"NoId", "{\"type\":\"fdc3.instrument\"}"},
                      TForeignRow{"NumberTicker", "{\"type\":\"fdc3.instrument\",\"id\":{\"ticker\":5}}"}),
    RowName);

// --- broadcasts on the session bus -------------------------------------------

TEST_F(LinkChannelConnectorTest, EachNotifySymbolSendsExactlyOneBroadcast)
{
    auto connector = MakeConnector();
    // A session bus must be present for this test. The recorder is listening before the channel is
    // set and before any send, so neither broadcast is missed.
    ASSERT_TRUE(connector->BusAvailable());
    TBroadcastRecorder recorder(QString(), SessionSender());
    ASSERT_TRUE(recorder.Listening());
    connector->SetLinkedChannel(2);

    connector->SetSymbol(QStringLiteral("MSFT"));
    EXPECT_TRUE(connector->NotifySymbol().Succeeded);
    connector->SetSymbol(QStringLiteral("IBM"));
    EXPECT_TRUE(connector->NotifySymbol().Succeeded);

    // Broadcasts of one sender arrive in order: the second one closes the window
    // in which a duplicate of the first could still arrive.
    ASSERT_TRUE(WaitFor([&] { return recorder.Received.size() >= 2; }, 30000));
    ProcessPostedEvents();
    // Each broadcast is a channel number with its context JSON, in send order.
    const std::vector<TBroadcast> expected = {{2, InstrumentContextJson(QStringLiteral("MSFT"))},
                                              {2, InstrumentContextJson(QStringLiteral("IBM"))}};
    EXPECT_EQ(recorder.Received, expected);
    EXPECT_EQ(connector->Symbol(), QStringLiteral("IBM"));
    // The status quotes the last symbol sent.
    EXPECT_TRUE(connector->StatusText().contains(QStringLiteral("\"IBM\"")))
        << connector->StatusText().toStdString();
}

struct TSilentRow
{
    const char *Name;
    bool Active;
    int Channel;
};

PRINTS_AS_NAME(TSilentRow)

class SilentConnectorTest : public LinkChannelConnectorTest, public ::testing::WithParamInterface<TSilentRow>
{
};

TEST_P(SilentConnectorTest, SucceedsWithoutSending)
{
    auto connector = MakeConnector();
    TBroadcastRecorder recorder(QString(), SessionSender());
    ASSERT_TRUE(recorder.Listening());
    // The two rows are active on channel 0 and inactive on channel 3; each reports success with
    // nothing sent.
    connector->SetActive(GetParam().Active);
    connector->SetLinkedChannel(GetParam().Channel);

    connector->SetSymbol(QStringLiteral("QUIET"));
    EXPECT_TRUE(connector->NotifySymbol().Succeeded);

    // Then a broadcast that does go out: it must be the only one received.
    connector->SetActive(true);
    connector->SetLinkedChannel(7);
    connector->SetSymbol(QStringLiteral("LOUD"));
    ASSERT_TRUE(connector->NotifySymbol().Succeeded);
    ASSERT_TRUE(WaitFor([&] { return !recorder.Received.empty(); }, 30000));
    ProcessPostedEvents();
    // Broadcasts from one sender arrive in order, so a QUIET broadcast would have come before
    // LOUD.
    const std::vector<TBroadcast> expected = {{7, InstrumentContextJson(QStringLiteral("LOUD"))}};
    EXPECT_EQ(recorder.Received, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentConnectorTest,
                         ::testing::Values(TSilentRow{"NotLinked", true, 0},
                                           TSilentRow{"Inactive", false, 3}),
                         RowName);

TEST_F(LinkChannelConnectorTest, InactiveConnectorSaysLinkingIsPaused)
{
    // Built directly, so it is inactive and shows the paused text until SetActive(true).
    TLinkChannelConnector connector(Setup());
    EXPECT_FALSE(connector.Active());
    EXPECT_EQ(connector.StatusText(), QStringLiteral("Linking is paused."));
    connector.SetActive(true);
    EXPECT_TRUE(connector.StatusText().startsWith(QStringLiteral("Not linked")));
}

TEST_F(LinkChannelConnectorTest, OtherProgramsReadTheLastContextOfEachChannel)
{
    auto connector = MakeConnector();
    connector->SetLinkedChannel(4);
    connector->SetSymbol(QStringLiteral("AAPL"));
    ASSERT_TRUE(connector->NotifySymbol().Succeeded);

    // Asked from a connection of its own, as another program would; the call is
    // asynchronous because this thread also has to answer it.
    TBroadcastRecorder other(QString(), SessionSender());
    // Properties.Get addressed to this process's own bus name, on LinkBusPath, for LastContexts of
    // LinkBusInterface.
    QDBusMessage get = QDBusMessage::createMethodCall(SessionSender(), LinkBusPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QString(LinkBusInterface) << QStringLiteral("LastContexts");
    QDBusPendingCall call = other.Connection().asyncCall(get);
    // WaitFor keeps the event loop running so the connector's object can answer the call.
    ASSERT_TRUE(WaitFor([&] { return call.isFinished(); }, 30000));
    QDBusPendingReply<QDBusVariant> reply = call;
    ASSERT_FALSE(reply.isError()) << reply.error().message().toStdString();
    const QStringList contexts = reply.value().variant().toStringList();
    // One entry per channel at index channel-1, so channel 4 is at index 3.
    ASSERT_EQ(contexts.size(), LinkChannelCount);
    EXPECT_EQ(contexts[3], InstrumentContextJson(QStringLiteral("AAPL")));
}

// --- without a bus, or with a bus of its own ---------------------------------

TEST_F(LinkChannelConnectorTest, WithoutASessionBusLinkingIsOffAndNothingFails)
{
    auto connector = MakeConnector(NoBus);
    EXPECT_FALSE(connector->BusAvailable());
    EXPECT_EQ(connector->StatusText(), QStringLiteral("No desktop session bus: linking is off."));

    // The choice still works and is kept for a run that has a bus.
    Button(*connector, QStringLiteral("Channel3"))->click();
    EXPECT_EQ(connector->LinkedChannel(), 3);
    connector->SetSymbol(QStringLiteral("MSFT"));
    // With no bus, NotifySymbol still reports success and the status does not change; the clicked
    // 3 is still stored for the next connector.
    EXPECT_TRUE(connector->NotifySymbol().Succeeded);
    EXPECT_EQ(connector->StatusText(), QStringLiteral("No desktop session bus: linking is off."));
    EXPECT_EQ(MakeConnector()->LinkedChannel(), 3);
}

TEST_F(LinkChannelConnectorTest, FirstClientOnABusTakesTheServiceName)
{
    TPrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    auto connector = MakeConnector(bus.Address());
    // Attach with the same address gives the bus object that sends the connector's broadcasts;
    // NameHeldByAnotherProgramStillBroadcasts filters on its unique name.
    std::shared_ptr<TLinkChannelBus> link = TLinkChannelBus::Attach(bus.Address());
    EXPECT_TRUE(link->OwnsServiceName());
    TBroadcastRecorder observer(bus.Address(), QString());
    // Asked from a separate connection, the owner of LinkBusService is the link's unique name.
    EXPECT_EQ(observer.Connection().interface()->serviceOwner(LinkBusService).value(),
              link->Connection().baseService());
}

TEST_F(LinkChannelConnectorTest, NameHeldByAnotherProgramStillBroadcasts)
{
    TPrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    TBroadcastRecorder holder(bus.Address(), QString());
    // Another connection takes the service name first, so the link cannot own it; broadcasts still
    // go out from the link's unique name.
    ASSERT_TRUE(holder.Connection().registerService(LinkBusService));

    auto connector = MakeConnector(bus.Address());
    std::shared_ptr<TLinkChannelBus> link = TLinkChannelBus::Attach(bus.Address());
    EXPECT_FALSE(link->OwnsServiceName());
    TBroadcastRecorder recorder(bus.Address(), link->Connection().baseService());
    connector->SetLinkedChannel(5);
    connector->SetSymbol(QStringLiteral("TSLA"));
    ASSERT_TRUE(connector->NotifySymbol().Succeeded);
    ASSERT_TRUE(WaitFor([&] { return !recorder.Received.empty(); }, 30000));
    EXPECT_EQ(recorder.Received.front(), (TBroadcast{5, InstrumentContextJson(QStringLiteral("TSLA"))}));
}

TEST_F(LinkChannelConnectorTest, LostBusIsAFailureWithAReason)
{
    TPrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    auto connector = MakeConnector(bus.Address());
    ASSERT_TRUE(connector->BusAvailable());
    connector->SetLinkedChannel(1);

    bus.Stop();
    std::shared_ptr<TLinkChannelBus> link = TLinkChannelBus::Attach(bus.Address());
    // Sending only after the link reports itself disconnected makes the send meet a dead
    // connection.
    ASSERT_TRUE(WaitFor([&] { return !link->Connected(); }, 30000));

    connector->SetSymbol(QStringLiteral("MSFT"));
    const TLinkResult result = connector->NotifySymbol();
    EXPECT_FALSE(result.Succeeded);
    EXPECT_FALSE(result.ErrorText.isEmpty());
    // A failed send gives Succeeded false, a non-empty ErrorText, and a status naming the symbol,
    // the channel and its colour.
    EXPECT_TRUE(
        connector->StatusText().startsWith(QStringLiteral("Could not send \"MSFT\" on channel 1 (Red)")))
        << connector->StatusText().toStdString();
    // Index 0 is channel 1: it stays empty because the send failed.
    EXPECT_EQ(link->LastContexts().at(0), QString()) << "a failed send is not the channel's last context";
}

} // namespace
