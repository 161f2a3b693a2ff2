/*
 * Checks the main form: its designed controls and tab order, the layout and user name it saves and
 * restores through the settings store, the eight alert windows its buttons open, and the login it
 * hands to the shared connection. It also checks how the status line and the window titles follow
 * the connection's condition, and how the application object runs and ends the form. Each test
 * builds the form with OpenForm and tears it down with CloseForm. The settings file is read back
 * after CloseForm, because the values are written when the form closes. Tests that need a saved
 * state write it through the same store before opening the form.
 */
#include "AlertWindowUnit.h"
#include "Application.h"
#include "CorvaneAlertsMain.h"
#include "ErrorDisplay.h"
#include "EventLoop.h"
#include "ExternalLinkingUnit.h"
#include "FakeClock.h"
#include "LinkChannelConnector.h"
#include "LinkTarget.h"
#include "MainConnectionUnit.h"
#include "MainFormTestSupport.h"
#include "RegistryIniFile.h"
#include "RowName.h"
#include "TestAlertServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

class MainFormTest : public TMainFormFixture
{
protected:
    // Window ids 1 to 8 map to AlertForms indexes 0 to 7; at() throws for any other id.
    TAlertForm &Window(int id) { return *Form->AlertForms.at(id - 1); }

    // Any descendant with that object name and type, or null.
    template <typename T> T *Control(const char *name)
    {
        return Form->findChild<T *>(QString::fromLatin1(name));
    }

    // Writes under the key the form reads, so values staged here are seen by the next OpenForm.
    static void WriteSettings(const std::function<void(TRegistryIniFile &)> &write)
    {
        TRegistryIniFile store(TMainForm::SettingsKey);
        write(store);
    }
};

// --- the form as designed ---------------------------------------------------

struct TControlRow
{
    const char *Name;
    // The object name of the page the control sits directly on.
    const char *Page;
    const char *Caption;
    // 1 to 8 for the window buttons, 0 for everything else.
    int Tag;
    QRect Bounds; // an empty size: the control sizes itself
};

PRINTS_AS_NAME(TControlRow)

class MainFormControls : public MainFormTest, public ::testing::WithParamInterface<TControlRow>
{
};

// Position is always checked, size only when the row gives one. Caption and tag are checked
// according to the control's type; an edit's caption is its text.
TEST_P(MainFormControls, SitsOnItsPageWithItsCaptionTagAndBounds)
{
    OpenForm();
    const TControlRow &row = GetParam();
    auto *control = Control<QWidget>(row.Name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->parentWidget()->objectName(), QString::fromLatin1(row.Page));
    EXPECT_EQ(control->pos(), row.Bounds.topLeft());
    if (!row.Bounds.size().isEmpty()) {
        EXPECT_EQ(control->size(), row.Bounds.size());
    }
    if (auto *button = qobject_cast<TButton *>(control)) {
        EXPECT_EQ(button->Caption(), row.Caption);
        EXPECT_EQ(button->Tag, row.Tag);
    } else if (auto *label = qobject_cast<TLabel *>(control)) {
        EXPECT_EQ(label->Caption(), row.Caption);
    } else if (auto *edit = qobject_cast<TEdit *>(control)) {
        EXPECT_EQ(edit->Text(), row.Caption);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Design, MainFormControls,
    ::testing::Values(
        TControlRow{"Label3", "Connection", "Status:", 0, QRect(8, 8, 0, 0)},
        TControlRow{"Label1", "Connection", "Username:", 0, QRect(8, 48, 0, 0)},
        TControlRow{"Label2", "Connection", "Password:", 0, QRect(144, 48, 0, 0)},
        TControlRow{"UsernameEdit", "Connection", "", 0, QRect(8, 64, 121, 21)},
        TControlRow{"PasswordEdit", "Connection", "", 0, QRect(144, 64, 121, 21)},
        TControlRow{"LoginButton", "Connection", "Login", 0, QRect(24, 96, 75, 25)},
        TControlRow{"ResetConnectionButton", "Connection", "Reset Connection", 0, QRect(120, 96, 121, 25)},
        TControlRow{"Button1", "Windows", "Quickstrike Down", 1, QRect(8, 8, 153, 25)},
        TControlRow{"Button2", "Windows", "Quickstrike Up", 2, QRect(168, 8, 153, 25)},
        TControlRow{"Button3", "Windows", "Bollinger Long (NASDAQ)", 3, QRect(8, 40, 153, 25)},
        TControlRow{"Button4", "Windows", "Bollinger Short (NASDAQ)", 4, QRect(168, 40, 153, 25)},
        TControlRow{"Button5", "Windows", "Bollinger Long (NYSE)", 5, QRect(8, 72, 153, 25)},
        TControlRow{"Button6", "Windows", "Bollinger Short (NYSE)", 6, QRect(168, 72, 153, 25)},
        TControlRow{"Button7", "Windows", "Break Lo 5", 7, QRect(8, 104, 153, 25)},
        TControlRow{"Button8", "Windows", "Break Hi 5", 8, QRect(168, 104, 153, 25)},
        TControlRow{"ConfigureExternalLinkingButton", "Windows", "Configure External Linking", 0,
                    QRect(88, 136, 153, 25)}),
    RowName);

// The widgets of one page in the order Tab visits them, starting at the first.
QStringList TabOrderOf(QWidget *page, QWidget *first)
{
    // Goes once around the focus chain, starting from first and stopping when back at it. It keeps
    // direct children of the page that take Tab focus, so other pages and nested widgets drop out.
    QStringList order;
    QWidget *widget = first;
    do {
        if (widget->parentWidget() == page && (widget->focusPolicy() & Qt::TabFocus))
            order << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != first);
    return order;
}

TEST_F(MainFormTest, FormHasItsCaptionPagesPasswordCharacterAndTabOrder)
{
    OpenForm();
    EXPECT_EQ(Form->Caption(), "Corvane Trading Alerts");
    EXPECT_EQ(Form->PageControl1->count(), 2);
    EXPECT_EQ(Form->PageControl1->ActivePage(), Form->Connection);
    EXPECT_EQ(Form->Connection->Caption(), "Connection");
    EXPECT_EQ(Form->Windows->Caption(), "Windows");
    // The page control covers the whole form.
    EXPECT_EQ(Form->size(), QSize(345, 201));
    EXPECT_EQ(Form->PageControl1->geometry(), Form->rect()) << "fills the client area";

    // The password shows as '~' in password echo mode; the user name is shown plainly.
    EXPECT_EQ(Form->PasswordEdit->PasswordChar(), '~');
    EXPECT_EQ(Form->PasswordEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Form->UsernameEdit->echoMode(), QLineEdit::Normal);

    EXPECT_EQ(TabOrderOf(Form->Connection, Form->UsernameEdit),
              QStringList({QStringLiteral("UsernameEdit"), QStringLiteral("PasswordEdit"),
                           QStringLiteral("LoginButton"), QStringLiteral("ResetConnectionButton")}));
    // Button1 to Button8, the linking button, then the sound switch.
    QStringList windowsOrder;
    for (int i = 1; i <= 8; ++i)
        windowsOrder << QStringLiteral("Button%1").arg(i);
    windowsOrder << QStringLiteral("ConfigureExternalLinkingButton");
    // The sound switch comes after the designed controls.
    windowsOrder << QStringLiteral("MuteSoundsCheckBox");
    EXPECT_EQ(TabOrderOf(Form->Windows, Form->Button1), windowsOrder);
}

// --- start-up and the saved layout ------------------------------------------

TEST_F(MainFormTest, FirstRunStartsEmptyAtTheDesignPlaceAndSavesEveryValue)
{
    // No settings file yet: a first run.
    ASSERT_FALSE(QFileInfo::exists(TTemporaryHome::SettingsFile()));
    OpenForm();
    EXPECT_EQ(Form->UsernameEdit->Text(), "");
    EXPECT_EQ(Form->Left(), 70);
    EXPECT_EQ(Form->Top(), 123);
    EXPECT_EQ(Form->StatusLabel->Caption(), "") << "the connection's status, not the design caption";
    // Eight windows, tagged 1 to 8, hidden and in normal state.
    ASSERT_EQ(Form->AlertForms.size(), 8u);
    for (int id = 1; id <= 8; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Window(id).Tag, id);
        EXPECT_FALSE(Window(id).Visible());
        EXPECT_EQ(Window(id).WindowState(), wsNormal);
    }

    CloseForm();
    const QSettings::SettingsMap saved = TTemporaryHome::ReadSettings();
    EXPECT_EQ(saved.value(QStringLiteral("Main/User")), QVariant(QString()));
    EXPECT_EQ(saved.value(QStringLiteral("Main/Left")), QVariant(70));
    EXPECT_EQ(saved.value(QStringLiteral("Main/Top")), QVariant(123));
    for (int id = 1; id <= 8; ++id) {
        SCOPED_TRACE(id);
        const QString section = QStringLiteral("Window%1/").arg(id);
        // The three numbers are stored as integers; Visible is stored as a string.
        for (const char *name : {"Width", "Height", "State"})
            EXPECT_EQ(saved.value(section + QLatin1String(name)).typeId(), QMetaType::Int) << name;
        // Never shown: no position of its own, so it is placed when first shown.
        EXPECT_FALSE(saved.contains(section + QStringLiteral("Left")));
        EXPECT_FALSE(saved.contains(section + QStringLiteral("Top")));
        EXPECT_EQ(saved.value(section + QStringLiteral("Width")), QVariant(401));
        EXPECT_EQ(saved.value(section + QStringLiteral("Height")), QVariant(480));
        EXPECT_EQ(saved.value(section + QStringLiteral("State")), QVariant(0));
        EXPECT_EQ(saved.value(section + QStringLiteral("Visible")), QVariant(QStringLiteral("0")));
    }
    // Three main values plus four per window: 3 + 8 × 4 = 35.
    EXPECT_EQ(saved.size(), 3 + 8 * 4) << "nothing else is written";
}

// User name, form position, window 3's bounds and the visibility of windows 3 and 5 survive a
// close and reopen; the rest stay hidden.
TEST_F(MainFormTest, LayoutAndUserNameComeBackAsSaved)
{
    OpenForm();
    Form->UsernameEdit->SetText("trader7");
    Form->SetLeft(200);
    Form->SetTop(150);
    Window(3).SetBounds(10, 20, 300, 200);
    Window(3).Show();
    Window(5).Show();
    // The shows take effect before the close saves them.
    ProcessPostedEvents();
    CloseForm();

    OpenForm();
    EXPECT_EQ(Form->UsernameEdit->Text(), "trader7");
    EXPECT_EQ(Form->Left(), 200);
    EXPECT_EQ(Form->Top(), 150);
    EXPECT_TRUE(Window(3).Visible());
    EXPECT_EQ(QRect(Window(3).Left(), Window(3).Top(), Window(3).Width(), Window(3).Height()),
              QRect(10, 20, 300, 200));
    EXPECT_TRUE(Window(5).Visible());
    for (int id : {1, 2, 4, 6, 7, 8})
        EXPECT_FALSE(Window(id).Visible()) << id;
}

TEST_F(MainFormTest, MaximisedWindowComesBackMaximisedAndRestoresToItsSavedRectangle)
{
    OpenForm();
    Window(4).SetBounds(30, 40, 320, 240);
    Window(4).Show();
    Window(4).SetWindowState(wsMaximized);
    ProcessPostedEvents();
    // If the platform did not maximise, the rest would prove nothing.
    ASSERT_NE(Window(4).size(), QSize(320, 240)) << "the platform maximised it";
    CloseForm();
    const QSettings::SettingsMap saved = TTemporaryHome::ReadSettings();
    // State 2 is saved alongside the normal rectangle. After reopening and restoring, the window
    // gets 30, 40, 320, 240 back.
    EXPECT_EQ(saved.value(QStringLiteral("Window4/Width")), QVariant(320))
        << "the restored size, not the maximised";
    EXPECT_EQ(saved.value(QStringLiteral("Window4/State")), QVariant(2));

    OpenForm();
    ProcessPostedEvents();
    EXPECT_TRUE(Window(4).Visible());
    EXPECT_EQ(Window(4).WindowState(), wsMaximized);
    Window(4).SetWindowState(wsNormal);
    ProcessPostedEvents();
    EXPECT_EQ(QRect(Window(4).Left(), Window(4).Top(), Window(4).Width(), Window(4).Height()),
              QRect(30, 40, 320, 240));
}

// A window closed minimised reopens minimised. Its button shows it in normal state with the saved
// rectangle.
TEST_F(MainFormTest, MinimisedWindowComesBackMinimisedAndItsButtonRestoresIt)
{
    OpenForm();
    Window(7).SetBounds(50, 60, 280, 220);
    Window(7).Show();
    Window(7).SetWindowState(wsMinimized);
    ProcessPostedEvents();
    CloseForm();

    OpenForm();
    ProcessPostedEvents();
    EXPECT_TRUE(Window(7).Visible());
    EXPECT_EQ(Window(7).WindowState(), wsMinimized);

    Form->Button7->click();
    ProcessPostedEvents();
    EXPECT_TRUE(Window(7).Visible());
    EXPECT_EQ(Window(7).WindowState(), wsNormal);
    EXPECT_EQ(QRect(Window(7).Left(), Window(7).Top(), Window(7).Width(), Window(7).Height()),
              QRect(50, 60, 280, 220));
}

// Stored strings that read as numbers are used. "not a number" keeps the window's current left,
// State 7 reads as normal, and "yes" reads as hidden. On saving, values that were strings stay
// strings, while new values are written as integers.
TEST_F(MainFormTest, ValuesStoredAsStringsAreReadAsNumbersAndWrittenBackAsStrings)
{
    WriteSettings([](TRegistryIniFile &store) {
        store.WriteString("Window2", "Width", "250");
        store.WriteString("Window2", "Left", "not a number");
        store.WriteInteger("Window2", "State", 7);
        store.WriteString("Window2", "Visible", "yes");
        store.WriteString("Main", "Top", "140");
    });

    OpenForm();
    EXPECT_EQ(Window(2).Width(), 250);
    // Window 1 has nothing saved, so its left is the value window 2 must keep.
    const int designLeft = Window(1).Left();
    EXPECT_EQ(Window(2).Left(), designLeft) << "no integer: the window's current value";
    EXPECT_EQ(Window(2).WindowState(), wsNormal) << "a state the program never writes reads as normal";
    EXPECT_FALSE(Window(2).Visible());
    EXPECT_EQ(Form->Top(), 140);
    CloseForm();

    const QSettings::SettingsMap saved = TTemporaryHome::ReadSettings();
    EXPECT_EQ(saved.value(QStringLiteral("Window2/Width")), QVariant(QStringLiteral("250")));
    EXPECT_EQ(saved.value(QStringLiteral("Window2/Left")), QVariant(QString::number(designLeft)));
    // State and Visible are written in their usual forms, not as they were read.
    EXPECT_EQ(saved.value(QStringLiteral("Window2/State")), QVariant(0));
    EXPECT_EQ(saved.value(QStringLiteral("Window2/Visible")), QVariant(QStringLiteral("0")));
    EXPECT_EQ(saved.value(QStringLiteral("Main/Top")), QVariant(QStringLiteral("140")));
    EXPECT_EQ(saved.value(QStringLiteral("Window3/Width")), QVariant(401)) << "new values are integers";
}

// --- the window buttons -----------------------------------------------------

TEST_F(MainFormTest, EachWindowButtonShowsTheWindowOfItsTag)
{
    // Clicked in order: each button shows the window with its number, whose caption matches the
    // button's, while the higher windows are still hidden.
    OpenForm();
    for (int id = 1; id <= 8; ++id) {
        SCOPED_TRACE(id);
        auto *button = Control<TButton>(QStringLiteral("Button%1").arg(id).toLatin1().constData());
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_TRUE(Window(id).Visible());
        EXPECT_EQ(Window(id).Caption(), button->Caption());
        for (int other = id + 1; other <= 8; ++other)
            EXPECT_FALSE(Window(other).Visible()) << other;
    }
}

struct TButtonRow
{
    // The row's name, whether window 6 starts shown, the state it is set to, and the state
    // expected after Button6 is clicked.
    const char *Name;
    bool Shown;
    TWindowState State;
    TWindowState StateAfterClick;
};

PRINTS_AS_NAME(TButtonRow)

class WindowButtonStates : public MainFormTest, public ::testing::WithParamInterface<TButtonRow>
{
};

// The button always shows the window. Only a minimised one is put back to normal; a maximised one
// stays maximised.
TEST_P(WindowButtonStates, ShowsTheWindowRestoringItOnlyWhenMinimised)
{
    OpenForm();
    const TButtonRow &row = GetParam();
    if (row.Shown)
        Window(6).Show();
    Window(6).SetWindowState(row.State);
    ProcessPostedEvents();

    Form->Button6->click();
    ProcessPostedEvents();
    EXPECT_TRUE(Window(6).Visible());
    EXPECT_EQ(Window(6).WindowState(), row.StateAfterClick);
}

INSTANTIATE_TEST_SUITE_P(StartStates, WindowButtonStates,
                         ::testing::Values(TButtonRow{"Hidden", false, wsNormal, wsNormal},
                                           TButtonRow{"ShownNormal", true, wsNormal, wsNormal},
                                           TButtonRow{"ShownMinimised", true, wsMinimized, wsNormal},
                                           TButtonRow{"ShownMaximised", true, wsMaximized, wsMaximized}),
                         RowName);

TEST_F(MainFormTest, ConfigureExternalLinkingShowsTheLinkingWindow)
{
    // Channel settings go to a file in the temporary home, and the bus address points at a path
    // under /nonexistent.
    TLinkChannelConnector::SetDefaultSetupForTesting(
        {Home.Path() + QStringLiteral("/LinkChannels.ini"),
         QStringLiteral("unix:path=/nonexistent/corvane-test-bus")});
    {
        TExternalLinkingWindow linking;
        InstallExternalLinkingWindow(&linking);
        OpenForm();
        Form->ConfigureExternalLinkingButton->click();
        EXPECT_TRUE(linking.Visible());
    }
    LinkSymbolHandler = nullptr;
    TLinkChannelConnector::SetDefaultSetupForTesting({});
}

// With no linking window installed, the click reports one error starting "Assertion failure" and
// the form keeps running. The error is then cleared so it does not carry over.
TEST_F(MainFormTest, ConfigureExternalLinkingWithoutTheWindowIsReportedNotFatal)
{
    ASSERT_EQ(ExternalLinkingWindow, nullptr);
    OpenForm();
    Form->ConfigureExternalLinkingButton->click();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors.front().rfind("Assertion failure", 0), 0u) << Errors.front();
    Errors.clear();
}

// --- the session ------------------------------------------------------------

TEST_F(MainFormTest, LoginHandsBothTextsToTheConnectionAndResetStartsAgain)
{
    // A plain listener on a free port; the test only needs a connection to arrive.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    Connection->SetAddressForTesting("127.0.0.1:" + std::to_string(server.serverPort()));
    int conversations = 0;
    Connection->OnConversationCreatedForTesting = [&](TTalkWithServer &) { ++conversations; };

    OpenForm();
    Form->UsernameEdit->setText(QStringLiteral("alice"));
    Form->PasswordEdit->setText(QStringLiteral("pw-Secret-42"));
    Form->LoginButton->click();
    EXPECT_EQ(Connection->Username(), "alice");
    // Both the session's conversation and a TCP connection to the listener.
    ASSERT_TRUE(WaitFor([&] { return conversations == 1 && server.hasPendingConnections(); }));

    Form->ResetConnectionButton->click();
    ASSERT_TRUE(WaitFor([&] { return conversations == 2; }));
    EXPECT_EQ(Connection->Username(), "alice") << "a reset keeps the credentials";

    CloseForm();
    EXPECT_EQ(TTemporaryHome::ReadSettings().value(QStringLiteral("Main/User")),
              QVariant(QStringLiteral("alice")));
    // The search below has files to look through, and the password is in none of them.
    EXPECT_GT(Home.FileCount(), 0);
    EXPECT_EQ(Home.FilesContaining("pw-Secret-42"), QStringList());
}

// The form sets the connection's status handler while it exists and clears it when destroyed.
TEST_F(MainFormTest, DestroyedFormNoLongerHearsTheConnection)
{
    OpenForm();
    ASSERT_TRUE(static_cast<bool>(Connection->OnStatusChange));
    CloseForm();
    EXPECT_FALSE(static_cast<bool>(Connection->OnStatusChange));
}

// --- the status line and the windows' titles -------------------------------

class StatusLineFonts : public MainFormTest, public ::testing::WithParamInterface<int>
{
};

// At each pixel size, the status text sits to the right of "Status:", on the same line, and at
// least as wide as it asks to be.
TEST_P(StatusLineFonts, StatusTextNeverRunsIntoItsCaption)
{
    OpenForm();
    QFont font = Form->font();
    font.setPixelSize(GetParam());
    Form->setFont(font);
    Form->Show();
    Form->StatusLabel->SetCaption("No connection since 20:03:36, reconnecting");
    ProcessPostedEvents();
    const QRect caption = Form->Label3->geometry();
    const QRect status = Form->StatusLabel->geometry();
    EXPECT_LT(caption.right(), status.left());
    // Two rectangles share a line when each one's top is above the other's bottom.
    EXPECT_TRUE(caption.top() < status.bottom() && status.top() < caption.bottom()) << "on one line";
    EXPECT_GE(status.width(), Form->StatusLabel->sizeHint().width()) << "not cut off";
    Form->hide();
}

INSTANTIATE_TEST_SUITE_P(PixelSizes, StatusLineFonts, ::testing::Values(8, 11, 16, 24, 40),
                         [](const auto &info) { return "Px" + std::to_string(info.param); });

// Contrast ratio of two colours as the accessibility guidelines define it.
double Contrast(QColor a, QColor b)
{
    // Each channel is made linear and weighted into a luminance. The ratio is (lighter + 0.05) /
    // (darker + 0.05); black on white gives 1.05 / 0.05 = 21, and any colour on itself gives 1.
    auto luminance = [](QColor c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The background of the status label and the strongest contrast painted on
// it (the text).
std::pair<QColor, double> StatusColours(TLabel &label)
{
    // The corner pixel is taken as the background. The search starts at 1, the contrast of a
    // colour with itself.
    const QImage image = label.grab().toImage();
    const QColor background = image.pixelColor(0, 0);
    double best = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, Contrast(background, image.pixelColor(x, y)));
    return {background, best};
}

// Follows the connection through connecting, working, lost and stopped. At each stage it checks
// the status text, the alert windows' titles, a background of its own for each stage, and text
// contrast of at least 4.5.
TEST_F(MainFormTest, StatusColourAndAlertWindowTitlesFollowTheConnection)
{
    TFakeClock clock(46000.5);
    TTestAlertServer server;
    Connection->SetAddressForTesting(server.Address());
    OpenForm();
    Form->Show();
    auto tick = [&] {
        clock.AdvanceSeconds(0.5);
        Connection->TickForTesting();
        ProcessPostedEvents();
    };
    // No note gives the plain caption; otherwise the title is the caption followed by the note in
    // brackets.
    auto expectTitles = [&](const QString &note) {
        for (int id = 1; id <= 8; ++id) {
            const QString caption = QString::fromStdString(Window(id).Caption());
            EXPECT_EQ(Window(id).windowTitle(),
                      note.isEmpty() ? caption : caption + QStringLiteral(" (") + note + QLatin1Char(')'))
                << id;
        }
    };
    expectTitles(QString());
    EXPECT_EQ(Form->StatusLabel->Caption(), "");

    Form->UsernameEdit->SetText("alice");
    Form->PasswordEdit->SetText("pw");
    Form->LoginButton->click();
    ProcessPostedEvents();
    EXPECT_EQ(Form->StatusLabel->Caption(), "Connecting...");
    expectTitles(QStringLiteral("connecting..."));
    const auto connecting = StatusColours(*Form->StatusLabel);

    ASSERT_TRUE(server.WaitForConnection(1));
    TTestAlertConnection &first = server.Connection(0);
    ASSERT_TRUE(first.WaitForMessages(3));
    // Ten ticks are 5 s, enough for a ping; answering the newest message, that ping, makes the
    // connection Working.
    for (int i = 0; i < 10; ++i)
        tick();
    ASSERT_TRUE(first.WaitForMessages(4));
    first.Reply(first.Messages().back(), "");
    ASSERT_TRUE(WaitFor([&] { return Connection->Condition() == ccWorking; }));
    EXPECT_EQ(Form->StatusLabel->Caption(), "Working:  " + LongTimeString(clock.Value));
    expectTitles(QString());
    const auto working = StatusColours(*Form->StatusLabel);

    first.Close();
    ASSERT_TRUE(WaitFor([&] {
        return Connection->Conversation() && Connection->Conversation()->State() == TTalkWithServer::Closed;
    }));
    // The tick that notices the loss supplies the time shown in both the status and the titles.
    tick();
    const QString since = QString::fromStdString(LongTimeString(clock.Value));
    EXPECT_EQ(QString::fromStdString(Form->StatusLabel->Caption()),
              QStringLiteral("No connection since %1, reconnecting").arg(since));
    expectTitles(QStringLiteral("no connection since ") + since);
    const auto lost = StatusColours(*Form->StatusLabel);

    ASSERT_TRUE(server.WaitForConnection(2));
    TTestAlertConnection &second = server.Connection(1);
    ASSERT_TRUE(second.WaitForMessages(3));
    // The status shows the server's text, while the titles give a fixed note.
    second.Reply(second.Messages()[0], "STOP\r\nAccount suspended.\r\n");
    ASSERT_TRUE(WaitFor([&] { return Connection->Stopped(); }));
    EXPECT_EQ(Form->StatusLabel->Caption(), "Account suspended.");
    expectTitles(QStringLiteral("stopped by the server"));
    const auto stopped = StatusColours(*Form->StatusLabel);

    // All six pairs of the four backgrounds differ.
    const std::vector<QColor> backgrounds{connecting.first, working.first, lost.first, stopped.first};
    for (std::size_t i = 0; i < backgrounds.size(); ++i) {
        for (std::size_t j = i + 1; j < backgrounds.size(); ++j)
            EXPECT_NE(backgrounds[i], backgrounds[j]) << i << " " << j;
    }
    for (const auto &[background, contrast] : {connecting, working, lost, stopped})
        EXPECT_GE(contrast, 4.5) << background.name().toStdString();
    Form->hide();
}

// --- the login ----------------------------------------------------------------

struct TFocusRow
{
    const char *Name;
    const char *SavedUser; // null: none saved
    const char *Focused;
};

void PrintTo(const TFocusRow &row, std::ostream *os)
{
    *os << row.Name;
}

class LoginFocus : public MainFormTest, public ::testing::WithParamInterface<TFocusRow>
{
};

// No saved user, or an empty one, starts in the user name field; a saved user starts in the
// password field. The test waits, because focus arrives through events after Show.
TEST_P(LoginFocus, StartsInTheFirstFieldToFill)
{
    if (GetParam().SavedUser) {
        WriteSettings(
            [](TRegistryIniFile &store) { store.WriteString("Main", "User", GetParam().SavedUser); });
    }
    OpenForm();
    Form->Show();
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() != nullptr; }));
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromLatin1(GetParam().Focused));
    Form->hide();
}

INSTANTIATE_TEST_SUITE_P(Start, LoginFocus,
                         ::testing::Values(TFocusRow{"FirstRun", nullptr, "UsernameEdit"},
                                           TFocusRow{"EmptySavedUser", "", "UsernameEdit"},
                                           TFocusRow{"SavedUser", "trader7", "PasswordEdit"}),
                         [](const auto &info) { return std::string(info.param.Name); });

class EnterLogsIn : public MainFormTest, public ::testing::WithParamInterface<const char *>
{
};

// Return in either field acts as Login. The connection then has the user name and is connecting,
// which it does only with both texts. The password ends up in no file.
TEST_P(EnterLogsIn, EnterInTheFieldPressesLogin)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    Connection->SetAddressForTesting("127.0.0.1:" + std::to_string(server.serverPort()));
    OpenForm();
    Form->UsernameEdit->SetText("alice");
    Form->PasswordEdit->SetText("pw-Enter-7");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(Control<QWidget>(GetParam()), &press);
    EXPECT_EQ(Connection->Username(), "alice");
    EXPECT_EQ(Connection->Condition(), ccConnecting) << "both texts were handed over";
    CloseForm();
    EXPECT_EQ(Home.FilesContaining("pw-Enter-7"), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Fields, EnterLogsIn, ::testing::Values("UsernameEdit", "PasswordEdit"),
                         [](const auto &info) { return std::string(info.param); });

// --- a layout that stays put --------------------------------------------------

QRect SavedBounds(const QSettings::SettingsMap &saved, int id)
{
    // A missing value reads as 0.
    auto value = [&](const char *name) {
        return saved.value(QStringLiteral("Window%1/").arg(id) + QLatin1String(name)).toInt();
    };
    return QRect(value("Left"), value("Top"), value("Width"), value("Height"));
}

// Ten opens and closes of a maximised window keep its saved normal rectangle and state 2, with no
// drift.
TEST_F(MainFormTest, MaximisedWindowKeepsItsNormalRectangleOverTenRestarts)
{
    WriteSettings([](TRegistryIniFile &store) {
        store.WriteInteger("Window4", "Left", 30);
        store.WriteInteger("Window4", "Top", 40);
        store.WriteInteger("Window4", "Width", 320);
        store.WriteInteger("Window4", "Height", 240);
        store.WriteInteger("Window4", "State", 2);
        store.WriteBool("Window4", "Visible", true);
    });
    for (int start = 1; start <= 10; ++start) {
        SCOPED_TRACE(start);
        OpenForm();
        Form->Show();
        ProcessPostedEvents();
        ASSERT_EQ(Window(4).WindowState(), wsMaximized);
        CloseForm();
        const QSettings::SettingsMap saved = TTemporaryHome::ReadSettings();
        ASSERT_EQ(SavedBounds(saved, 4), QRect(30, 40, 320, 240));
        ASSERT_EQ(saved.value(QStringLiteral("Window4/State")), QVariant(2));
    }
}

struct TOffScreenRow
{
    const char *Name;
    QRect Saved;
};

void PrintTo(const TOffScreenRow &row, std::ostream *os)
{
    *os << row.Name;
}

class OffScreenWindows : public MainFormTest, public ::testing::WithParamInterface<TOffScreenRow>
{
};

// Saved bounds off the screen, for window 2 and the form alike, are moved inside the available
// area. The file keeps the saved numbers until the close, which writes where the window was
// placed.
TEST_P(OffScreenWindows, ComeBackOnTheScreenAndTheFileKeepsTheSavedNumbersUntilTheNextSave)
{
    const QRect saved = GetParam().Saved;
    WriteSettings([&](TRegistryIniFile &store) {
        store.WriteInteger("Window2", "Left", saved.left());
        store.WriteInteger("Window2", "Top", saved.top());
        store.WriteInteger("Window2", "Width", saved.width());
        store.WriteInteger("Window2", "Height", saved.height());
        store.WriteBool("Window2", "Visible", true);
        store.WriteInteger("Main", "Left", saved.left());
        store.WriteInteger("Main", "Top", saved.top());
    });
    OpenForm();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect placed(Window(2).Left(), Window(2).Top(), Window(2).Width(), Window(2).Height());
    EXPECT_TRUE(area.contains(placed))
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    EXPECT_TRUE(area.contains(QRect(Form->Left(), Form->Top(), Form->Width(), Form->Height())));
    EXPECT_EQ(SavedBounds(TTemporaryHome::ReadSettings(), 2), saved) << "nothing written at start";
    CloseForm();
    EXPECT_EQ(SavedBounds(TTemporaryHome::ReadSettings(), 2), placed);
}

// Far right, far below, far up and left, a title bar above the screen at top -150, and a window
// larger than the screen, which must shrink to fit.
INSTANTIATE_TEST_SUITE_P(Rectangles, OffScreenWindows,
                         ::testing::Values(TOffScreenRow{"FarRight", QRect(5000, 100, 300, 200)},
                                           TOffScreenRow{"FarBelow", QRect(100, 4000, 300, 200)},
                                           TOffScreenRow{"FarLeftAndAbove", QRect(-3000, -2000, 300, 200)},
                                           TOffScreenRow{"TitleAboveTheScreen", QRect(100, -150, 300, 200)},
                                           TOffScreenRow{"LargerThanTheScreen",
                                                         QRect(4000, 3000, 5000, 4000)}),
                         [](const auto &info) { return std::string(info.param.Name); });

// Windows of 150 × 100 that were never placed are put, as each is first shown, inside the
// available area. Each covers neither the form nor any window shown before it.
TEST_F(MainFormTest, WindowsShownFirstAreTiledWithoutCoveringEachOther)
{
    OpenForm();
    for (int id = 1; id <= 8; ++id) {
        Window(id).SetWidth(150);
        Window(id).SetHeight(100);
    }
    Form->Show();
    ProcessPostedEvents();
    const QRect area = Form->screen()->availableGeometry();
    std::vector<QRect> shown{Form->frameGeometry()};
    for (int id = 1; id <= 8; ++id) {
        Form->findChild<TButton *>(QStringLiteral("Button%1").arg(id))->click();
        ProcessPostedEvents();
        const QRect frame = Window(id).frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << id;
        for (const QRect &other : shown)
            EXPECT_FALSE(frame.intersects(other)) << id;
        shown.push_back(frame);
    }
    Form->hide();
}

// Dragged widths are saved as one comma-separated list and come back on reopen. A window whose
// widths were never changed writes no list.
TEST_F(MainFormTest, DraggedColumnWidthsComeBackAndDesignWidthsAreNotStored)
{
    OpenForm();
    TDrawGrid *grid = Window(3).Grid();
    ASSERT_NE(grid, nullptr);
    std::vector<int> design;
    for (int column = 0; column < grid->ColCount(); ++column)
        design.push_back(grid->ColWidths(column));
    std::vector<int> dragged = design;
    dragged[0] += 37;
    dragged.back() += 5;
    for (int column = 0; column < grid->ColCount(); ++column)
        grid->SetColWidths(column, dragged[column]);
    CloseForm();
    const QSettings::SettingsMap saved = TTemporaryHome::ReadSettings();
    QStringList expected;
    for (int width : dragged)
        expected << QString::number(width);
    EXPECT_EQ(saved.value(QStringLiteral("Window3/ColWidths")), QVariant(expected.join(QLatin1Char(','))));
    EXPECT_FALSE(saved.contains(QStringLiteral("Window1/ColWidths"))) << "design widths are not stored";

    OpenForm();
    for (int column = 0; column < Window(3).Grid()->ColCount(); ++column)
        EXPECT_EQ(Window(3).Grid()->ColWidths(column), dragged[column]) << column;
}

class BadColumnWidths : public MainFormTest, public ::testing::WithParamInterface<const char *>
{
};

// Each stored value that cannot be used leaves every column at its design width.
TEST_P(BadColumnWidths, GiveTheDesignWidths)
{
    OpenForm();
    std::vector<int> design;
    for (int column = 0; column < Window(1).Grid()->ColCount(); ++column)
        design.push_back(Window(1).Grid()->ColWidths(column));
    CloseForm();
    WriteSettings([](TRegistryIniFile &store) { store.WriteString("Window1", "ColWidths", GetParam()); });
    OpenForm();
    for (int column = 0; column < Window(1).Grid()->ColCount(); ++column)
        EXPECT_EQ(Window(1).Grid()->ColWidths(column), design[column]) << column;
}

// Empty, not numbers, too few, too many, a negative width, an empty item and a very large width.
// Rows are named by their index.
INSTANTIATE_TEST_SUITE_P(Values, BadColumnWidths,
                         ::testing::Values("", "abc", "60,80", "60,80,90,100,110,120,130,140,150",
                                           "60,-80,90,100,110,120", "60,,90,100,110,120",
                                           "60,80,90,100,110,99999"),
                         [](const auto &info) { return "Row" + std::to_string(info.index); });

// A file as the client wrote it before windows could be saved without a
// position: every window at a place of its own, 0,0 for the never shown.
const char OldSettingsFile[] = R"([Main]
"Left"=dword:00000046
"Top"=dword:0000007b
"User"="demo-trader"

[Window1]
"Height"=dword:000001e0
"Left"=dword:00000169
"State"=dword:00000000
"Top"=dword:00000008
"Visible"="1"
"Width"=dword:00000191

[Window2]
"Height"=dword:000001e0
"Left"=dword:00000000
"State"=dword:00000000
"Top"=dword:00000000
"Visible"="0"
"Width"=dword:00000191

[Window5]
"Height"=dword:000000c8
"Left"=dword:00000014
"State"=dword:00000002
"Top"=dword:0000001e
"Visible"="1"
"Width"=dword:0000012c
)";

// A file in the older format loads the same user, form position, window rectangles, visibility and
// maximised state. After the close, every value it held reads back unchanged. Both readings go
// through ReadSettings, so they are parsed the same way.
TEST_F(MainFormTest, SettingsFileWrittenBeforeLoadsWithTheSameLayout)
{
    // A fresh temporary home may lack the settings folder.
    QDir().mkpath(QFileInfo(TTemporaryHome::SettingsFile()).absolutePath());
    QFile file(TTemporaryHome::SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(OldSettingsFile);
    file.close();
    const QSettings::SettingsMap before = TTemporaryHome::ReadSettings();

    OpenForm();
    ProcessPostedEvents();
    EXPECT_EQ(Form->UsernameEdit->Text(), "demo-trader");
    EXPECT_EQ(QPoint(Form->Left(), Form->Top()), QPoint(70, 123));
    EXPECT_TRUE(Window(1).Visible());
    EXPECT_EQ(QRect(Window(1).Left(), Window(1).Top(), Window(1).Width(), Window(1).Height()),
              QRect(361, 8, 401, 480));
    EXPECT_FALSE(Window(2).Visible());
    // A never-shown window keeps its stored 0, 0 position.
    EXPECT_EQ(QPoint(Window(2).Left(), Window(2).Top()), QPoint(0, 0));
    EXPECT_EQ(Window(5).WindowState(), wsMaximized);
    CloseForm();

    const QSettings::SettingsMap after = TTemporaryHome::ReadSettings();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
}

// --- the application object -------------------------------------------------

class ApplicationTest : public MainFormTest
{
protected:
    // Puts back the application name captured when the fixture was built, so what the application
    // object under test set does not reach later tests.
    void TearDown() override
    {
        QCoreApplication::setApplicationName(FOldName);
        MainFormTest::TearDown();
    }

    QString FOldName = QCoreApplication::applicationName();
    // Members, so the arguments outlive the application object built in each test; argv ends with
    // a null pointer.
    int FArgc = 1;
    char FArg0[5] = "test";
    char *FArgv[2] = {FArg0, nullptr};
};

// Run shows the main form and returns 0 once it closes, leaving the other windows open.
// DestroyForms removes every form and saves the windows that were open. The window list is copied
// first, because main is gone afterwards.
TEST_F(ApplicationTest, ClosingTheMainFormEndsTheLoopAndShutDownSavesTheOpenWindows)
{
    TApplication application(FArgc, FArgv);
    EXPECT_EQ(Application, &application);
    application.Initialize();
    application.SetTitle("Corvane Trading Alerts");
    EXPECT_EQ(application.Title(), "Corvane Trading Alerts");
    TMainForm *main = application.CreateForm<TMainForm>(*Connection);
    QPointer<TForm> second = application.CreateForm<TForm>();
    EXPECT_EQ(application.MainForm(), main);
    main->AlertForms[2]->Show();

    bool shownInLoop = false;
    // A zero-delay timer runs inside Run's loop: it records whether the form was shown, then
    // closes it.
    QTimer::singleShot(0, main, [&] {
        shownInLoop = main->Visible();
        main->close();
    });
    EXPECT_EQ(application.Run(), 0);
    EXPECT_TRUE(shownInLoop) << "Run shows the main form";
    EXPECT_TRUE(main->AlertForms[2]->Visible()) << "ending the loop closes no other window";

    const TAlertForms windows = main->AlertForms;
    application.DestroyForms();
    KeepAlertWindows(windows);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(application.MainForm(), nullptr);
    const QSettings::SettingsMap saved = TTemporaryHome::ReadSettings();
    EXPECT_EQ(saved.value(QStringLiteral("Window3/Visible")), QVariant(QStringLiteral("1")));
    EXPECT_EQ(saved.value(QStringLiteral("Window1/Visible")), QVariant(QStringLiteral("0")));
}

// A close the form's handler refuses, and the close of an alert window, leave the loop running.
// The nested timer checks this on a later pass and then ends the loop with Terminate.
TEST_F(ApplicationTest, OnlyAnAcceptedCloseOfTheMainFormEndsTheLoop)
{
    TApplication application(FArgc, FArgv);
    application.Initialize();
    TMainForm *main = application.CreateForm<TMainForm>(*Connection);
    main->OnClose = [](TCloseAction &action) { action = caNone; };
    TAlertForm *alerts = main->AlertForms[0];
    alerts->Show();

    bool runningAfterCloses = false;
    QTimer::singleShot(0, main, [&] {
        main->close();
        alerts->close();
        QTimer::singleShot(0, main, [&] {
            runningAfterCloses = !application.Terminated() && main->Visible() && !alerts->Visible();
            application.Terminate();
        });
    });
    EXPECT_EQ(application.Run(), 0);
    EXPECT_TRUE(runningAfterCloses);

    const TAlertForms windows = main->AlertForms;
    application.DestroyForms();
    KeepAlertWindows(windows);
}

// Terminate before Run makes it return 0 without showing the main form.
TEST_F(ApplicationTest, TerminateBeforeTheLoopMakesRunReturnAtOnce)
{
    TApplication application(FArgc, FArgv);
    TMainForm *main = application.CreateForm<TMainForm>(*Connection);
    application.Terminate();
    EXPECT_EQ(application.Run(), 0);
    EXPECT_FALSE(main->Visible());
    const TAlertForms windows = main->AlertForms;
    application.DestroyForms();
    KeepAlertWindows(windows);
}

} // namespace
