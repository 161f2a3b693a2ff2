/*
 * Implements the benchmarks' shared helpers: printing figures, reading clocks and memory, building
 * a server reply stream, creating the alert windows, and timing the event loop. Figures and notes
 * are flushed at once to standard output. Memory is read from /proc/self/status. BuildAlertStream
 * encodes generator alerts as wire frames and compresses them into one zlib stream. CutIntoChunks
 * then splits that stream as a socket would hand it over. TBenchApplication::notify times
 * outermost events of the application's thread and calls AfterOutermostEvent after each one.
 */
#include "BenchSupport.h"

#include "AlertGenerator.h"
#include "AlertRouter.h"
#include "AlertWindowUnit.h"
#include "MainConnectionUnit.h"
#include "WireFormat.h"
#include "ZLibEx.h"

#include <QString>
#include <QThread>
#include <QtGlobal>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

void PrintFigure(const std::string &name, double value, int decimals)
{
    std::printf("%s: %.*f\n", name.c_str(), decimals, value);
    std::fflush(stdout);
}

void PrintNote(const std::string &text)
{
    std::printf("note: %s\n", text.c_str());
    std::fflush(stdout);
}

double NowSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // tv_usec counts microseconds, so 2 s and 500000 µs give 2.5.
    auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

void QuietPlatformWarnings()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        // Only warnings starting with this text are dropped; every other message, of any type,
        // goes to standard error.
        if (type == QtWarningMsg && message.startsWith(QStringLiteral("This plugin does not support")))
            return;
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    });
}

namespace {

// Takes the first line starting with "field:" and divides its kB number by 1024, so "VmRSS: 204800
// kB" gives 200. A missing file or field gives 0.
double StatusFieldMiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            std::istringstream in(line.substr(prefix.size()));
            double kib = 0;
            in >> kib;
            return kib / 1024.0;
        }
    }
    return 0;
}

} // namespace

double ResidentMiB()
{
    return StatusFieldMiB("VmRSS");
}

double PeakResidentMiB()
{
    return StatusFieldMiB("VmHWM");
}

std::string EncodeReplyFrame(std::int32_t id, const std::string &body)
{
    std::string frame;
    frame.reserve(WireFrameHeaderSize + body.size());
    AppendWireFrame(frame, id, body);
    return frame;
}

TAlertStream BuildAlertStream(std::size_t count, std::uint64_t seed, std::int32_t id, int framesPerFlush)
{
    TAlertStream stream;
    TAlertGenerator generator(seed);
    TZLibCompressor compressor(clDefault);
    std::string batch;
    // Writes the pending frames and sync-flushes, so the output so far can be decompressed without
    // what follows. Empty batches are skipped so that no extra flush block is added.
    auto flush = [&] {
        if (batch.empty())
            return;
        compressor.Write(batch);
        compressor.Flush();
        stream.Compressed += compressor.Output;
        compressor.Output.clear();
        batch.clear();
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::string frame = EncodeReplyFrame(id, generator.NextAlert());
        stream.PlainBytes += frame.size();
        batch += frame;
        // With framesPerFlush 4, flushes follow frames 4, 8 and so on; the flush after the loop
        // emits any remainder, such as frames 9 and 10 of 10.
        if ((i + 1) % static_cast<std::size_t>(framesPerFlush) == 0)
            flush();
    }
    flush();
    stream.Alerts = count;
    return stream;
}

std::vector<std::string> CutIntoChunks(const std::string &bytes, std::size_t chunkSize)
{
    std::vector<std::string> chunks;
    chunks.reserve(bytes.size() / chunkSize + 1);
    // The last chunk holds what is left, so 10 bytes in chunks of 4 give 4, 4 and 2; empty input
    // gives no chunks.
    for (std::size_t at = 0; at < bytes.size(); at += chunkSize)
        chunks.push_back(bytes.substr(at, chunkSize));
    return chunks;
}

std::vector<TAlertForm *> CreateAlertWindows(TMainConnection &connection)
{
    const std::shared_ptr<TAlertRouter> alerts = TAlertRouter::Subscribe(connection);
    std::vector<TAlertForm *> windows;
    for (int i = 0; i < 8; ++i)
        windows.push_back(new TAlertForm(alerts));
    // All eight are constructed, and so subscribed, before any is given its id.
    for (int i = 0; i < 8; ++i)
        windows[i]->SetUpWindow(i + 1);
    return windows;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An odd count takes the middle value, so {1,3,5} gives 3; an even count averages the two
    // middle values, so {1,3,5,7} gives 4.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool TBenchApplication::notify(QObject *receiver, QEvent *event)
{
    // Only the client's own thread is watched: the in-process demo server
    // delivers events on a thread of its own at the same time, and counting
    // those would make the client's events look nested (and run the
    // callbacks on the wrong thread).
    if (QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);
    // Only the outermost event is timed, so events sent while it runs count in its time rather
    // than on their own.
    const bool timed = TimeEvents && FDepth == 0;
    const double cpuStart = timed ? ThreadCpuSeconds() : 0;
    // Read before: the event may delete its receiver.
    const std::string what = timed ? std::string(receiver->metaObject()->className()) + " event " +
                                         std::to_string(static_cast<int>(event->type()))
                                   : std::string();
    ++FDepth;
    bool handled = false;
    try {
        handled = QApplication::notify(receiver, event);
    } catch (...) {
        // The depth is restored before rethrowing so the next event is still seen as outermost.
        --FDepth;
        throw;
    }
    --FDepth;
    if (timed) {
        const double ms = (ThreadCpuSeconds() - cpuStart) * 1000;
        if (ms > LongestEventCpuMs) {
            LongestEventCpuMs = ms;
            LongestEvent = what;
        }
    }
    // Runs after every outermost event, whether or not TimeEvents is set.
    if (FDepth == 0 && AfterOutermostEvent)
        AfterOutermostEvent();
    return handled;
}
