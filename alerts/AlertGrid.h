#pragma once

#include "DrawGrid.h"

#include <QString>

#include <QSize>

#include <cstdint>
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
    // Helpers for DescribePart.
    static void AddToPicture(std::string &picture, const std::string &text);
    static void AddToPicture(std::string &picture, double number);

    // False while something painted over the cells would not move with them.
    virtual bool PixelsMayMove() const { return true; }

    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    void CalcScrollBars(bool &horizontal, bool &vertical) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void Flush();
    int BestShift() const;

    std::vector<QString> FColumnSamples;
    bool FFlushPosted = false;
    // What each part showed when the screen was last brought up to date,
    // and what stood then that would void the comparison.
    std::vector<std::string> FShown;
    std::vector<std::string> FNow;
    bool FShownValid = false;
    std::uint64_t FShownFullInvalidations = 0;
    int FShownTopRow = 0;
    int FShownRowHeight = 0;
    QSize FShownClient;
};
