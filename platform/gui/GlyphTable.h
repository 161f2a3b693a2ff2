#pragma once

#include <QFont>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QPaintDevice;

// Printable ASCII as shaping treats it in one font, found a character and a
// pair at a time as texts need them. Prices and times are new with every
// alert and shaping each one was the larger part of painting a cell; a text
// whose characters shape to their own glyphs and whose neighbours neither
// kern nor join is measured and placed from the table instead, to the same
// 1/64 pixel as shaping would.
class TGlyphTable
{
public:
    // The table of the font as the device resolves it (no device: the
    // screen's resolution), shared by every canvas that draws in that font
    // while one holds it: the eight alert grids use one.
    static std::shared_ptr<TGlyphTable> For(const QFont &font, const QPaintDevice *device);

    explicit TGlyphTable(const QFont &font);
    TGlyphTable(const TGlyphTable &) = delete;
    TGlyphTable &operator=(const TGlyphTable &) = delete;

    // The font engine the glyphs belong to: the one shaping picks for the font.
    const QRawFont &RawFont() const { return FRaw; }

    // The advance of the text in 1/64 pixel, its glyphs and their places
    // (baseline at 0) appended to the vectors when given; nothing when the
    // text must be shaped. inks gets each glyph's pixels as the font engine
    // renders it at a whole pixel, from the pen on the baseline (empty for
    // a blank).
    std::optional<qint64> Place(const QString &text, std::vector<quint32> *glyphs = nullptr,
                                std::vector<QPointF> *positions = nullptr,
                                std::vector<QRect> *inks = nullptr);

private:
    static constexpr char16_t First = 0x20;
    static constexpr int Size = 0x7f - First;
    enum TState : std::uint8_t { Unknown, Plain, Shaped };

    bool PlainChar(int i);
    bool PlainPair(int first, int second);
    // The glyphs shaping gives the text in one line and their x in 1/64 pixel.
    bool Shape(const QString &text, std::vector<quint32> &glyphs, std::vector<qint64> &xs) const;
    qint64 Advance(const QString &text) const;

    QFont FFont; // resolved for its device
    QRawFont FRaw;
    bool FUsable = false;
    std::array<TState, Size> FChars{};
    std::array<quint32, Size> FGlyphs{};
    std::array<qint64, Size> FAdvances{};
    std::array<QRect, Size> FInks{};
    std::array<TState, Size * Size> FPairs{};
};
