// The client core (the main connection and its conversations, no windows)
// against the real demo server with --chaos for a long time: random drops,
// corrupt streams, stalls, slow bytes, delayed messages and refused logins.
// Like the program's user, the run presses Reset Connection when a login is
// refused. Each new conversation also carries two requests the server never
// answers; each must fail exactly once, however its conversation ends.
//
// Prints the reconnections, the faults the server injected, the requests
// failed exactly once (and any that were not), the alerts received, resident
// memory and open descriptors every ten minutes (and at start and end), and
// the longest stalls: of the event loop, and without any alert.

#include "Benchmarks.h"

#include "BenchSupport.h"
#include "ErrorDisplay.h"
#include "MainConnectionUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>

namespace {

int OpenDescriptors()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
}

struct TProbe
{
    int Replies = 0;
    int Failures = 0;
};

std::string Minutes(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%05.1f min", seconds / 60);
    return text;
}

} // namespace

void RunSoakBench(const TSoakOptions &options)
{
    // The demo server, its log in a file: an hour of chaos logs a lot.
    const QString log = QDir::temp().filePath(
        QStringLiteral("corvane-soak-server-%1.log").arg(QCoreApplication::applicationPid()));
    QProcess server;
    server.setProgram(QString::fromStdString(options.ServerProgram));
    server.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--chaos"),
                         QString::number(options.ChaosSeed), QStringLiteral("--rate"),
                         QString::number(options.Rate)});
    server.setStandardErrorFile(log);
    server.start();
    if (!server.waitForStarted(10000))
        throw std::runtime_error("cannot start " + options.ServerProgram);
    while (!server.canReadLine())
        if (!server.waitForReadyRead(10000))
            throw std::runtime_error("the demo server did not say where it listens");
    const QString first = QString::fromUtf8(server.readLine()).trimmed();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^listening on (\\S+)$")).match(first);
    if (!match.hasMatch())
        throw std::runtime_error("unexpected first line from the demo server: " + first.toStdString());
    PrintNote("demo server " + options.ServerProgram + " --chaos " + std::to_string(options.ChaosSeed) +
              " on " + match.captured(1).toStdString() + ", log " + log.toStdString());

    int errorDisplays = 0;
    SetExceptionDisplayForTesting([&](const std::string &text) {
        ++errorDisplays;
        std::fprintf(stderr, "soak: exception reached the error display: %s\n", text.c_str());
    });

    // Probes of conversations that are gone stay here for the final count;
    // a deque keeps their addresses.
    std::deque<TProbe> probes;
    int conversations = 0;
    int stops = 0;
    long alerts = 0;
    QElapsedTimer runClock;
    double lastAlertAt = 0;
    double longestWithoutAlerts = 0;
    double longestWithoutAlertsAt = 0;

    auto session = std::make_unique<TMainConnection>();
    session->SetAddressForTesting(match.captured(1).toStdString());
    session->AddAlertListener([&](const std::string &) {
        ++alerts;
        const double now = runClock.nsecsElapsed() / 1e9;
        if (now - lastAlertAt > longestWithoutAlerts) {
            longestWithoutAlerts = now - lastAlertAt;
            longestWithoutAlertsAt = now;
        }
        lastAlertAt = now;
    });
    session->OnConversationCreatedForTesting = [&](TTalkWithServer &talk) {
        ++conversations;
        for (const bool keep : {true, false}) {
            probes.emplace_back();
            TProbe *probe = &probes.back();
            talk.SendMessage({{"command", "soak_probe"}}, keep,
                             [probe](bool success, const std::string &, const TMessageToServer &) {
                                 success ? ++probe->Replies : ++probe->Failures;
                             });
        }
    };

    // How long the event loop ever went without turning.
    constexpr int ProbeMs = 10;
    double longestStallMs = 0;
    double longestStallAt = 0;
    QTimer loopProbe;
    loopProbe.setTimerType(Qt::PreciseTimer);
    loopProbe.setInterval(ProbeMs);
    QElapsedTimer sinceProbe;
    QObject::connect(&loopProbe, &QTimer::timeout, &loopProbe, [&] {
        const double stall = static_cast<double>(sinceProbe.restart() - ProbeMs);
        if (stall > longestStallMs) {
            longestStallMs = stall;
            longestStallAt = runClock.nsecsElapsed() / 1e9;
        }
    });
    // A user whose login was refused presses Reset Connection.
    QTimer user;
    user.setInterval(1000);
    QObject::connect(&user, &QTimer::timeout, &user, [&] {
        if (session->Stopped()) {
            ++stops;
            session->Reset();
        }
    });

    const double startMiB = ResidentMiB();
    const int startFds = OpenDescriptors();
    PrintFigure("soak_seconds", options.Seconds, 0);
    PrintFigure("resident_start_mib", startMiB);
    PrintFigure("open_fds_start", startFds, 0);

    std::vector<double> residentAt;
    std::vector<int> fdsAt;
    QTimer report;
    report.setInterval(static_cast<int>(options.ReportSeconds * 1000));
    QObject::connect(&report, &QTimer::timeout, &report, [&] {
        const double now = runClock.nsecsElapsed() / 1e9;
        residentAt.push_back(ResidentMiB());
        fdsAt.push_back(OpenDescriptors());
        std::printf("at %s: resident %.2f MiB, open fds %d, reconnections %d, alerts %ld\n",
                    Minutes(now).c_str(), residentAt.back(), fdsAt.back(), std::max(0, conversations - 1),
                    alerts);
        std::fflush(stdout);
    });

    session->SetUsername("soak-user");
    session->SetPassword("soak-password");
    runClock.start();
    sinceProbe.start();
    loopProbe.start();
    user.start();
    report.start();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(options.Seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    report.stop();
    user.stop();
    loopProbe.stop();
    const double endSeconds = runClock.nsecsElapsed() / 1e9;
    const double endMiB = ResidentMiB();
    const int endFds = OpenDescriptors();

    // The end of the last conversation fails its probes too.
    session.reset();
    QCoreApplication::sendPostedEvents();
    server.terminate();
    server.waitForFinished(10000);

    long faults = 0;
    std::string faultSummary;
    QFile logFile(log);
    if (logFile.open(QIODevice::ReadOnly)) {
        while (!logFile.atEnd()) {
            const QByteArray line = logFile.readLine();
            if (line.contains(" chaos: #"))
                ++faults;
            const int summary = line.indexOf("chaos faults injected: ");
            if (summary >= 0)
                faultSummary = line.mid(summary + 23).trimmed().toStdString();
        }
    }

    int failedOnce = 0;
    int notFailedOnce = 0;
    for (const TProbe &probe : probes)
        (probe.Failures == 1 && probe.Replies == 0) ? ++failedOnce : ++notFailedOnce;

    PrintFigure("reconnections", std::max(0, conversations - 1), 0);
    PrintFigure("refused_logins_reset", stops, 0);
    PrintFigure("faults_injected", static_cast<double>(faults), 0);
    if (!faultSummary.empty())
        PrintNote("faults by kind: " + faultSummary);
    PrintFigure("requests_pending", static_cast<double>(probes.size()), 0);
    PrintFigure("requests_failed_exactly_once", failedOnce, 0);
    PrintFigure("requests_not_failed_exactly_once", notFailedOnce, 0);
    PrintFigure("alerts_received", static_cast<double>(alerts), 0);
    for (std::size_t i = 0; i < residentAt.size(); ++i)
        std::printf("resident_at_%zu_min_mib: %.2f\nopen_fds_at_%zu_min: %d\n",
                    static_cast<std::size_t>((i + 1) * options.ReportSeconds / 60), residentAt[i],
                    static_cast<std::size_t>((i + 1) * options.ReportSeconds / 60), fdsAt[i]);
    PrintFigure("resident_end_mib", endMiB);
    PrintFigure("open_fds_end", endFds, 0);
    if (!residentAt.empty()) {
        PrintFigure("resident_growth_after_first_report_mib", endMiB - residentAt.front());
        PrintFigure("open_fds_growth_after_first_report", endFds - fdsAt.front(), 0);
    }
    PrintFigure("longest_loop_stall_ms", longestStallMs, 0);
    PrintNote("longest loop stall at " + Minutes(longestStallAt));
    PrintFigure("longest_without_alerts_s", longestWithoutAlerts, 1);
    PrintNote("longest time without alerts ended at " + Minutes(longestWithoutAlertsAt));
    PrintFigure("error_displays", errorDisplays, 0);
    PrintFigure("run_seconds", endSeconds, 0);
    SetExceptionDisplayForTesting({});
    if (notFailedOnce == 0 && errorDisplays == 0)
        QFile::remove(log);
}
