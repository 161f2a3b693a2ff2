// corvane-demo-server: a demo alert server with simulated market data.
#include "DemoServer.h"
#include "DemoServerOptions.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QTime>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

void LogLine(const std::string &line)
{
    // The time of day to the millisecond, with no date, prefixes each stderr log line.
    const std::string stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toStdString();
    std::fprintf(stderr, "%s %s\n", stamp.c_str(), line.c_str());
    std::fflush(stderr);
}

// Every connection holds a descriptor: allow as many as the hard limit lets,
// so the connection limit is reached before the descriptors run out.
void RaiseDescriptorLimit()
{
    // Nothing changes when the limits cannot be read or the soft limit already equals the hard
    // one. A failing setrlimit is ignored.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

int main(int argc, char **argv)
{
    // Runs before the application object exists, so the raised limit covers every socket opened
    // later.
    RaiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    // The parser expects only the arguments after the program name.
    arguments.removeFirst();
    const TDemoServerOptionsResult parsed = ParseDemoServerOptions(arguments);
    // Errors are checked before Help, so "--help --bogus" reports the error instead of the usage.
    if (!parsed.Ok()) {
        std::fprintf(stderr, "corvane-demo-server: %s\nTry 'corvane-demo-server --help'.\n",
                     parsed.Error.c_str());
        // Exit status 2 marks bad arguments or unusable files, 1 a failed listen, and 0 the help
        // text.
        return 2;
    }
    const TDemoServerOptions &options = parsed.Options;
    if (options.Help) {
        std::fputs(DemoServerUsage().c_str(), stdout);
        return 0;
    }

    TDemoServer server(options);
    server.OnLog = LogLine;
    // The replay file is loaded before listening, so an unreadable file exits without ever opening
    // a port.
    if (!options.ReplayFile.isEmpty()) {
        TRecordingLoad recording = LoadRecording(options.ReplayFile.toStdString());
        if (!recording.Error.empty()) {
            std::fprintf(stderr, "corvane-demo-server: cannot read replay file %s: %s\n",
                         options.ReplayFile.toStdString().c_str(), recording.Error.c_str());
            return 2;
        }
        // Skipped entries are reported, but they do not stop the server.
        for (const std::string &skipped : recording.Skipped)
            std::fprintf(stderr, "corvane-demo-server: %s: skipped %s\n",
                         options.ReplayFile.toStdString().c_str(), skipped.c_str());
        LogLine("replaying " + std::to_string(recording.Alerts.size()) + " alerts from " +
                options.ReplayFile.toStdString() + " at speed " +
                QString::number(options.ReplaySpeed).toStdString());
        server.SetReplay(std::move(recording.Alerts), options.ReplaySpeed);
    }
    if (!options.RecordFile.isEmpty()) {
        // The recorder is opened here, so a file that cannot be written ends the run before
        // listening.
        auto recorder = std::make_unique<TAlertRecorder>();
        if (!recorder->Open(options.RecordFile.toStdString())) {
            std::fprintf(stderr, "corvane-demo-server: cannot write record file %s: %s\n",
                         options.RecordFile.toStdString().c_str(), recorder->ErrorText().c_str());
            return 2;
        }
        LogLine("recording every alert sent to " + options.RecordFile.toStdString());
        server.SetRecorder(std::move(recorder));
    }
    TStopSignals stopSignals;
    if (!stopSignals.Installed())
        LogLine("warning: SIGINT and SIGTERM will not stop the server cleanly");
    // Stopping the server and then quitting the event loop makes exec return, so the chaos summary
    // below is still printed.
    stopSignals.OnSignal = [&server](int signal) {
        LogLine(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        server.Stop();
        QCoreApplication::quit();
    };

    if (!server.Listen()) {
        std::fprintf(stderr, "corvane-demo-server: cannot listen on %s port %d: %s\n",
                     options.BindAddress.toStdString().c_str(), options.Port,
                     server.ErrorText().toStdString().c_str());
        return 1;
    }
    // Tests read the first line to learn the port, the second for the tunnel's.
    std::printf("listening on %s\n", server.ListenText().toStdString().c_str());
    if (server.TunnelEnd())
        std::printf("http listening on %s\n", server.TunnelEnd()->ListenText().toStdString().c_str());
    // The flush makes the listening lines reach a reading process at once when stdout is a pipe,
    // which is fully buffered.
    std::fflush(stdout);
    const std::string source = options.ReplayFile.isEmpty()
                                   ? QString::number(options.Rate).toStdString() +
                                         " alerts per second, seed " + std::to_string(options.Seed)
                                   : "replaying " + options.ReplayFile.toStdString();
    LogLine(
        "listening on " + server.ListenText().toStdString() + ", " + source +
        (options.Users.empty() ? ", any user" : ", " + std::to_string(options.Users.size()) + " user(s)"));
    if (server.TunnelEnd())
        LogLine("HTTP tunnel on " + server.TunnelEnd()->ListenText().toStdString());
    if (options.Chaos)
        LogLine("chaos on, seed " + std::to_string(options.ChaosSeed) + ", time scale " +
                QString::number(options.ChaosScale).toStdString());
    const int status = QCoreApplication::exec();
    // The counters are read after the event loop has ended, so they cover the whole run.
    if (options.Chaos)
        LogLine("chaos faults injected: " + server.ChaosCounters().Summary());
    return status;
}
