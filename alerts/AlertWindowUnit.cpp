#include "AlertWindowUnit.h"

#include "AlertNumbers.h"
#include "AlertReader.h"
#include "AlertRouter.h"
#include "AlertWindowCaptions.h"
#include "AlertWindowMenu.h"
#include "BollingerOrder.h"
#include "ErrorDisplay.h"
#include "Exceptions.h"
#include "LocalClock.h"

#include <QMenu>
#include <QVBoxLayout>

namespace {

struct TWindowSetting
{
    TWindowKind Kind;
    QColor AlertColor; // invalid: the grid has none
};

const TWindowSetting WindowSettings[8] = {
    {wkQuickStrike, QColor(255, 75, 75)},
    {wkQuickStrike, QColor(100, 255, 100)},
    {wkBollinger, QColor()},
    {wkBollinger, QColor()},
    {wkBollinger, QColor()},
    {wkBollinger, QColor()},
    {wkSymbolOnly, QColor(255, 255, 0)},
    {wkSymbolOnly, QColor(0, 255, 255)},
};

} // namespace

TAlertForm::TAlertForm(std::shared_ptr<TAlertRouter> alerts) : FAlerts(std::move(alerts))
{
    setObjectName(QStringLiteral("AlertForm"));
    SetCaption("AlertForm");
    resize(401, 480);
    // "Terminal", OEM, 12 pixels; the grid inherits it.
    setFont(TerminalFont(12));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    ExpireBollingersTimer = std::make_unique<TTimer>();
    ExpireBollingersTimer->OnTimer = [this] { ExpireBollingersTimerTimer(); };

    ClearPopup = new QMenu(this);
    ClearWindowMenuItem = ClearPopup->addAction(QStringLiteral("Clear Window"));
    ClearWindowMenuItem->setObjectName(QStringLiteral("ClearWindowMenuItem"));
    connect(ClearWindowMenuItem, &QAction::triggered, this,
            [this] { CallGuiHandler([this] { ClearWindowMenuItemClick(); }); });

    FormCreate();
}

TAlertForm::~TAlertForm()
{
    // The router outlives the window (the window holds a share of it) and
    // calls it no more.
    FAlerts->RemoveWindow(FAlertsKey);
    CallGuiHandler([this] { FormDestroy(); });
}

void TAlertForm::FormCreate()
{
    // Routed by the Tag as it is when an alert comes, as a window that
    // compared it with every alert itself would be.
    FAlertsKey = FAlerts->AddWindow(Tag, [this](const TAlert &alert) { ReceiveAlert(alert); });
}

void TAlertForm::FormDestroy()
{
    Assert(false);
}

TDrawGrid *TAlertForm::Grid() const
{
    if (FQuickStrikeGrid)
        return FQuickStrikeGrid;
    if (FBollingerGrid)
        return FBollingerGrid;
    return FSymbolOnlyGrid;
}

void TAlertForm::SetUpWindow(int windowId)
{
    Assert(windowId >= 1 && windowId <= 8);
    const TWindowSetting &setting = WindowSettings[windowId - 1];
    Tag = windowId;
    SetCaption(AlertWindowCaptions[windowId - 1]);
    TDrawGrid *grid = nullptr;
    switch (setting.Kind) {
    case wkQuickStrike:
        grid = FQuickStrikeGrid = new TQuickStrikeGrid(this);
        break;
    case wkBollinger:
        grid = FBollingerGrid = new TBollingerGrid(this);
        break;
    case wkSymbolOnly:
        grid = FSymbolOnlyGrid = new TSymbolOnlyGrid(this);
        break;
    }
    grid->setParent(this);
    grid->setVisible(true);
    layout()->addWidget(grid);
    if (setting.Kind != wkBollinger)
        SetPopupMenu(ClearPopup);
    FWindowKind = setting.Kind;
    if (FQuickStrikeGrid)
        FQuickStrikeGrid->SetAlertColor(setting.AlertColor);
    if (FSymbolOnlyGrid)
        FSymbolOnlyGrid->SetAlertColor(setting.AlertColor);
    WindowMenu = new TAlertWindowMenu(*this);
}

void TAlertForm::ReceiveAlert(const std::string &data)
{
    TAlert alert;
    ReadAlert(data, alert);
    ReceiveAlert(alert);
}

void TAlertForm::ReceiveAlert(const TAlert &alert)
{
    if (alert.WindowId != Tag)
        return;
    if (TDrawGrid *grid = Grid())
        static_cast<TAlertGrid *>(grid)->CountAlert();
    const TAlertFields &fields = alert.Fields;

    switch (FWindowKind) {
    case wkQuickStrike:
    case wkSymbolOnly: {
        TQuickStrikeEntry entry;
        entry.Symbol = fields.Symbol;
        entry.Last = ParseAlertNumber(fields.Last);
        entry.PrevClose = ParseAlertNumber(fields.PrevClose);
        entry.SmaDivergence = ParseAlertNumber(fields.SmaDivergence);
        entry.Time = fields.Time;
        if (FWindowKind == wkQuickStrike) {
            FQuickStrikeEntries.InsertFront(std::move(entry), MaxQuickStrikeEntries);
            if (FQuickStrikeGrid)
                FQuickStrikeGrid->SetEntries(FQuickStrikeEntries);
        } else {
            FSymbolOnlyEntries.InsertFront(std::move(entry), MaxQuickStrikeEntries);
            if (FSymbolOnlyGrid)
                FSymbolOnlyGrid->SetEntries(FSymbolOnlyEntries);
        }
        if (WindowMenu)
            WindowMenu->NewAlert(fields.Symbol);
        break;
    }
    case wkBollinger:
        BollingerUpdate(fields);
        break;
    }
}

void TAlertForm::BollingerUpdate(const TAlertFields &payload)
{
    const std::string_view symbol = payload.Symbol;
    const std::vector<TBollingerEntry> &current = FBollingerEntries.Items();
    const int index = FindBollingerSymbol(current, symbol);

    const std::string_view action = payload.Action;
    if (action == "add") {
        // Only an add reads the clock. The stamp decides an expiry two
        // minutes on, so the clock of the kernel's tick is fine enough and
        // cheaper to read for every alert.
        const TDateTime now = CoarseNow();
        // A symbol joining the list is news; new values of one in it are not.
        const bool joins = index == -1;
        TBollingerEntry added;
        added.Symbol = symbol;
        added.Last = ParseAlertNumber(payload.Last);
        added.PrevClose = ParseAlertNumber(payload.PrevClose);
        added.DistFromBB = ParseAlertNumber(payload.DistFromBB);
        added.Updated = now;
        if (index != -1 && SameBollingerValues(current[index], added)) {
            // Only a refresh: the row stays and the grid shows the same.
            FBollingerGrid->ReleaseEntries();
            FBollingerEntries.Edit()[index].Updated = now;
            FBollingerGrid->TakeBackEntries(FBollingerEntries);
            return;
        }
        ChangeBollingerEntries([&](std::vector<TBollingerEntry> &list) {
            FBollingerOrdered = PlaceBollingerEntry(list, index, std::move(added), FBollingerOrdered);
        });
        if (joins && WindowMenu)
            WindowMenu->NewAlert(symbol);
    } else if (action == "delete") {
        if (index == -1)
            return;
        ChangeBollingerEntries(
            [index](std::vector<TBollingerEntry> &list) { list.erase(list.begin() + index); });
    } else {
        FBollingerGrid->SetEntries(FBollingerEntries);
    }
}

template <typename TChange> void TAlertForm::ChangeBollingerEntries(TChange change)
{
    // The grid is handed the changed list at once, so it lets go of its share
    // first and the list is changed in place rather than copied for a
    // snapshot about to be replaced. Nothing runs the event loop in between.
    FBollingerGrid->ReleaseEntries();
    try {
        change(FBollingerEntries.Edit());
    } catch (...) {
        ShowBollingerEntries();
        throw;
    }
    ShowBollingerEntries();
}

void TAlertForm::ShowBollingerEntries()
{
    if (FBollingerEntries.empty())
        FBollingerOrdered = true; // nothing left out of order
    FBollingerGrid->SetEntries(FBollingerEntries);
}

void TAlertForm::ExpireBollingersTimerTimer()
{
    const TDateTime now = Now();
    if (FWindowKind != wkBollinger)
        return;
    std::vector<TBollingerEntry> kept;
    kept.reserve(FBollingerEntries.size());
    for (const TBollingerEntry &entry : FBollingerEntries) {
        if (BollingerEntryLives(entry, now))
            kept.push_back(entry);
    }
    if (kept.size() < FBollingerEntries.size()) {
        FBollingerEntries = TBollingerEntries(std::move(kept));
        ShowBollingerEntries();
    }
}

void TAlertForm::ClearWindow()
{
    switch (FWindowKind) {
    case wkQuickStrike:
        FQuickStrikeEntries.clear();
        if (FQuickStrikeGrid)
            FQuickStrikeGrid->SetEntries(FQuickStrikeEntries);
        break;
    case wkSymbolOnly:
        FSymbolOnlyEntries.clear();
        if (FSymbolOnlyGrid)
            FSymbolOnlyGrid->SetEntries(FSymbolOnlyEntries);
        break;
    case wkBollinger:
        break;
    }
}

void TAlertForm::ClearWindowMenuItemClick()
{
    ClearWindow();
}
