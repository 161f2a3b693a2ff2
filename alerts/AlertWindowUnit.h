#pragma once

#include "BollingerGrid.h"
#include "Forms.h"
#include "QuickStrikeGrid.h"
#include "SymbolOnlyGrid.h"
#include "Timer.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QAction;
class TAlertRouter;
class TAlertWindowMenu;
struct TAlert;
struct TAlertFields;

enum TWindowKind : unsigned char { wkQuickStrike = 0, wkBollinger = 1, wkSymbolOnly = 2 };

// Longest quick-strike or symbol-only list; the oldest row falls off.
constexpr std::size_t MaxQuickStrikeEntries = 1000;

// One of the eight alert windows. It gets the alerts addressed to its window
// id (its Tag) from the router it subscribes to, files them into its list and
// hands the list to its grid.
class TAlertForm : public TForm
{
    Q_OBJECT
public:
    // Subscribes to the alerts of the router, which the window keeps.
    explicit TAlertForm(std::shared_ptr<TAlertRouter> alerts);
    // Alert windows live until the process ends; destroying one is a
    // programming error, reported through the default error display.
    ~TAlertForm() override;

    void SetUpWindow(int windowId);
    // Reads the alert text and files it when it is addressed to this window.
    void ReceiveAlert(const std::string &data);
    // Files an alert already read, when it is addressed to this window.
    void ReceiveAlert(const TAlert &alert);
    void ClearWindow();
    void ExpireBollingersTimerTimer();
    void ClearWindowMenuItemClick();
    // Fails its assertion: see the destructor.
    void FormDestroy();

    TWindowKind WindowKind() const { return FWindowKind; }
    const TQuickStrikeEntries &QuickStrikeEntries() const { return FQuickStrikeEntries; }
    const TBollingerEntries &BollingerEntries() const { return FBollingerEntries; }
    const TQuickStrikeEntries &SymbolOnlyEntries() const { return FSymbolOnlyEntries; }
    TQuickStrikeGrid *QuickStrikeGrid() const { return FQuickStrikeGrid; }
    TBollingerGrid *BollingerGrid() const { return FBollingerGrid; }
    TSymbolOnlyGrid *SymbolOnlyGrid() const { return FSymbolOnlyGrid; }
    TDrawGrid *Grid() const;

    std::unique_ptr<TTimer> ExpireBollingersTimer;
    QMenu *ClearPopup = nullptr;
    QAction *ClearWindowMenuItem = nullptr;
    // Sound, notification, zoom, copy and export; made by SetUpWindow.
    TAlertWindowMenu *WindowMenu = nullptr;

private:
    void FormCreate();
    void BollingerUpdate(const TAlertFields &payload);
    template <typename TChange> void ChangeBollingerEntries(TChange change);
    // Hands the list to the grid (an emptied list is in order again).
    void ShowBollingerEntries();

    TQuickStrikeGrid *FQuickStrikeGrid = nullptr;
    TQuickStrikeEntries FQuickStrikeEntries;
    TBollingerGrid *FBollingerGrid = nullptr;
    TBollingerEntries FBollingerEntries;
    // The list is in its order with no NaN distance, so a symbol's new place
    // is found by halving (an empty list is).
    bool FBollingerOrdered = true;
    TSymbolOnlyGrid *FSymbolOnlyGrid = nullptr;
    TQuickStrikeEntries FSymbolOnlyEntries;
    TWindowKind FWindowKind = wkQuickStrike;
    std::shared_ptr<TAlertRouter> FAlerts;
    std::size_t FAlertsKey = 0;
};

using TAlertForms = std::vector<TAlertForm *>;
