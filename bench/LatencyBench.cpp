// From the server writing an alert to the end of the paint that first shows
// it. The demo server runs in this process on a thread of its own (as a
// separate program would, it never waits for the client's loop) and stamps
// every batch when it has been written to the socket; the client, as the
// program builds it (main form, main connection, the eight alert windows at
// 400x350 on the offscreen platform), reads the alerts over loopback. An
// alert is shown at the end of the first event in which its window's grid
// painted after the alert arrived: the grid's paint and the window's flush
// to the screen both happen inside that event.

#include "Benchmarks.h"

#include "AlertWindowUnit.h"
#include "BenchSupport.h"
#include "CorvaneAlertsMain.h"
#include "DemoServer.h"
#include "ErrorDisplay.h"
#include "MainConnectionUnit.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::uint64_t ServerSeed = 7;

// The payload without its "time" pair, which carries the server's clock.
std::uint64_t Fingerprint(const std::string &alert)
{
    std::size_t end = alert.find("&time=");
    if (end == std::string::npos)
        end = alert.size();
    std::uint64_t hash = 1469598103934665603ULL; // FNV-1a
    for (std::size_t i = 0; i < end; ++i) {
        hash ^= static_cast<unsigned char>(alert[i]);
        hash *= 1099511628211ULL;
    }
    return hash;
}

int WindowIdOf(const std::string &alert)
{
    const std::size_t at = alert.find("w_id=");
    if (at == std::string::npos)
        return 0;
    const int id = std::atoi(alert.c_str() + at + 5);
    return id >= 1 && id <= 8 ? id : 0;
}

// Written by the server thread, read by the client's: an entry is published
// by the release store of Published that follows it.
struct TSentAlerts
{
    explicit TSentAlerts(std::size_t capacity) : Fingerprints(capacity), Seconds(capacity) {}
    std::vector<std::uint64_t> Fingerprints;
    std::vector<double> Seconds;
    std::atomic<std::size_t> Published{0};
};

// The demo server on its own thread with its own event loop.
class TServerThread
{
public:
    TServerThread(double rate, TSentAlerts &sent)
    {
        std::promise<quint16> port;
        std::future<quint16> listening = port.get_future();
        FThread.reset(QThread::create([this, rate, &sent, &port] {
            TDemoServerOptions options;
            options.Port = 0;
            options.Rate = rate;
            options.Seed = ServerSeed;
            TDemoServer server(options);
            server.OnAlertsSent = [&sent](const std::vector<std::string> &alerts) {
                const double now = NowSeconds();
                std::size_t n = sent.Published.load(std::memory_order_relaxed);
                for (const std::string &alert : alerts) {
                    if (n == sent.Seconds.size())
                        break;
                    sent.Fingerprints[n] = Fingerprint(alert);
                    sent.Seconds[n] = now;
                    ++n;
                }
                sent.Published.store(n, std::memory_order_release);
            };
            if (!server.Listen()) {
                port.set_value(0);
                return;
            }
            QEventLoop loop;
            FLoop = &loop;
            port.set_value(server.Port());
            loop.exec();
            FLoop = nullptr;
        }));
        FThread->start();
        Port = listening.get();
        if (Port == 0)
            throw std::runtime_error("the in-process demo server cannot listen");
    }

    ~TServerThread()
    {
        if (QEventLoop *loop = FLoop)
            QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
        FThread->wait(5000);
    }

    quint16 Port = 0;

private:
    std::unique_ptr<QThread> FThread;
    std::atomic<QEventLoop *> FLoop{nullptr};
};

void RunLoopFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at =
        std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())));
    return values[at];
}

} // namespace

void RunLatencyBench(const TLatencyOptions &options)
{
    SetExceptionDisplayForTesting(
        [](const std::string &text) { std::fprintf(stderr, "error: %s\n", text.c_str()); });
    TSentAlerts sent(static_cast<std::size_t>(options.Rate * (options.Seconds + options.SettleSeconds + 60)) +
                     1000);
    TServerThread server(options.Rate, sent);

    // Lives until the process ends, as in the program.
    auto *connection = new TMainConnection();
    auto *form = new TMainForm(*connection);
    form->Show();
    const std::vector<TAlertForm *> windows(form->AlertForms.begin(), form->AlertForms.end());
    if (windows.size() != 8)
        throw std::runtime_error("the main form did not make eight alert windows");
    for (TButton *button : {form->Button1, form->Button2, form->Button3, form->Button4, form->Button5,
                            form->Button6, form->Button7, form->Button8})
        button->click();
    for (TAlertForm *window : windows)
        window->resize(400, 350);

    bool measuring = false;
    std::size_t received = 0;
    std::size_t mismatched = 0;
    std::size_t unstamped = 0;
    // Per window, the send times of alerts that arrived since its last paint.
    std::array<std::vector<double>, 9> waiting;
    std::vector<double> latencies;
    latencies.reserve(sent.Seconds.size());
    connection->AddAlertListener([&](const std::string &alert) {
        const std::size_t k = received++;
        if (k >= sent.Published.load(std::memory_order_acquire)) {
            ++unstamped;
            return;
        }
        if (sent.Fingerprints[k] != Fingerprint(alert)) {
            ++mismatched;
            return;
        }
        if (measuring)
            waiting[static_cast<std::size_t>(WindowIdOf(alert))].push_back(sent.Seconds[k]);
    });
    std::array<std::uint64_t, 8> paints{};
    for (std::size_t i = 0; i < 8; ++i)
        paints[i] = windows[i]->Grid()->PaintCount;
    // An alert is on screen at the end of the event in which its window
    // painted after it arrived, or in which the window was left with
    // nothing to paint (an alert that changed no row in view shows nothing).
    TBenchApplication::AfterOutermostEvent = [&] {
        double now = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            auto *grid = static_cast<TAlertGrid *>(windows[i]->Grid());
            const std::uint64_t count = grid->PaintCount;
            if (count == paints[i] && !grid->ScreenUpToDate())
                continue;
            paints[i] = count;
            std::vector<double> &shown = waiting[i + 1];
            if (shown.empty())
                continue;
            if (now == 0)
                now = NowSeconds();
            for (const double at : shown)
                latencies.push_back((now - at) * 1000);
            shown.clear();
        }
    };

    connection->SetAddressForTesting("127.0.0.1:" + std::to_string(server.Port));
    form->UsernameEdit->SetText("bench");
    form->PasswordEdit->SetText("bench");
    form->LoginButton->click();
    const double loginDeadline = NowSeconds() + 20;
    while (received == 0) {
        if (NowSeconds() > loginDeadline)
            throw std::runtime_error("no alert from the in-process demo server");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    RunLoopFor(options.SettleSeconds);
    measuring = true;
    const std::size_t first = received;
    TBenchApplication::TimeEvents = true;
    TBenchApplication::LongestEventCpuMs = 0;
    RunLoopFor(options.Seconds);
    TBenchApplication::TimeEvents = false;
    measuring = false;
    TBenchApplication::AfterOutermostEvent = nullptr;
    std::size_t neverShown = 0;
    for (const std::vector<double> &w : waiting)
        neverShown += w.size();

    PrintNote("alert_to_screen: " + std::to_string(static_cast<long long>(options.Rate)) + " alerts/s for " +
              std::to_string(static_cast<long long>(options.Seconds)) + " s after " +
              std::to_string(static_cast<long long>(options.SettleSeconds)) + " s, " +
              std::to_string(received - first) + " alerts, " + std::to_string(latencies.size()) +
              " seen painted (" + std::to_string(neverShown) + " waiting at the end, " +
              std::to_string(mismatched + unstamped) +
              " not matched to a sent alert); from the server's "
              "write (demo server on its own thread in this process) to the end of the event in which the "
              "alert's window painted first after it arrived (or was left with nothing to paint); p50 " +
              std::to_string(Percentile(latencies, 0.5)).substr(0, 6) + " ms, max " +
              std::to_string(Percentile(latencies, 1.0)).substr(0, 6) + " ms; the client's longest event " +
              std::to_string(TBenchApplication::LongestEventCpuMs).substr(0, 5) + " ms CPU (" +
              TBenchApplication::LongestEvent + ")");
    if (latencies.empty())
        throw std::runtime_error("no alert was seen painted");
    PrintFigure("alert_to_screen_ms_p99", Percentile(latencies, 0.99), 1);
}
