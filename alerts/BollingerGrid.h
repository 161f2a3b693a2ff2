#pragma once

#include "AlertCellPainting.h"
#include "AlertGrid.h"
#include "LocalClock.h"
#include "SharedList.h"
#include "SymbolText.h"

#include <limits>
#include <string>

// One symbol of a Bollinger list; numbers are NaN when the alert did not carry
// them. Updated is the local time of the symbol's last "add".
struct TBollingerEntry
{
    TSymbolText Symbol;
    double Last = std::numeric_limits<double>::quiet_NaN();
    double PrevClose = std::numeric_limits<double>::quiet_NaN();
    double DistFromBB = std::numeric_limits<double>::quiet_NaN();
    TDateTime Updated = 0;
};
Q_DECLARE_TYPEINFO(TBollingerEntry, Q_RELOCATABLE_TYPE);

// Shared and copied on write, like TQuickStrikeEntries.
using TBollingerEntries = TSharedList<TBollingerEntry>;

// The grid of the Bollinger windows: one row per symbol in the window's order,
// numbers coloured by their sign. A left click on a row links its symbol.
class TBollingerGrid : public TAlertGrid
{
    Q_OBJECT
public:
    explicit TBollingerGrid(QWidget *owner);
    ~TBollingerGrid() override;

    // Shows the list (entry i in row i + 1), once the pause ends when paused;
    // the grid keeps its own copy.
    void SetEntries(const TBollingerEntries &list);
    // The list shown.
    const TBollingerEntries &Entries() const { return FEntries; }
    // Drops the grid's share of the list, for a window about to change the
    // list and hand it over again; no rows are drawn until then. A paused
    // grid keeps the list it shows.
    void ReleaseEntries();
    // Takes the list back after ReleaseEntries when no value it shows
    // changed (a refresh of an entry's update time): nothing is repainted
    // and a click's mark stays.
    void TakeBackEntries(const TBollingerEntries &list);

    bool SymbolAt(int x, int y, std::string &symbol) const override;

protected:
    void DrawCell(int column, int row, const QRect &rect, TGridDrawState state) override;
    void DescribePart(int part, std::string &picture) const override;
    void ShowCurrent() override;

private:
    TBollingerEntries FEntries;
    TBollingerEntries FCurrent;
};
