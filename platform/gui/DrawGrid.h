#pragma once

#include "GlyphTable.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QHash>
#include <QPointF>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

// The font the alert windows are designed with ("Terminal", OEM character set,
// character height in pixels): the system's fixed-pitch font at that pixel size.
QFont TerminalFont(int pixelHeight = 12);

enum TFontStyle { fsBold = 0x1, fsItalic = 0x2, fsUnderline = 0x4, fsStrikeOut = 0x8 };
using TFontStyles = int;

// What a grid paints with: a font with its text colour, a brush for fills and a
// pen for lines. Text can be measured at any time; drawing works only inside
// the grid's paint event, where the grid attaches its painter.
class TCanvas
{
public:
    explicit TCanvas(const QPaintDevice *device = nullptr);
    TCanvas(const TCanvas &) = delete;
    TCanvas &operator=(const TCanvas &) = delete;

    const QFont &Font() const { return FFont; }
    void SetFont(const QFont &font);
    TFontStyles FontStyle() const;
    void SetFontStyle(TFontStyles style);

    QColor FontColor = Qt::black;  // text
    QColor BrushColor = Qt::white; // FillRect
    QColor PenColor = Qt::black;   // lines

    int TextWidth(const QString &text) const;
    int TextHeight(const QString &text) const;

    void FillRect(const QRect &rect);
    // Draws the text with its top left corner at x, y, clipped to the rectangle,
    // without painting a background behind it.
    void TextRect(const QRect &rect, int x, int y, const QString &text);
    // A raised inner edge around the rectangle: light on the top and left, shadow
    // on the bottom and right, one pixel wide, inside the rectangle.
    void DrawRaisedInnerEdge(const QRect &rect);

    // Texts TextRect drew by shaping them, not from the glyph table: lets
    // tests and benchmarks see which way a text went.
    std::uint64_t TextsShaped = 0;
    // Texts drawn under a clip to their cell, for the same purpose.
    std::uint64_t TextsClipped = 0;

    // Called for every TextRect with its arguments; lets tests see what was drawn.
    std::function<void(const QRect &rect, int x, int y, const QString &text)> OnTextRect;

    // The grid attaches its painter for the length of a paint event.
    void Attach(QPainter *painter);
    void Detach();
    bool Painting() const { return FPainter != nullptr; }

private:
    const QFontMetrics &Metrics() const;
    // Do the run's glyphs, drawn at origin through the device transform (a
    // move), leave no pixel outside rect?
    bool InkWithin(const QRect &rect, const QPointF &origin, const QTransform &device) const;

    const QPaintDevice *FDevice;
    QFont FFont;
    mutable std::optional<QFontMetrics> FMetrics;
    // Widths of texts the glyph table cannot measure, measured with FMetrics:
    // every repaint measures the same texts again.
    mutable QHash<QString, int> FWidths;

    // Shared by measuring and drawing; the current font's, once looked up.
    TGlyphTable &Glyphs() const;
    mutable std::shared_ptr<TGlyphTable> FGlyphs;
    // The glyph run TextRect draws, kept to reuse its memory.
    std::vector<quint32> FRunGlyphs;
    std::vector<QPointF> FRunPositions;
    std::vector<QRect> FRunInks;
    QGlyphRun FRun;
    // Whether the attached painter draws with the table's font engine;
    // nothing until the first text after Attach or SetFont.
    std::optional<bool> FPainterFits;
    std::optional<qreal> FBaseline;
    QPainter *FPainter = nullptr;
};

enum TGridOption {
    goColSizing = 0x1,     // the user drags column borders in the header rows
    goThumbTracking = 0x2, // the grid scrolls while the scroll bar thumb is dragged
};
using TGridOptions = int;

enum TGridDrawStateFlag { gdSelected = 0x1, gdFocused = 0x2, gdFixed = 0x4 };
using TGridDrawState = int;

enum TMouseButton { mbLeft, mbRight, mbMiddle };
using TShiftState = Qt::KeyboardModifiers;

// A grid that paints every cell itself: fixed header rows (and columns) that do
// not scroll, rows of one height, per-column widths, scrolling by whole rows and
// columns. Cells abut; there are no grid lines, no selection and no editing.
class TDrawGrid : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TDrawGrid(QWidget *parent = nullptr);
    ~TDrawGrid() override;

    int ColCount() const { return static_cast<int>(FColWidths.size()); }
    void SetColCount(int count);
    int RowCount() const { return FRowCount; }
    void SetRowCount(int count);
    int FixedCols() const { return FFixedCols; }
    void SetFixedCols(int count);
    int FixedRows() const { return FFixedRows; }
    void SetFixedRows(int count);

    // Setting the default width or height resets every column or row to it.
    int DefaultColWidth() const { return FDefaultColWidth; }
    void SetDefaultColWidth(int width);
    int DefaultRowHeight() const { return FDefaultRowHeight; }
    void SetDefaultRowHeight(int height);
    int ColWidths(int column) const;
    void SetColWidths(int column, int width);

    TGridOptions Options() const { return FOptions; }
    void SetOptions(TGridOptions options);

    // When on, each cell is filled (and a fixed cell edged) before DrawCell.
    bool DefaultDrawing() const { return FDefaultDrawing; }
    void SetDefaultDrawing(bool on) { FDefaultDrawing = on; }
    // Kept for the grids that ask for it; Qt's backing store already paints
    // every widget off screen first.
    bool DoubleBuffered() const { return FDoubleBuffered; }
    void SetDoubleBuffered(bool on) { FDoubleBuffered = on; }

    QColor Color() const { return FColor; }
    void SetColor(const QColor &color);
    QColor FixedColor() const { return FFixedColor; }
    void SetFixedColor(const QColor &color);
    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool on);

    // First scrollable row and column in view.
    int TopRow() const { return FTopRow; }
    void SetTopRow(int row);
    int LeftCol() const { return FLeftCol; }

    // Paints a cell when no subclass overrides DrawCell.
    std::function<void(int column, int row, const QRect &rect, TGridDrawState state)> OnDrawCell;

    TCanvas &Canvas() { return FCanvas; }
    const TCanvas &Canvas() const { return FCanvas; }

    // The rectangle of a cell in client (viewport) coordinates; empty when the
    // cell is out of view.
    QRect CellRect(int column, int row) const;
    // The cell under a client point; column and row are both -1 when the point
    // lies outside every cell.
    void MouseToCell(int x, int y, int &column, int &row) const;

    // Asks for a repaint of the whole grid; requests are merged until the
    // event loop paints.
    void Invalidate();
    // Asks for a repaint of part of the client area.
    void InvalidateRect(const QRect &rect);
    // Requests for a whole repaint (Invalidate) so far: a grid that repaints
    // only what changed learns from it that its record of the screen is void.
    std::uint64_t FullInvalidations() const { return FFullInvalidations; }
    // Moves the pixels of the scrollable rows down (up when negative) by the
    // given number of rows, within the area (the whole data area when empty);
    // the strip uncovered is repainted.
    void ScrollDataRows(int rows, const QRect &area = QRect());
    // The client rectangle below the fixed rows.
    QRect DataRect() const;

    // Paint events handled so far.
    std::uint64_t PaintCount = 0;
    // True from a request for a repaint (or a scroll of the rows) until the
    // next paint event begins.
    bool RepaintPending() const { return FRepaintPending; }

protected:
    virtual void DrawCell(int column, int row, const QRect &rect, TGridDrawState state);
    // Called when a mouse button is released over the grid, with client
    // coordinates; overrides call the base first (it ends a column drag).
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    // Called every time the layout is computed, before the scroll bars are
    // chosen: clearing a flag keeps that scroll bar hidden.
    virtual void CalcScrollBars(bool &horizontal, bool &vertical);
    // Paints over the cells at the end of every paint, with the canvas
    // attached; dirty is the part being painted.
    virtual void PaintOver(const QRegion &dirty);

    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

    void UpdateLayout();

private:
    bool LayOutRowsOnly();
    void InvalidateLaidOut();
    // How far a scrollable row starts below the top row, in 64 bits: a row
    // far down a long list lies far below the window.
    std::int64_t BelowTopRow(int row) const;
    // Whether the rows need more height than the contents rectangle leaves
    // them beside the horizontal bar, if shown.
    bool RowsOverflow(int innerHeight, bool horizontal) const;
    // The vertical bar's last value and page, in rows, for a client area of
    // that height.
    std::pair<int, int> VerticalRange(bool vertical, int clientHeight) const;
    int FixedHeight() const;
    int FixedWidth() const;
    int SizingColumnAt(int x, int y) const;
    void PaintCells(QPainter &painter, const QRegion &dirty);

    // What a layout pass must repaint in full when it changes.
    struct TLayoutKey
    {
        int TopRow = -1;
        int LeftCol = -1;
        int RowHeight = -1;
        int FixedRows = -1;
        int FixedCols = -1;
        std::vector<int> ColWidths;
        QSize Client;
    };

    TCanvas FCanvas;
    std::vector<int> FColWidths;
    int FRowCount = 0;
    int FFixedCols = 0;
    int FFixedRows = 0;
    int FDefaultColWidth = 64;
    int FDefaultRowHeight = 24;
    TGridOptions FOptions = 0;
    bool FDefaultDrawing = true;
    bool FDoubleBuffered = false;
    QColor FColor = Qt::white;
    QColor FFixedColor = QColor(240, 240, 240);
    bool FCtl3D = true;
    int FTopRow = 0;
    int FLeftCol = 0;
    QSize FScrollBarExtent; // width of the vertical bar, height of the horizontal one
    bool FInLayout = false;
    bool FLayoutAgain = false;
    int FSizingColumn = -1;
    int FSizingLeft = 0;
    int FSizingOffset = 0;
    std::uint64_t FFullInvalidations = 0;
    bool FRepaintPending = false;
    TLayoutKey FLaidOut;
    int FLaidOutRows = 0;
    // What the last full layout pass found. A new row count alone (a
    // Bollinger list gains or loses a row with most alerts) then redoes only
    // the vertical range, unless the vertical bar comes or goes. Dropped
    // when the contents rectangle or the scroll bars' size may have changed.
    struct TLayoutFrame
    {
        bool Valid = false;
        QRect Inner;
        bool AllowHorizontal = true;
        bool AllowVertical = true;
        bool Horizontal = false;
        bool Vertical = false;
        int ClientHeight = 0;
        int FixedRows = 0;
        int RowHeight = 0;
    };
    TLayoutFrame FFrame;
};
