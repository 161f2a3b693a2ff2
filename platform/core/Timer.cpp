#include "Timer.h"

#include "HandlerGuard.h"

TTimer::TTimer() : FTimer(std::make_unique<QTimer>())
{
    QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] {
        // Called from a copy: the handler may destroy this timer, and with
        // it OnTimer.
        if (const std::function<void()> handler = OnTimer)
            CallGuiHandler(handler);
    });
    Update();
}

TTimer::~TTimer() = default;

void TTimer::SetInterval(int milliseconds)
{
    FInterval = milliseconds;
    Update();
}

void TTimer::SetEnabled(bool enabled)
{
    FEnabled = enabled;
    Update();
}

void TTimer::Update()
{
    // Like the original, changing the interval or re-enabling restarts the count.
    FTimer->stop();
    if (FEnabled && FInterval > 0)
        FTimer->start(FInterval);
}
