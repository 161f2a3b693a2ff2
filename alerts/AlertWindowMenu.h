#pragma once

#include "RowExport.h"
#include "WindowZoom.h"

#include <QObject>
#include <QPoint>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QAction;
class QMenu;
class TAlertForm;
class TAlertSound;
class TDesktopNotifier;
class TRegistryIniFile;

// The menu every alert window opens on a right click, with the window's
// options and its keyboard shortcuts: sound and desktop notification on a new
// alert, zoom, copying a symbol or all rows, exporting the rows to a CSV
// file. A window that has a popup menu of its own keeps its items first.
// Every option is off (zoom at the design size) until the user or the
// settings file turns it on.
class TAlertWindowMenu : public QObject
{
    Q_OBJECT
public:
    // Made by the window once its grid exists; a child of the window.
    explicit TAlertWindowMenu(TAlertForm &form);
    ~TAlertWindowMenu() override;

    QMenu *Menu() const { return FMenu; }
    QAction *SoundAction = nullptr;
    QAction *NotifyAction = nullptr;
    QAction *ZoomInAction = nullptr;
    QAction *ZoomOutAction = nullptr;
    QAction *ActualSizeAction = nullptr;
    QAction *CopySymbolAction = nullptr;
    QAction *CopyAllRowsAction = nullptr;
    QAction *ExportCsvAction = nullptr;

    bool SoundOn() const;
    void SetSoundOn(bool on);
    bool NotifyOn() const;
    void SetNotifyOn(bool on);
    TWindowZoom &Zoom() { return *FZoom; }

    // Called by the window after it has filed a new alert for the symbol.
    void NewAlert(std::string_view symbol);

    // The window's values in its settings section: "Sound" and "Notify" ("0"
    // or "1"), "Zoom" (a whole percent). A missing or bad value gives the
    // default; a value is written only when it differs from the default or
    // the file had it, so an old file stays as it was while nothing is used.
    void LoadSettings(TRegistryIniFile &store, const std::string &section);
    void SaveSettings(TRegistryIniFile &store, const std::string &section);

    // The window's list as the copy and export items give it.
    TRowTable Rows() const;
    // The symbol under a screen point; false over a header, a blank cell or
    // outside the grid.
    bool SymbolAt(const QPoint &global, std::string &symbol) const;
    // Under the pointer (where the menu was opened, for the menu item), else
    // the newest alert's; empty for an empty window.
    std::string SymbolToCopy() const;

    void CopySymbol();
    void CopyAllRows();
    void ExportToCsv();

    // Where sounds and notifications go; null: the process's own.
    TAlertSound *Sound = nullptr;
    TDesktopNotifier *Notifier = nullptr;
    // The save dialog (an empty name cancels) and the error message; tests
    // answer them.
    std::function<QString(const QString &suggested)> AskFileName;
    std::function<void(const QString &text)> ShowError;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAction *AddAction(const char *name, const QString &text, const QList<QKeySequence> &keys,
                       void (TAlertWindowMenu::*handler)());
    std::string NewestSymbol() const;
    void PutOnClipboard(const QString &text);
    void ZoomIn() { FZoom->ZoomIn(); }
    void ZoomOut() { FZoom->ZoomOut(); }
    void ActualSize() { FZoom->ActualSize(); }

    TAlertForm &FForm;
    QMenu *FMenu = nullptr;
    std::unique_ptr<TWindowZoom> FZoom;
    // Where the pointer was when the menu opened, while its item runs.
    std::optional<QPoint> FMenuPoint;
    int FWheelDelta = 0;
    bool FHadSound = false;
    bool FHadNotify = false;
    bool FHadZoom = false;
};
