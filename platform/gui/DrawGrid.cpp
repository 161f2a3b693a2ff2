#include "DrawGrid.h"

#include "ErrorDisplay.h"
#include "Exceptions.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

QFont TerminalFont(int pixelHeight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelHeight);
    return font;
}

// ---------------------------------------------------------------- TCanvas

TCanvas::TCanvas(const QPaintDevice *device) : FDevice(device) {}

void TCanvas::SetFont(const QFont &font)
{
    FFont = font;
    FMetrics.reset();
    FWidths.clear();
    FGlyphs.reset();
    FPainterFits.reset();
    FBaseline.reset();
    if (FPainter)
        FPainter->setFont(FFont);
}

TFontStyles TCanvas::FontStyle() const
{
    TFontStyles style = 0;
    if (FFont.bold())
        style |= fsBold;
    if (FFont.italic())
        style |= fsItalic;
    if (FFont.underline())
        style |= fsUnderline;
    if (FFont.strikeOut())
        style |= fsStrikeOut;
    return style;
}

void TCanvas::SetFontStyle(TFontStyles style)
{
    // Every cell sets its style; leave the font (and its measurements) alone
    // when nothing changes.
    if (FontStyle() == style)
        return;
    QFont font = FFont;
    font.setBold(style & fsBold);
    font.setItalic(style & fsItalic);
    font.setUnderline(style & fsUnderline);
    font.setStrikeOut(style & fsStrikeOut);
    SetFont(font);
}

const QFontMetrics &TCanvas::Metrics() const
{
    if (!FMetrics)
        FMetrics.emplace(FFont, FDevice);
    return *FMetrics;
}

int TCanvas::TextWidth(const QString &text) const
{
    // Rounded as the font's metrics round their sum.
    if (const std::optional<qint64> advance = Glyphs().Place(text))
        return static_cast<int>((*advance + 32) / 64);
    if (const auto known = FWidths.constFind(text); known != FWidths.cend())
        return *known;
    const int width = Metrics().horizontalAdvance(text);
    if (FWidths.size() >= 512)
        FWidths.clear();
    FWidths.insert(text, width);
    return width;
}

TGlyphTable &TCanvas::Glyphs() const
{
    if (!FGlyphs)
        FGlyphs = TGlyphTable::For(FFont, FDevice);
    return *FGlyphs;
}

int TCanvas::TextHeight(const QString &) const
{
    return Metrics().height();
}

void TCanvas::FillRect(const QRect &rect)
{
    if (FPainter)
        FPainter->fillRect(rect, BrushColor);
}

void TCanvas::TextRect(const QRect &rect, int x, int y, const QString &text)
{
    if (OnTextRect)
        OnTextRect(rect, x, y, text);
    if (!FPainter)
        return;
    FPainter->setPen(FontColor);
    if (!FBaseline) {
        // Where the text's baseline lies below its top.
        const QFontMetricsF metrics(FFont, FDevice);
        FBaseline = metrics.ascent() + std::max<qreal>(metrics.leading(), 0);
    }
    const QPointF origin(x, y + *FBaseline);
    // Glyphs placed from the table reach the same pixels as the text path
    // only when the painter draws with the table's font engine, and maps
    // their places to the device without rounding them otherwise: moved, or
    // scaled by a whole factor (a 2x screen).
    if (!FPainterFits)
        FPainterFits = QRawFont::fromFont(FPainter->font()) == Glyphs().RawFont();
    const QTransform &device = FPainter->deviceTransform();
    const bool moved = device.type() <= QTransform::TxTranslate;
    const bool wholeScale = moved || (device.type() == QTransform::TxScale && device.m11() == device.m22() &&
                                      device.m11() == std::floor(device.m11()) && device.m11() >= 1);
    FRunGlyphs.clear();
    FRunPositions.clear();
    FRunInks.clear();
    const bool placed =
        *FPainterFits && wholeScale && Glyphs().Place(text, &FRunGlyphs, &FRunPositions, &FRunInks);
    const bool clip = !placed || !moved || !InkWithin(rect, origin, device);
    if (clip) {
        ++TextsClipped;
        FPainter->setClipRect(rect);
    }
    if (placed) {
        FRun.setRawFont(FGlyphs->RawFont());
        FRun.setRawData(FRunGlyphs.data(), FRunPositions.data(), static_cast<int>(FRunGlyphs.size()));
        FPainter->drawGlyphRun(origin, FRun);
    } else {
        ++TextsShaped;
        FPainter->drawText(origin, text);
    }
    if (clip)
        FPainter->setClipping(false);
}

bool TCanvas::InkWithin(const QRect &rect, const QPointF &origin, const QTransform &device) const
{
    // Qt builds a new clip for each text, which costs more than most texts,
    // and a clip that only leaves out pixels the glyphs cannot reach changes
    // nothing. A glyph lands at the whole pixel left of its place, its
    // pixels as the table has them; a place between pixels shifts the
    // glyph's outline right within that pixel, so its pixels may reach one
    // column further. The row is rounded, so a pixel is added above and below.
    const qreal dx = device.dx();
    const qreal dy = device.dy();
    if (dx != std::floor(dx) || dy != std::floor(dy))
        return false;
    const QRect cell = rect.translated(static_cast<int>(dx), static_cast<int>(dy));
    for (std::size_t i = 0; i < FRunInks.size(); ++i) {
        const QRect &ink = FRunInks[i];
        if (ink.isEmpty())
            continue;
        const qreal x = origin.x() + FRunPositions[i].x() + dx;
        const qreal y = origin.y() + FRunPositions[i].y() + dy;
        const int column = static_cast<int>(std::floor(x));
        const int row = static_cast<int>(std::floor(y));
        const int spill = x == column ? 0 : 1;
        const QRect reach(QPoint(column + ink.left(), row + ink.top() - 1),
                          QPoint(column + ink.right() + spill, row + 1 + ink.bottom() + 1));
        if (!cell.contains(reach))
            return false;
    }
    return true;
}

void TCanvas::DrawRaisedInnerEdge(const QRect &rect)
{
    if (!FPainter || rect.width() <= 0 || rect.height() <= 0)
        return;
    const QColor light(255, 255, 255);
    const QColor shadow(160, 160, 160);
    FPainter->fillRect(QRect(rect.left(), rect.top(), rect.width() - 1, 1), light);
    FPainter->fillRect(QRect(rect.left(), rect.top(), 1, rect.height() - 1), light);
    FPainter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), shadow);
    FPainter->fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), shadow);
}

void TCanvas::Attach(QPainter *painter)
{
    FPainter = painter;
    FPainterFits.reset();
    if (FPainter)
        FPainter->setFont(FFont);
}

void TCanvas::Detach()
{
    FPainter = nullptr;
}

// ---------------------------------------------------------------- TDrawGrid

namespace {

// A scroll bar that repaints only when what it draws changes. A growing or
// shrinking list changes the range with every row, yet moves the thumb by a
// pixel only now and then; a plain scroll bar repaints (gradients and all)
// for each.
class TGridScrollBar : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override
    {
        // A hidden bar repaints when shown; asking the style about its look
        // now (for every row a hidden window's list gains) buys nothing.
        if (!isVisible())
            return;
        if (change == SliderValueChange || Look(Option()) != FPainted)
            QScrollBar::sliderChange(change);
    }

    // The style's drawing (gradients, rounded corners, each fill handed to
    // a thread pool) costs more than the grid's rows; the bar shows the same
    // pictures again and again, kept here as drawn. A Bollinger list gains
    // and loses a row with most alerts, so its thumb takes a few dozen
    // lengths in turn: the pictures are kept up to a budget of bytes (about
    // fifty of a 350-pixel bar), not a handful.
    void paintEvent(QPaintEvent *event) override
    {
        const QStyleOptionSlider option = Option();
        FPainted = Look(option);
        // Under the pointer or pressed, the bar shows states the key lacks.
        if (underMouse() || isSliderDown() || QGuiApplication::mouseButtons() != Qt::NoButton) {
            QScrollBar::paintEvent(event);
            return;
        }
        const TKey key{*FPainted,
                       size(),
                       devicePixelRatio(),
                       static_cast<int>(option.state),
                       option.direction,
                       palette().cacheKey(),
                       style()};
        auto found =
            std::find_if(FPictures.begin(), FPictures.end(), [&](const auto &p) { return p.first == key; });
        if (found == FPictures.end()) {
            QImage picture = Picture(option);
            // The oldest go first, down to the budget with room for this one.
            while (!FPictures.empty() && FPictureBytes + picture.sizeInBytes() > PictureBudget) {
                FPictureBytes -= FPictures.front().second.sizeInBytes();
                FPictures.erase(FPictures.begin());
            }
            FPictureBytes += picture.sizeInBytes();
            FPictures.emplace_back(key, std::move(picture));
            found = std::prev(FPictures.end());
        } else {
            // The most recent last, so the oldest goes first.
            std::rotate(found, std::next(found), FPictures.end());
            found = std::prev(FPictures.end());
        }
        QPainter painter(this);
        painter.drawImage(0, 0, found->second);
    }

private:
    // The style's drawing of the bar on a transparent picture. Qt's raster
    // engine hands each fill of more than about a hundred rows to its
    // thread pool, and for a bar's small fills the threads' wake-ups cost
    // more than the fills (most of the context switches of a client at 200
    // alerts/s). A tall bar is therefore drawn in bands of fewer rows, the
    // style drawing the whole bar each time, moved up by whole pixels, so
    // every pixel is the one a single drawing gives.
    QImage Picture(const QStyleOptionSlider &option) const
    {
        const qreal ratio = devicePixelRatio();
        QImage picture(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        // Bands only where a band's top falls on a whole device pixel.
        const int scale = static_cast<int>(ratio);
        const int bandRows = scale == ratio ? BandDeviceRows / scale : height();
        if (height() <= bandRows) {
            QPainter painter(&picture);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
            return picture;
        }
        QImage band(QSize(width(), bandRows) * ratio, picture.format());
        band.setDevicePixelRatio(ratio);
        for (int top = 0; top < height(); top += bandRows) {
            band.fill(Qt::transparent);
            QPainter painter(&band);
            painter.translate(0, -top);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
            painter.end();
            const int rows = std::min(bandRows, height() - top) * scale;
            for (int row = 0; row < rows; ++row)
                std::memcpy(picture.scanLine(top * scale + row), band.constScanLine(row),
                            static_cast<std::size_t>(picture.bytesPerLine()));
        }
        return picture;
    }

    // What a style draws besides the widget's own state: the places of its
    // parts, and whether the range is empty or the value at either end.
    struct TLook
    {
        QRect Slider;
        QRect Groove;
        QRect AddLine;
        QRect SubLine;
        bool Empty = false;
        bool AtMinimum = false;
        bool AtMaximum = false;
        bool operator==(const TLook &) const = default;
    };

    // A picture is drawn again when any of this changes.
    struct TKey
    {
        TLook Look;
        QSize Size;
        qreal PixelRatio = 1;
        int State = 0;
        Qt::LayoutDirection Direction = Qt::LeftToRight;
        qint64 Palette = 0;
        const QStyle *Style = nullptr;
        bool operator==(const TKey &) const = default;
    };

    QStyleOptionSlider Option() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.subControls = QStyle::SC_All;
        return option;
    }

    TLook Look(const QStyleOptionSlider &option) const
    {
        const QStyle *s = style();
        auto place = [&](QStyle::SubControl part) {
            return s->subControlRect(QStyle::CC_ScrollBar, &option, part, this);
        };
        return {place(QStyle::SC_ScrollBarSlider),
                place(QStyle::SC_ScrollBarGroove),
                place(QStyle::SC_ScrollBarAddLine),
                place(QStyle::SC_ScrollBarSubLine),
                minimum() == maximum(),
                value() == minimum(),
                value() == maximum()};
    }

    // Never equal to a look before the first paint.
    std::optional<TLook> FPainted;
    static constexpr qsizetype PictureBudget = qsizetype(1) << 20;
    // Below the row count from which Qt splits a fill over its threads.
    static constexpr int BandDeviceRows = 64;
    std::vector<std::pair<TKey, QImage>> FPictures;
    qsizetype FPictureBytes = 0;
};

} // namespace

TDrawGrid::TDrawGrid(QWidget *parent) : QAbstractScrollArea(parent), FCanvas(this)
{
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Every pixel comes from the cells or the background fill.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    FCanvas.SetFont(font());
    FColWidths.assign(5, FDefaultColWidth);
    FRowCount = 5;
    FFixedCols = 1;
    FFixedRows = 1;
    FTopRow = FFixedRows;
    FLeftCol = FFixedCols;
    setVerticalScrollBar(new TGridScrollBar(Qt::Vertical));
    setHorizontalScrollBar(new TGridScrollBar(Qt::Horizontal));
    verticalScrollBar()->setTracking(false);
    horizontalScrollBar()->setTracking(false);
    // The base lays its children out again, in a posted event, after every
    // range change, for scroll bars shown as needed. Ours are always on or
    // off, set by UpdateLayout whenever a row count changes, and setting a
    // policy lays the children out at once: that event (a style query of
    // both scroll bars, per alert in a growing list) buys nothing.
    for (QScrollBar *bar : {verticalScrollBar(), horizontalScrollBar()})
        QObject::disconnect(bar, SIGNAL(rangeChanged(int, int)), this, SLOT(_q_showOrHideScrollBars()));
    UpdateLayout();
}

TDrawGrid::~TDrawGrid() = default;

void TDrawGrid::SetColCount(int count)
{
    count = std::max(count, 0);
    if (count == ColCount())
        return;
    FColWidths.resize(count, FDefaultColWidth);
    if (FFixedCols >= count)
        FFixedCols = std::max(count - 1, 0);
    UpdateLayout();
}

void TDrawGrid::SetRowCount(int count)
{
    count = std::max(count, 0);
    if (count == FRowCount)
        return;
    FRowCount = count;
    if (FFixedRows >= count)
        FFixedRows = std::max(count - 1, 0);
    if (!LayOutRowsOnly())
        UpdateLayout();
}

void TDrawGrid::SetFixedCols(int count)
{
    AssertMsg(count >= 0 && count < ColCount(), "Fixed column count must be less than column count");
    FFixedCols = count;
    UpdateLayout();
}

void TDrawGrid::SetFixedRows(int count)
{
    AssertMsg(count >= 0 && count < FRowCount, "Fixed row count must be less than row count");
    FFixedRows = count;
    UpdateLayout();
}

void TDrawGrid::SetDefaultColWidth(int width)
{
    FDefaultColWidth = std::max(width, 0);
    std::fill(FColWidths.begin(), FColWidths.end(), FDefaultColWidth);
    UpdateLayout();
}

void TDrawGrid::SetDefaultRowHeight(int height)
{
    FDefaultRowHeight = std::max(height, 0);
    UpdateLayout();
}

int TDrawGrid::ColWidths(int column) const
{
    if (column < 0 || column >= ColCount())
        return FDefaultColWidth;
    return FColWidths[column];
}

void TDrawGrid::SetColWidths(int column, int width)
{
    if (column < 0 || column >= ColCount())
        return;
    width = std::max(width, 0);
    if (FColWidths[column] == width)
        return;
    FColWidths[column] = width;
    UpdateLayout();
}

void TDrawGrid::SetOptions(TGridOptions options)
{
    FOptions = options;
    const bool tracking = options & goThumbTracking;
    verticalScrollBar()->setTracking(tracking);
    horizontalScrollBar()->setTracking(tracking);
    if (!(options & goColSizing))
        FSizingColumn = -1;
}

void TDrawGrid::SetColor(const QColor &color)
{
    FColor = color;
    Invalidate();
}

void TDrawGrid::SetFixedColor(const QColor &color)
{
    FFixedColor = color;
    Invalidate();
}

void TDrawGrid::SetCtl3D(bool on)
{
    FCtl3D = on;
    Invalidate();
}

void TDrawGrid::SetTopRow(int row)
{
    verticalScrollBar()->setValue(row - FFixedRows);
}

int TDrawGrid::FixedHeight() const
{
    return FFixedRows * FDefaultRowHeight;
}

int TDrawGrid::FixedWidth() const
{
    int width = 0;
    for (int c = 0; c < FFixedCols; ++c)
        width += FColWidths[c];
    return width;
}

QRect TDrawGrid::CellRect(int column, int row) const
{
    if (column < 0 || column >= ColCount() || row < 0 || row >= FRowCount)
        return QRect();
    int x = 0;
    if (column < FFixedCols) {
        for (int c = 0; c < column; ++c)
            x += FColWidths[c];
    } else {
        if (column < FLeftCol)
            return QRect();
        x = FixedWidth();
        for (int c = FLeftCol; c < column; ++c)
            x += FColWidths[c];
    }
    int y = 0;
    if (row < FFixedRows) {
        y = row * FDefaultRowHeight;
    } else {
        if (row < FTopRow)
            return QRect();
        const std::int64_t below = BelowTopRow(row);
        if (below >= viewport()->height())
            return QRect();
        y = FixedHeight() + static_cast<int>(below);
    }
    if (x >= viewport()->width() || y >= viewport()->height())
        return QRect();
    return QRect(x, y, FColWidths[column], FDefaultRowHeight);
}

void TDrawGrid::MouseToCell(int x, int y, int &column, int &row) const
{
    column = -1;
    row = -1;
    if (x < 0 || y < 0 || x >= viewport()->width() || y >= viewport()->height() || FDefaultRowHeight <= 0)
        return;

    int foundRow = -1;
    if (y < FixedHeight()) {
        foundRow = y / FDefaultRowHeight;
    } else {
        const int r = FTopRow + (y - FixedHeight()) / FDefaultRowHeight;
        if (r < FRowCount)
            foundRow = r;
    }

    int foundColumn = -1;
    int left = 0;
    for (int c = 0; c < FFixedCols && foundColumn < 0; ++c) {
        if (x < left + FColWidths[c])
            foundColumn = c;
        left += FColWidths[c];
    }
    for (int c = FLeftCol; c < ColCount() && foundColumn < 0; ++c) {
        if (x < left + FColWidths[c])
            foundColumn = c;
        left += FColWidths[c];
    }

    // A point beside or below the cells lies in no cell at all.
    if (foundRow < 0 || foundColumn < 0)
        return;
    column = foundColumn;
    row = foundRow;
}

void TDrawGrid::Invalidate()
{
    ++FFullInvalidations;
    FRepaintPending = true;
    viewport()->update();
}

void TDrawGrid::InvalidateRect(const QRect &rect)
{
    if (rect.isEmpty())
        return;
    FRepaintPending = true;
    viewport()->update(rect);
}

QRect TDrawGrid::DataRect() const
{
    const int top = std::min(FixedHeight(), viewport()->height());
    return QRect(0, top, viewport()->width(), viewport()->height() - top);
}

void TDrawGrid::ScrollDataRows(int rows, const QRect &area)
{
    // The backing store moves the pixels and repaints what they uncover; a
    // repaint already pending in the area moves with them.
    const QRect moved = area.isEmpty() ? DataRect() : area & DataRect();
    if (moved.isEmpty() || rows == 0)
        return;
    FRepaintPending = true;
    viewport()->scroll(0, rows * FDefaultRowHeight, moved);
}

void TDrawGrid::PaintOver(const QRegion &) {}

void TDrawGrid::DrawCell(int column, int row, const QRect &rect, TGridDrawState state)
{
    if (OnDrawCell)
        OnDrawCell(column, row, rect, state);
}

void TDrawGrid::MouseUp(TMouseButton, TShiftState, int, int)
{
    if (FSizingColumn >= 0) {
        FSizingColumn = -1;
        viewport()->unsetCursor();
    }
}

void TDrawGrid::CalcScrollBars(bool &, bool &) {}

void TDrawGrid::UpdateLayout()
{
    // A subclass may change the counts from CalcScrollBars, which comes back
    // here; the pass is then repeated with the new counts.
    if (FInLayout) {
        FLayoutAgain = true;
        return;
    }
    FInLayout = true;
    FFrame.Valid = false;
    for (int pass = 0; pass < 4; ++pass) {
        FLayoutAgain = false;

        bool allowHorizontal = true;
        bool allowVertical = true;
        CalcScrollBars(allowHorizontal, allowVertical);

        // Asking the style costs more than the rest of the layout, and the
        // layout runs whenever the row count changes: cached until the
        // style or the font changes.
        if (FScrollBarExtent.isEmpty())
            FScrollBarExtent =
                QSize(verticalScrollBar()->sizeHint().width(), horizontalScrollBar()->sizeHint().height());
        const int vsbWidth = FScrollBarExtent.width();
        const int hsbHeight = FScrollBarExtent.height();
        const QRect inner = contentsRect();
        int totalWidth = 0;
        for (int w : FColWidths)
            totalWidth += w;

        bool horizontal = allowHorizontal && totalWidth > inner.width();
        const bool vertical = allowVertical && RowsOverflow(inner.height(), horizontal);
        if (allowHorizontal && !horizontal && vertical)
            horizontal = totalWidth > inner.width() - vsbWidth;
        const int clientWidth = inner.width() - (vertical ? vsbWidth : 0);
        const int clientHeight = inner.height() - (horizontal ? hsbHeight : 0);

        // The last scrollable row and column must be fully visible at the end.
        const auto [verticalMax, verticalPage] = VerticalRange(vertical, clientHeight);
        int horizontalMax = 0;
        int horizontalPage = 1;
        if (horizontal) {
            const int room = clientWidth - FixedWidth();
            int used = 0;
            int first = ColCount();
            while (first > FFixedCols && used + FColWidths[first - 1] <= room) {
                used += FColWidths[first - 1];
                --first;
            }
            if (first == ColCount())
                first = ColCount() - 1;
            horizontalMax = std::max(first - FFixedCols, 0);
            horizontalPage = std::max(ColCount() - first, 1);
        }

        QScrollBar *vbar = verticalScrollBar();
        QScrollBar *hbar = horizontalScrollBar();
        // Setting a step repaints the bar even when it is the same.
        vbar->setRange(0, verticalMax);
        if (vbar->pageStep() != verticalPage)
            vbar->setPageStep(verticalPage);
        if (vbar->singleStep() != 1)
            vbar->setSingleStep(1);
        hbar->setRange(0, horizontalMax);
        if (hbar->pageStep() != horizontalPage)
            hbar->setPageStep(horizontalPage);
        if (hbar->singleStep() != 1)
            hbar->setSingleStep(1);
        FTopRow = FFixedRows + vbar->value();
        FLeftCol = FFixedCols + hbar->value();

        const Qt::ScrollBarPolicy vpolicy = vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        const Qt::ScrollBarPolicy hpolicy = horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        if (verticalScrollBarPolicy() != vpolicy)
            setVerticalScrollBarPolicy(vpolicy);
        if (horizontalScrollBarPolicy() != hpolicy)
            setHorizontalScrollBarPolicy(hpolicy);

        if (!FLayoutAgain) {
            FFrame = TLayoutFrame{true,     inner,        allowHorizontal, allowVertical,    horizontal,
                                  vertical, clientHeight, FFixedRows,      FDefaultRowHeight};
            break;
        }
    }
    FInLayout = false;
    InvalidateLaidOut();
}

bool TDrawGrid::LayOutRowsOnly()
{
    // The full pass with everything but the row count as it last found it;
    // false (nothing done) wherever it might decide differently.
    if (!FFrame.Valid || FInLayout || FFrame.FixedRows != FFixedRows || FFrame.RowHeight != FDefaultRowHeight)
        return false;
    bool allowHorizontal = true;
    bool allowVertical = true;
    FInLayout = true;
    FLayoutAgain = false;
    CalcScrollBars(allowHorizontal, allowVertical);
    FInLayout = false;
    // A hook that changed the counts asked for the full pass.
    if (FLayoutAgain || !FFrame.Valid || allowHorizontal != FFrame.AllowHorizontal ||
        allowVertical != FFrame.AllowVertical)
        return false;
    const bool vertical = allowVertical && RowsOverflow(FFrame.Inner.height(), FFrame.Horizontal);
    // The horizontal bar depends on the rows only through the vertical one.
    if (vertical != FFrame.Vertical)
        return false;
    QScrollBar *vbar = verticalScrollBar();
    vbar->setRange(0, VerticalRange(vertical, FFrame.ClientHeight).first);
    FTopRow = FFixedRows + vbar->value();
    InvalidateLaidOut();
    return true;
}

std::int64_t TDrawGrid::BelowTopRow(int row) const
{
    return static_cast<std::int64_t>(row - FTopRow) * FDefaultRowHeight;
}

bool TDrawGrid::RowsOverflow(int innerHeight, bool horizontal) const
{
    return static_cast<std::int64_t>(FRowCount) * FDefaultRowHeight >
           innerHeight - (horizontal ? FScrollBarExtent.height() : 0);
}

std::pair<int, int> TDrawGrid::VerticalRange(bool vertical, int clientHeight) const
{
    if (!vertical || FDefaultRowHeight <= 0)
        return {0, 1};
    // At least one row a page, however little room there is.
    const int page = std::max((clientHeight - FixedHeight()) / FDefaultRowHeight, 1);
    return {std::max(FRowCount - FFixedRows - page, 0), page};
}

void TDrawGrid::InvalidateLaidOut()
{
    // A new row count alone repaints the rows it adds or removes; anything
    // else moves every cell.
    // Compared in place: the layout runs for every row a list gains or
    // loses, and copying the widths for a key each time shows.
    const QSize client = viewport()->size();
    const bool moved = FLaidOut.TopRow != FTopRow || FLaidOut.LeftCol != FLeftCol ||
                       FLaidOut.RowHeight != FDefaultRowHeight || FLaidOut.FixedRows != FFixedRows ||
                       FLaidOut.FixedCols != FFixedCols || FLaidOut.ColWidths != FColWidths ||
                       FLaidOut.Client != client;
    if (moved) {
        FLaidOut =
            TLayoutKey{FTopRow, FLeftCol, FDefaultRowHeight, FFixedRows, FFixedCols, FColWidths, client};
        Invalidate();
    } else if (FRowCount != FLaidOutRows) {
        // Below the rows that came or went, the background stays as it was:
        // a short list that gains a row repaints that row, not the rest of
        // the window.
        const int first = std::max(std::min(FRowCount, FLaidOutRows), FTopRow);
        const int last = std::max(FRowCount, FLaidOutRows);
        const std::int64_t top = FixedHeight() + BelowTopRow(first);
        const std::int64_t bottom = FixedHeight() + BelowTopRow(last);
        const int client = viewport()->height();
        if (top < client)
            InvalidateRect(QRect(0, static_cast<int>(top), viewport()->width(),
                                 static_cast<int>(std::min<std::int64_t>(bottom, client) - top)));
    }
    FLaidOutRows = FRowCount;
}

void TDrawGrid::scrollContentsBy(int, int)
{
    FTopRow = FFixedRows + verticalScrollBar()->value();
    FLeftCol = FFixedCols + horizontalScrollBar()->value();
    Invalidate();
}

bool TDrawGrid::event(QEvent *event)
{
    // The base lays out the scroll bars and the viewport on a resize with the
    // policies it has at that moment, so ours must be settled first. Viewport
    // resizes follow from the policies and need no layout of their own.
    if (event->type() == QEvent::Resize)
        UpdateLayout();
    // A new frame or margins move the contents rectangle without a resize.
    if (event->type() == QEvent::ContentsRectChange)
        FFrame.Valid = false;
    return QAbstractScrollArea::event(event);
}

void TDrawGrid::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    UpdateLayout();
    // A policy set while hidden laid nothing out; setting it again while
    // visible does.
    setVerticalScrollBarPolicy(verticalScrollBarPolicy());
}

void TDrawGrid::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        FCanvas.SetFont(font());
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        FScrollBarExtent = QSize();
        FFrame.Valid = false;
    }
    QAbstractScrollArea::changeEvent(event);
}

void TDrawGrid::paintEvent(QPaintEvent *event)
{
    ++PaintCount;
    FRepaintPending = false;
    QPainter painter(viewport());
    FCanvas.Attach(&painter);
    CallGuiHandler([&] {
        PaintCells(painter, event->region());
        PaintOver(event->region());
    });
    FCanvas.Detach();
}

void TDrawGrid::PaintCells(QPainter &painter, const QRegion &dirty)
{
    const int clientWidth = viewport()->width();
    const int clientHeight = viewport()->height();
    const int rowHeight = FDefaultRowHeight;

    auto paintCell = [&](int column, int row, int x, int y) {
        const QRect rect(x, y, FColWidths[column], rowHeight);
        if (rect.isEmpty() || !dirty.intersects(rect))
            return;
        const bool fixed = row < FFixedRows || column < FFixedCols;
        const TGridDrawState state = fixed ? gdFixed : 0;
        if (FDefaultDrawing) {
            FCanvas.BrushColor = fixed ? FFixedColor : FColor;
            FCanvas.FillRect(rect);
            if (fixed && FCtl3D)
                FCanvas.DrawRaisedInnerEdge(rect);
        }
        DrawCell(column, row, rect, state);
    };
    auto paintRow = [&](int row, int y) {
        int x = 0;
        for (int c = 0; c < FFixedCols && x < clientWidth; ++c) {
            paintCell(c, row, x, y);
            x += FColWidths[c];
        }
        for (int c = FLeftCol; c < ColCount() && x < clientWidth; ++c) {
            paintCell(c, row, x, y);
            x += FColWidths[c];
        }
        if (x < clientWidth)
            painter.fillRect(QRect(x, y, clientWidth - x, rowHeight), FColor);
    };

    int y = 0;
    if (rowHeight > 0) {
        for (int r = 0; r < FFixedRows && y < clientHeight; ++r) {
            paintRow(r, y);
            y += rowHeight;
        }
        for (int r = FTopRow; r < FRowCount && y < clientHeight; ++r) {
            paintRow(r, y);
            y += rowHeight;
        }
    }
    if (y < clientHeight)
        painter.fillRect(QRect(0, y, clientWidth, clientHeight - y), FColor);
}

// ---------------------------------------------------------------- column sizing

int TDrawGrid::SizingColumnAt(int x, int y) const
{
    if (!(FOptions & goColSizing) || y < 0 || y >= FixedHeight())
        return -1;
    // The grab zone reaches a few pixels either side of a column's right border;
    // the rightmost match wins so a column dragged down to nothing can grow again.
    constexpr int Zone = 3;
    int found = -1;
    int right = 0;
    auto consider = [&](int c) {
        right += FColWidths[c];
        if (x >= right - Zone && x <= right + Zone)
            found = c;
    };
    for (int c = 0; c < FFixedCols; ++c)
        consider(c);
    for (int c = FLeftCol; c < ColCount() && right <= viewport()->width(); ++c)
        consider(c);
    return found;
}

void TDrawGrid::mousePressEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const int column = SizingColumnAt(p.x(), p.y());
        if (column >= 0) {
            const QRect rect = CellRect(column, 0);
            FSizingColumn = column;
            FSizingLeft = rect.left();
            FSizingOffset = rect.left() + FColWidths[column] - p.x();
        }
    }
    event->accept();
}

void TDrawGrid::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    if (FSizingColumn >= 0) {
        SetColWidths(FSizingColumn, p.x() + FSizingOffset - FSizingLeft);
    } else if (SizingColumnAt(p.x(), p.y()) >= 0) {
        viewport()->setCursor(Qt::SplitHCursor);
    } else {
        viewport()->unsetCursor();
    }
    event->accept();
}

void TDrawGrid::mouseReleaseEvent(QMouseEvent *event)
{
    TMouseButton button;
    switch (event->button()) {
    case Qt::LeftButton:
        button = mbLeft;
        break;
    case Qt::RightButton:
        button = mbRight;
        break;
    case Qt::MiddleButton:
        button = mbMiddle;
        break;
    default:
        event->ignore();
        return;
    }
    const QPoint p = event->position().toPoint();
    CallGuiHandler([&] { MouseUp(button, event->modifiers(), p.x(), p.y()); });
    event->accept();
}
