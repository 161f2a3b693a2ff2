/*
 * Paints the alert grids' cells and formats their numbers. PrepareAlertCell fills a cell and
 * returns the inset rectangle that DrawPlacedText, ShortenText and DrawNumberText then fill with
 * text. Every fit is judged by the canvas's TextWidth.
 */
#include "AlertCellPainting.h"

#include <QLocale>

#include <algorithm>
#include <charconv>

QRect PrepareAlertCell(TDrawGrid &grid, const QRect &cell, bool fixed, const QColor &background,
                       const QColor &text)
{
    TCanvas &canvas = grid.Canvas();
    canvas.SetFontStyle(0);
    canvas.BrushColor = background;
    canvas.FillRect(cell);
    QRect textRect = cell;
    if (fixed && grid.Ctl3D()) {
        canvas.DrawRaisedInnerEdge(cell);
        textRect.adjust(1, 1, -1, -1);
    }
    // Padding only on wider cells: a 20-pixel rectangle shrinks to 14, a 14-pixel one stays.
    if (textRect.width() > 14)
        textRect.adjust(3, 0, -3, 0);
    canvas.FontColor = text;
    return textRect;
}

void DrawPlacedText(TCanvas &canvas, const QRect &rect, const QString &text, TTextPlacement placement)
{
    // Clamped at zero, so text wider than the rectangle starts at its left edge and is clipped on
    // the right. A centred text with 11 spare pixels moves 5.
    const int spare = std::max(rect.width() - canvas.TextWidth(text), 0);
    int x = rect.left();
    if (placement == tpRight)
        x += spare;
    else if (placement == tpCentre)
        x += spare / 2;
    const int y = rect.top() + std::max(rect.height() - canvas.TextHeight(text), 0) / 2;
    canvas.TextRect(rect, x, y, text);
}

QString ShortenText(const TCanvas &canvas, const QString &text, int width)
{
    if (canvas.TextWidth(text) <= width)
        return text;
    const QString ellipsis = QStringLiteral("...");
    // Room for the ellipsis is reserved first; if even that does not fit, the first character
    // already overflows and only "..." is returned.
    int room = width - canvas.TextWidth(ellipsis);
    qsizetype i = 0;
    while (i < text.size()) {
        // A surrogate pair is one character.
        const qsizetype length = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        room -= canvas.TextWidth(text.mid(i, length));
        if (room < 0)
            return text.left(i) + ellipsis;
        i += length;
    }
    // Reached when the characters measured one by one fit although the whole text did not.
    return text + ellipsis;
}

QString FormatNumber(double value)
{
    // std::to_chars ignores the C library's locale, so the only separator in
    // the text is the one put in below.
    char buffer[400];
    // Fixed notation with two decimals, e.g. 1234.5 gives "1234.50"; the buffer is long enough for
    // the largest double, and a failure shows "...".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (result.ec != std::errc())
        return QStringLiteral("...");
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // "1234.50" becomes "1234,50" where the locale uses a comma.
    text.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return text;
}

QString FormatPercent(double value)
{
    return FormatNumber(value) + QLatin1Char('%');
}

void DrawNumberText(TCanvas &canvas, const QRect &rect, const QString &text)
{
    if (canvas.TextWidth(text) > rect.width())
        DrawPlacedText(canvas, rect, QStringLiteral("..."), tpRight);
    else
        DrawPlacedText(canvas, rect, text, tpRight);
}
