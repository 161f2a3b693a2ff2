#pragma once

#include "DrawGrid.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

// What the three alert grids share: black cells in the window's font under
// one header row, no horizontal scroll bar, and a left click that links the
// symbol painted under the pointer.
class TAlertGrid : public TDrawGrid
{
    Q_OBJECT
public:
    // Each column sample gives that column's design width (see SetColumnWidth).
    TAlertGrid(QWidget *owner, int columns, TGridOptions options, std::vector<QString> columnSamples);
    ~TAlertGrid() override;

    // Width of the column := the sample's text width plus the cell's margins.
    void SetColumnWidth(int column, const QString &sample);
    // The sample's text width plus the cell's margins.
    int SampleWidth(const QString &text) const;

    // The symbol painted in the cell at a client point; false over the
    // header, a blank cell or outside the cells.
    virtual bool SymbolAt(int x, int y, std::string &symbol) const = 0;

    // When set, a clicked symbol goes here instead of the external linking target.
    std::function<void(const std::string &symbol)> OnLinkSymbol;

protected:
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    void CalcScrollBars(bool &horizontal, bool &vertical) override;

private:
    std::vector<QString> FColumnSamples;
};
