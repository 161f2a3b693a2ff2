#pragma once

#include "LocalClock.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

// Which sound a window plays: one per kind of window, so a trader hears
// which list moved without looking.
enum TAlertSoundKind : unsigned char { skDown, skUp, skBollinger, skBreak };

// The event id of the desktop's sound theme a kind plays.
const char *SoundEventId(TAlertSoundKind kind);

// Something that plays a short sound and returns at once. A back end that
// cannot play (no device, no sound server) stays silent; it never throws.
class TSoundBackEnd
{
public:
    virtual ~TSoundBackEnd() = default;
    virtual void Play(TAlertSoundKind kind) = 0;
};

// The desktop's sound theme through libcanberra: the sounds follow the user's
// theme and volume, and the desktop's "event sounds off" switch. The context
// is opened on the first sound. When a sound cannot be played (no device, no
// sound server) the back end says so once through OnReport (standard error
// unless set) and stays silent from then on.
class TCanberraSoundBackEnd : public TSoundBackEnd
{
public:
    TCanberraSoundBackEnd();
    ~TCanberraSoundBackEnd() override;
    TCanberraSoundBackEnd(const TCanberraSoundBackEnd &) = delete;
    TCanberraSoundBackEnd &operator=(const TCanberraSoundBackEnd &) = delete;

    void Play(TAlertSoundKind kind) override;

    std::function<void(const std::string &text)> OnReport;
    // True once the back end has given up (it then plays nothing).
    bool Silent() const { return FSilent; }

private:
    void Report(const std::string &text);

    struct TContext;
    std::unique_ptr<TContext> FContext;
    bool FOpened = false;
    bool FSilent = false;
    bool FReported = false;
};

// The sounds of the alert windows: a process-wide mute switch, and at most one
// sound per window every MinimumGap (on the program's clock) however fast its
// alerts come; alerts inside the gap make no sound, later ones do.
class TAlertSound
{
public:
    static constexpr double MinimumGapSeconds = 0.25;

    // Null: the desktop's sound theme, opened on the first sound.
    explicit TAlertSound(std::unique_ptr<TSoundBackEnd> backEnd = nullptr);
    ~TAlertSound();
    TAlertSound(const TAlertSound &) = delete;
    TAlertSound &operator=(const TAlertSound &) = delete;

    bool Muted() const { return FMuted; }
    void SetMuted(bool muted) { FMuted = muted; }

    // A new alert in the window identified by key, whose sound is on.
    void NewAlert(const void *window, TAlertSoundKind kind);
    // Forgets a window's last sound (the window is going).
    void ForgetWindow(const void *window) { FLastPlayed.erase(window); }

private:
    std::unique_ptr<TSoundBackEnd> FBackEnd;
    bool FMuted = false;
    std::map<const void *, TDateTime> FLastPlayed;
};

// The process's alert sounds.
TAlertSound &AlertSound();
