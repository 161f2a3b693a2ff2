// Process tests: the built corvane-demo-server program under attack over
// loopback. Each attack must end the attacker's connection with a log line,
// never the server; a normal client logs in and gets alerts while the attack
// goes on; the server's resident memory stays under a bound.
#include "DemoServerProgram.h"
#include "DemoTestClient.h"

#include <QFile>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The server's peak resident size under every attack here, stated in the
// demo server's README. AddressSanitizer's shadow memory and redzones come on
// top of what the program itself holds, so an instrumented build gets twice it.
#if defined(__SANITIZE_ADDRESS__)
constexpr int ResidentBoundMiB = 2 * 160;
#else
constexpr int ResidentBoundMiB = 160;
#endif

// Kibibytes of a "VmHWM:" or "VmRSS:" line of /proc/PID/status.
long StatusKiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<int>(std::strlen(field))).trimmed().split(' ').front().toLong();
    return -1;
}

// A raw connection that sends what the attack needs and reads only when told.
class TAttacker
{
public:
    bool Connect(quint16 port)
    {
        Socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        return Socket.waitForConnected(10000) || Socket.state() == QAbstractSocket::ConnectedState;
    }
    void Write(const std::string &bytes) { Socket.write(bytes.data(), static_cast<qint64>(bytes.size())); }
    bool Closed() const { return Socket.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket Socket;
};

std::string CompressedZeros(std::size_t mib)
{
    TZLibCompressor compressor(clMax);
    const std::string mebibyte(1 << 20, '\0');
    for (std::size_t i = 0; i < mib; ++i)
        compressor.Write(mebibyte);
    compressor.Flush();
    return std::move(compressor.Output);
}

enum TAttack { atHugeLength, atGarbagePreamble, atZlibBomb, atIdleConnections, atNeverReads };

struct TAttackCase
{
    const char *Name;
    TAttack Attack;
    // Extra options for the server.
    QStringList Options;
    // In the server's log once each attacking connection has been ended.
    std::string LogLine;
};

void PrintTo(const TAttackCase &row, std::ostream *out)
{
    *out << row.Name;
}

class DemoServerAttackProcess : public TDemoServerProgramTest,
                                public ::testing::WithParamInterface<TAttackCase>
{
protected:
    std::string Log()
    {
        FLog += QString::fromUtf8(Process.readAllStandardError()).toStdString();
        return FLog;
    }

    std::size_t LogCount(const std::string &part)
    {
        const std::string log = Log();
        std::size_t count = 0;
        for (std::size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
            ++count;
        return count;
    }

    // Logs in, subscribes and waits for a few alerts, as the real client would.
    void NormalClientGetsAlerts(quint16 port)
    {
        TTestClient client;
        ASSERT_TRUE(client.Connect(port));
        client.Send(LoginMessage(1, "trader", "s3cret") + SubscribeMessages(8));
        ASSERT_TRUE(client.WaitForFrames(8, 3, 30000)) << Log();
        ASSERT_EQ(client.FramesWithId(1).size(), 1u);
        EXPECT_EQ(client.FramesWithId(1).front().Body.rfind("SESSION ID\r\n", 0), 0u);
        EXPECT_TRUE(client.StreamError.empty()) << client.StreamError;
    }

    std::string FLog;
};

TEST_P(DemoServerAttackProcess, EndsTheAttackersConnectionAndKeepsServing)
{
    QStringList arguments = Arguments({"--port", "0", "--rate", "50"});
    arguments += GetParam().Options;
    Process.start(DemoServerProgram(), arguments);
    const quint16 port = ReadPort("listening on");
    ASSERT_NE(port, 0);

    std::vector<std::unique_ptr<TAttacker>> attackers;
    auto attacker = [&] {
        attackers.push_back(std::make_unique<TAttacker>());
        EXPECT_TRUE(attackers.back()->Connect(port));
        return attackers.back().get();
    };
    TTestSender sender;
    switch (GetParam().Attack) {
    case atHugeLength: {
        // A name of 2 GiB - 1 bytes announced.
        std::string message;
        AppendLe32(message, 0x7FFFFFFF);
        attacker()->Write(TestPreamble() + sender.Compress(message));
        break;
    }
    case atGarbagePreamble:
        attacker()->Write(std::string(16 * 1024, 'x'));
        break;
    case atZlibBomb: {
        // 256 MiB of zeros, a quarter of a megabyte on the wire, made before
        // connecting: the preamble is due within seconds.
        const std::string bomb = TestPreamble() + CompressedZeros(256);
        attacker()->Write(bomb);
        break;
    }
    case atIdleConnections: {
        // As many as this process may open, up to 1000.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        const int count = static_cast<int>(std::min<rlim_t>(1000, limit.rlim_cur - 100));
        for (int i = 0; i < count; ++i) {
            attackers.push_back(std::make_unique<TAttacker>());
            attackers.back()->Socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        }
        ASSERT_TRUE(WaitFor(
            [&] {
                return std::all_of(attackers.begin(), attackers.end(), [](const auto &a) {
                    return a->Socket.state() == QAbstractSocket::ConnectedState;
                });
            },
            60000));
        break;
    }
    case atNeverReads: {
        TAttacker *reader = attacker();
        reader->Socket.setReadBufferSize(1);
        reader->Write(TestPreamble() +
                      sender.Compress(LoginMessage(1, "idle", "reader") + SubscribeMessages(8)));
        break;
    }
    }

    // Meanwhile a normal client logs in and gets alerts.
    ASSERT_NO_FATAL_FAILURE(NormalClientGetsAlerts(port));

    // Every attacking connection ends, each with its log line; reading what
    // is left lets each socket see the server's close.
    ASSERT_TRUE(WaitFor([&] { return LogCount(GetParam().LogLine) >= attackers.size(); }, 120000)) << Log();
    ASSERT_TRUE(WaitFor(
        [&] {
            return std::all_of(attackers.begin(), attackers.end(), [](const auto &a) {
                a->Socket.setReadBufferSize(0);
                a->Socket.readAll();
                return a->Closed();
            });
        },
        30000));

    // The server is still there, serves again, and stayed within its bound.
    ASSERT_EQ(Process.state(), QProcess::Running) << Log();
    ASSERT_NO_FATAL_FAILURE(NormalClientGetsAlerts(port));
    const long peakKiB = StatusKiB(Process.processId(), "VmHWM:");
    std::printf("[ figure ] %s: server peak resident %.1f MiB, now %.1f MiB\n", GetParam().Name,
                static_cast<double>(peakKiB) / 1024,
                static_cast<double>(StatusKiB(Process.processId(), "VmRSS:")) / 1024);
    EXPECT_GT(peakKiB, 0);
    EXPECT_LT(peakKiB, ResidentBoundMiB * 1024L);
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, DemoServerAttackProcess,
    ::testing::Values(TAttackCase{"HugeLength", atHugeLength, {}, "bad name length 2147483647"},
                      TAttackCase{"GarbagePreamble", atGarbagePreamble, {}, "preamble line too long"},
                      TAttackCase{"ZlibBomb", atZlibBomb, {}, "messages ignored"},
                      TAttackCase{"ThousandIdleConnections", atIdleConnections, {}, "no preamble within 5 s"},
                      // Fast alerts fill what the server holds for a client that never reads.
                      TAttackCase{"NeverReads", atNeverReads, Arguments({"--rate", "20000"}),
                                  "client has not read for 20 s"}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace
