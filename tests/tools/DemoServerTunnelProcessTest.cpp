// The built program with the tunnel and chaos options.
#include "DemoServerProgram.h"
#include "DemoTestClient.h"
#include "RowName.h"
#include "TunnelTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using DemoServerTunnelProcess = TDemoServerProgramTest;

// With both ports 0 the program prints two lines, the main port first and then the HTTP port.
// ReadPort consumes one line per call, so these two calls must stay in this order.
TEST_F(DemoServerTunnelProcess, PrintsTheHttpPortSecondAndServesTunnels)
{
    Process.start(DemoServerProgram(), Arguments({"--port", "0", "--http-port", "0"}));
    const quint16 port = ReadPort("listening on");
    const quint16 httpPort = ReadPort("http listening on");
    ASSERT_NE(port, 0);
    ASSERT_NE(httpPort, 0);
    EXPECT_NE(port, httpPort);

    // The tunnel's receiving side is opened first. A POST on a second connection then carries the
    // preamble and a compressed login as form data for that tunnel.
    TTunnelGet tunnel;
    ASSERT_TRUE(tunnel.Open(httpPort));
    TRawHttp http;
    ASSERT_TRUE(http.Connect(httpPort));
    TTestSender sender;
    http.Send(PostRequest(tunnel.PostPath(),
                          TunnelForm(0, TestPreamble() + sender.Compress(LoginMessage(1, "trader", "pw")))));
    TRawResponse response;
    ASSERT_TRUE(http.Read(response));
    // A 200 for the POST plus one frame with id 1 on the tunnel show the login passed through the
    // HTTP path.
    EXPECT_EQ(response.Status, 200);
    EXPECT_TRUE(tunnel.WaitForFrames(1, 1));

    ::kill(static_cast<pid_t>(Process.processId()), SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return Process.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(Process.exitCode(), 0);
    const std::string log = Process.readAllStandardError().toStdString();
    EXPECT_NE(log.find("connected through the HTTP tunnel"), std::string::npos) << log;
    // Chaos was off: no summary.
    EXPECT_EQ(log.find("chaos"), std::string::npos) << log;
}

// Runs with chaos seed 5 and time scale 0.01. It keeps the session busy until the first numbered
// fault line appears, then stops the program with SIGINT and checks the summary.
TEST_F(DemoServerTunnelProcess, ChaosLogsEveryFaultAndCountsThemAtExit)
{
    Process.start(DemoServerProgram(), Arguments({"--port", "0", "--chaos", "5", "--chaos-scale", "0.01"}));
    const quint16 port = ReadPort("listening on");
    ASSERT_NE(port, 0);
    TTestClient client;
    ASSERT_TRUE(client.Connect(port));
    client.Send(LoginMessage(1, "trader", "pw") + SubscribeMessages(8));
    std::string log;
    ASSERT_TRUE(WaitFor(
        [&] {
            client.Pump();
            // Pings are sent only while the connection is open and unbroken, since an injected
            // fault may have closed or corrupted it.
            if (!client.Closed() && client.StreamError.empty())
                client.Send(PingMessage(7));
            log += Process.readAllStandardError().toStdString();
            // The trailing space keeps "#10" or "#12" from counting as the first fault.
            return log.find("chaos: #1 ") != std::string::npos;
        },
        60000))
        << log;

    ::kill(static_cast<pid_t>(Process.processId()), SIGINT);
    ASSERT_TRUE(WaitFor([&] { return Process.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(Process.exitCode(), 0);
    // Reads again after the exit to pick up the summary written at shutdown.
    log += Process.readAllStandardError().toStdString();
    EXPECT_NE(log.find("chaos on, seed 5, time scale 0.01"), std::string::npos) << log;
    const QRegularExpressionMatch summary =
        QRegularExpression(QStringLiteral("chaos faults injected: drop (\\d+), stall (\\d+), trickle (\\d+), "
                                          "delay (\\d+), corrupt (\\d+), stop-login (\\d+)"))
            .match(QString::fromStdString(log));
    ASSERT_TRUE(summary.hasMatch()) << log;
    // The six summary counters must add up to the number of numbered fault lines. For example,
    // drop 1, stall 2 and the rest 0 requires exactly three "chaos: #" lines.
    int total = 0;
    for (int i = 1; i <= 6; ++i)
        total += summary.captured(i).toInt();
    int lines = 0;
    for (std::size_t at = log.find("chaos: #"); at != std::string::npos; at = log.find("chaos: #", at + 1))
        ++lines;
    EXPECT_EQ(total, lines) << log;
}

struct TBadCase
{
    const char *Name;
    QStringList Arguments;
    std::string ErrorPart;
};

PRINTS_AS_NAME(TBadCase)

class DemoServerTunnelProcessBadOptions : public DemoServerTunnelProcess,
                                          public ::testing::WithParamInterface<TBadCase>
{
};

// A refused tunnel or chaos option must exit with status 2 and a message prefixed by the program
// name.
TEST_P(DemoServerTunnelProcessBadOptions, ExitWithStatusTwoAndAMessage)
{
    Process.start(DemoServerProgram(), GetParam().Arguments);
    ASSERT_TRUE(WaitFor([&] { return Process.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(Process.exitCode(), 2);
    const std::string error = Process.readAllStandardError().toStdString();
    EXPECT_NE(error.find("corvane-demo-server: " + GetParam().ErrorPart), std::string::npos) << error;
}

// --http-port 70000 is out of port range, --chaos needs a non-negative number, and --chaos-scale
// is refused at 0 and when given without --chaos.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemoServerTunnelProcessBadOptions,
    ::testing::Values(
        TBadCase{"HttpPortTooLarge", Arguments({"--http-port", "70000"}), "--http-port: '70000'"},
        TBadCase{"ChaosSeedNotANumber", Arguments({"--chaos", "many"}), "--chaos: 'many'"},
        TBadCase{"ChaosSeedNegative", Arguments({"--chaos", "-3"}), "--chaos: '-3'"},
        TBadCase{"ChaosScaleZero", Arguments({"--chaos", "1", "--chaos-scale", "0"}), "--chaos-scale: '0'"},
        TBadCase{"ChaosScaleWithoutChaos", Arguments({"--chaos-scale", "0.5"}),
                 "--chaos-scale needs --chaos"}),
    RowName);

} // namespace
