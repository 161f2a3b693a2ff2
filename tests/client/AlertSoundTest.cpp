/*
 * Checks that TAlertSound plays a new alert's sound only when at least 250 ms have passed since
 * that window's last sound. It also checks that mute drops alerts without starting a gap, that the
 * four alert kinds get different sound event ids, and that the real back end stays quiet and
 * reports at most once when no sound server can be reached. Time comes from a TFakeClock moved
 * with AdvanceSeconds. A recording back end appends each played kind to the fixture's Played
 * vector, so tests read their results there.
 */
#include "AlertSound.h"
#include "FakeClock.h"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Records what would have been played.
class TRecordingBackEnd : public TSoundBackEnd
{
public:
    explicit TRecordingBackEnd(std::vector<TAlertSoundKind> &played) : FPlayed(played) {}
    void Play(TAlertSoundKind kind) override { FPlayed.push_back(kind); }

private:
    // Held by reference: the vector belongs to the fixture and must outlive the back end. The
    // fixture's member order ensures this, since Played is built before Sound and destroyed after
    // it.
    std::vector<TAlertSoundKind> &FPlayed;
};

class AlertSoundTest : public ::testing::Test
{
protected:
    // Alerts are timed by this clock, so the gaps in the tests come only from AdvanceSeconds.
    TFakeClock Clock{46000.5};
    std::vector<TAlertSoundKind> Played;
    TAlertSound Sound{std::make_unique<TRecordingBackEnd>(Played)};
    // Both are zero; only their addresses are used, as keys that tell two windows apart, so the
    // values never matter.
    const int WindowA = 0;
    const int WindowB = 0;
};

struct TGapRow
{
    const char *Name;
    double SecondsLater; // after the first alert
    bool SecondPlays;
};

class SoundGaps : public AlertSoundTest, public ::testing::WithParamInterface<TGapRow>
{
};

} // namespace

// The gap is measured per window from the last sound played. A clock set back by an hour (the
// -3600 row) lets the second alert play rather than silencing it.
TEST_P(SoundGaps, SecondAlertOfAWindowPlaysOnlyAfterTheGap)
{
    Sound.NewAlert(&WindowA, skDown);
    Clock.AdvanceSeconds(GetParam().SecondsLater);
    Sound.NewAlert(&WindowA, skDown);
    EXPECT_EQ(Played.size(), GetParam().SecondPlays ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Gaps, SoundGaps,
                         ::testing::Values(TGapRow{"SameInstant", 0, false}, TGapRow{"Within", 0.249, false},
                                           TGapRow{"ExactlyTheGap", 0.25, true}, TGapRow{"After", 0.3, true},
                                           TGapRow{"ClockSetBack", -3600, true}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(AlertSoundTest, AFloodPlaysOncePerGapAndWindowsAreLimitedApart)
{
    // 100 alerts 10 ms apart in one window: one sound per 250 ms.
    for (int i = 0; i < 100; ++i) {
        Sound.NewAlert(&WindowA, skUp);
        Clock.AdvanceSeconds(0.01);
    }
    // The loop spans one second, so a sound falls at the first alert and at each 250 ms gap after
    // it: four in all, and the other 96 alerts stay silent.
    EXPECT_EQ(Played.size(), 4u);
    // Another window is not held back by the first.
    Played.clear();
    Sound.NewAlert(&WindowA, skUp);
    // WindowB plays at the same instant as WindowA, because each window keeps its own last-sound
    // time.
    Sound.NewAlert(&WindowB, skBreak);
    EXPECT_EQ(Played, (std::vector<TAlertSoundKind>{skUp, skBreak}));
}

TEST_F(AlertSoundTest, MutePlaysNothingAndDoesNotUseUpTheGap)
{
    Sound.SetMuted(true);
    Sound.NewAlert(&WindowA, skBollinger);
    EXPECT_TRUE(Played.empty());
    Sound.SetMuted(false);
    // Had the muted alert counted as played, this alert at the same instant would fall inside the
    // gap and stay silent.
    Sound.NewAlert(&WindowA, skBollinger);
    EXPECT_EQ(Played, std::vector<TAlertSoundKind>{skBollinger});
}

TEST(AlertSoundKinds, EachKindOfWindowHasItsOwnThemeSound)
{
    // Only distinctness is checked, not the ids' values.
    const std::vector<std::string> ids{SoundEventId(skDown), SoundEventId(skUp), SoundEventId(skBollinger),
                                       SoundEventId(skBreak)};
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (std::size_t j = i + 1; j < ids.size(); ++j)
            EXPECT_NE(ids[i], ids[j]);
}

TEST(CanberraSoundBackEnd, WithoutASoundServerRunsSilentlyAndSaysSoAtMostOnce)
{
    // No sound server to reach, whatever the machine has.
    const QByteArray oldServer = qgetenv("PULSE_SERVER");
    // Points the sound server variable at a socket path that does not exist, so connecting fails
    // on any machine. At the end the old value is restored, or the variable unset if it was
    // absent.
    qputenv("PULSE_SERVER", "unix:/nonexistent/corvane-test-pulse");
    std::vector<std::string> reports;
    {
        // Scoped so the back end is destroyed before the reports are checked, which also covers
        // anything reported on teardown.
        TCanberraSoundBackEnd backEnd;
        backEnd.OnReport = [&reports](const std::string &text) { reports.push_back(text); };
        for (int round = 0; round < 3; ++round) {
            for (TAlertSoundKind kind : {skDown, skUp, skBollinger, skBreak}) {
                EXPECT_NO_THROW(backEnd.Play(kind));
            }
        }
    }
    // Twelve plays that can all fail must give no report or a single one, never one per play.
    EXPECT_LE(reports.size(), 1u);
    if (!reports.empty()) {
        EXPECT_NE(reports[0].find("running silently"), std::string::npos);
    }
    if (oldServer.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", oldServer);
}
