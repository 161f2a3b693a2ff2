#include "CorvaneAlertsMain.h"

#include "AlertRouter.h"
#include "AlertSound.h"
#include "AlertWindowCaptions.h"
#include "AlertWindowMenu.h"
#include "ErrorDisplay.h"
#include "Exceptions.h"
#include "ExternalLinkingUnit.h"
#include "MainConnectionUnit.h"
#include "RegistryIniFile.h"

#include <algorithm>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>

namespace {

struct TWindowButton
{
    const char *Name;
    int Tag;
    int Left;
    int Top;
};

// Tag = the window id of the alert window the button brings up; the button
// carries that window's caption.
const TWindowButton WindowButtons[] = {
    {"Button1", 1, 8, 8},  {"Button2", 2, 168, 8},  {"Button3", 3, 8, 40},  {"Button4", 4, 168, 40},
    {"Button5", 5, 8, 72}, {"Button6", 6, 168, 72}, {"Button7", 7, 8, 104}, {"Button8", 8, 168, 104},
};

std::string WindowSection(const TAlertForm &form)
{
    return "Window" + std::to_string(form.Tag);
}

// Widths as "60,80,120": the form the settings file keeps them in.
std::string JoinWidths(const std::vector<int> &widths)
{
    std::string text;
    for (const int width : widths)
        text += (text.empty() ? "" : ",") + std::to_string(width);
    return text;
}

// Empty unless the text holds exactly count widths, each a plausible one.
std::vector<int> SplitWidths(const std::string &text, int count)
{
    const QStringList parts = QString::fromStdString(text).split(QLatin1Char(','));
    if (parts.size() != count)
        return {};
    std::vector<int> widths;
    for (const QString &part : parts) {
        bool ok = false;
        const int width = part.trimmed().toInt(&ok);
        if (!ok || width < 0 || width > 10000)
            return {};
        widths.push_back(width);
    }
    return widths;
}

std::vector<int> ColumnWidths(const TDrawGrid &grid)
{
    std::vector<int> widths;
    for (int column = 0; column < grid.ColCount(); ++column)
        widths.push_back(grid.ColWidths(column));
    return widths;
}

} // namespace

TMainForm::TMainForm()
{
    CreateComponents();
    CallGuiHandler([this] { FormCreate(this); });
}

TMainForm::TMainForm(TMainConnection &connection) : FConnection(&connection)
{
    CreateComponents();
    CallGuiHandler([this] { FormCreate(this); });
}

TMainForm::~TMainForm()
{
    CallGuiHandler([this] { FormDestroy(this); });
    // The connection lives on after the form; it must not call into it.
    MainConnectionOfForm().OnStatusChange = nullptr;
}

TMainConnection &TMainForm::MainConnectionOfForm()
{
    return FConnection ? *FConnection : MainConnection();
}

TAlertForm *TMainForm::NewAlertForm(const std::shared_ptr<TAlertRouter> &alerts)
{
    // No owner: the window outlives the main form, to the end of the process.
    // Kept in a list that is never freed, so it stays reachable after the
    // main form that made it is gone.
    static auto *const liveAlertForms = new std::vector<TAlertForm *>();
    TAlertForm *form = new TAlertForm(alerts);
    liveAlertForms->push_back(form);
    return form;
}

void TMainForm::CreateComponents()
{
    setObjectName(QStringLiteral("MainForm"));
    SetCaption("Corvane Trading Alerts");
    // The design font is 11 pixels high; the family is the desktop's own.
    QFont designFont = font();
    designFont.setPixelSize(11);
    setFont(designFont);
    resize(345, 201);
    move(70, 123);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControl1 = new TPageControl("PageControl1", this);
    PageControl1->SetBounds(0, 0, 345, 201);
    layout->addWidget(PageControl1);

    Connection = new TTabSheet("Connection", PageControl1, "Connection");
    Label3 = new TLabel("Label3", Connection, "Status:");
    Label3->SetPosition(8, 8);
    StatusLabel = new TLabel("StatusLabel", Connection, "StatusLabel");
    StatusLabel->SetPosition(48, 8);
    // The status follows its caption at any font instead of at a fixed x, so
    // the two never run together; the other controls keep their places.
    auto *statusRow = new QHBoxLayout();
    statusRow->setSpacing(6);
    statusRow->addWidget(Label3);
    statusRow->addWidget(StatusLabel);
    statusRow->addStretch(1);
    auto *connectionLayout = new QVBoxLayout(Connection);
    connectionLayout->setContentsMargins(8, 8, 8, 0);
    connectionLayout->addLayout(statusRow);
    connectionLayout->addStretch(1);
    Label1 = new TLabel("Label1", Connection, "Username:");
    Label1->SetPosition(8, 48);
    Label2 = new TLabel("Label2", Connection, "Password:");
    Label2->SetPosition(144, 48);
    UsernameEdit = new TEdit("UsernameEdit", Connection);
    UsernameEdit->SetBounds(8, 64, 121, 21);
    UsernameEdit->SetTabOrder(0);
    PasswordEdit = new TEdit("PasswordEdit", Connection);
    PasswordEdit->SetBounds(144, 64, 121, 21);
    PasswordEdit->SetPasswordChar('~');
    PasswordEdit->SetTabOrder(1);
    LoginButton = new TButton("LoginButton", Connection, "Login");
    LoginButton->SetBounds(24, 96, 75, 25);
    LoginButton->SetTabOrder(2);
    LoginButton->OnClick = [this](QObject *sender) { LoginButtonClick(sender); };
    ResetConnectionButton = new TButton("ResetConnectionButton", Connection, "Reset Connection");
    ResetConnectionButton->SetBounds(120, 96, 121, 25);
    ResetConnectionButton->SetTabOrder(3);
    ResetConnectionButton->OnClick = [this](QObject *sender) { ResetConnectionButtonClick(sender); };
    ApplyTabOrder(Connection);
    // Enter in either field logs in, as people expect of a login.
    for (TEdit *edit : {UsernameEdit, PasswordEdit})
        connect(edit, &QLineEdit::returnPressed, LoginButton, &QPushButton::click);

    Windows = new TTabSheet("Windows", PageControl1, "Windows");
    TButton **buttons[] = {&Button1, &Button2, &Button3, &Button4, &Button5, &Button6, &Button7, &Button8};
    for (int i = 0; i < 8; ++i) {
        const TWindowButton &design = WindowButtons[i];
        TButton *button = new TButton(design.Name, Windows, AlertWindowCaptions[design.Tag - 1]);
        button->Tag = design.Tag;
        button->SetBounds(design.Left, design.Top, 153, 25);
        button->SetTabOrder(i);
        button->OnClick = [this](QObject *sender) { ShowAlertWindow(sender); };
        *buttons[i] = button;
    }
    ConfigureExternalLinkingButton =
        new TButton("ConfigureExternalLinkingButton", Windows, "Configure External Linking");
    ConfigureExternalLinkingButton->Tag = 0;
    ConfigureExternalLinkingButton->SetBounds(88, 136, 153, 25);
    ConfigureExternalLinkingButton->SetTabOrder(8);
    ConfigureExternalLinkingButton->OnClick = [this](QObject *sender) {
        ConfigureExternalLinkingButtonClick(sender);
    };
    MuteSoundsCheckBox = new QCheckBox(QStringLiteral("Mute All Sounds"), Windows);
    MuteSoundsCheckBox->setObjectName(QStringLiteral("MuteSoundsCheckBox"));
    MuteSoundsCheckBox->setGeometry(8, 160, 160, 15);
    connect(MuteSoundsCheckBox, &QCheckBox::toggled, this, [](bool muted) { AlertSound().SetMuted(muted); });
    ApplyTabOrder(Windows);

    PageControl1->SetActivePage(Connection);
}

void TMainForm::FormCreate(QObject * /*Sender*/)
{
    TMainConnection &connection = MainConnectionOfForm();
    connection.OnStatusChange = [this] { ConnectionStatusChanged(); };
    ConnectionStatusChanged();

    // One router reads each alert for the eight windows; it becomes the
    // connection's listener here, where the windows' own would be. Each window
    // subscribes to it as it is created, so they hear alerts in window order.
    const std::shared_ptr<TAlertRouter> alerts = TAlertRouter::Subscribe(connection);
    AlertForms.assign(8, nullptr);
    for (TAlertForm *&form : AlertForms)
        form = NewAlertForm(alerts);
    for (std::size_t i = 0; i < AlertForms.size(); ++i)
        AlertForms[i]->SetUpWindow(static_cast<int>(i) + 1);
    // Their titles follow the connection's condition from the start.
    ConnectionStatusChanged();

    Settings = std::make_unique<TRegistryIniFile>(SettingsKey);
    UsernameEdit->SetText(Settings->ReadString("Main", "User", ""));
    const QRect mainBounds =
        FitOnScreens(QRect(Settings->ReadInteger("Main", "Left", Left()),
                           Settings->ReadInteger("Main", "Top", Top()), Width(), Height()),
                     ScreenAreas());
    SetLeft(mainBounds.left());
    SetTop(mainBounds.top());
    FHadMuteSounds = Settings->ValueExists("Main", "MuteSounds");
    MuteSoundsCheckBox->setChecked(Settings->ReadBool("Main", "MuteSounds", false));
    AlertSound().SetMuted(MuteSoundsCheckBox->isChecked());
    for (TAlertForm *form : AlertForms)
        RestoreWindow(*form);
    // Typing starts in the first field still to fill, not on the tab bar.
    (UsernameEdit->Text().empty() ? UsernameEdit : PasswordEdit)->setFocus();
}

void TMainForm::RestoreWindow(TAlertForm &form)
{
    const std::string section = WindowSection(form);
    QRect bounds(form.Left(), form.Top(), Settings->ReadInteger(section, "Width", form.Width()),
                 Settings->ReadInteger(section, "Height", form.Height()));
    // A window saved before it was ever shown has no position: it is placed
    // beside the main window when it first comes up.
    const bool placed = Settings->ValueExists(section, "Left") || Settings->ValueExists(section, "Top");
    if (placed) {
        bounds.moveTo(Settings->ReadInteger(section, "Left", form.Left()),
                      Settings->ReadInteger(section, "Top", form.Top()));
        // Saved on a screen that is gone: brought where it can be reached.
        // The file keeps the saved numbers until the next save.
        bounds = FitOnScreens(bounds, ScreenAreas());
    }
    form.SetWidth(bounds.width());
    form.SetHeight(bounds.height());
    if (placed) {
        form.SetLeft(bounds.left());
        form.SetTop(bounds.top());
    }
    if (TDrawGrid *grid = form.Grid()) {
        FDesignColWidths[form.Tag] = ColumnWidths(*grid);
        const std::vector<int> widths =
            SplitWidths(Settings->ReadString(section, "ColWidths", ""), grid->ColCount());
        for (std::size_t column = 0; column < widths.size(); ++column)
            grid->SetColWidths(static_cast<int>(column), widths[column]);
    }
    // A window saved as shown is shown now and takes its state. A window
    // shown first and maximised after would be put on screen normal and then
    // changed, and the window manager's passing report of the normal state
    // costs the saved rectangle its frame: the state goes first, so the window
    // comes up as it was saved.
    const bool visible = Settings->ReadBool(section, "Visible", form.Visible());
    const int saved = Settings->ReadInteger(section, "State", form.WindowState());
    const TWindowState state =
        saved == wsMinimized || saved == wsMaximized ? static_cast<TWindowState>(saved) : wsNormal;
    if (visible && !form.HasOwnPosition())
        PlaceNewWindow(form);
    form.SetWindowState(state);
    form.SetVisible(visible);
    if (form.WindowMenu)
        form.WindowMenu->LoadSettings(*Settings, section);
}

void TMainForm::FormShow(QObject * /*Sender*/) {}

void TMainForm::showEvent(QShowEvent *event)
{
    TForm::showEvent(event);
    CallGuiHandler([this] { FormShow(this); });
}

void TMainForm::FormDestroy(QObject * /*Sender*/)
{
    // The store is freed even when a write fails; the error then goes on.
    struct TFreeSettings
    {
        std::unique_ptr<TRegistryIniFile> &Store;
        ~TFreeSettings() { Store.reset(); }
    } freeSettings{Settings};
    if (!Settings)
        return;

    for (TAlertForm *form : AlertForms) {
        if (form)
            SaveWindow(*form);
    }
    Settings->WriteString("Main", "User", UsernameEdit->Text());
    Settings->WriteInteger("Main", "Left", Left());
    Settings->WriteInteger("Main", "Top", Top());
    if (MuteSoundsCheckBox->isChecked() || FHadMuteSounds)
        Settings->WriteBool("Main", "MuteSounds", MuteSoundsCheckBox->isChecked());
}

void TMainForm::SaveWindow(TAlertForm &form)
{
    // The restored rectangle: a maximised or minimised window comes back with
    // the bounds it had before.
    const QRect normal = form.NormalBounds();
    const std::string section = WindowSection(form);
    Settings->WriteInteger(section, "Width", normal.width());
    Settings->WriteInteger(section, "Height", normal.height());
    if (form.HasOwnPosition()) {
        Settings->WriteInteger(section, "Left", normal.left());
        Settings->WriteInteger(section, "Top", normal.top());
    } else {
        Settings->DeleteKey(section, "Left");
        Settings->DeleteKey(section, "Top");
    }
    Settings->WriteInteger(section, "State", form.WindowState());
    Settings->WriteBool(section, "Visible", form.Visible());
    // Only widths the user changed are kept, so a later design still shows.
    if (const TDrawGrid *grid = form.Grid()) {
        const std::vector<int> widths = ColumnWidths(*grid);
        const auto design = FDesignColWidths.find(form.Tag);
        if (design == FDesignColWidths.end() || design->second != widths)
            Settings->WriteString(section, "ColWidths", JoinWidths(widths));
        else
            Settings->DeleteKey(section, "ColWidths");
    }
    if (form.WindowMenu)
        form.WindowMenu->SaveSettings(*Settings, section);
}

void TMainForm::PlaceNewWindow(TAlertForm &form)
{
    // The first tile of the main window's screen that covers neither the main
    // window nor a shown alert window; when the screen has no free tile left,
    // the windows cascade from the first tile beside the main window.
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
    const QSize outer = form.size() + frame;
    std::vector<QRect> taken{isVisible() ? frameGeometry() : QRect(pos(), size() + frame)};
    // A maximised window covers every tile; the place it returns to counts.
    for (const TAlertForm *other : AlertForms) {
        if (!other || other == &form || !other->isVisible() || other->WindowState() == wsMinimized)
            continue;
        const QRect normal = other->NormalBounds();
        taken.push_back(other->WindowState() == wsNormal ? other->frameGeometry()
                                                         : QRect(normal.topLeft(), normal.size() + frame));
    }
    // Tiles in rows from the given corner, as many as fit on the screen.
    std::vector<QRect> tiles;
    auto addRows = [&](int left, int top) {
        for (int y = top; y + outer.height() <= area.bottom() + 1; y += outer.height()) {
            for (int x = left; x + outer.width() <= area.right() + 1; x += outer.width())
                tiles.emplace_back(QPoint(x, y), outer);
        }
    };
    // Beside the main window, then under it, then anywhere on the screen.
    addRows(taken.front().right() + 1, area.top());
    addRows(area.left(), taken.front().bottom() + 1);
    addRows(area.left(), area.top());
    QRect first;
    for (const QRect &tile : tiles) {
        if (tile.intersects(taken.front()))
            continue;
        if (first.isNull())
            first = tile;
        if (std::none_of(taken.begin(), taken.end(), [&](const QRect &r) { return r.intersects(tile); })) {
            form.SetLeft(tile.left());
            form.SetTop(tile.top());
            return;
        }
    }
    const QPoint start = first.isNull() ? area.topLeft() : first.topLeft();
    const int step = 24 * (form.Tag - 1);
    const QRect cascade = FitOnScreens(QRect(start + QPoint(step, step), form.size()), {area});
    form.SetLeft(cascade.left());
    form.SetTop(cascade.top());
}

void TMainForm::LoginButtonClick(QObject * /*Sender*/)
{
    TMainConnection &connection = MainConnectionOfForm();
    connection.SetUsername(UsernameEdit->Text());
    connection.SetPassword(PasswordEdit->Text());
}

void TMainForm::ResetConnectionButtonClick(QObject * /*Sender*/)
{
    MainConnectionOfForm().Reset();
}

void TMainForm::ShowAlertWindow(QObject *Sender)
{
    const auto *button = qobject_cast<const TButton *>(Sender);
    Assert(button != nullptr);
    Assert(button->Tag >= 1 && button->Tag <= static_cast<int>(AlertForms.size()));
    TAlertForm *form = AlertForms[button->Tag - 1];
    if (!form->HasOwnPosition())
        PlaceNewWindow(*form);
    if (form->WindowState() == wsMinimized)
        form->SetWindowState(wsNormal);
    form->Show();
}

void TMainForm::ConfigureExternalLinkingButtonClick(QObject * /*Sender*/)
{
    Assert(ExternalLinkingWindow != nullptr);
    ExternalLinkingWindow->ShowLinkingWindow();
}

void TMainForm::ConnectionStatusChanged()
{
    const TMainConnection &connection = MainConnectionOfForm();
    StatusLabel->SetCaption(connection.Status());
    // Text on its own background, so each condition reads in any theme.
    const char *style = "";
    std::string note;
    switch (connection.Condition()) {
    case ccIdle:
        break;
    case ccWorking:
        style = "QLabel { background-color: #2e7d32; color: #ffffff; padding: 0px 3px; }";
        break;
    case ccConnecting:
        style = "QLabel { background-color: #f9a825; color: #000000; padding: 0px 3px; }";
        note = "connecting...";
        break;
    case ccNoConnection:
        style = "QLabel { background-color: #c62828; color: #ffffff; padding: 0px 3px; }";
        note = "no connection since " + LongTimeString(connection.DownSince());
        break;
    case ccStopped:
        style = "QLabel { background-color: #6a1b9a; color: #ffffff; padding: 0px 3px; }";
        note = "stopped by the server";
        break;
    }
    StatusLabel->setStyleSheet(QString::fromLatin1(style));
    StatusLabel->adjustSize();
    // A trader who watches only the alert windows sees a stale feed there too.
    for (TAlertForm *form : AlertForms) {
        if (form)
            form->SetCaptionNote(note);
    }
}
