/*
 * Tests that the per-window options are saved to settings and restored on the next start. These
 * options are sound, notification and zoom, together with the main form's mute-all checkbox. The
 * tests also check that a settings file from before the options existed loads with every option
 * off and is written back unchanged. Invalid stored values must be read as the defaults. The
 * fixture opens and closes the main form against a settings file in a temporary home, and each
 * test reads the file back after CloseForm.
 */
#include "AlertSound.h"
#include "AlertWindowMenu.h"
#include "CorvaneAlertsMain.h"
#include "ErrorDisplay.h"
#include "MainConnectionUnit.h"
#include "MainFormTestSupport.h"

#include <QCheckBox>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The main form with its settings file in a temporary home; the alert sound
// is unmuted again after each test.
class WindowOptionsSettings : public TMainFormFixture
{
protected:
    // The mute state belongs to AlertSound and outlives the form, so it is reset for the next
    // test.
    void TearDown() override
    {
        TMainFormFixture::TearDown();
        AlertSound().SetMuted(false);
    }

    // Window ids start at 1; at() throws for an id with no window.
    TAlertWindowMenu &Menu(int id) { return *Form->AlertForms.at(id - 1)->WindowMenu; }
};

struct TBadValue
{
    const char *Name;
    const char *Key;
    QVariant Value;
};

class BadOptionValues : public WindowOptionsSettings, public ::testing::WithParamInterface<TBadValue>
{
};

} // namespace

TEST_F(WindowOptionsSettings, AFileFromBeforeLoadsWithEveryOptionOffAndIsSavedUnchanged)
{
    // A session that never touches an option writes exactly what the client
    // wrote before the options existed.
    OpenForm();
    CloseForm();
    const QSettings::SettingsMap before = TTemporaryHome::ReadSettings();
    // Main's three values; per window its size, state and visibility (a
    // window never shown keeps no position).
    ASSERT_EQ(before.size(), 3 + 8 * 4);

    OpenForm();
    EXPECT_FALSE(Form->MuteSoundsCheckBox->isChecked());
    EXPECT_FALSE(AlertSound().Muted());
    for (int id = 1; id <= 8; ++id) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Menu(id).SoundOn());
        EXPECT_FALSE(Menu(id).NotifyOn());
        EXPECT_EQ(Menu(id).Zoom().Zoom(), 100);
    }
    CloseForm();
    // Options left untouched must not add keys, so the file is identical.
    EXPECT_EQ(TTemporaryHome::ReadSettings(), before);
}

TEST_F(WindowOptionsSettings, OptionsComeBackAfterARestartAndSwitchingOffIsSavedToo)
{
    OpenForm();
    ASSERT_EQ(Form->MuteSoundsCheckBox->parentWidget(), Form->Windows);
    EXPECT_EQ(Form->MuteSoundsCheckBox->text(), QStringLiteral("Mute All Sounds"));
    Menu(1).SetSoundOn(true);
    Menu(3).SetNotifyOn(true);
    Menu(8).Zoom().SetZoom(150);
    // Zoom changes the grid's row height; the same height after restart shows the restored zoom
    // was applied to the grid.
    const int zoomedRowHeight = Form->AlertForms[7]->Grid()->DefaultRowHeight();
    Form->MuteSoundsCheckBox->setChecked(true);
    EXPECT_TRUE(AlertSound().Muted());
    CloseForm();

    QSettings::SettingsMap saved = TTemporaryHome::ReadSettings();
    EXPECT_EQ(saved.value(QStringLiteral("Window1/Sound")), QVariant(QStringLiteral("1")));
    EXPECT_EQ(saved.value(QStringLiteral("Window3/Notify")), QVariant(QStringLiteral("1")));
    EXPECT_EQ(saved.value(QStringLiteral("Window8/Zoom")), QVariant(150));
    EXPECT_EQ(saved.value(QStringLiteral("Main/MuteSounds")), QVariant(QStringLiteral("1")));
    // A window whose option was never set gets no key.
    EXPECT_FALSE(saved.contains(QStringLiteral("Window2/Sound")));

    // Unmuting first means any mute seen after reopening comes from the saved file.
    AlertSound().SetMuted(false);
    OpenForm();
    EXPECT_TRUE(Menu(1).SoundOn());
    EXPECT_FALSE(Menu(2).SoundOn());
    EXPECT_TRUE(Menu(3).NotifyOn());
    EXPECT_EQ(Menu(8).Zoom().Zoom(), 150);
    EXPECT_EQ(Form->AlertForms[7]->Grid()->DefaultRowHeight(), zoomedRowHeight);
    EXPECT_TRUE(Form->MuteSoundsCheckBox->isChecked());
    EXPECT_TRUE(AlertSound().Muted());

    // Switching options off writes "0" and 100 rather than removing the keys.
    Menu(1).SetSoundOn(false);
    Menu(3).SetNotifyOn(false);
    Menu(8).Zoom().ActualSize();
    Form->MuteSoundsCheckBox->setChecked(false);
    CloseForm();
    saved = TTemporaryHome::ReadSettings();
    EXPECT_EQ(saved.value(QStringLiteral("Window1/Sound")), QVariant(QStringLiteral("0")));
    EXPECT_EQ(saved.value(QStringLiteral("Window3/Notify")), QVariant(QStringLiteral("0")));
    EXPECT_EQ(saved.value(QStringLiteral("Window8/Zoom")), QVariant(100));
    EXPECT_EQ(saved.value(QStringLiteral("Main/MuteSounds")), QVariant(QStringLiteral("0")));
}

TEST_P(BadOptionValues, ReadAsTheDefault)
{
    {
        // The value is written straight into the store and the store closes at the end of the
        // block, before the form reads it. The key is split at '/' into section and name. Int
        // values are written as integers, and all other values as text.
        TRegistryIniFile store(TMainForm::SettingsKey);
        const QString key = QString::fromLatin1(GetParam().Key);
        const std::string section = key.section(QLatin1Char('/'), 0, 0).toStdString();
        const std::string name = key.section(QLatin1Char('/'), 1).toStdString();
        if (GetParam().Value.typeId() == QMetaType::Int)
            store.WriteInteger(section, name, GetParam().Value.toInt());
        else
            store.WriteString(section, name, GetParam().Value.toString().toStdString());
    }
    OpenForm();
    EXPECT_FALSE(Menu(2).SoundOn());
    EXPECT_FALSE(Menu(2).NotifyOn());
    EXPECT_EQ(Menu(2).Zoom().Zoom(), 100);
    EXPECT_FALSE(Form->MuteSoundsCheckBox->isChecked());
}

// Each value is unreadable or outside the range the form accepts (49 and 301 for zoom); the mute
// key accepts "1", as saved, but not "true".
INSTANTIATE_TEST_SUITE_P(
    Values, BadOptionValues,
    ::testing::Values(TBadValue{"SoundWord", "Window2/Sound", QVariant(QStringLiteral("yes"))},
                      TBadValue{"SoundEmpty", "Window2/Sound", QVariant(QString())},
                      TBadValue{"NotifyWord", "Window2/Notify", QVariant(QStringLiteral("on"))},
                      TBadValue{"ZoomWord", "Window2/Zoom", QVariant(QStringLiteral("big"))},
                      TBadValue{"ZoomTooSmall", "Window2/Zoom", QVariant(49)},
                      TBadValue{"ZoomTooLarge", "Window2/Zoom", QVariant(301)},
                      TBadValue{"ZoomNegativeText", "Window2/Zoom", QVariant(QStringLiteral("-150"))},
                      TBadValue{"MuteWord", "Main/MuteSounds", QVariant(QStringLiteral("true"))}),
    [](const auto &info) { return std::string(info.param.Name); });
