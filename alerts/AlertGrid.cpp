#include "AlertGrid.h"

#include "AlertCellPainting.h"
#include "ErrorDisplay.h"
#include "LinkTarget.h"

#include <QEvent>
#include <QMetaObject>

#include <cstring>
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
    MarkTimer = std::make_unique<TTimer>();
    MarkTimer->SetEnabled(false);
    MarkTimer->SetInterval(1000);
    MarkTimer->OnTimer = [this] {
        MarkTimer->SetEnabled(false);
        FMarkedColumn = -1;
        FMarkedRow = -1;
        ContentChanged();
    };
    if (owner) {
        Canvas().SetFont(font());
        TAlertGrid::SizeToFont();
    }
}

void TAlertGrid::SizeToFont()
{
    SetDefaultRowHeight(Canvas().TextHeight(QStringLiteral("Xy()")) + 4);
    for (int c = 0; c < static_cast<int>(FColumnSamples.size()); ++c)
        SetColumnWidth(c, FColumnSamples[c]);
}

void TAlertGrid::changeEvent(QEvent *event)
{
    // The base hands the new font to the canvas first.
    TDrawGrid::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        SizeToFont();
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
    int column = 0;
    int row = 0;
    MouseToCell(x, y, column, row);
    FMarkedColumn = column;
    FMarkedRow = row;
    MarkTimer->SetEnabled(false);
    MarkTimer->SetEnabled(true);
    ContentChanged();
    if (OnLinkSymbol)
        OnLinkSymbol(symbol);
    else
        LinkSymbolExternally(symbol);
}

void TAlertGrid::CountAlert()
{
    if (!FPaused)
        return;
    ++FAlertsWhilePaused;
    ContentChanged();
}

void TAlertGrid::SetPaused(bool paused)
{
    if (paused == FPaused)
        return;
    FPaused = paused;
    FAlertsWhilePaused = 0;
    if (!paused)
        ShowCurrent();
    ContentChanged();
}

QString TAlertGrid::PauseMarkerText() const
{
    if (!FPaused)
        return QString();
    return QStringLiteral("Paused: %1 new").arg(FAlertsWhilePaused);
}

QRect TAlertGrid::PauseMarkerRect() const
{
    const QString text = PauseMarkerText();
    if (text.isEmpty())
        return QRect();
    const int width = Canvas().TextWidth(text) + 8;
    const int height = Canvas().TextHeight(text) + 4;
    const QSize client = viewport()->size();
    return QRect(client.width() - width - 2, client.height() - height - 2, width, height);
}

void TAlertGrid::ShownChanged()
{
    if (FMarkedRow >= 0) {
        MarkTimer->SetEnabled(false);
        FMarkedColumn = -1;
        FMarkedRow = -1;
    }
    ContentChanged();
}

bool TAlertGrid::IsMarked(int column, int row) const
{
    return row >= 0 && row == FMarkedRow && (column < 0 || column == FMarkedColumn);
}

QRect TAlertGrid::MarkRect() const
{
    if (FMarkedRow < TopRow())
        return QRect();
    return PartRect(FMarkedRow - TopRow());
}

void TAlertGrid::PaintOver(const QRegion &dirty)
{
    TCanvas &canvas = Canvas();
    if (FMarkedRow >= 0) {
        const QRect mark = MarkRect();
        if (!mark.isEmpty() && dirty.intersects(mark)) {
            // A frame, so the row keeps its own colours inside it.
            canvas.BrushColor = QColor(255, 160, 0);
            canvas.FillRect(QRect(mark.left(), mark.top(), mark.width(), 2));
            canvas.FillRect(QRect(mark.left(), mark.bottom() - 1, mark.width(), 2));
            canvas.FillRect(QRect(mark.left(), mark.top(), 2, mark.height()));
            canvas.FillRect(QRect(mark.right() - 1, mark.top(), 2, mark.height()));
        }
    }
    const QRect marker = PauseMarkerRect();
    if (!marker.isEmpty() && dirty.intersects(marker)) {
        canvas.SetFontStyle(0);
        canvas.BrushColor = QColor(255, 220, 0);
        canvas.FillRect(marker);
        canvas.FontColor = QColor(0, 0, 0);
        DrawPlacedText(canvas, marker, PauseMarkerText(), tpCentre);
    }
}

bool TAlertGrid::event(QEvent *event)
{
    if (event->type() == QEvent::Enter)
        CallGuiHandler([this] { SetPaused(true); });
    else if (event->type() == QEvent::Leave)
        CallGuiHandler([this] { SetPaused(false); });
    return TDrawGrid::event(event);
}

void TAlertGrid::hideEvent(QHideEvent *event)
{
    // A hidden grid gets no word when the pointer leaves.
    SetPaused(false);
    TDrawGrid::hideEvent(event);
}

void TAlertGrid::CalcScrollBars(bool &horizontal, bool &)
{
    horizontal = false;
}

void TAlertGrid::ContentChanged()
{
    if (FFlushPosted)
        return;
    FFlushPosted = true;
    // Queued behind the alerts of the same read, ahead of the (low priority)
    // paint request, so one comparison and one scroll serve them all.
    QMetaObject::invokeMethod(
        this, [this] { CallGuiHandler([this] { Flush(); }); }, Qt::QueuedConnection);
}

int TAlertGrid::PartCount() const
{
    const QRect data = DataRect();
    const int height = DefaultRowHeight();
    if (height <= 0 || data.isEmpty())
        return 0;
    return (data.height() + height - 1) / height;
}

QRect TAlertGrid::PartRect(int part) const
{
    const QRect data = DataRect();
    return QRect(0, data.top() + part * DefaultRowHeight(), data.width(), DefaultRowHeight());
}

void TAlertGrid::Flush()
{
    FFlushPosted = false;
    const int count = PartCount();
    FNow.resize(count);
    for (int i = 0; i < count; ++i)
        DescribePart(i, FNow[i]);

    const bool comparable = FShownValid && FShownFullInvalidations == FullInvalidations() &&
                            FShownTopRow == TopRow() && FShownRowHeight == DefaultRowHeight() &&
                            FShownClient == viewport()->size() && FShown.size() == FNow.size();
    const QString markerText = PauseMarkerText();
    const QRect markerRect = PauseMarkerRect();
    if (!comparable) {
        Invalidate();
    } else {
        // Rows that only moved keep their pixels: a new quick-strike row
        // pushes the rows below it down, a Bollinger symbol that changed
        // places moves the rows between its old and new place by one. Each
        // band moved is kept only when fewer rows are left to repaint. The
        // marker stays where it is while the rows under it move.
        const bool marker = !markerRect.isEmpty() || !FShownMarkerRect.isEmpty();
        FHolds.resize(count);
        for (int i = 0; i < count; ++i)
            FHolds[i] = i;
        if (PartsAreRows() && !marker) {
            int repaints = RepaintsLeft(FHolds);
            for (const TBand &band : FindBands()) {
                FTrial = FHolds;
                MoveBand(FTrial, band);
                const int left = RepaintsLeft(FTrial);
                if (left >= repaints)
                    continue;
                repaints = left;
                std::swap(FHolds, FTrial);
                const int top = std::min(band.First, band.First - band.Rows);
                const int bottom = std::max(band.Last, band.Last - band.Rows);
                ScrollDataRows(band.Rows, PartRect(top).united(PartRect(bottom)));
            }
        }
        // The rows a move uncovers are repainted anyway.
        for (int i = 0; i < count; ++i)
            if (FHolds[i] >= 0 && FNow[i] != FShown[FHolds[i]])
                InvalidateRect(PartRect(i));
        if (markerRect != FShownMarkerRect || markerText != FShownMarkerText) {
            InvalidateRect(FShownMarkerRect);
            InvalidateRect(markerRect);
        }
    }
    FShownMarkerRect = markerRect;
    FShownMarkerText = markerText;
    std::swap(FShown, FNow);
    FShownValid = true;
    FShownFullInvalidations = FullInvalidations();
    FShownTopRow = TopRow();
    FShownRowHeight = DefaultRowHeight();
    FShownClient = viewport()->size();
}

std::vector<TAlertGrid::TBand> TAlertGrid::FindBands() const
{
    // Runs of rows that show what other rows showed, the longest run (then
    // the shortest move) first at each changed row.
    const int count = static_cast<int>(FNow.size());
    std::vector<TBand> bands;
    for (int i = 0; i < count;) {
        if (FNow[i] == FShown[i]) {
            ++i;
            continue;
        }
        TBand best;
        int bestLength = 0;
        // Nothing beats a run to the last row.
        for (int distance = 1; distance < count && bestLength < count - i; ++distance) {
            for (const int rows : {distance, -distance}) {
                int length = 0;
                while (i + length < count && i + length - rows >= 0 && i + length - rows < count &&
                       FNow[i + length] == FShown[i + length - rows])
                    ++length;
                if (length > bestLength) {
                    bestLength = length;
                    best = {i, i + length - 1, rows};
                }
            }
        }
        if (bestLength == 0) {
            ++i;
            continue;
        }
        bands.push_back(best);
        i += bestLength;
    }
    return bands;
}

void TAlertGrid::MoveBand(std::vector<int> &holds, const TBand &band)
{
    // The move scrolls every row from the band's source to its end; what
    // the source leaves behind is uncovered.
    const int top = std::min(band.First, band.First - band.Rows);
    const int bottom = std::max(band.Last, band.Last - band.Rows);
    const std::vector<int> before(holds.begin() + top, holds.begin() + bottom + 1);
    for (int r = top; r <= bottom; ++r) {
        const int from = r - band.Rows;
        holds[r] = from >= top && from <= bottom ? before[from - top] : -1;
    }
}

int TAlertGrid::RepaintsLeft(const std::vector<int> &holds) const
{
    int repaints = 0;
    for (std::size_t i = 0; i < holds.size(); ++i)
        repaints += holds[i] < 0 || FNow[i] != FShown[holds[i]];
    return repaints;
}

void TAlertGrid::paintEvent(QPaintEvent *event)
{
    // A paint ahead of the comparison (an expose, a grab) shows the newest
    // content, which the record no longer describes.
    if (FFlushPosted)
        FShownValid = false;
    TDrawGrid::paintEvent(event);
}

void TAlertGrid::AddToPicture(std::string &picture, const std::string &text)
{
    // The length first, so two texts never read as one.
    AddToPicture(picture, static_cast<double>(text.size()));
    picture += text;
}

void TAlertGrid::AddToPicture(std::string &picture, double number)
{
    // The bits: NaN equals itself, and -0 (drawn "-0.00") differs from 0.
    char bytes[sizeof number];
    std::memcpy(bytes, &number, sizeof number);
    picture.append(bytes, sizeof bytes);
}
