#pragma once

#include "DrawGrid.h"
#include "Timer.h"

#include <QString>

#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the three alert grids share: black cells in the window's font under
// one header row, no horizontal scroll bar, and a left click that links the
// symbol painted under the pointer.
//
// While the pointer is over the grid it is paused: it keeps showing what it
// showed when the pointer entered, while the window's list goes on changing
// behind it, and a marker in the corner counts the alerts that arrived. When
// the pointer leaves, the grid shows the window's list as it is then. A click
// links the symbol painted under the pointer and marks its row or cell for
// about a second, so the trader sees what was sent.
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
    // Row height and column widths for the canvas font: done at construction
    // and again when the grid's font changes (widths the user dragged go back
    // to the design widths).
    virtual void SizeToFont();

    // The symbol painted in the cell at a client point; false over the
    // header, a blank cell or outside the cells.
    virtual bool SymbolAt(int x, int y, std::string &symbol) const = 0;

    // When set, a clicked symbol goes here instead of the external linking target.
    std::function<void(const std::string &symbol)> OnLinkSymbol;

    // One alert for the grid's window arrived; counted while paused.
    void CountAlert();
    // Nothing of what the grid was handed waits to be compared or painted:
    // the screen shows it.
    bool ScreenUpToDate() const { return !FFlushPosted && !RepaintPending(); }
    bool Paused() const { return FPaused; }
    // Pauses (the pointer entered) or shows the window's list again (it left).
    void SetPaused(bool paused);
    // Alerts counted since the pause began.
    int AlertsWhilePaused() const { return FAlertsWhilePaused; }
    // The marker's text, empty when not paused.
    QString PauseMarkerText() const;
    // Where the marker is painted, in client coordinates; empty when not paused.
    QRect PauseMarkerRect() const;

    // The cell of the last click while it is marked (the list grids frame its
    // whole row); both -1 when nothing is marked.
    int MarkedColumn() const { return FMarkedColumn; }
    int MarkedRow() const { return FMarkedRow; }
    // Ends the mark of a click.
    std::unique_ptr<TTimer> MarkTimer;

protected:
    // Shows the window's list as it is now, when not paused: called by the
    // subclass on every new list and by the base when the pause ends. It
    // ends a click's mark, which no longer names what is in its place.
    virtual void ShowCurrent() = 0;
    void ShownChanged();
    // True when the part shows the marked row or cell.
    bool IsMarked(int column, int row) const;
    // Where the mark of a click is painted; the whole row by default.
    virtual QRect MarkRect() const;

    // Called after every change of what the cells show. Once control is back
    // in the event loop, the grid compares what its parts show now with what
    // they showed, moves the pixels of rows that only moved down and repaints
    // the rest that changed; layout, colours and font repaint everything.
    void ContentChanged();

    // The parts compared: by default the data rows in view, top first (a
    // row beyond the last one shows the background). A grid of other parts
    // overrides all three.
    virtual int PartCount() const;
    virtual QRect PartRect(int part) const;
    virtual bool PartsAreRows() const { return true; }
    // Everything the part's pixels depend on besides layout, colours and
    // font, as bytes to compare.
    virtual void DescribePart(int part, std::string &picture) const = 0;
    // For the list grids (entry i of the list in row i + 1): the entry a
    // row shows, or null for the header and the rows past the list.
    template <typename TList> static const typename TList::value_type *EntryInRow(const TList &list, int row)
    {
        if (row < 1 || static_cast<std::size_t>(row - 1) >= list.size())
            return nullptr;
        return &list[row - 1];
    }
    // The symbol of the entry in the row under a client point.
    template <typename TList> bool ListSymbolAt(const TList &list, int x, int y, std::string &symbol) const
    {
        int column = 0;
        int row = 0;
        MouseToCell(x, y, column, row);
        const auto *entry = EntryInRow(list, row);
        if (entry)
            symbol = entry->Symbol;
        return entry != nullptr;
    }
    // Begins the picture of a list grid's row part: empty past the last
    // row, "r" for a row; the entry the row shows, or null.
    template <typename TList>
    const typename TList::value_type *BeginRowPicture(const TList &list, int part, std::string &picture) const
    {
        picture.clear();
        const int row = TopRow() + part;
        if (row >= RowCount())
            return nullptr;
        picture += 'r';
        return EntryInRow(list, row);
    }
    // Helpers for DescribePart.
    static void AddToPicture(std::string &picture, const std::string &text);
    static void AddToPicture(std::string &picture, double number);

    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    void CalcScrollBars(bool &horizontal, bool &vertical) override;
    void paintEvent(QPaintEvent *event) override;
    void PaintOver(const QRegion &dirty) override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Rows [First, Last] now show what rows [First - Rows, Last - Rows] showed.
    struct TBand
    {
        int First = 0;
        int Last = 0;
        int Rows = 0;
    };
    void Flush();
    std::vector<TBand> FindBands() const;
    // For each row, the row whose pixels it holds after the band moves; -1
    // when its pixels are uncovered (and so repainted).
    static void MoveBand(std::vector<int> &holds, const TBand &band);
    int RepaintsLeft(const std::vector<int> &holds) const;

    std::vector<QString> FColumnSamples;
    bool FFlushPosted = false;
    // What each part showed when the screen was last brought up to date,
    // and what stood then that would void the comparison.
    std::vector<std::string> FShown;
    std::vector<std::string> FNow;
    // Which shown row each row's pixels hold once the bands have moved.
    std::vector<int> FHolds;
    std::vector<int> FTrial;
    bool FShownValid = false;
    std::uint64_t FShownFullInvalidations = 0;
    int FShownTopRow = 0;
    int FShownRowHeight = 0;
    QSize FShownClient;
    QRect FShownMarkerRect;
    QString FShownMarkerText;

    bool FPaused = false;
    int FAlertsWhilePaused = 0;
    int FMarkedColumn = -1;
    int FMarkedRow = -1;
};
