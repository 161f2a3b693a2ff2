/*
 * Scales a grid's font, row height and column widths to a zoom percent, measured against the
 * values the grid had when the object was built. The row height changes by the change in the
 * sample text's height. Column widths scale by the ratio of sample text widths, with the margin
 * left unscaled. SetZoom first turns any column the user resized back into a design width, then
 * Apply sets the font and recomputes the sizes. A symbol-only board gets only a new default cell
 * width instead of widths per column.
 */
#include "WindowZoom.h"

#include "DrawGrid.h"
#include "SymbolOnlyGrid.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// The steps must stay sorted for the binary searches in NextStep.
constexpr int Steps[] = {50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300};

// The alert grids size rows and columns from these samples.
const QString HeightSample = QStringLiteral("Xy()");
const QString WidthSample = QStringLiteral("0123456789");

// The margin the grids add to a column's sample text; it does not scale.
int Margin(const TDrawGrid &grid)
{
    return grid.Ctl3D() ? 16 : 12;
}

} // namespace

TWindowZoom::TWindowZoom(TDrawGrid &grid)
    : FGrid(grid), FDesignFont(grid.Canvas().Font()), FDesignRowHeight(grid.DefaultRowHeight()),
      FDesignTextHeight(grid.Canvas().TextHeight(HeightSample)),
      FDesignTextWidth(std::max(grid.Canvas().TextWidth(WidthSample), 1)),
      FDesignDefaultWidth(grid.DefaultColWidth()), FTextHeight(FDesignTextHeight),
      FTextWidth(FDesignTextWidth)
{
    for (int column = 0; column < grid.ColCount(); ++column)
        FDesignWidths.push_back(grid.ColWidths(column));
    FAppliedWidths = FDesignWidths;
}

int TWindowZoom::NextStep(int percent, int direction)
{
    if (direction > 0) {
        // Upward, a percent moves to the next larger step: 100 and 105 both go to 110, and
        // anything from 300 on goes to MaxZoom.
        const auto *next = std::upper_bound(std::begin(Steps), std::end(Steps), percent);
        return next == std::end(Steps) ? MaxZoom : *next;
    }
    // lower_bound makes a percent equal to a step move to the step below it: 100 goes to 90, 95
    // also goes to 90, and 50 goes to MinZoom.
    const auto *next = std::lower_bound(std::begin(Steps), std::end(Steps), percent);
    return next == std::begin(Steps) ? MinZoom : *(next - 1);
}

int TWindowZoom::ValidZoom(int percent)
{
    // Any value outside the range falls back to DesignZoom rather than being clamped.
    return percent >= MinZoom && percent <= MaxZoom ? percent : DesignZoom;
}

void TWindowZoom::SetZoom(int percent)
{
    percent = std::clamp(percent, MinZoom, MaxZoom);
    if (percent == FZoom)
        return;
    // A column dragged since the last zoom: its design width is what it
    // would have been at the design size.
    if (!dynamic_cast<TSymbolOnlyGrid *>(&FGrid)) {
        for (std::size_t column = 0; column < FDesignWidths.size(); ++column) {
            const int width = FGrid.ColWidths(static_cast<int>(column));
            // A width that differs from the one Apply last set was changed by the user. Unscaled
            // inverts Scaled: with margin 12 and the text width going from 60 to 90, a width of
            // 102 becomes a design width of 72.
            if (width != FAppliedWidths[column])
                FDesignWidths[column] = Unscaled(width);
        }
    }
    FZoom = percent;
    Apply();
}

int TWindowZoom::Scaled(int designWidth) const
{
    const int margin = std::min(Margin(FGrid), designWidth);
    // Example: design width 72, margin 12, text width 60 at design size and 90 now gives 12 + 60 ×
    // 1.5 = 102. The margin is capped at the width, so a width smaller than the margin stays
    // unchanged.
    return margin +
           static_cast<int>(std::lround(double(designWidth - margin) * FTextWidth / FDesignTextWidth));
}

int TWindowZoom::Unscaled(int width) const
{
    const int margin = std::min(Margin(FGrid), width);
    return margin + static_cast<int>(std::lround(double(width - margin) * FDesignTextWidth / FTextWidth));
}

void TWindowZoom::Apply()
{
    QFont font = FDesignFont;
    // A font sized in pixels keeps pixel units, rounded and at least 1; otherwise the point size
    // is scaled.
    if (FDesignFont.pixelSize() > 0)
        font.setPixelSize(
            std::max(1, static_cast<int>(std::lround(FDesignFont.pixelSize() * FZoom / 100.0))));
    else
        font.setPointSizeF(std::max(1.0, FDesignFont.pointSizeF() * FZoom / 100.0));
    // At design zoom the design font itself is used, unchanged.
    if (FZoom == DesignZoom)
        font = FDesignFont;
    // The grid hands its font to its canvas as it changes.
    FGrid.setFont(font);
    FGrid.Canvas().SetFont(font);
    // The sizes are measured with the font just set, so scaling follows the text as it is actually
    // drawn.
    FTextHeight = FGrid.Canvas().TextHeight(HeightSample);
    FTextWidth = std::max(FGrid.Canvas().TextWidth(WidthSample), 1);

    // The design padding around the text is kept: a row of 20 with text of 14 becomes 22 when the
    // text grows to 16.
    FGrid.SetDefaultRowHeight(std::max(1, FDesignRowHeight - FDesignTextHeight + FTextHeight));
    if (dynamic_cast<TSymbolOnlyGrid *>(&FGrid)) {
        // Equal cells: the board fits as many as its size holds again.
        FGrid.SetDefaultColWidth(Scaled(FDesignDefaultWidth));
        return;
    }
    for (std::size_t column = 0; column < FDesignWidths.size(); ++column) {
        // The applied widths are recorded so that the next SetZoom can spot columns the user
        // resized.
        FAppliedWidths[column] = FZoom == DesignZoom ? FDesignWidths[column] : Scaled(FDesignWidths[column]);
        FGrid.SetColWidths(static_cast<int>(column), FAppliedWidths[column]);
    }
}
