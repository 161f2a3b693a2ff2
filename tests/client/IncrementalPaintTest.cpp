// The alert grids repaint only what changed, moving the pixels of rows that
// only moved. Whatever they do, the screen must show exactly what a whole
// repaint of the same grid draws: random streams of alerts, scrolls, resizes,
// column drags, font changes, expiries, clears, pauses under the pointer,
// clicks that mark a row and the window closed and opened again, compared
// pixel for pixel after each step. The scroll bar repaints only when its look
// changes, so it is compared too.

#include "BollingerGrid.h"
#include "QuickStrikeGrid.h"
#include "SymbolOnlyGrid.h"

#include "AlertGridTestSupport.h"
#include "ScreenGrab.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// One of the values Number draws, so every grid also meets missing prices.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Picks which of the three grids SetUp builds, and with that which entry list Alert fills.
enum TGridKind { gkQuickStrike, gkBollinger, gkSymbolOnly };

// One stream: a name for the test and its messages, the kind of grid, the seed that makes the
// stream repeatable, and how many steps it runs.
struct TStreamCase
{
    const char *Name;
    TGridKind Kind;
    unsigned Seed;
    int Steps;
};

// gtest prints a parameter with this, so a failure names the stream and its seed and the same
// steps can be run again.
void PrintTo(const TStreamCase &c, std::ostream *out)
{
    *out << c.Name << " seed " << c.Seed;
}

// Where the two differ first, or nothing when they are the same.
std::optional<QPoint> FirstDifference(const QImage &shown, const QImage &full)
{
    // Equal images end here without the pixel walk.
    if (shown == full)
        return std::nullopt;
    // Walks by the size of full, so both images must have that size; the caller asserts the sizes
    // first.
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width(); ++x)
            if (shown.pixel(x, y) != full.pixel(x, y))
                return QPoint(x, y);
    // Images that compare unequal although every pixel reads the same still report a difference,
    // at the origin, so the caller never takes them for equal.
    return QPoint();
}

// Fixture: a top-level window holding one grid through a zero-margin layout, the lists the grid is
// fed from, and the random engine. Every step changes only this state, so a seed replays a stream
// exactly.
class IncrementalPaint : public ::testing::TestWithParam<TStreamCase>
{
protected:
    void SetUp() override
    {
        // The starting font; the font step later picks pixel sizes 10 to 16.
        Window.setFont(TerminalFont(12));
        Window.resize(401, 350);
        auto *layout = new QVBoxLayout(&Window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Sets Grid and exactly one of the typed pointers. The other methods test those pointers
        // to know which kind they drive.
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
        layout->addWidget(Grid);
        // A handler that does nothing, so a click on a symbol has no effect outside the grid.
        Grid->OnLinkSymbol = [](const std::string &) {};
        Window.show();
        // The first step starts from a screen that is fully painted.
        SettlePaints();
        // Shown under the pointer, the grid may have paused at once.
        Pause(false);
        // Seeded last, so nothing in SetUp uses up random numbers and the stream depends on the
        // seed alone.
        Random.seed(GetParam().Seed);
    }

    // Both ends are included: Pick(0, 5) gives one of six values.
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(Random); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(Random); }

    std::string Symbol()
    {
        // The names range from one letter to long ones, so cell text widths vary a lot.
        static const char *const Symbols[] = {"A",    "GE",   "IBM",  "MSFT",        "AAPL", "QQQQ",
                                              "BRKA", "XOM",  "CSCO", "GOOGLEWIDER", "T",    "INTC",
                                              "ORCL", "AMZN", "F",    "VERYLONGNAME"};
        return Symbols[Pick(0, static_cast<int>(std::size(Symbols)) - 1)];
    }
    double Number()
    {
        // Six equal cases: NaN and zero one sixth each, a negative one sixth, and a positive half
        // the time. For example, a draw of 12345 in case 2 gives -123.45.
        switch (Pick(0, 5)) {
        case 0:
            return NaN;
        case 1:
            return 0;
        case 2:
            return -Pick(1, 99999) / 100.0;
        default:
            return Pick(1, 2000000) / 100.0;
        }
    }

    // Sends enter and leave events straight to the grid, as the pointer would. Step reads Paused()
    // and asks for the opposite.
    void Pause(bool on)
    {
        if (on) {
            // Local and scene position (5, 5) and the matching global point, so the pointer is
            // inside the grid.
            QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(Grid->mapToGlobal(QPoint(5, 5))));
            QCoreApplication::sendEvent(Grid, &event);
        } else {
            QEvent event(QEvent::Leave);
            QCoreApplication::sendEvent(Grid, &event);
        }
    }

    void Click()
    {
        const QRect data = Grid->DataRect();
        // A window too short for a data row has an empty DataRect. Pick(0, -1) would be an invalid
        // range, so the click is skipped.
        if (data.isEmpty())
            return;
        ClickGrid(*Grid, QPoint(Pick(0, data.width() - 1), data.top() + Pick(0, data.height() - 1)));
    }

    // Counts the alert on the grid and adds an entry. The QuickStrike and SymbolOnly grids share
    // the Rows list; Bollinger edits Symbols instead.
    void Alert()
    {
        Grid->CountAlert();
        switch (GetParam().Kind) {
        case gkQuickStrike:
        case gkSymbolOnly: {
            // Minutes and seconds run from 10 to 59, so both always have two digits.
            TQuickStrikeEntry entry{Symbol(), Number(), Number(), Number(),
                                    "09:" + std::to_string(Pick(10, 59)) + ":" +
                                        std::to_string(Pick(10, 59))};
            // A short list, so the oldest rows fall off within the run.
            Rows.InsertFront(std::move(entry), 80);
            if (QuickStrike)
                QuickStrike->SetEntries(Rows);
            else
                SymbolOnly->SetEntries(Rows);
            break;
        }
        case gkBollinger:
            BollingerAlert();
            break;
        }
    }

    // A symbol added, changed and moved, or deleted, the way the window
    // changes its list: the grid lets go of its share first.
    void BollingerAlert()
    {
        // An existing symbol is deleted with chance 0.2. Otherwise any old entry is removed and a
        // new one is inserted at a random index from 0 to the size, so a known symbol both changes
        // and moves. With 3 entries, index 3 appends.
        const std::string symbol = Symbol();
        Bollinger->ReleaseEntries();
        std::vector<TBollingerEntry> &list = Symbols.Edit();
        auto found =
            std::find_if(list.begin(), list.end(), [&](const auto &e) { return e.Symbol == symbol; });
        if (found != list.end() && Chance(0.2)) {
            list.erase(found);
        } else {
            TBollingerEntry entry{symbol, Number(), Number(), Number(), 0};
            if (found != list.end())
                list.erase(found);
            list.insert(list.begin() + Pick(0, static_cast<int>(list.size())), entry);
        }
        Bollinger->SetEntries(Symbols);
    }

    // Only the Bollinger grid expires rows; for the other kinds this step changes nothing.
    void Expire()
    {
        if (!Bollinger)
            return;
        // Each entry survives with chance 0.7, and the grid gets the new list as a whole.
        std::vector<TBollingerEntry> kept;
        for (const TBollingerEntry &entry : Symbols)
            if (Chance(0.7))
                kept.push_back(entry);
        Symbols = TBollingerEntries(std::move(kept));
        Bollinger->SetEntries(Symbols);
    }

    // Empties the shared Rows list for the two grids that use it; the Bollinger list is left
    // alone.
    void Clear()
    {
        if (QuickStrike) {
            Rows.clear();
            QuickStrike->SetEntries(Rows);
        } else if (SymbolOnly) {
            Rows.clear();
            SymbolOnly->SetEntries(Rows);
        }
    }

    // A drag of a column border in the header, as the user does it.
    void DragColumn()
    {
        // Row 0 is the header. A column scrolled or sized out of view gives an empty rect and no
        // drag.
        const int column = Pick(0, Grid->ColCount() - 1);
        const QRect header = Grid->CellRect(column, 0);
        if (header.isEmpty())
            return;
        // One pixel past the cell's right edge is its border. The drag goes up to 40 pixels either
        // way but never left of x = 0.
        const QPoint from(header.right() + 1, header.center().y());
        const QPoint to(std::max(from.x() + Pick(-40, 40), 0), from.y());
        // Press, move and release carry the button and held-button states Qt reports for a real
        // drag: left held only during the move.
        SendGridMouse(*Grid, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        SendGridMouse(*Grid, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        SendGridMouse(*Grid, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    void Step()
    {
        // Weights out of 100: alerts 55, scroll 10, resize 7, column drag 8, expiry 6, clear 2,
        // pause 5, click 3, font 1, hide and show 1, and the mark timer 2.
        const int action = Pick(0, 99);
        if (action < 55) {
            // Usually 1 to 3 alerts; one time in ten a burst of up to 40.
            for (int n = Pick(1, Chance(0.1) ? 40 : 3); n > 0; --n)
                Alert();
        } else if (action < 65) {
            Grid->verticalScrollBar()->setValue(Pick(0, Grid->verticalScrollBar()->maximum()));
        } else if (action < 72) {
            // The smallest heights leave the grid no data row at all.
            Window.resize(Pick(120, 520), Pick(60, 460));
        } else if (action < 80) {
            DragColumn();
        } else if (action < 86) {
            Expire();
        } else if (action < 88) {
            Clear();
        } else if (action < 93) {
            Pause(!Grid->Paused());
        } else if (action < 96) {
            Click();
        } else if (action < 97) {
            Window.setFont(TerminalFont(Pick(10, 16)));
        } else if (action < 98) {
            // Closed while alerts come in, then opened again.
            Window.hide();
            // Settling before and after the hidden alerts lets queued work run while nothing is
            // shown, so the grid must catch up when shown again.
            SettlePaints();
            for (int n = Pick(1, 5); n > 0; --n)
                Alert();
            SettlePaints();
            Window.show();
        } else if (Grid->MarkTimer->Enabled()) {
            Grid->MarkTimer->OnTimer();
        } else {
            Alert();
        }
    }

    // Owns the layout and the grid through Qt parenting; the grid pointers below do not own.
    QWidget Window;
    TAlertGrid *Grid = nullptr;
    TQuickStrikeGrid *QuickStrike = nullptr;
    TBollingerGrid *Bollinger = nullptr;
    TSymbolOnlyGrid *SymbolOnly = nullptr;
    TQuickStrikeEntries Rows;
    TBollingerEntries Symbols;
    std::mt19937 Random;
};

// After each step and its paints, compares the viewport as shown with a full repaint of it. The
// message gives the row height and top row to help find the bad rows.
TEST_P(IncrementalPaint, ScreenEqualsAFullRepaintAfterEveryStep)
{
    for (int step = 0; step < GetParam().Steps; ++step) {
        Step();
        SettlePaints();
        const QImage shown = OnScreen(*Grid->viewport());
        const QImage full = RepaintedInFull(*Grid->viewport());
        ASSERT_EQ(shown.size(), full.size()) << "step " << step;
        if (const auto first = FirstDifference(shown, full))
            FAIL() << "step " << step << ": first different pixel at " << first->x() << "," << first->y()
                   << " (row height " << Grid->DefaultRowHeight() << ", top row " << Grid->TopRow() << ")";
        QScrollBar &bar = *Grid->verticalScrollBar();
        // A hidden scroll bar is not compared.
        if (bar.isVisible()) {
            if (const auto first = FirstDifference(OnScreen(bar), RepaintedInFull(bar)))
                FAIL() << "step " << step << ": scroll bar differs first at " << first->x() << ","
                       << first->y() << " (range " << bar.minimum() << " to " << bar.maximum() << ", value "
                       << bar.value() << ")";
        }
    }
}

// Three streams of 3000 steps, each with its own seed. The name generator uses Name, so each test
// is named after its grid kind.
INSTANTIATE_TEST_SUITE_P(Streams, IncrementalPaint,
                         ::testing::Values(TStreamCase{"QuickStrike", gkQuickStrike, 7, 3000},
                                           TStreamCase{"Bollinger", gkBollinger, 11, 3000},
                                           TStreamCase{"SymbolOnly", gkSymbolOnly, 13, 3000}),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
