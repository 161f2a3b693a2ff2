/*
 * Draws the quick-strike windows' list, with the newest alert in row 1. SetEntries stores the
 * window's list in FCurrent, and ShowCurrent copies it to FEntries when the grid is not paused.
 * FEntries is the list that drawing, symbol lookup and row pictures read. Every body cell uses the
 * alert colour, row 1 has its colours swapped, and a NaN value is left blank.
 */
#include "QuickStrikeGrid.h"

#include <cmath>

// ---------------------------------------------------------------- TQuickStrikeGrid

TQuickStrikeGrid::TQuickStrikeGrid(QWidget *owner)
    : TAlertGrid(owner, 6, goColSizing | goThumbTracking,
                 {QStringLiteral("Symbol"), QStringLiteral("100.00"), QStringLiteral("-1.93"),
                  QStringLiteral("-13.3%"), QStringLiteral("-0.12"), QStringLiteral("00:00:00")})
{}

TQuickStrikeGrid::~TQuickStrikeGrid() = default;

void TQuickStrikeGrid::SetEntries(const TQuickStrikeEntries &list)
{
    FCurrent = list;
    if (!Paused())
        ShowCurrent();
}

void TQuickStrikeGrid::ShowCurrent()
{
    FEntries = FCurrent;
    // One header row plus at least one body row: an empty list gives 2 rows, and 1000 entries give
    // 1001.
    SetRowCount(std::max<int>(1, static_cast<int>(FEntries.size())) + 1);
    ShownChanged();
}

void TQuickStrikeGrid::SetAlertColor(const QColor &color)
{
    FAlertColor = color;
    // Every body cell takes its colour from FAlertColor, so the whole grid is repainted.
    Invalidate();
}

void TQuickStrikeGrid::DrawCell(int column, int row, const QRect &rect, TGridDrawState state)
{
    const bool fixed = state & gdFixed;
    const TQuickStrikeEntry *shown = EntryInRow(FEntries, row);
    const bool hasEntry = shown != nullptr;

    QColor background = Color();
    QColor text = FAlertColor;
    if (fixed) {
        background = FixedColor();
        text = QColor(0, 0, 0);
    } else if (hasEntry && row == 1) {
        // Only the newest alert is inverted: the alert colour becomes the background and the grid
        // colour becomes the text.
        std::swap(background, text);
    }
    const QRect textRect = PrepareAlertCell(*this, rect, fixed, background, text);
    TCanvas &canvas = Canvas();

    if (fixed) {
        static const char *const Captions[] = {"Symbol", "Last", "Chg", "%Chg", "Divrg", "Time"};
        if (column >= 0 && column < 6) {
            const QString caption = QString::fromLatin1(Captions[column]);
            DrawPlacedText(canvas, textRect, ShortenText(canvas, caption, textRect.width()), tpCentre);
        }
        return;
    }
    // A body row past the end of the list, such as the blank row of an empty list, gets no text.
    if (!hasEntry)
        return;

    const TQuickStrikeEntry &entry = *shown;
    switch (column) {
    case 0: {
        const QString symbol = QString::fromStdString(entry.Symbol);
        DrawPlacedText(canvas, textRect, ShortenText(canvas, symbol, textRect.width()), tpLeft);
        break;
    }
    case 1:
        if (!std::isnan(entry.Last))
            DrawNumberText(canvas, textRect, FormatNumber(entry.Last));
        break;
    case 2:
        if (!std::isnan(entry.Last) && !std::isnan(entry.PrevClose))
            DrawNumberText(canvas, textRect, FormatNumber(entry.Last - entry.PrevClose));
        break;
    case 3:
        // A zero previous close would divide by zero, so the cell stays blank. For example, Last
        // 102 and PrevClose 100 give (102 - 100) / 100 * 100 = 2.
        if (!std::isnan(entry.Last) && !std::isnan(entry.PrevClose) && entry.PrevClose != 0)
            DrawNumberText(canvas, textRect,
                           FormatPercent((entry.Last - entry.PrevClose) / entry.PrevClose * 100));
        break;
    case 4:
        if (!std::isnan(entry.SmaDivergence))
            DrawNumberText(canvas, textRect, FormatNumber(entry.SmaDivergence));
        break;
    case 5:
        // The time is cut at the cell edge, never shortened.
        DrawPlacedText(canvas, textRect, QString::fromStdString(entry.Time), tpLeft);
        break;
    default:
        break;
    }
}

bool TQuickStrikeGrid::SymbolAt(int x, int y, std::string &symbol) const
{
    return ListSymbolAt(FEntries, x, y, symbol);
}

void TQuickStrikeGrid::DescribePart(int part, std::string &picture) const
{
    const TQuickStrikeEntry *shown = BeginRowPicture(FEntries, part, picture);
    if (!shown)
        return;
    const TQuickStrikeEntry &entry = *shown;
    const int row = TopRow() + part;
    // The n flag marks the newest row, whose colours differ, and m or - gives the marked state, so
    // either change alters the picture.
    picture += row == 1 ? 'n' : 'o';
    picture += IsMarked(-1, row) ? 'm' : '-';
    AddToPicture(picture, entry.Symbol);
    AddToPicture(picture, entry.Last);
    AddToPicture(picture, entry.PrevClose);
    AddToPicture(picture, entry.SmaDivergence);
    AddToPicture(picture, entry.Time);
}
