#include "DrawGrid.h"
#include "RowName.h"
#include "ScreenGrab.h"

#include "ErrorDisplay.h"
#include "EventLoop.h"
#include "Exceptions.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TPaintedCell
{
    int Column;
    int Row;
    QRect Rect;
    TGridDrawState State;
};

struct TMouseUpCall
{
    TMouseButton Button;
    int X;
    int Y;
};

// A fixed stream of numbers below a bound, so a failing step replays.
class TRandomSteps
{
public:
    explicit TRandomSteps(std::uint64_t seed) : FState(seed) {}
    int operator()(int below)
    {
        FState = FState * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((FState >> 33) % static_cast<std::uint64_t>(below));
    }

private:
    std::uint64_t FState;
};

// A grid whose hooks a test can watch and steer.
class TProbeGrid : public TDrawGrid
{
public:
    using TDrawGrid::TDrawGrid;

    bool AllowHorizontal = true;
    bool AllowVertical = true;
    int LayoutHookCalls = 0;
    std::vector<TMouseUpCall> MouseUps;
    bool ThrowOnMouseUp = false;

    // Lays the grid out from scratch, as any change but a row count does.
    void LayOutInFull() { UpdateLayout(); }

protected:
    void CalcScrollBars(bool &horizontal, bool &vertical) override
    {
        ++LayoutHookCalls;
        horizontal = horizontal && AllowHorizontal;
        vertical = vertical && AllowVertical;
    }
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override
    {
        TDrawGrid::MouseUp(button, shift, x, y);
        MouseUps.push_back({button, x, y});
        if (ThrowOnMouseUp)
            throw Exception("link failed");
    }
};

void SendMouse(QWidget *target, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(p), QPointF(target->mapToGlobal(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void Click(TDrawGrid &grid, QPoint p, Qt::MouseButton button = Qt::LeftButton)
{
    SendMouse(grid.viewport(), QEvent::MouseButtonPress, p, button, button);
    SendMouse(grid.viewport(), QEvent::MouseButtonRelease, p, button, Qt::NoButton);
}

void Drag(TDrawGrid &grid, QPoint from, QPoint to)
{
    SendMouse(grid.viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    SendMouse(grid.viewport(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    SendMouse(grid.viewport(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// 4 columns of 50 pixels, a header row and 2 data rows of 20 pixels, in a
// 300 x 200 window: the cells cover 200 x 60 pixels.
class DrawGridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Window.resize(300, 200);
        Grid = new TProbeGrid(&Window);
        Grid->setGeometry(0, 0, 300, 200);
        Grid->SetColCount(4);
        Grid->SetRowCount(3);
        Grid->SetFixedCols(0);
        Grid->SetFixedRows(1);
        Grid->SetDefaultColWidth(50);
        Grid->SetDefaultRowHeight(20);
        Grid->OnDrawCell = [this](int column, int row, const QRect &rect, TGridDrawState state) {
            Cells.push_back({column, row, rect, state});
        };
        Window.show();
    }

    QImage Render()
    {
        Cells.clear();
        return Grid->grab().toImage();
    }

    const TPaintedCell *PaintedAt(int column, int row) const
    {
        for (const TPaintedCell &cell : Cells)
            if (cell.Column == column && cell.Row == row)
                return &cell;
        return nullptr;
    }

    QWidget Window;
    TProbeGrid *Grid = nullptr;
    std::vector<TPaintedCell> Cells;
};

TEST_F(DrawGridTest, PaintsEveryVisibleCellOnceAndMarksTheHeaderFixed)
{
    const auto paintsBefore = Grid->PaintCount;
    Render();
    EXPECT_GT(Grid->PaintCount, paintsBefore);

    ASSERT_EQ(Cells.size(), 12u);
    std::map<std::pair<int, int>, int> seen;
    for (const TPaintedCell &cell : Cells) {
        ++seen[{cell.Column, cell.Row}];
        EXPECT_EQ(cell.Rect, QRect(cell.Column * 50, cell.Row * 20, 50, 20));
        EXPECT_EQ(cell.State == gdFixed, cell.Row == 0) << cell.Column << "," << cell.Row;
    }
    EXPECT_EQ(seen.size(), 12u);
}

TEST_F(DrawGridTest, DefaultDrawingFillsCellsEdgesTheHeaderAndFillsTheRestWithColor)
{
    Grid->SetColor(QColor(10, 20, 30));
    Grid->SetFixedColor(QColor(240, 240, 240));
    const QImage image = Render();

    EXPECT_EQ(image.pixelColor(25, 30), QColor(10, 20, 30));    // data cell
    EXPECT_EQ(image.pixelColor(25, 10), QColor(240, 240, 240)); // header cell inside its edge
    EXPECT_EQ(image.pixelColor(250, 10), QColor(10, 20, 30));   // beside the last column
    EXPECT_EQ(image.pixelColor(25, 150), QColor(10, 20, 30));   // below the last row
    // Raised inner edge: light top and left, shadow bottom and right.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 255, 255));
    EXPECT_EQ(image.pixelColor(25, 0), QColor(255, 255, 255));
    EXPECT_EQ(image.pixelColor(0, 10), QColor(255, 255, 255));
    EXPECT_EQ(image.pixelColor(25, 19), QColor(160, 160, 160));
    EXPECT_EQ(image.pixelColor(49, 10), QColor(160, 160, 160));

    Grid->SetCtl3D(false);
    EXPECT_EQ(Render().pixelColor(0, 0), QColor(240, 240, 240));
}

TEST_F(DrawGridTest, CellRectOfVisibleAndInvalidCells)
{
    EXPECT_EQ(Grid->CellRect(1, 1), QRect(50, 20, 50, 20));
    EXPECT_EQ(Grid->CellRect(3, 0), QRect(150, 0, 50, 20));
    EXPECT_TRUE(Grid->CellRect(4, 1).isEmpty());
    EXPECT_TRUE(Grid->CellRect(0, 3).isEmpty());
    EXPECT_TRUE(Grid->CellRect(-1, 0).isEmpty());
}

TEST_F(DrawGridTest, ColumnCountAndDefaultWidthSetColumnWidths)
{
    Grid->SetColWidths(1, 70);
    Grid->SetColCount(6);
    EXPECT_EQ(Grid->ColWidths(1), 70);
    EXPECT_EQ(Grid->ColWidths(5), 50);
    Grid->SetDefaultColWidth(30);
    EXPECT_EQ(Grid->ColWidths(1), 30);
    EXPECT_EQ(Grid->CellRect(2, 1), QRect(60, 20, 30, 20));
}

TEST_F(DrawGridTest, FixedRowsMustStayBelowTheRowCount)
{
    EXPECT_THROW(Grid->SetFixedRows(3), EAssertionFailed);
    EXPECT_THROW(Grid->SetFixedCols(4), EAssertionFailed);
    Grid->SetRowCount(1);
    EXPECT_EQ(Grid->FixedRows(), 0);
}

struct TMouseToCellCase
{
    std::string Name;
    QPoint Point;
    int Column;
    int Row;
};

class DrawGridMouseToCellTest : public DrawGridTest, public ::testing::WithParamInterface<TMouseToCellCase>
{
};

TEST_P(DrawGridMouseToCellTest, MapsThePointToItsCell)
{
    const TMouseToCellCase &c = GetParam();
    int column = 99;
    int row = 99;
    Grid->MouseToCell(c.Point.x(), c.Point.y(), column, row);
    EXPECT_EQ(column, c.Column);
    EXPECT_EQ(row, c.Row);
}

INSTANTIATE_TEST_SUITE_P(Points, DrawGridMouseToCellTest,
                         ::testing::Values(TMouseToCellCase{"HeaderFirstCell", {0, 0}, 0, 0},
                                           TMouseToCellCase{"HeaderLastPixel", {199, 19}, 3, 0},
                                           TMouseToCellCase{"DataCell", {60, 25}, 1, 1},
                                           TMouseToCellCase{"LastDataPixel", {199, 59}, 3, 2},
                                           TMouseToCellCase{"BesideTheLastColumn", {200, 30}, -1, -1},
                                           TMouseToCellCase{"BelowTheLastRow", {30, 60}, -1, -1},
                                           TMouseToCellCase{"BesideAndBelow", {250, 150}, -1, -1},
                                           TMouseToCellCase{"LeftOfTheGrid", {-1, 10}, -1, -1},
                                           TMouseToCellCase{"AboveTheGrid", {10, -1}, -1, -1}),
                         RowName);

TEST_F(DrawGridTest, ScrollsWholeRowsUnderAFixedHeader)
{
    Grid->SetRowCount(30); // 600 pixels of rows in a 200 pixel window
    ASSERT_TRUE(Grid->verticalScrollBar()->isVisible());
    EXPECT_FALSE(Grid->horizontalScrollBar()->isVisible());

    Grid->verticalScrollBar()->setValue(5);
    EXPECT_EQ(Grid->TopRow(), 6);
    Render();
    ASSERT_NE(PaintedAt(0, 0), nullptr);
    EXPECT_EQ(PaintedAt(0, 0)->Rect.top(), 0);
    ASSERT_NE(PaintedAt(0, 6), nullptr);
    EXPECT_EQ(PaintedAt(0, 6)->Rect.top(), 20);
    EXPECT_EQ(PaintedAt(0, 5), nullptr);
    int column = 0;
    int row = 0;
    Grid->MouseToCell(10, 25, column, row);
    EXPECT_EQ(row, 6);

    // At the end of the range the last row is fully in view.
    Grid->verticalScrollBar()->setValue(Grid->verticalScrollBar()->maximum());
    const QRect last = Grid->CellRect(0, 29);
    ASSERT_FALSE(last.isEmpty());
    EXPECT_LE(last.bottom(), Grid->viewport()->height() - 1);
    EXPECT_GT(last.bottom() + 20, Grid->viewport()->height() - 1);

    // With no room for a whole row under the header, a page is still one
    // row and the end of the range shows the last row, not what lies past
    // it; also when only the row count changes afterwards.
    Grid->resize(300, 30);
    for (const int rows : {30, 31}) {
        Grid->SetRowCount(rows);
        QScrollBar &bar = *Grid->verticalScrollBar();
        EXPECT_EQ(bar.pageStep(), 1) << rows << " rows";
        bar.setValue(bar.maximum());
        EXPECT_EQ(Grid->TopRow(), rows - 1) << rows << " rows";
        EXPECT_FALSE(Grid->CellRect(0, rows - 1).isEmpty()) << rows << " rows";
    }
}

// Rows times their height passes the range of an int long before the row
// count does: a list of any length scrolls, shows its last row at the end
// and leaves the rows far from the window without a place.
TEST_F(DrawGridTest, ListsOfAnyLengthScrollToTheirLastRow)
{
    constexpr int rows = std::numeric_limits<int>::max();
    for (const int count : {rows, rows - 1}) {
        Grid->SetRowCount(count);
        QScrollBar &bar = *Grid->verticalScrollBar();
        ASSERT_TRUE(bar.isVisible()) << count << " rows";
        EXPECT_EQ(bar.maximum(), count - 1 - bar.pageStep()) << count << " rows";
        EXPECT_TRUE(Grid->CellRect(0, count - 1).isEmpty()) << "far below the window";
        bar.setValue(bar.maximum());
        EXPECT_FALSE(Grid->CellRect(0, count - 1).isEmpty()) << count << " rows";
        EXPECT_TRUE(Grid->CellRect(0, 1).isEmpty()) << "scrolled out of view";
        Render();
        EXPECT_NE(PaintedAt(0, count - 1), nullptr) << count << " rows";
        bar.setValue(0);
    }
}

TEST_F(DrawGridTest, ScrollBarsFollowTheContentUnlessTheHookRemovesThem)
{
    Grid->SetDefaultColWidth(200); // 800 pixels of columns
    EXPECT_TRUE(Grid->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(Grid->verticalScrollBar()->isVisible());

    Grid->AllowHorizontal = false;
    Grid->resize(299, 200);
    EXPECT_FALSE(Grid->horizontalScrollBar()->isVisible());
    EXPECT_EQ(Grid->LeftCol(), 0);

    Grid->SetRowCount(30);
    EXPECT_TRUE(Grid->verticalScrollBar()->isVisible());
    EXPECT_FALSE(Grid->horizontalScrollBar()->isVisible());

    Grid->AllowVertical = false;
    Grid->resize(300, 200);
    EXPECT_FALSE(Grid->verticalScrollBar()->isVisible());
    EXPECT_GT(Grid->LayoutHookCalls, 0);
}

// What the style draws for the bar as it stands, over the window colour (as
// a grab of the bar paints it).
QImage StyleDrawing(QScrollBar &bar)
{
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    option.upsideDown = bar.invertedAppearance();
    if (bar.orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    const qreal ratio = bar.devicePixelRatio();
    QImage image(bar.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(image.rect(), bar.palette().brush(bar.backgroundRole()));
    bar.style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, &bar);
    return image;
}

TEST_F(DrawGridTest, ScrollBarsShowWhatTheStyleDrawsAsTheRangeComesAndGoes)
{
    // The bars keep the pictures they drew; each must still be the style's
    // drawing of the bar as it stands, the second time as the first.
    Grid->SetDefaultColWidth(200);
    const std::pair<int, int> states[] = {{30, 0},  {31, 0}, {30, 0}, {30, 4},
                                          {200, 4}, {31, 0}, {12, 0}, {30, 0}};
    for (const auto &[rows, value] : states) {
        Grid->SetRowCount(rows);
        Grid->verticalScrollBar()->setValue(value);
        Grid->horizontalScrollBar()->setValue(value % 2);
        for (QScrollBar *bar : {Grid->verticalScrollBar(), Grid->horizontalScrollBar()}) {
            ASSERT_TRUE(bar->isVisible());
            const QImage expected = StyleDrawing(*bar);
            for (int time = 0; time < 2; ++time)
                EXPECT_EQ(bar->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                          expected)
                    << rows << " rows, value " << value << ", " << bar->orientation() << ", grab " << time;
        }
    }
}

TEST_F(DrawGridTest, TallScrollBarsShowOneDrawingOfTheStyle)
{
    // A tall bar's picture is put together from pieces; at every height
    // (a piece's edge falling anywhere) and thumb place, the pieces must
    // make up what the style draws in one go.
    Grid->SetDefaultColWidth(200);
    const int heights[] = {90, 128, 129, 200, 257, 611};
    const std::pair<int, int> states[] = {{40, 0}, {40, 39}, {100, 50}, {400, 0}, {400, 399}};
    for (const int height : heights) {
        Window.resize(300, height);
        Grid->resize(300, height);
        for (const auto &[rows, row] : states) {
            Grid->SetRowCount(rows);
            QScrollBar *bar = Grid->verticalScrollBar();
            bar->setValue(std::min(row, bar->maximum()));
            ASSERT_TRUE(bar->isVisible()) << height;
            EXPECT_EQ(bar->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      StyleDrawing(*bar))
                << "height " << height << ", " << rows << " rows, value " << bar->value();
        }
    }
}

TEST_F(DrawGridTest, LaysOutWithinAFrameSetAfterwards)
{
    // Ten rows of 20 pixels fill the 200-pixel grid exactly; inside a frame
    // the same rows need the vertical bar. The layout must see a frame that
    // changed after it last ran.
    Grid->SetRowCount(10);
    ASSERT_FALSE(Grid->verticalScrollBar()->isVisible());
    Grid->SetRowCount(9);
    Grid->setFrameStyle(QFrame::Box | QFrame::Plain);
    Grid->setLineWidth(20);
    Grid->SetRowCount(10);
    EXPECT_TRUE(Grid->verticalScrollBar()->isVisible());
    EXPECT_GT(Grid->verticalScrollBar()->maximum(), 0);
}

// What a layout decides, as the user and the painting see it.
std::string LayoutOf(TProbeGrid &grid)
{
    std::string text;
    for (QScrollBar *bar : {grid.verticalScrollBar(), grid.horizontalScrollBar()})
        text += (bar->isVisible() ? "shown " : "hidden ") + std::to_string(bar->minimum()) + ".." +
                std::to_string(bar->maximum()) + " page " + std::to_string(bar->pageStep()) + " at " +
                std::to_string(bar->value()) + "; ";
    const QSize client = grid.viewport()->size();
    return text + "top " + std::to_string(grid.TopRow()) + " left " + std::to_string(grid.LeftCol()) +
           " client " + std::to_string(client.width()) + "x" + std::to_string(client.height());
}

// A new row count alone is laid out in a shorter pass; after every step of a
// long random mix of row counts and everything else the layout depends on,
// a full pass must find nothing to change.
TEST_F(DrawGridTest, RowCountChangesLeaveTheLayoutAFullPassWould)
{
    TRandomSteps random(0x2545F4914F6CDD1Dull);
    for (int step = 0; step < 3000; ++step) {
        std::string what;
        switch (const int pick = random(24); pick) {
        case 0:
            what = "resize";
            Grid->resize(80 + random(260), 60 + random(200));
            break;
        case 1:
            what = "frame";
            Grid->setFrameStyle(random(2) ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
            Grid->setLineWidth(random(12));
            break;
        case 2:
            what = "margins";
            Grid->setContentsMargins(random(8), random(30), random(8), random(30));
            break;
        case 3:
            what = "fixed rows";
            Grid->SetFixedRows(random(std::max(Grid->RowCount(), 1)));
            break;
        case 4:
            what = "row height";
            Grid->SetDefaultRowHeight(8 + random(30));
            break;
        case 5:
            what = "column width";
            Grid->SetColWidths(random(Grid->ColCount()), 20 + random(120));
            break;
        case 6:
            what = "scroll";
            Grid->verticalScrollBar()->setValue(random(Grid->verticalScrollBar()->maximum() + 1));
            break;
        case 7:
            // The hook's answer changes with nothing laid out; the next row
            // count must still be laid out as the hook now says.
            what = "hook and rows";
            Grid->AllowVertical = random(4) != 0;
            Grid->AllowHorizontal = random(4) != 0;
            Grid->SetRowCount(Grid->RowCount() + 1);
            break;
        default:
            // Mostly a row or two more or fewer, as a list changes; now and
            // then a jump across the height of the grid.
            what = "rows";
            Grid->SetRowCount(std::max(1, random(8) == 0
                                              ? 1 + random(40)
                                              : Grid->RowCount() + (random(2) ? 1 : -1) * (1 + random(2))));
            break;
        }
        const std::string laidOut = LayoutOf(*Grid);
        Grid->LayOutInFull();
        ASSERT_EQ(laidOut, LayoutOf(*Grid))
            << "step " << step << ": " << what << ", " << Grid->RowCount() << " rows";
    }
}

// Records the regions a widget is asked to paint.
class TPaintRegions : public QObject
{
public:
    explicit TPaintRegions(QWidget *watched) { watched->installEventFilter(this); }
    QRegion Painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            Painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

// A new row count repaints only the rows that came or went, not the empty
// space below them; the screen must still show what a whole repaint draws,
// through a long random mix of lists that grow, shrink and jump, scrolls
// and resizes.
TEST_F(DrawGridTest, RowCountChangesRepaintOnlyTheRowsThatCameOrWent)
{
    Grid->SetDefaultDrawing(false);
    Grid->SetColor(QColor(20, 20, 20));
    Grid->OnDrawCell = [this](int column, int row, const QRect &rect, TGridDrawState) {
        Grid->Canvas().BrushColor = QColor::fromHsv((row * 37 + column * 11) % 360, 200, 230);
        Grid->Canvas().FillRect(rect);
    };
    Grid->Invalidate();
    SettlePaints();
    TPaintRegions regions(Grid->viewport());

    // 4 columns of 50 pixels; the viewport is 300 pixels wide; the header
    // and 2 rows fill the top 60 pixels.
    const struct
    {
        int Rows;
        QRect Painted;
    } steps[] = {
        {4, QRect(0, 60, 300, 20)}, // a row more
        {3, QRect(0, 60, 300, 20)}, // and gone again
        {6, QRect(0, 60, 300, 60)}, // three more at once
        {2, QRect(0, 40, 300, 80)}, // down to one data row
    };
    for (const auto &step : steps) {
        regions.Painted = QRegion();
        Grid->SetRowCount(step.Rows);
        SettlePaints();
        EXPECT_EQ(regions.Painted, QRegion(step.Painted)) << step.Rows << " rows";
        ASSERT_EQ(OnScreen(*Grid->viewport()), RepaintedInFull(*Grid->viewport())) << step.Rows << " rows";
    }

    TRandomSteps random(0x9E3779B97F4A7C15ull);
    for (int step = 0; step < 400; ++step) {
        std::string what;
        switch (random(12)) {
        case 0:
            what = "resize";
            Grid->resize(120 + random(180), 50 + random(150));
            break;
        case 1:
            what = "scroll";
            Grid->verticalScrollBar()->setValue(random(Grid->verticalScrollBar()->maximum() + 1));
            break;
        case 2:
            what = "jump";
            Grid->SetRowCount(2 + random(30));
            break;
        default:
            what = "rows";
            Grid->SetRowCount(std::max(2, Grid->RowCount() + (random(2) ? 1 : -1) * (1 + random(2))));
            break;
        }
        SettlePaints();
        ASSERT_EQ(OnScreen(*Grid->viewport()), RepaintedInFull(*Grid->viewport()))
            << "step " << step << ": " << what << ", " << Grid->RowCount() << " rows";
    }
}

TEST_F(DrawGridTest, ThumbTrackingIsAnOption)
{
    Grid->SetOptions(goThumbTracking);
    EXPECT_TRUE(Grid->verticalScrollBar()->hasTracking());
    Grid->SetOptions(0);
    EXPECT_FALSE(Grid->verticalScrollBar()->hasTracking());
}

struct TDragCase
{
    std::string Name;
    TGridOptions Options;
    QPoint From;
    QPoint To;
    int ExpectedWidth;
};

class DrawGridColumnSizingTest : public DrawGridTest, public ::testing::WithParamInterface<TDragCase>
{
};

TEST_P(DrawGridColumnSizingTest, DragsTheColumnBorderInTheHeaderOnly)
{
    const TDragCase &c = GetParam();
    Grid->SetOptions(c.Options);
    Drag(*Grid, c.From, c.To);
    EXPECT_EQ(Grid->ColWidths(0), c.ExpectedWidth);
    EXPECT_EQ(Grid->ColWidths(1), 50);
    ASSERT_EQ(Grid->MouseUps.size(), 1u); // the release still reaches MouseUp
}

INSTANTIATE_TEST_SUITE_P(
    Drags, DrawGridColumnSizingTest,
    ::testing::Values(TDragCase{"WiderFromTheBorder", goColSizing, {50, 10}, {80, 10}, 80},
                      TDragCase{"NarrowerFromJustLeftOfTheBorder", goColSizing, {48, 10}, {28, 12}, 30},
                      TDragCase{"DownToNothing", goColSizing, {50, 10}, {-20, 10}, 0},
                      TDragCase{"SizingOff", goThumbTracking, {50, 10}, {80, 10}, 50},
                      TDragCase{"InADataRow", goColSizing, {50, 30}, {80, 30}, 50},
                      TDragCase{"AwayFromTheBorder", goColSizing, {25, 10}, {80, 10}, 50}),
    RowName);

TEST_F(DrawGridTest, MouseUpGetsTheButtonAndClientCoordinates)
{
    Click(*Grid, {60, 25});
    Click(*Grid, {70, 5}, Qt::RightButton);
    Click(*Grid, {80, 45}, Qt::MiddleButton);
    ASSERT_EQ(Grid->MouseUps.size(), 3u);
    EXPECT_EQ(Grid->MouseUps[0].Button, mbLeft);
    EXPECT_EQ(Grid->MouseUps[0].X, 60);
    EXPECT_EQ(Grid->MouseUps[0].Y, 25);
    EXPECT_EQ(Grid->MouseUps[1].Button, mbRight);
    EXPECT_EQ(Grid->MouseUps[2].Button, mbMiddle);
    EXPECT_EQ(Grid->MouseUps[2].Y, 45);
}

TEST_F(DrawGridTest, AnErrorInMouseUpReachesTheErrorDisplay)
{
    std::vector<std::string> shown;
    SetExceptionDisplayForTesting([&](const std::string &text) { shown.push_back(text); });
    Grid->ThrowOnMouseUp = true;
    Click(*Grid, {60, 25});
    SetExceptionDisplayForTesting(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("link failed"), std::string::npos);
}

TEST_F(DrawGridTest, RepaintRequestsAreMergedIntoOnePaint)
{
    ASSERT_TRUE(WaitFor([&] { return Grid->PaintCount > 0; }));
    ProcessPostedEvents();
    const auto before = Grid->PaintCount;
    for (int i = 0; i < 5; ++i)
        Grid->Invalidate();
    ASSERT_TRUE(WaitFor([&] { return Grid->PaintCount > before; }));
    ProcessPostedEvents();
    EXPECT_EQ(Grid->PaintCount, before + 1);
}

TEST_F(DrawGridTest, TextIsClippedToItsRectangleWithoutABackground)
{
    Grid->SetColor(QColor(0, 0, 0));
    Grid->OnDrawCell = [this](int column, int row, const QRect &rect, TGridDrawState) {
        if (column == 1 && row == 1) {
            Grid->Canvas().FontColor = QColor(255, 0, 0);
            // Starts inside the cell and runs far past its right side.
            Grid->Canvas().TextRect(rect, rect.left() + 20, rect.top(), QStringLiteral("WWWWWWWWWW"));
        }
    };
    const QImage image = Render();
    int insideRed = 0;
    int outsideNotBlack = 0;
    for (int y = 20; y < 40; ++y) {
        for (int x = 0; x < 200; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (x >= 50 && x < 100) {
                if (pixel == QColor(255, 0, 0))
                    ++insideRed;
            } else if (pixel != QColor(0, 0, 0)) {
                ++outsideNotBlack;
            }
        }
    }
    EXPECT_GT(insideRed, 0);
    EXPECT_EQ(outsideNotBlack, 0);
    // No background behind the text: the cell's left part keeps its fill.
    EXPECT_EQ(image.pixelColor(55, 30), QColor(0, 0, 0));
}

TEST_F(DrawGridTest, CanvasMeasuresTextAndFollowsTheGridFont)
{
    const TCanvas &canvas = Grid->Canvas();
    EXPECT_GT(canvas.TextHeight(QStringLiteral("Xy()")), 0);
    EXPECT_GT(canvas.TextWidth(QStringLiteral("WW")), canvas.TextWidth(QStringLiteral("W")));
    EXPECT_EQ(canvas.TextWidth(QString()), 0);

    Window.setFont(TerminalFont(20));
    EXPECT_EQ(Grid->Canvas().Font().pixelSize(), 20);

    Grid->Canvas().SetFontStyle(fsBold | fsItalic);
    EXPECT_EQ(Grid->Canvas().FontStyle(), fsBold | fsItalic);
    Grid->Canvas().SetFontStyle(0);
    EXPECT_EQ(Grid->Canvas().FontStyle(), 0);
}

TEST(CanvasTest, NumbersAndTimesMeasureAsTheFontMetricsDo)
{
    // Numbers are measured from their characters' advances: the width must
    // be the one the font's metrics give, in the grid's fonts and in a
    // proportional one, bold or not.
    const QString texts[] = {
        QStringLiteral("0"),       QStringLiteral("100.00"),   QStringLiteral("-1.93"),
        QStringLiteral("-13.30%"), QStringLiteral("1234,56"),  QStringLiteral("09:31:07"),
        QStringLiteral("+7"),      QStringLiteral("11111111"), QStringLiteral("1.1.1-%%"),
        QStringLiteral("IBM"),     QStringLiteral("1 000"),    QStringLiteral("...")};
    QFont proportional = QApplication::font();
    proportional.setPixelSize(13);
    std::vector<QFont> fonts = {TerminalFont(10), TerminalFont(12), TerminalFont(16), proportional};
    QFont bold = TerminalFont(12);
    bold.setBold(true);
    fonts.push_back(bold);
    for (const QFont &font : fonts) {
        TCanvas canvas;
        canvas.SetFont(font);
        for (const QString &text : texts)
            EXPECT_EQ(canvas.TextWidth(text), QFontMetrics(font).horizontalAdvance(text))
                << text.toStdString() << " in " << font.toString().toStdString();
    }
}

TEST(CanvasTest, WidthsAreMeasuredWithTheCurrentFont)
{
    // Measured widths are kept; a new font must measure afresh.
    TCanvas canvas;
    const QString text = QStringLiteral("100.00");
    canvas.SetFont(TerminalFont(10));
    const int small = canvas.TextWidth(text);
    EXPECT_EQ(canvas.TextWidth(text), small);
    EXPECT_EQ(small, QFontMetrics(TerminalFont(10)).horizontalAdvance(text));

    canvas.SetFont(TerminalFont(30));
    EXPECT_EQ(canvas.TextWidth(text), QFontMetrics(TerminalFont(30)).horizontalAdvance(text));
    EXPECT_GT(canvas.TextWidth(text), small);

    canvas.SetFontStyle(fsBold);
    QFont bold = TerminalFont(30);
    bold.setBold(true);
    EXPECT_EQ(canvas.TextWidth(text), QFontMetrics(bold).horizontalAdvance(text));

    // Many different texts: every one still measures right.
    for (int i = 0; i < 5000; ++i) {
        const QString number = QString::number(i);
        ASSERT_EQ(canvas.TextWidth(number), QFontMetrics(bold).horizontalAdvance(number)) << i;
    }
}

// Texts are laid out once and kept; what reaches the image must still be the
// text drawn at its baseline, in the canvas's current font.
TEST(CanvasTest, DrawsTextsAsThePainterDrawsThemAtTheBaseline)
{
    const auto drawnByCanvas = [](TCanvas &canvas, const QString &text) {
        QImage image(120, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        canvas.Attach(&painter);
        canvas.FontColor = Qt::white;
        canvas.TextRect(QRect(0, 0, 120, 40), 3, 5, text);
        canvas.Detach();
        return image;
    };
    const auto drawnByPainter = [](const QFont &font, const QString &text) {
        QImage image(120, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(3, 5 + QFontMetrics(font).ascent(), text);
        return image;
    };

    TCanvas canvas;
    for (const int pixels : {12, 20}) {
        canvas.SetFont(TerminalFont(pixels));
        for (const QString &text :
             {QStringLiteral("310.25"), QStringLiteral("MSFT"), QStringLiteral("310.25")}) {
            SCOPED_TRACE(text.toStdString() + " at " + std::to_string(pixels) + " px");
            EXPECT_EQ(drawnByCanvas(canvas, text), drawnByPainter(TerminalFont(pixels), text));
        }
    }
}

struct TFontCase
{
    const char *Name;
    QFont Font;
    // An italic glyph's box holds corners too faint to show, so the pixels
    // that show say little about the margin it needs.
    bool BoxShows = true;
};

// The grid's font in its sizes and bold, the application's, and a font that
// kerns, upright and italic.
std::vector<TFontCase> CanvasFonts()
{
    std::vector<TFontCase> fonts = {{"grid", TerminalFont(12)}, {"grid large", TerminalFont(20)}};
    QFont bold = TerminalFont(12);
    bold.setBold(true);
    fonts.push_back({"grid bold", bold});
    QFont application = QApplication::font();
    application.setPixelSize(13);
    fonts.push_back({"application", application});
    if (QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans"))) {
        QFont kerned(QStringLiteral("DejaVu Sans"));
        kerned.setPixelSize(15);
        fonts.push_back({"DejaVu Sans", kerned});
        kerned.setItalic(true);
        kerned.setPointSize(11);
        fonts.push_back({"DejaVu Sans italic", kerned, false});
    }
    return fonts;
}

// Plain texts are drawn from a table of glyphs and advances, without
// shaping; every text must still reach the same pixels as the painter's own
// text drawing, clipped to its rectangle, in fonts with kerning and
// ligatures too, and on surfaces where the table does not apply.
TEST(CanvasTest, DrawsAndMeasuresEveryTextAsThePainterDoes)
{
    const QString texts[] = {
        QString(),
        QStringLiteral("0"),
        QStringLiteral("100.00"),
        QStringLiteral("1,234.56"),
        QStringLiteral("-1.93"),
        QStringLiteral("+3.2%"),
        QStringLiteral("-13.30%"),
        QStringLiteral("09:31:05"),
        QStringLiteral("IBM"),
        QStringLiteral("BRK B"),
        QStringLiteral("AV"),
        QStringLiteral("To"),
        QStringLiteral("fi"),
        QStringLiteral("office"),
        QStringLiteral("WAVY LTA.Y,"),
        QStringLiteral("  "),
        QStringLiteral(" x "),
        QStringLiteral("..."),
        QStringLiteral("a\tb"),
        QStringLiteral("~`'\"{}|\\^_"),
        QString::fromUtf8("Z\xc3\xbcrich"), // Zürich
        QString::fromUtf8("\xe2\x82\xac"
                          "5"),                        // €5
        QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"), // a fallback font
        QString::fromUtf8("e\xcc\x81t\xc3\xa9"),       // a combining accent
    };
    std::vector<TFontCase> fonts = CanvasFonts();
    QFont underlined = TerminalFont(12);
    underlined.setUnderline(true);
    fonts.push_back({"underlined", underlined});

    struct TSurface
    {
        const char *Name;
        qreal PixelRatio;
        int DotsPerMeter;
    };
    const TSurface surfaces[] = {
        {"plain", 1, 3780}, {"pixel ratio 2", 2, 3780}, {"pixel ratio 1.5", 1.5, 3780}, {"192 dpi", 1, 7559}};
    const auto blank = [](const TSurface &surface) {
        QImage image(QSize(160, 40) * surface.PixelRatio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(surface.PixelRatio);
        image.setDotsPerMeterX(surface.DotsPerMeter);
        image.setDotsPerMeterY(surface.DotsPerMeter);
        image.fill(QColor(20, 40, 60));
        return image;
    };
    // Wide enough for the whole text, and a narrow one the text starts left
    // of and runs out of.
    const std::pair<QRect, int> placements[] = {{QRect(0, 2, 160, 30), 3}, {QRect(30, 6, 25, 18), 24}};

    TCanvas canvas;
    std::map<std::pair<std::string, std::string>, std::uint64_t> shapedInGridFont; // surface, text
    // Twice through: the second time each font's table is filled already.
    for (int pass = 0; pass < 2; ++pass) {
        for (const TFontCase &font : fonts) {
            canvas.SetFont(font.Font);
            const QFontMetricsF metrics(font.Font);
            const qreal baseline = metrics.ascent() + std::max<qreal>(metrics.leading(), 0);
            for (const QString &text : texts) {
                EXPECT_EQ(canvas.TextWidth(text), QFontMetrics(font.Font).horizontalAdvance(text))
                    << text.toStdString() << " in " << font.Name;
                for (const TSurface &surface : surfaces) {
                    for (const auto &[rect, x] : placements) {
                        SCOPED_TRACE(text.toStdString() + " in " + font.Name + " on " + surface.Name +
                                     " at " + std::to_string(x));
                        QImage drawn = blank(surface);
                        QPainter painter(&drawn);
                        canvas.Attach(&painter);
                        canvas.FontColor = QColor(250, 240, 100);
                        const std::uint64_t shaped = canvas.TextsShaped;
                        canvas.TextRect(rect, x, rect.top() + 1, text);
                        canvas.Detach();
                        painter.end();
                        if (font.Name == std::string("grid"))
                            shapedInGridFont[{surface.Name, text.toStdString()}] +=
                                canvas.TextsShaped - shaped;

                        QImage expected = blank(surface);
                        QPainter reference(&expected);
                        reference.setFont(font.Font);
                        reference.setPen(QColor(250, 240, 100));
                        reference.setClipRect(rect);
                        reference.drawText(QPointF(x, rect.top() + 1 + baseline), text);
                        reference.end();
                        ASSERT_EQ(drawn, expected);

                        // Nothing outside the rectangle.
                        const QImage background = blank(surface);
                        const QRect device(rect.topLeft() * surface.PixelRatio,
                                           rect.size() * surface.PixelRatio);
                        for (int py = 0; py < drawn.height(); ++py)
                            for (int px = 0; px < drawn.width(); ++px) {
                                if (!device.contains(px, py)) {
                                    ASSERT_EQ(drawn.pixel(px, py), background.pixel(px, py))
                                        << px << "," << py;
                                }
                            }
                    }
                }
            }
        }
    }
    // Numbers, times and symbols in the grid's font take the table, on a
    // 2x screen too; text outside printable ASCII is shaped.
    for (const char *surface : {"plain", "pixel ratio 2"}) {
        for (const char *plain : {"100.00", "1,234.56", "+3.2%", "09:31:05", "IBM", "BRK B", "..."})
            EXPECT_EQ((shapedInGridFont[{surface, plain}]), 0u) << plain << " on " << surface;
        EXPECT_GT((shapedInGridFont[{surface, "a\tb"}]), 0u);
        EXPECT_GT((shapedInGridFont[{surface, "Z\xc3\xbcrich"}]), 0u);
    }
}

// A text whose glyphs stay inside its rectangle is drawn without the clip
// Qt builds anew for every text. Rectangles are laid tight around each
// glyph's pixels, and a pixel inside or outside them, after texts that put
// the glyph between pixels: whichever way the canvas goes, it must reach the
// pixels of clipped drawing, and where a margin of two pixels is left, it
// must leave the clip out.
TEST(CanvasTest, LeavesOutTheClipOnlyWhereNoPixelCouldCrossIt)
{
    const std::vector<TFontCase> fonts = CanvasFonts();
    // In front of each character: nothing, and texts whose advances end
    // between pixels.
    const QString prefixes[] = {QString(), QStringLiteral("i"), QStringLiteral("1."), QStringLiteral("W,")};
    struct TSurface
    {
        const char *Name;
        QPoint Move;
        qreal PixelRatio;
        bool Plain;
    };
    const TSurface surfaces[] = {
        {"plain", {0, 0}, 1, true}, {"moved", {7, 3}, 1, true}, {"pixel ratio 2", {0, 0}, 2, false}};
    const QColor background(20, 40, 60);
    const QColor pen(250, 240, 100);
    const auto blank = [&](const TSurface &surface) {
        QImage image(QSize(90, 60) * surface.PixelRatio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(surface.PixelRatio);
        image.fill(background);
        return image;
    };
    const QPoint at(20, 12);

    TCanvas canvas;
    std::uint64_t leftOut = 0;
    for (const auto &[name, font, boxShows] : fonts) {
        canvas.SetFont(font);
        const QFontMetricsF metrics(font);
        const qreal baseline = metrics.ascent() + std::max<qreal>(metrics.leading(), 0);
        for (const QString &prefix : prefixes) {
            for (char16_t c = 0x21; c < 0x7f; ++c) {
                const QString text = prefix + QChar(c);
                for (const TSurface &surface : surfaces) {
                    // The text's own pixels, from drawing it unclipped.
                    QImage unclipped = blank(surface);
                    {
                        QPainter painter(&unclipped);
                        painter.setFont(font);
                        painter.setPen(pen);
                        painter.drawText(QPointF(at.x(), at.y() + baseline), text);
                    }
                    QRect ink;
                    for (int py = 0; py < unclipped.height(); ++py)
                        for (int px = 0; px < unclipped.width(); ++px)
                            if (unclipped.pixel(px, py) != background.rgba())
                                ink |= QRect(px, py, 1, 1);
                    if (ink.isEmpty())
                        continue;
                    const QRect tight(ink.topLeft() / surface.PixelRatio,
                                      (ink.bottomRight() + QPoint(1, 1)) / surface.PixelRatio - QPoint(1, 1));
                    for (const int margin : {-1, 0, 1, 2}) {
                        for (const QRect &rect :
                             {tight.adjusted(-margin, -margin, margin, margin), tight.adjusted(0, 0, -1, 0),
                              tight.adjusted(1, 0, 0, 0), tight.adjusted(0, 1, 0, -1)}) {
                            SCOPED_TRACE(text.toStdString() + " in " + name + " on " + surface.Name +
                                         " within " + std::to_string(rect.x()) + "," +
                                         std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x" +
                                         std::to_string(rect.height()));
                            QImage drawn = blank(surface);
                            QPainter painter(&drawn);
                            painter.translate(surface.Move);
                            canvas.Attach(&painter);
                            canvas.FontColor = pen;
                            const std::uint64_t clipped = canvas.TextsClipped;
                            canvas.TextRect(rect.translated(-surface.Move), at.x() - surface.Move.x(),
                                            at.y() - surface.Move.y(), text);
                            canvas.Detach();
                            painter.end();
                            if (canvas.TextsClipped == clipped)
                                ++leftOut;
                            else if (boxShows && margin == 2 && surface.Plain &&
                                     rect == tight.adjusted(-2, -2, 2, 2))
                                ADD_FAILURE() << "clipped with two pixels to spare";

                            QImage expected = blank(surface);
                            QPainter reference(&expected);
                            reference.setFont(font);
                            reference.setPen(pen);
                            reference.setClipRect(rect);
                            reference.drawText(QPointF(at.x(), at.y() + baseline), text);
                            reference.end();
                            ASSERT_EQ(drawn, expected);
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(leftOut, 0u);
}

TEST(TerminalFontTest, IsTheFixedPitchSystemFontAtTheGivenPixelSize)
{
    const QFont font = TerminalFont(12);
    EXPECT_EQ(font.pixelSize(), 12);
    const QFontMetrics metrics(font);
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiii")),
              metrics.horizontalAdvance(QStringLiteral("WWWW")));
}

} // namespace
