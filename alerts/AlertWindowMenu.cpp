/*
 * Builds the right-click menu of an alert window and carries out its items: sound and desktop
 * notification on a new alert, zoom, copying a symbol or all rows, and CSV export. The menu is
 * appended to the window's own popup menu, or is a new popup owned by the window. Each item with a
 * handler also runs from its keyboard shortcut on the window. The pointer position saved when the
 * menu opens lets Copy Symbol pick the row that was right-clicked. Ctrl+wheel on the grid's
 * viewport is turned into zoom steps. The window's grid must exist before the constructor runs.
 */
#include "AlertWindowMenu.h"

#include "AlertSound.h"
#include "AlertWindowUnit.h"
#include "DesktopNotifier.h"
#include "ErrorDisplay.h"
#include "Exceptions.h"
#include "RegistryIniFile.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace {

TAlertSoundKind SoundKindOf(const TAlertForm &form)
{
    switch (form.WindowKind()) {
    case wkQuickStrike:
        // Quickstrike windows are told apart by Tag: 2 (Quickstrike Up) plays skUp, and any other
        // Tag plays skDown.
        return form.Tag == 2 ? skUp : skDown;
    case wkBollinger:
        return skBollinger;
    case wkSymbolOnly:
        return skBreak;
    }
    return skBreak;
}

} // namespace

TAlertWindowMenu::TAlertWindowMenu(TAlertForm &form) : QObject(&form), FForm(form)
{
    setObjectName(QStringLiteral("AlertWindowMenu"));
    // Windows other than Bollinger already carry the Clear Window popup, so these items follow it
    // after a separator; a Bollinger window gets a new menu owned by the form.
    FMenu = form.PopupMenu();
    if (FMenu) {
        FMenu->addSeparator();
    } else {
        FMenu = new QMenu(&form);
        form.SetPopupMenu(FMenu);
    }
    FMenu->setObjectName(QStringLiteral("WindowMenu"));

    // Sound and Notify have no handler: NewAlert reads their checked state at each alert, so
    // toggling them needs no slot.
    SoundAction = AddAction("SoundMenuItem", QStringLiteral("Sound on New Alert"), {}, nullptr);
    SoundAction->setCheckable(true);
    NotifyAction = AddAction("NotifyMenuItem", QStringLiteral("Desktop Notification"), {}, nullptr);
    NotifyAction->setCheckable(true);
    FMenu->addSeparator();
    ZoomInAction = AddAction("ZoomInMenuItem", QStringLiteral("Zoom In"),
                             {QKeySequence(QKeySequence::ZoomIn), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
                             &TAlertWindowMenu::ZoomIn);
    ZoomOutAction = AddAction("ZoomOutMenuItem", QStringLiteral("Zoom Out"),
                              {QKeySequence(QKeySequence::ZoomOut)}, &TAlertWindowMenu::ZoomOut);
    ActualSizeAction = AddAction("ActualSizeMenuItem", QStringLiteral("Actual Size"),
                                 {QKeySequence(Qt::CTRL | Qt::Key_0)}, &TAlertWindowMenu::ActualSize);
    FMenu->addSeparator();
    CopySymbolAction = AddAction("CopySymbolMenuItem", QStringLiteral("Copy Symbol"),
                                 {QKeySequence(QKeySequence::Copy)}, &TAlertWindowMenu::CopySymbol);
    CopyAllRowsAction =
        AddAction("CopyAllRowsMenuItem", QStringLiteral("Copy All Rows"),
                  {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)}, &TAlertWindowMenu::CopyAllRows);
    ExportCsvAction = AddAction("ExportCsvMenuItem", QStringLiteral("Export to CSV..."), {},
                                &TAlertWindowMenu::ExportToCsv);

    // The menu's Copy Symbol means the row that was right-clicked. The item
    // runs after the menu has closed, so the point is dropped only later.
    connect(FMenu, &QMenu::aboutToShow, this, [this] { FMenuPoint = QCursor::pos(); });
    connect(FMenu, &QMenu::aboutToHide, this,
            [this] { QTimer::singleShot(0, this, [this] { FMenuPoint.reset(); }); });

    TDrawGrid *grid = form.Grid();
    // The menu zooms this grid and filters its wheel events, so the window must create its grid
    // first, as SetUpWindow does before making the menu.
    Assert(grid != nullptr);
    FZoom = std::make_unique<TWindowZoom>(*grid);
    // The filter sits on the viewport, because a scroll area's wheel events arrive at its viewport
    // rather than at the grid widget itself.
    grid->viewport()->installEventFilter(this);
}

TAlertWindowMenu::~TAlertWindowMenu() = default;

QAction *TAlertWindowMenu::AddAction(const char *name, const QString &text, const QList<QKeySequence> &keys,
                                     void (TAlertWindowMenu::*handler)())
{
    QAction *action = FMenu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    if (!keys.isEmpty()) {
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        // On the window too, so the keys work while the menu is closed.
        FForm.addAction(action);
    }
    // A null handler leaves the action as a plain checkbox whose state is read when needed.
    if (handler)
        connect(action, &QAction::triggered, this,
                [this, handler] { CallGuiHandler([this, handler] { (this->*handler)(); }); });
    return action;
}

bool TAlertWindowMenu::SoundOn() const
{
    return SoundAction->isChecked();
}

void TAlertWindowMenu::SetSoundOn(bool on)
{
    SoundAction->setChecked(on);
}

bool TAlertWindowMenu::NotifyOn() const
{
    return NotifyAction->isChecked();
}

void TAlertWindowMenu::SetNotifyOn(bool on)
{
    NotifyAction->setChecked(on);
}

void TAlertWindowMenu::NewAlert(std::string_view symbol)
{
    // A null Sound or Notifier means the process-wide one. The form's address is the key of
    // TAlertSound's 0.25 s gap per window, so two windows alerting together both play their sound.
    if (SoundOn())
        (Sound ? *Sound : AlertSound()).NewAlert(&FForm, SoundKindOf(FForm));
    if (NotifyOn())
        (Notifier ? *Notifier : DesktopNotifier())
            .NewAlert(&FForm, QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
}

void TAlertWindowMenu::LoadSettings(TRegistryIniFile &store, const std::string &section)
{
    // Example: the file had Sound=1 and the user turns sound off. SoundOn() is now false but
    // FHadSound is true, so 0 is written back; without the flag the old 1 would stay in the file.
    FHadSound = store.ValueExists(section, "Sound");
    FHadNotify = store.ValueExists(section, "Notify");
    FHadZoom = store.ValueExists(section, "Zoom");
    SetSoundOn(store.ReadBool(section, "Sound", false));
    SetNotifyOn(store.ReadBool(section, "Notify", false));
    FZoom->SetZoom(TWindowZoom::ValidZoom(store.ReadInteger(section, "Zoom", TWindowZoom::DesignZoom)));
}

void TAlertWindowMenu::SaveSettings(TRegistryIniFile &store, const std::string &section)
{
    if (SoundOn() || FHadSound)
        store.WriteBool(section, "Sound", SoundOn());
    if (NotifyOn() || FHadNotify)
        store.WriteBool(section, "Notify", NotifyOn());
    // At the design zoom with no Zoom key in the file, nothing is written.
    if (FZoom->Zoom() != TWindowZoom::DesignZoom || FHadZoom)
        store.WriteInteger(section, "Zoom", FZoom->Zoom());
}

TRowTable TAlertWindowMenu::Rows() const
{
    switch (FForm.WindowKind()) {
    case wkQuickStrike:
        return QuickStrikeRows(FForm.QuickStrikeEntries());
    case wkBollinger:
        return BollingerRows(FForm.BollingerEntries());
    case wkSymbolOnly:
        return QuickStrikeRows(FForm.SymbolOnlyEntries());
    }
    return {};
}

bool TAlertWindowMenu::SymbolAt(const QPoint &global, std::string &symbol) const
{
    TDrawGrid *grid = FForm.Grid();
    if (!grid || !grid->isVisible())
        return false;
    const QPoint local = grid->viewport()->mapFromGlobal(global);
    if (!grid->viewport()->rect().contains(local))
        return false;
    int column = -1;
    int row = -1;
    // Row 0 is the header, so data row r shows list entry r-1. For example, row 3 gives list[2]. A
    // row of -1 (no cell) or a row past the list's end fails the check below.
    grid->MouseToCell(local.x(), local.y(), column, row);
    // The grids' own lists: what the trader sees under the pointer.
    const auto fromRow = [&symbol, row](const auto &list) {
        if (row < 1 || static_cast<std::size_t>(row - 1) >= list.size())
            return false;
        symbol = list[row - 1].Symbol;
        return true;
    };
    if (TQuickStrikeGrid *quickStrike = FForm.QuickStrikeGrid())
        return fromRow(quickStrike->Entries());
    if (TBollingerGrid *bollinger = FForm.BollingerGrid())
        return fromRow(bollinger->Entries());
    // Grid() was non-null and the other two grids are absent, so the symbol-only grid exists here.
    // It maps column and row together to an entry index.
    TSymbolOnlyGrid *board = FForm.SymbolOnlyGrid();
    bool valid = false;
    int index = 0;
    board->CellToEntry(column, row, valid, index);
    if (valid)
        symbol = board->Entries()[index].Symbol;
    return valid;
}

std::string TAlertWindowMenu::NewestSymbol() const
{
    switch (FForm.WindowKind()) {
    case wkQuickStrike:
        // New Quickstrike and symbol-only alerts are inserted at the front, so entry 0 is the
        // newest.
        return FForm.QuickStrikeEntries().empty() ? std::string()
                                                  : FForm.QuickStrikeEntries()[0].Symbol.Text();
    case wkSymbolOnly:
        return FForm.SymbolOnlyEntries().empty() ? std::string() : FForm.SymbolOnlyEntries()[0].Symbol.Text();
    case wkBollinger: {
        // Kept in band order: the newest is the last updated.
        const TBollingerEntries &list = FForm.BollingerEntries();
        // max_element returns the first entry among those with equal Updated stamps; an empty list
        // gives end(), and with it the empty string.
        const auto newest = std::max_element(
            list.begin(), list.end(), [](const auto &a, const auto &b) { return a.Updated < b.Updated; });
        return newest == list.end() ? std::string() : newest->Symbol.Text();
    }
    }
    return {};
}

std::string TAlertWindowMenu::SymbolToCopy() const
{
    std::string symbol;
    // A keyboard shortcut runs with no saved menu point, so the pointer's present position is
    // used.
    if (SymbolAt(FMenuPoint.value_or(QCursor::pos()), symbol))
        return symbol;
    return NewestSymbol();
}

void TAlertWindowMenu::PutOnClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    // Where the platform has a selection buffer, such as X11's primary selection, it gets the text
    // too, so a middle-click pastes it as well.
    if (clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
}

void TAlertWindowMenu::CopySymbol()
{
    const std::string symbol = SymbolToCopy();
    if (!symbol.empty())
        PutOnClipboard(QString::fromStdString(symbol));
}

void TAlertWindowMenu::CopyAllRows()
{
    PutOnClipboard(TabSeparatedText(Rows()));
}

void TAlertWindowMenu::ExportToCsv()
{
    // For example, window 7 suggests "Break Lo 5.csv".
    const QString suggested = QString::fromStdString(FForm.Caption()) + QStringLiteral(".csv");
    const QString fileName =
        AskFileName ? AskFileName(suggested)
                    : QFileDialog::getSaveFileName(&FForm, QStringLiteral("Export to CSV"), suggested,
                                                   QStringLiteral("CSV files (*.csv);;All files (*)"));
    // An empty name means the dialog was cancelled: nothing is written and no message is shown.
    if (fileName.isEmpty())
        return;
    QString error;
    if (WriteCsvFile(fileName, Rows(), error))
        return;
    const QString text = QStringLiteral("%1 could not be written: %2").arg(fileName, error);
    if (ShowError)
        ShowError(text);
    else
        QMessageBox::warning(&FForm, QStringLiteral("Export to CSV"), text);
}

bool TAlertWindowMenu::eventFilter(QObject *watched, QEvent *event)
{
    // Events other than wheel events, and wheel events without Ctrl, go on unchanged, so plain
    // scrolling still scrolls the grid.
    if (event->type() != QEvent::Wheel)
        return QObject::eventFilter(watched, event);
    auto *wheel = static_cast<QWheelEvent *>(event);
    if (!(wheel->modifiers() & Qt::ControlModifier))
        return QObject::eventFilter(watched, event);
    // A notch is 120; fine-grained wheels send parts of one.
    FWheelDelta += wheel->angleDelta().y();
    while (FWheelDelta >= 120) {
        FWheelDelta -= 120;
        FZoom->ZoomIn();
    }
    while (FWheelDelta <= -120) {
        FWheelDelta += 120;
        FZoom->ZoomOut();
    }
    wheel->accept();
    // Consuming the event keeps the grid from also scrolling on a Ctrl+wheel.
    return true;
}
