/*
 * Builds and caches per-font tables that measure and place printable ASCII text without running
 * the text shaper each time. For returns one shared table per resolved font and engine. Place
 * walks a text and asks PlainChar and PlainPair whether each character and each neighbouring pair
 * behave as shaping would. Both fill their entries on first use, shaping through Shape and
 * measuring through Advance, and a known entry is never computed again.
 */
#include "GlyphTable.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QList>
#include <QPaintDevice>
#include <QTextLayout>
#include <QTextOption>

std::shared_ptr<TGlyphTable> TGlyphTable::For(const QFont &font, const QPaintDevice *device)
{
    // Held by the canvases only: a table outliving them would keep a font
    // engine past the application's end.
    static std::vector<std::weak_ptr<TGlyphTable>> tables;
    // A null device leaves the font as given.
    const QFont resolved = device ? QFont(font, device) : font;
    // Equal fonts at another resolution differ in their engine when sized in points.
    const QRawFont raw = QRawFont::fromFont(resolved);
    // Expired entries are pruned on every lookup, so the list holds only tables some canvas still
    // owns.
    std::erase_if(tables, [](const auto &t) { return t.expired(); });
    for (const std::weak_ptr<TGlyphTable> &t : tables)
        if (std::shared_ptr<TGlyphTable> table = t.lock(); table->FFont == resolved && table->FRaw == raw)
            return table;
    auto table = std::make_shared<TGlyphTable>(resolved);
    tables.push_back(table);
    return table;
}

// A font with underline, strike-out, overline, extra spacing or changed capitalisation is never
// usable, so Place returns nothing for every text in it.
TGlyphTable::TGlyphTable(const QFont &font) : FFont(font), FRaw(QRawFont::fromFont(font))
{
    // Decorations and spacing are added around the glyphs by the text path
    // only; such fonts keep it.
    FUsable = FRaw.isValid() && !font.underline() && !font.strikeOut() && !font.overline() &&
              font.letterSpacing() == 0 && font.wordSpacing() == 0 &&
              font.capitalization() == QFont::MixedCase;
}

std::optional<qint64> TGlyphTable::Place(const QString &text, std::vector<quint32> *glyphs,
                                         std::vector<QPointF> *positions, std::vector<QRect> *inks)
{
    if (!FUsable)
        return std::nullopt;
    // x counts in 1/64 pixel. With an advance of 480 for '1', the text "12" places '2' at 480 / 64
    // = 7.5 pixels.
    qint64 x = 0;
    int previous = -1;
    for (const QChar c : text) {
        const int i = static_cast<int>(c.unicode()) - First;
        // PlainChar runs before PlainPair, so the pair test reads glyphs and advances already
        // filled. On a nullopt midway, the vectors keep what was appended before.
        if (i < 0 || i >= Size || !PlainChar(i) || (previous >= 0 && !PlainPair(previous, i)))
            return std::nullopt;
        if (glyphs)
            glyphs->push_back(FGlyphs[i]);
        if (positions)
            positions->emplace_back(x / 64.0, 0.0);
        if (inks)
            inks->push_back(FInks[i]);
        x += FAdvances[i];
        previous = i;
    }
    return x;
}

bool TGlyphTable::PlainChar(int i)
{
    if (FChars[i] == Unknown) {
        const QString text(QChar(char16_t(First + i)));
        std::vector<quint32> glyphs;
        std::vector<qint64> xs;
        const bool plain = Shape(text, glyphs, xs) && glyphs.size() == 1 && xs[0] == 0;
        if (plain) {
            FGlyphs[i] = glyphs[0];
            FAdvances[i] = Advance(text);
            FInks[i] = FRaw.boundingRect(FGlyphs[i]).toAlignedRect();
        }
        FChars[i] = plain ? Plain : Shaped;
    }
    return FChars[i] == Plain;
}

bool TGlyphTable::PlainPair(int first, int second)
{
    // Pairs are stored by first character, Size entries per first character.
    TState &state = FPairs[first * Size + second];
    if (state == Unknown) {
        // Kerning moves the second glyph and a ligature replaces both; the
        // pair's advance catches what moves the glyphs after it.
        const QChar pair[] = {QChar(char16_t(First + first)), QChar(char16_t(First + second))};
        const QString text(pair, 2);
        std::vector<quint32> glyphs;
        std::vector<qint64> xs;
        const bool plain = Shape(text, glyphs, xs) &&
                           glyphs == std::vector<quint32>{FGlyphs[first], FGlyphs[second]} &&
                           xs == std::vector<qint64>{0, FAdvances[first]} &&
                           Advance(text) == FAdvances[first] + FAdvances[second];
        state = plain ? Plain : Shaped;
    }
    return state == Plain;
}

bool TGlyphTable::Shape(const QString &text, std::vector<quint32> &glyphs, std::vector<qint64> &xs) const
{
    QTextLayout layout(text, FFont);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    // A fallback font for a character shows as a run of another engine.
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1 || runs.front().rawFont() != FRaw)
        return false;
    const QList<quint32> indexes = runs.front().glyphIndexes();
    const QList<QPointF> positions = runs.front().positions();
    if (indexes.size() != positions.size())
        return false;
    glyphs.assign(indexes.begin(), indexes.end());
    xs.clear();
    for (const QPointF &p : positions) {
        // A glyph raised or lowered from the first one is not a plain placement.
        if (p.y() != positions.front().y())
            return false;
        // Positions round to 1/64 pixel, the unit Place and Advance use.
        xs.push_back(qRound64(p.x() * 64));
    }
    return true;
}

qint64 TGlyphTable::Advance(const QString &text) const
{
    // Rounded to 1/64 pixel like Shape's positions, so PlainPair can compare them exactly.
    return qRound64(QFontMetricsF(FFont).horizontalAdvance(text) * 64);
}
