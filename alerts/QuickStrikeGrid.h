#pragma once

#include "AlertCellPainting.h"
#include "AlertGrid.h"
#include "SharedList.h"
#include "SymbolText.h"

#include <QColor>

#include <limits>
#include <string>

// One quick-strike alert; numbers are NaN when the alert did not carry them.
// Symbol and time are short texts kept inline, so moving and dropping an entry
// (once per alert in every quick-strike window) calls nothing.
struct TQuickStrikeEntry
{
    TSymbolText Symbol;
    double Last = std::numeric_limits<double>::quiet_NaN();
    double PrevClose = std::numeric_limits<double>::quiet_NaN();
    double SmaDivergence = std::numeric_limits<double>::quiet_NaN();
    TSymbolText Time;
};

using TQuickStrikeEntries = TSharedList<TQuickStrikeEntry>;

// The grid of the quick-strike windows: newest alert first, one row per alert,
// the newest row inverted. A left click on a row links its symbol.
class TQuickStrikeGrid : public TAlertGrid
{
    Q_OBJECT
public:
    explicit TQuickStrikeGrid(QWidget *owner);
    ~TQuickStrikeGrid() override;

    // Shows the list (entry i in row i + 1), once the pause ends when paused;
    // the grid keeps its own copy.
    void SetEntries(const TQuickStrikeEntries &list);
    // The list shown.
    const TQuickStrikeEntries &Entries() const { return FEntries; }

    QColor AlertColor() const { return FAlertColor; }
    void SetAlertColor(const QColor &color);

    bool SymbolAt(int x, int y, std::string &symbol) const override;

protected:
    void DrawCell(int column, int row, const QRect &rect, TGridDrawState state) override;
    void DescribePart(int part, std::string &picture) const override;
    void ShowCurrent() override;

private:
    TQuickStrikeEntries FEntries;
    TQuickStrikeEntries FCurrent;
    QColor FAlertColor = QColor(255, 255, 255);
};
