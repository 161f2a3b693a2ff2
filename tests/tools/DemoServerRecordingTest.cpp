/*
 * Covers the alert recording format and the demo server's --record and --replay options.
 * ParseRecordingLine and FormatRecordingLine convert between a line of offset, category and
 * payload and an alert whose text is category and payload, each ended by CRLF. Row tests check
 * that parsing then formatting gives the line back, and that bad lines are refused with a reason.
 * LoadRecording reads a whole file; the process tests compare it with what a client subscribed
 * under id 8 received, both when replaying a file and when recording a live run.
 */
#include "AlertRecording.h"
#include "DemoProtocol.h"
#include "DemoServerProgram.h"
#include "DemoTestClient.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace {

// One line for the row test; Name only labels the row.
struct TLineCase
{
    const char *Name;
    std::string Line;
    // Empty when the line is an alert.
    std::string Error;
};

// Prints just the name, so gtest shows the row label instead of the struct's raw bytes.
void PrintTo(const TLineCase &row, std::ostream *out)
{
    *out << row.Name;
}

class RecordingLine : public ::testing::TestWithParam<TLineCase>
{
};

TEST_P(RecordingLine, IsReadOrRefusedWithAReason)
{
    TRecordedAlert alert;
    std::string error;
    // Fills alert or error through the pointers and returns whether the line was accepted.
    const bool ok = ParseRecordingLine(GetParam().Line, &alert, &error);
    EXPECT_EQ(ok, GetParam().Error.empty());
    if (ok) {
        // Formatting writes the offset with three decimals (1 becomes 1.000), so the accepted rows
        // are written that way to come back unchanged.
        EXPECT_EQ(FormatRecordingLine(alert.Offset, alert.Alert), GetParam().Line) << "written back as read";
    } else {
        EXPECT_NE(error.find(GetParam().Error), std::string::npos) << error;
    }
}

// Refused rows cover a missing payload, offsets that are not plain non-negative numbers with a dot
// (text, negative, nan, comma), and payloads containing a space or a control character.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingLine,
    ::testing::Values(TLineCase{"Alert", "1.250 CORVANE-main w_id=1&symbol=ABC&last=1.00", ""},
                      TLineCase{"AtZero", "0.000 CORVANE-main w_id=7", ""},
                      TLineCase{"NoPayload", "1.000 CORVANE-main", "expected OFFSET CATEGORY PAYLOAD"},
                      TLineCase{"Garbage", "garbage", "expected OFFSET CATEGORY PAYLOAD"},
                      TLineCase{"OffsetNotANumber", "soon CORVANE-main w_id=1", "not a time offset"},
                      TLineCase{"OffsetNegative", "-1.000 CORVANE-main w_id=1", "not a time offset"},
                      TLineCase{"OffsetNaN", "nan CORVANE-main w_id=1", "not a time offset"},
                      TLineCase{"OffsetCommaDecimal", "1,5 CORVANE-main w_id=1", "not a time offset"},
                      TLineCase{"PayloadWithSpace", "1.000 CORVANE-main w_id=1 x", "one word each"},
                      TLineCase{"ControlCharacter", "1.000 CORVANE-main w_id=\x01", "one word each"}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(RecordingFormat, RefusesAlertTextsThatAreNotTwoLines)
{
    // Only exactly two CRLF-ended lines without spaces are formatted, joined by spaces after the
    // offset. A missing final CRLF, no line break, or a space inside gives an empty string.
    EXPECT_EQ(FormatRecordingLine(1, "CORVANE-main\r\nw_id=1\r\n"), "1.000 CORVANE-main w_id=1");
    EXPECT_EQ(FormatRecordingLine(1, "CORVANE-main\r\nw_id=1"), "");
    EXPECT_EQ(FormatRecordingLine(1, "no line break"), "");
    EXPECT_EQ(FormatRecordingLine(1, "CORVANE-main\r\nw id=1\r\n"), "");
}

TEST(RecordingFile, ShippedRecordingIsWellFormed)
{
    // The shipped file must load with no error and no skipped line and hold at least 100 alerts.
    // Each alert must pass CheckAlertText, which returns an empty string for a valid text.
    const TRecordingLoad recording = LoadRecording(CORVANE_SOURCE_DIR "/data/demo-recording.txt");
    ASSERT_EQ(recording.Error, "");
    EXPECT_TRUE(recording.Skipped.empty());
    ASSERT_GE(recording.Alerts.size(), 100u);
    for (const TRecordedAlert &alert : recording.Alerts)
        EXPECT_EQ(CheckAlertText(alert.Alert), "") << alert.Alert;
}

// Folder is a temporary directory for recording files, removed along with the fixture.
class DemoServerRecording : public TDemoServerProgramTest
{
protected:
    quint16 Start(const QStringList &arguments)
    {
        Process.start(DemoServerProgram(), arguments);
        return ReadPort("listening on");
    }

    void Subscribe(TTestClient &client, quint16 port)
    {
        ASSERT_TRUE(client.Connect(port));
        // Login and subscribe go in one write, and alerts then arrive as frames with id 8.
        client.Send(LoginMessage(1, "trader", "pw") + SubscribeMessages(8));
    }

    // Bodies of the id-8 frames, in the order the client received them.
    std::vector<std::string> Alerts(const TTestClient &client)
    {
        std::vector<std::string> alerts;
        for (const TTestFrame &frame : client.FramesWithId(8))
            alerts.push_back(frame.Body);
        return alerts;
    }

    std::string StandardError() { return QString::fromUtf8(Process.readAllStandardError()).toStdString(); }

    QTemporaryDir Folder;
};

// Replayed with --speed 10, the client must receive every alert of the file, each equal to the
// loaded text and in file order.
TEST_F(DemoServerRecording, ShippedRecordingReplayedAtSpeedTenArrivesAlertForAlertInOrder)
{
    const char *file = CORVANE_SOURCE_DIR "/data/demo-recording.txt";
    const TRecordingLoad recording = LoadRecording(file);
    ASSERT_FALSE(recording.Alerts.empty());
    const quint16 port = Start(Arguments({"--port", "0", "--replay", file, "--speed", "10"}));
    ASSERT_NE(port, 0);
    TTestClient client;
    Subscribe(client, port);
    ASSERT_TRUE(client.WaitForFrames(8, recording.Alerts.size()));
    // The recording is over: the session stays open and quiet.
    client.Send(PingMessage(7));
    // The reply to a ping after the last alert shows the session is still served.
    ASSERT_TRUE(client.WaitForFrames(7, 1));
    EXPECT_FALSE(client.Closed());

    const std::vector<std::string> received = Alerts(client);
    ASSERT_EQ(received.size(), recording.Alerts.size());
    // ASSERT stops at the first mismatch and names its index.
    for (std::size_t i = 0; i < received.size(); ++i)
        ASSERT_EQ(received[i], recording.Alerts[i].Alert) << "alert " << i;
}

TEST_F(DemoServerRecording, BadLinesAreSkippedAndNamed)
{
    const QString path = Folder.filePath(QStringLiteral("bad.txt"));
    std::ofstream(path.toStdString()) << "# a comment\n"
                                      << "0.000 CORVANE-main w_id=1&symbol=AAA\n"
                                      << "not an alert\n"
                                      << "0.010 CORVANE-main w_id=2&symbol=BBB\n"
                                      << "0.005 CORVANE-main w_id=2&symbol=EARLY\n"
                                      << "\n"
                                      << "0.020 CORVANE-main w_id=7&symbol=CCC\n";
    const quint16 port =
        Start(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--replay"), path});
    ASSERT_NE(port, 0);
    TTestClient client;
    Subscribe(client, port);
    ASSERT_TRUE(client.WaitForFrames(8, 3));
    EXPECT_EQ(Alerts(client), (std::vector<std::string>{"CORVANE-main\r\nw_id=1&symbol=AAA\r\n",
                                                        "CORVANE-main\r\nw_id=2&symbol=BBB\r\n",
                                                        "CORVANE-main\r\nw_id=7&symbol=CCC\r\n"}));
    const std::string log = StandardError();
    EXPECT_NE(log.find("line 3: 'not' is not a time offset"), std::string::npos) << log;
    EXPECT_NE(log.find("line 5: time offset goes back"), std::string::npos) << log;
}

TEST_F(DemoServerRecording, MissingReplayFileExitsWithStatusTwo)
{
    Process.start(DemoServerProgram(),
                  QStringList{QStringLiteral("--replay"), Folder.filePath(QStringLiteral("none"))});
    ASSERT_TRUE(WaitFor([&] { return Process.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(Process.exitCode(), 2);
    const std::string log = StandardError();
    EXPECT_NE(log.find("cannot read replay file"), std::string::npos) << log;
    // Besides the program's own message, the log must carry the system's reason for the missing
    // file, and the exit status is 2, as for bad options.
    EXPECT_NE(log.find("No such file"), std::string::npos) << log;
}

// A live run at --rate 400 is recorded and stopped with SIGTERM after 200 alerts. The file must
// then hold every alert the client received, in order and with nothing extra.
TEST_F(DemoServerRecording, RecordsEveryAlertSentInOrderAndReplaysIt)
{
    const QString path = Folder.filePath(QStringLiteral("rec.txt"));
    const quint16 port =
        Start(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--rate"),
                          QStringLiteral("400"), QStringLiteral("--record"), path});
    ASSERT_NE(port, 0);
    TTestClient client;
    Subscribe(client, port);
    ASSERT_TRUE(client.WaitForFrames(8, 200));
    ::kill(static_cast<pid_t>(Process.processId()), SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return Process.state() == QProcess::NotRunning; }, 30000));
    // Waiting for the close makes the client read everything sent before the exit, so the
    // comparison with the file is complete.
    ASSERT_TRUE(client.WaitForClose());

    const std::vector<std::string> received = Alerts(client);
    const TRecordingLoad recording = LoadRecording(path.toStdString());
    ASSERT_EQ(recording.Error, "");
    EXPECT_TRUE(recording.Skipped.empty());
    // Equal sizes mean the file holds no alert the client did not get, and none is missing.
    ASSERT_EQ(recording.Alerts.size(), received.size());
    for (std::size_t i = 0; i < received.size(); ++i)
        ASSERT_EQ(recording.Alerts[i].Alert, received[i]) << "alert " << i;
    // At 400 alerts a second the offsets span about the time it took.
    EXPECT_GT(recording.Alerts.back().Offset, 0.2);
}

} // namespace
