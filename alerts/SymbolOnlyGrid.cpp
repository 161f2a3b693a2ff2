/*
 * Runs a board where each data cell shows one symbol. A cell's board position counts down the data
 * rows of a column and then on across the columns, and the cell shows the entry that many steps
 * older than the newest. SetEntries moves the newest position on by one, modulo the capacity, for
 * each new list, and copies the window's list into the shown one unless the grid is paused;
 * ShowCurrent copies it once the pause ends. FitToSize derives the column and row counts from the
 * control's size and resets the newest positions when the layout changes. Drawing, mouse lookup
 * and part description all map cells through CellToEntry.
 */
#include "SymbolOnlyGrid.h"

TSymbolOnlyGrid::TSymbolOnlyGrid(QWidget *owner) : TAlertGrid(owner, 6, goThumbTracking, {})
{
    // The base was laid out before this grid could fit the board.
    UpdateLayout();
    // Without an owner, the default column width and the counts stay as the base set them.
    if (owner) {
        SetDefaultColWidth(SampleWidth(QStringLiteral("Symbol")));
        FitToSize(true);
    }
}

void TSymbolOnlyGrid::SizeToFont()
{
    TAlertGrid::SizeToFont();
    SetDefaultColWidth(SampleWidth(QStringLiteral("Symbol")));
    FitToSize(true);
}

TSymbolOnlyGrid::~TSymbolOnlyGrid() = default;

void TSymbolOnlyGrid::SetAlertColor(const QColor &color)
{
    FAlertColor = color;
    Invalidate();
}

void TSymbolOnlyGrid::FitToSize(bool force)
{
    // Changing the counts lays the grid out again, which calls back here.
    if (FFitting)
        return;
    FFitting = true;
    const int oldColumns = ColCount();
    const int oldRows = RowCount();
    // Whole cells only: at least one data column and one data row, with the width guarded against
    // division by zero.
    SetColCount(std::max(FixedCols() + 1, width() / std::max(DefaultColWidth(), 1)));
    SetRowCount(std::max(FixedRows() + 1, height() / std::max(DefaultRowHeight(), 1)));
    if (force || ColCount() != oldColumns || RowCount() != oldRows) {
        // After a relayout the newest entry sits at the last position that can be filled. For
        // example, 10 entries on a board of capacity 6 give position 5, and older entries run back
        // towards position 0.
        FNewest = std::min(static_cast<int>(FEntries.size()), Capacity()) - 1;
        FCurrentNewest = std::min(static_cast<int>(FCurrent.size()), Capacity()) - 1;
        Invalidate();
    }
    FFitting = false;
}

void TSymbolOnlyGrid::SetEntries(const TQuickStrikeEntries &list)
{
    // When paused, the board stays as it is and the cleared list is shown by ShowCurrent once the
    // pause ends. Otherwise the forced fit resets the newest position to -1.
    if (list.empty()) {
        FCurrent.clear();
        FCurrentNewest = -1;
        if (!Paused()) {
            FEntries.clear();
            ShownChanged();
            FitToSize(true);
        }
        return;
    }
    // The first fit runs before FCurrent takes the list, so the reset uses the previous list's
    // size; the newest position is then moved on from there.
    if (!FSized) {
        FitToSize(true);
        FSized = true;
    }
    FCurrent = list;
    // The first list moves the position from -1 to 0, and each later one moves it by one, wrapping
    // at the capacity.
    FCurrentNewest = (FCurrentNewest + 1) % Capacity();
    if (!Paused())
        ShowCurrent();
}

void TSymbolOnlyGrid::ShowCurrent()
{
    FEntries = FCurrent;
    FNewest = FCurrentNewest;
    ShownChanged();
}

QRect TSymbolOnlyGrid::MarkRect() const
{
    return CellRect(MarkedColumn(), MarkedRow());
}

void TSymbolOnlyGrid::CellToEntry(int column, int row, bool &valid, int &index) const
{
    const int dataRows = RowCount() - 1;
    // Example: with 3 data rows, 2 columns (capacity 6) and FNewest 1, the cell in column 1, row 1
    // is position 3. Its index is 1 - 3 + 6 = 4, which is valid only when at least five entries
    // are shown.
    const int position = (row - 1) + column * dataRows;
    index = FNewest - position;
    if (index < 0)
        index += Capacity();
    valid = row >= 1 && row < RowCount() && column >= 0 && column < ColCount() && index >= 0 &&
            static_cast<std::size_t>(index) < FEntries.size();
}

void TSymbolOnlyGrid::DrawCell(int column, int row, const QRect &rect, TGridDrawState state)
{
    bool valid = false;
    int index = 0;
    CellToEntry(column, row, valid, index);
    const bool fixed = state & gdFixed;

    QColor background = Color();
    QColor text = FAlertColor;
    if (fixed) {
        background = FixedColor();
        text = QColor(0, 0, 0);
    } else if (valid && index == 0) {
        std::swap(background, text);
    }
    const QRect textRect = PrepareAlertCell(*this, rect, fixed, background, text);
    TCanvas &canvas = Canvas();

    if (fixed) {
        const QString caption = QStringLiteral("Symbol");
        DrawPlacedText(canvas, textRect, ShortenText(canvas, caption, textRect.width()), tpCentre);
    } else if (valid) {
        const QString symbol = QString::fromStdString(FEntries[index].Symbol);
        DrawPlacedText(canvas, textRect, ShortenText(canvas, symbol, textRect.width()), tpLeft);
    }
}

bool TSymbolOnlyGrid::SymbolAt(int x, int y, std::string &symbol) const
{
    int column = 0;
    int row = 0;
    MouseToCell(x, y, column, row);
    bool valid = false;
    int index = 0;
    CellToEntry(column, row, valid, index);
    if (!valid)
        return false;
    symbol = FEntries[index].Symbol;
    return true;
}

void TSymbolOnlyGrid::CalcScrollBars(bool &horizontal, bool &vertical)
{
    horizontal = false;
    vertical = false;
    // No scroll bars; each layout pass refits without force, so the board is reset only when a
    // count changes.
    FitToSize(false);
}

int TSymbolOnlyGrid::PartCount() const
{
    return Capacity();
}

QRect TSymbolOnlyGrid::PartRect(int part) const
{
    const int dataRows = RowCount() - 1;
    // This is the inverse of the position formula: with 3 data rows, part 4 is column 1, row 2.
    return CellRect(part / dataRows, part % dataRows + 1);
}

void TSymbolOnlyGrid::DescribePart(int part, std::string &picture) const
{
    picture.clear();
    const int dataRows = RowCount() - 1;
    bool valid = false;
    int index = 0;
    CellToEntry(part / dataRows, part % dataRows + 1, valid, index);
    if (!valid)
        return;
    // The picture is 'n' for the newest entry or 'o' otherwise, then 'm' if the cell is marked or
    // '-', then the symbol.
    picture += index == 0 ? 'n' : 'o';
    picture += IsMarked(part / dataRows, part % dataRows + 1) ? 'm' : '-';
    AddToPicture(picture, FEntries[index].Symbol);
}
