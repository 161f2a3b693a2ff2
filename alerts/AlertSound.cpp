#include "AlertSound.h"

#include "ReportOnce.h"

#include <canberra.h>

#include <cmath>

const char *SoundEventId(TAlertSoundKind kind)
{
    // Ids of the freedesktop sound theme; a theme without one falls back on
    // its parents, so every desktop has something to play.
    switch (kind) {
    case skDown:
        return "dialog-warning";
    case skUp:
        return "message-new-instant";
    case skBollinger:
        return "message";
    case skBreak:
        return "bell";
    }
    return "bell";
}

// ---------------------------------------------------------------- TCanberraSoundBackEnd

struct TCanberraSoundBackEnd::TContext
{
    ca_context *Handle = nullptr;
    ~TContext()
    {
        if (Handle)
            ca_context_destroy(Handle);
    }
};

TCanberraSoundBackEnd::TCanberraSoundBackEnd() : FContext(std::make_unique<TContext>()) {}

TCanberraSoundBackEnd::~TCanberraSoundBackEnd() = default;

void TCanberraSoundBackEnd::Report(const std::string &text)
{
    ReportOnce(FReported, OnReport, text);
}

void TCanberraSoundBackEnd::Play(TAlertSoundKind kind)
{
    if (FSilent)
        return;
    if (!FOpened) {
        FOpened = true;
        int result = ca_context_create(&FContext->Handle);
        if (result == CA_SUCCESS)
            result =
                ca_context_change_props(FContext->Handle, CA_PROP_APPLICATION_NAME, "Corvane Trading Alerts",
                                        CA_PROP_APPLICATION_ID, "com.corvane.TradingAlerts",
                                        CA_PROP_APPLICATION_ICON_NAME, "com.corvane.TradingAlerts", nullptr);
        if (result == CA_SUCCESS)
            result = ca_context_open(FContext->Handle);
        if (result != CA_SUCCESS) {
            FSilent = true;
            Report(std::string("alert sounds cannot be played (") + ca_strerror(result) +
                   "; no sound device or sound server?); running silently");
            return;
        }
    }
    const int result = ca_context_play(FContext->Handle, 0, CA_PROP_EVENT_ID, SoundEventId(kind),
                                       CA_PROP_EVENT_DESCRIPTION, "New alert", nullptr);
    // Without a device the context opens and every sound fails, and the
    // sound library writes its own complaint each time: one failure turns
    // sounds off for the session. Sounds switched off on the desktop are not
    // a failure.
    if (result != CA_SUCCESS && result != CA_ERROR_DISABLED && result != CA_ERROR_CANCELED) {
        FSilent = true;
        Report(std::string("alert sounds cannot be played (") + ca_strerror(result) +
               "; no sound device or sound server?); running silently");
    }
}

// ---------------------------------------------------------------- TAlertSound

TAlertSound::TAlertSound(std::unique_ptr<TSoundBackEnd> backEnd) : FBackEnd(std::move(backEnd)) {}

TAlertSound::~TAlertSound() = default;

void TAlertSound::NewAlert(const void *window, TAlertSoundKind kind)
{
    if (FMuted)
        return;
    const TDateTime now = Now();
    const auto last = FLastPlayed.find(window);
    // In whole milliseconds, so that a gap of exactly the minimum is not lost
    // to rounding; a clock set back (a daylight-saving change) counts as a gap.
    if (last != FLastPlayed.end() && now >= last->second &&
        std::llround((now - last->second) / OneSecond * 1000) < std::llround(MinimumGapSeconds * 1000))
        return;
    FLastPlayed[window] = now;
    if (!FBackEnd)
        FBackEnd = std::make_unique<TCanberraSoundBackEnd>();
    FBackEnd->Play(kind);
}

TAlertSound &AlertSound()
{
    static TAlertSound sound;
    return sound;
}
