#include "AlertGrid.h"

#include "LinkTarget.h"

#include <utility>

TAlertGrid::TAlertGrid(QWidget *owner, int columns, TGridOptions options, std::vector<QString> columnSamples)
    : TDrawGrid(owner), FColumnSamples(std::move(columnSamples))
{
    SetDoubleBuffered(true);
    SetColor(QColor(0, 0, 0));
    SetColCount(columns);
    SetRowCount(2);
    SetFixedRows(1);
    SetFixedCols(0);
    SetOptions(options);
    SetDefaultDrawing(false);
    if (owner) {
        Canvas().SetFont(font());
        SetDefaultRowHeight(Canvas().TextHeight(QStringLiteral("Xy()")) + 4);
        for (int c = 0; c < static_cast<int>(FColumnSamples.size()); ++c)
            SetColumnWidth(c, FColumnSamples[c]);
    }
}

TAlertGrid::~TAlertGrid() = default;

void TAlertGrid::SetColumnWidth(int column, const QString &sample)
{
    SetColWidths(column, SampleWidth(sample));
}

int TAlertGrid::SampleWidth(const QString &text) const
{
    return Canvas().TextWidth(text) + (Ctl3D() ? 16 : 12);
}

void TAlertGrid::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    TDrawGrid::MouseUp(button, shift, x, y);
    if (button != mbLeft)
        return;
    std::string symbol;
    if (!SymbolAt(x, y, symbol))
        return;
    if (OnLinkSymbol)
        OnLinkSymbol(symbol);
    else
        LinkSymbolExternally(symbol);
}

void TAlertGrid::CalcScrollBars(bool &horizontal, bool &)
{
    horizontal = false;
}
