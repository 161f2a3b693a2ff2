// While the pointer is over an alert grid the grid keeps what it showed, so a
// click links what the trader saw; each of the three grids, driven as its
// window drives it.

#include "BollingerGrid.h"
#include "QuickStrikeGrid.h"
#include "SymbolOnlyGrid.h"

#include "AlertGridTestSupport.h"

#include <QCoreApplication>
#include <QEnterEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// The three grid classes the suite runs against; SetUp builds exactly one of them for each case.
enum TGridKind { gkQuickStrike, gkBollinger, gkSymbolOnly };

// One parameter of the suite. Name labels the case in generated test names and, through PrintTo,
// in failure output.
struct TKindCase
{
    const char *Name;
    TGridKind Kind;
};

// gtest calls PrintTo to show a parameter; printing only the name keeps failure messages short.
void PrintTo(const TKindCase &c, std::ostream *out)
{
    *out << c.Name;
}

// A test counts pixels of this colour in a rendered cell to tell whether the cell carries the
// click mark.
const QColor MarkColour(255, 160, 0);

// Four rounds of delivering posted events and processing events, so that work posted while one
// round runs, such as a repaint, is handled by a later round before a test checks the grid.
void Settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Each case puts one grid in a 401x480 window. Grid and exactly one of the typed pointers name the
// same object, so the helpers branch on whichever typed pointer is not null.
class PausedGrid : public ::testing::TestWithParam<TKindCase>
{
protected:
    void SetUp() override
    {
        Window.setFont(TerminalFont(12));
        Window.resize(401, 480);
        // Each grid is created with the window as its parent, which then destroys it.
        switch (GetParam().Kind) {
        case gkQuickStrike:
            Grid = QuickStrike = new TQuickStrikeGrid(&Window);
            break;
        case gkBollinger:
            Grid = Bollinger = new TBollingerGrid(&Window);
            break;
        case gkSymbolOnly:
            Grid = SymbolOnly = new TSymbolOnlyGrid(&Window);
            break;
        }
        // The grid fills the window, so cell rectangles match what the alert windows show.
        Grid->setGeometry(Window.rect());
        // Every symbol a click links is appended to Linked for the tests to compare.
        Grid->OnLinkSymbol = [this](const std::string &symbol) { Linked.push_back(symbol); };
        Window.show();
        Settle();
        // Shown under the pointer, the grid may have paused at once.
        Leave();
    }

    // One alert for a new symbol, as the window hands it over.
    void Alert()
    {
        // Symbols are S0, S1, ... in order of arrival; after five alerts and a hundred more, the
        // newest is S104.
        const std::string symbol = "S" + std::to_string(Next++);
        // CountAlert runs for every alert; after 100 alerts with the pointer inside,
        // AlertsWhilePaused is expected to be 100.
        Grid->CountAlert();
        // The Bollinger list is edited in place, with the new symbol put first, and then handed
        // back with SetEntries.
        if (Bollinger) {
            Bollinger->ReleaseEntries();
            auto &list = Symbols.Edit();
            list.insert(list.begin(), TBollingerEntry{symbol, 1, 1, 1, 0});
            Bollinger->SetEntries(Symbols);
            return;
        }
        // InsertFront keeps at most 1000 rows, newest first; the 105 alerts of a test stay well
        // under that limit.
        Rows.InsertFront(TQuickStrikeEntry{symbol, 1, 1, 1, "09:30:00"}, 1000);
        if (QuickStrike)
            QuickStrike->SetEntries(Rows);
        else
            SymbolOnly->SetEntries(Rows);
    }

    // Clear Window on the lists that have it, the expiry of every row on a
    // Bollinger list.
    void EmptyTheList()
    {
        // The Bollinger list is replaced by a fresh empty list rather than cleared.
        if (Bollinger) {
            Symbols = TBollingerEntries();
            Bollinger->SetEntries(Symbols);
            return;
        }
        // The rows shared with the quick-strike or symbol-only grid are emptied and then handed
        // over again.
        Rows.clear();
        if (QuickStrike)
            QuickStrike->SetEntries(Rows);
        else
            SymbolOnly->SetEntries(Rows);
    }

    // Enter and Leave are sent straight to the grid, so the pause depends only on the test and not
    // on where the real pointer is. The point (5, 5) lies inside the grid near its top-left
    // corner.
    void Enter()
    {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(Grid->mapToGlobal(QPoint(5, 5))));
        QCoreApplication::sendEvent(Grid, &event);
    }
    void Leave()
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(Grid, &event);
    }

    // The symbols painted in data cells, by cell.
    std::vector<TDrawnText> PaintedSymbols(TTextRecorder &recorder)
    {
        // Render repaints the grid and refills recorder.Drawn with every text drawn.
        recorder.Render();
        std::vector<TDrawnText> symbols;
        // Row 0 is the header, so only rows from 1 count. The "S" prefix picks out the test
        // symbols. The symbol-only grid may place symbols in any column; the other grids have them
        // in column 0 only.
        for (const TDrawnText &text : recorder.Drawn)
            if (text.Row >= 1 && text.Text.startsWith(QLatin1Char('S')) && (SymbolOnly || text.Column == 0))
                symbols.push_back(text);
        return symbols;
    }
    // A set ignores order and layout, so two paintings compare equal whenever the same symbols
    // appear.
    static std::set<QString> Texts(const std::vector<TDrawnText> &drawn)
    {
        std::set<QString> texts;
        for (const TDrawnText &text : drawn)
            texts.insert(text.Text);
        return texts;
    }
    static bool Painted(const TTextRecorder &recorder, const QString &text)
    {
        return std::any_of(recorder.Drawn.begin(), recorder.Drawn.end(),
                           [&](const TDrawnText &drawn) { return drawn.Text == text; });
    }

    QWidget Window;
    TAlertGrid *Grid = nullptr;
    TQuickStrikeGrid *QuickStrike = nullptr;
    TBollingerGrid *Bollinger = nullptr;
    TSymbolOnlyGrid *SymbolOnly = nullptr;
    TQuickStrikeEntries Rows;
    TBollingerEntries Symbols;
    int Next = 0;
    std::vector<std::string> Linked;
};

// Five alerts are painted first. Then a hundred arrive while the pointer is inside: the grid must
// paint the same five texts in the same cells and report the count in its banner. After Leave it
// must show the newest list.
TEST_P(PausedGrid, KeepsItsRowsAndCountsWhileTheListMovesOnAndShowsTheNewestWhenLeft)
{
    for (int i = 0; i < 5; ++i)
        Alert();
    Settle();
    TTextRecorder recorder(*Grid);
    const std::vector<TDrawnText> before = PaintedSymbols(recorder);
    ASSERT_EQ(Texts(before),
              (std::set<QString>{QStringLiteral("S0"), QStringLiteral("S1"), QStringLiteral("S2"),
                                 QStringLiteral("S3"), QStringLiteral("S4")}));
    // Before any pause, no banner is painted.
    EXPECT_FALSE(Painted(recorder, QStringLiteral("Paused: 0 new")));

    Enter();
    for (int i = 0; i < 100; ++i)
        Alert();
    Settle();
    EXPECT_TRUE(Grid->Paused());
    EXPECT_EQ(Grid->AlertsWhilePaused(), 100);
    const std::vector<TDrawnText> paused = PaintedSymbols(recorder);
    // Same texts at the same rectangles means the paused rows neither changed nor scrolled.
    ASSERT_EQ(paused.size(), before.size());
    for (std::size_t i = 0; i < paused.size(); ++i) {
        EXPECT_EQ(paused[i].Text, before[i].Text);
        EXPECT_EQ(paused[i].Rect, before[i].Rect) << paused[i].Text.toStdString();
    }
    EXPECT_TRUE(Painted(recorder, QStringLiteral("Paused: 100 new")));

    Leave();
    Settle();
    EXPECT_FALSE(Grid->Paused());
    const std::set<QString> after = Texts(PaintedSymbols(recorder));
    EXPECT_TRUE(after.count(QStringLiteral("S104")));
    // S0 may still be painted only if at least 100 symbols are shown. With the list of 105, a
    // short painting that still holds S0 would mean the old view was kept after leaving.
    EXPECT_FALSE(after.count(QStringLiteral("S0")) && after.size() < 100);
    EXPECT_FALSE(Painted(recorder, QStringLiteral("Paused: 100 new")));
    // The symbol-only grid may spread symbols over its columns, so the newest-in-the-top-row check
    // is made only on the other two.
    if (!SymbolOnly) {
        // Newest first.
        EXPECT_EQ(recorder.TextAt(0, 1), QStringLiteral("S104"));
    }
}

// The target is the last symbol painted before a hundred more alerts arrive. Clicking its cell
// must link that painted symbol, not whatever the moved list now holds at that row.
TEST_P(PausedGrid, ClickWhilePausedLinksThePaintedSymbolAndMarksItForASecond)
{
    for (int i = 0; i < 5; ++i)
        Alert();
    Settle();
    Enter();
    TTextRecorder recorder(*Grid);
    const std::vector<TDrawnText> shown = PaintedSymbols(recorder);
    ASSERT_FALSE(shown.empty());
    const TDrawnText aimed = shown.back();
    for (int i = 0; i < 100; ++i)
        Alert();
    Settle();

    const QPoint at = CellCentre(*Grid, aimed.Column, aimed.Row);
    ClickGrid(*Grid, at);
    EXPECT_EQ(Linked, std::vector<std::string>{aimed.Text.toStdString()});
    EXPECT_EQ(Grid->MarkedRow(), aimed.Row);
    EXPECT_EQ(Grid->MarkedColumn(), aimed.Column);
    // The mark lasts one second: MarkTimer runs with an interval of 1000.
    EXPECT_TRUE(Grid->MarkTimer->Enabled());
    EXPECT_EQ(Grid->MarkTimer->Interval(), 1000);
    Settle();
    const QRect cell = Grid->CellRect(aimed.Column, aimed.Row);
    EXPECT_GT(CountPixels(recorder.Render(), cell, MarkColour), 0);

    // The mark ends with its timer; the rows keep the pause.
    Grid->MarkTimer->OnTimer();
    Settle();
    EXPECT_FALSE(Grid->MarkTimer->Enabled());
    EXPECT_EQ(Grid->MarkedRow(), -1);
    EXPECT_EQ(CountPixels(recorder.Render(), Grid->viewport()->rect(), MarkColour), 0);
    // After the mark ends, the grid is still paused and the cell keeps its text.
    EXPECT_EQ(recorder.At(aimed.Column, aimed.Row)->Text, aimed.Text);
}

// Emptying the list while paused leaves the five painted rows in place; the empty list shows only
// after Leave, and then SymbolAt finds no symbol in the first data row.
TEST_P(PausedGrid, ClearOrExpiryWhilePausedActsOnTheListAndShowsWhenLeft)
{
    for (int i = 0; i < 5; ++i)
        Alert();
    Settle();
    Enter();
    EmptyTheList();
    Settle();
    TTextRecorder recorder(*Grid);
    EXPECT_EQ(PaintedSymbols(recorder).size(), 5u);

    Leave();
    Settle();
    EXPECT_TRUE(PaintedSymbols(recorder).empty());
    std::string symbol;
    EXPECT_FALSE(Grid->SymbolAt(CellCentre(*Grid, 0, 1).x(), CellCentre(*Grid, 0, 1).y(), symbol));
}

// Without a pause a click marks row 1. The next alert shifts every row down by one, so the mark is
// dropped and its timer stopped.
TEST_P(PausedGrid, ClickOutsideAPauseMarksTheRowUntilTheListChanges)
{
    for (int i = 0; i < 3; ++i)
        Alert();
    Settle();
    ClickGrid(*Grid, CellCentre(*Grid, 0, 1));
    ASSERT_EQ(Linked.size(), 1u);
    EXPECT_EQ(Grid->MarkedRow(), 1);
    // What the mark named has moved on; a mark left in place would name another symbol.
    Alert();
    EXPECT_EQ(Grid->MarkedRow(), -1);
    EXPECT_FALSE(Grid->MarkTimer->Enabled());
}

// A new font on the window reaches the grid. Row height is the text height of "Xy()" plus 4. The
// symbol-only grid sizes all its columns through DefaultColWidth; the others size column 0 only.
TEST_P(PausedGrid, FontChangeSizesRowsAndColumnsAgain)
{
    const int before = Grid->DefaultRowHeight();
    Window.setFont(TerminalFont(20));
    const TCanvas &canvas = Grid->Canvas();
    EXPECT_EQ(canvas.Font().pixelSize(), 20);
    EXPECT_EQ(Grid->DefaultRowHeight(), canvas.TextHeight(QStringLiteral("Xy()")) + 4);
    EXPECT_GT(Grid->DefaultRowHeight(), before);
    const int symbolWidth = Grid->SampleWidth(QStringLiteral("Symbol"));
    if (SymbolOnly)
        EXPECT_EQ(Grid->DefaultColWidth(), symbolWidth);
    else
        EXPECT_EQ(Grid->ColWidths(0), symbolWidth);
}

// One instance per grid kind, each named from its Name.
INSTANTIATE_TEST_SUITE_P(Grids, PausedGrid,
                         ::testing::Values(TKindCase{"QuickStrike", gkQuickStrike},
                                           TKindCase{"Bollinger", gkBollinger},
                                           TKindCase{"SymbolOnly", gkSymbolOnly}),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
