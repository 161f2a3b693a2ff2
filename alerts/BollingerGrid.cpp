/*
 * Draws the Bollinger windows' list. SetEntries stores the window's list in FCurrent, and
 * ShowCurrent copies it to FEntries when the grid is not paused. FEntries is the only list that
 * drawing, symbol lookup and row pictures read. ReleaseEntries and TakeBackEntries let the window
 * drop and regain its share around an edit without a redraw. Numbers are coloured by their sign,
 * and a NaN value is left blank.
 */
#include "BollingerGrid.h"

#include <cmath>

namespace {

// Green above zero, red below, white at zero; a NaN fails both tests and is white too.
QColor SignColor(double value)
{
    if (value > 0)
        return QColor(100, 255, 100);
    if (value < 0)
        return QColor(255, 75, 75);
    return QColor(255, 255, 255);
}

} // namespace

TBollingerGrid::TBollingerGrid(QWidget *owner)
    : TAlertGrid(owner, 4, goColSizing | goThumbTracking,
                 {QStringLiteral("Symbol"), QStringLiteral("100.00"), QStringLiteral("-1.93"),
                  QStringLiteral("-13.3%")})
{}

TBollingerGrid::~TBollingerGrid() = default;

void TBollingerGrid::SetEntries(const TBollingerEntries &list)
{
    FCurrent = list;
    if (!Paused())
        ShowCurrent();
}

void TBollingerGrid::ShowCurrent()
{
    FEntries = FCurrent;
    // One header row plus at least one body row, so an empty list still shows a blank row: 0
    // entries give 2 rows, 5 entries give 6.
    SetRowCount(std::max<int>(1, static_cast<int>(FEntries.size())) + 1);
    ShownChanged();
}

void TBollingerGrid::ReleaseEntries()
{
    FCurrent.clear();
    // While paused, FEntries is what is on screen, so it stays until the pause ends.
    if (!Paused())
        FEntries.clear();
}

void TBollingerGrid::TakeBackEntries(const TBollingerEntries &list)
{
    FCurrent = list;
    // Unlike ShowCurrent, this calls neither SetRowCount nor ShownChanged, so the list comes back
    // without a repaint.
    if (!Paused())
        FEntries = FCurrent;
}

void TBollingerGrid::DrawCell(int column, int row, const QRect &rect, TGridDrawState state)
{
    const bool fixed = state & gdFixed;
    const TBollingerEntry *entry = EntryInRow(FEntries, row);

    QColor background = Color();
    QColor text = SignColor(0);
    if (fixed) {
        background = FixedColor();
        text = QColor(0, 0, 0);
    } else if (entry) {
        switch (column) {
        case 1:
            text = SignColor(entry->Last);
            break;
        case 2:
            // Coloured by the change from the previous close; with either side NaN the difference
            // is NaN, and the text stays white.
            text = SignColor(entry->Last - entry->PrevClose);
            break;
        case 3:
            text = SignColor(entry->DistFromBB);
            break;
        default:
            break;
        }
    }
    const QRect textRect = PrepareAlertCell(*this, rect, fixed, background, text);
    TCanvas &canvas = Canvas();

    if (fixed) {
        static const char *const Captions[] = {"Symbol", "Last", "Chg", "BBand"};
        if (column >= 0 && column < 4) {
            const QString caption = QString::fromLatin1(Captions[column]);
            DrawPlacedText(canvas, textRect, ShortenText(canvas, caption, textRect.width()), tpCentre);
        }
        return;
    }
    // A body row past the end of the list, such as the blank row of an empty list, gets no text.
    if (!entry)
        return;

    switch (column) {
    case 0: {
        const QString symbol = QString::fromStdString(entry->Symbol.Text());
        DrawPlacedText(canvas, textRect, ShortenText(canvas, symbol, textRect.width()), tpLeft);
        break;
    }
    case 1:
        if (!std::isnan(entry->Last))
            DrawNumberText(canvas, textRect, FormatNumber(entry->Last));
        break;
    case 2:
        if (!std::isnan(entry->Last) && !std::isnan(entry->PrevClose))
            DrawNumberText(canvas, textRect, FormatNumber(entry->Last - entry->PrevClose));
        break;
    case 3:
        if (!std::isnan(entry->DistFromBB))
            DrawNumberText(canvas, textRect, FormatNumber(entry->DistFromBB));
        break;
    default:
        break;
    }
}

bool TBollingerGrid::SymbolAt(int x, int y, std::string &symbol) const
{
    return ListSymbolAt(FEntries, x, y, symbol);
}

void TBollingerGrid::DescribePart(int part, std::string &picture) const
{
    const TBollingerEntry *shown = BeginRowPicture(FEntries, part, picture);
    if (!shown)
        return;
    const TBollingerEntry &entry = *shown;
    // The m or e flag records whether the row is marked, so a change of mark alone changes the
    // picture.
    picture += IsMarked(-1, TopRow() + part) ? 'm' : 'e';
    AddToPicture(picture, entry.Symbol.Text());
    AddToPicture(picture, entry.Last);
    AddToPicture(picture, entry.PrevClose);
    AddToPicture(picture, entry.DistFromBB);
}
