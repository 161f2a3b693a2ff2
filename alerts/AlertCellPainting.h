#pragma once

#include "DrawGrid.h"

#include <QColor>
#include <QRect>
#include <QString>

// Cell painting shared by the alert grids.

enum TTextPlacement { tpLeft, tpRight, tpCentre };

// Fills the cell with the background, raises the edge of a fixed cell when
// ctl3D is on, sets the text colour and a plain font; returns the rectangle
// the cell's text goes in.
QRect PrepareAlertCell(TDrawGrid &grid, const QRect &cell, bool fixed, const QColor &background,
                       const QColor &text);
// Draws the text in the rectangle at the placement, vertically centred, clipped.
void DrawPlacedText(TCanvas &canvas, const QRect &rect, const QString &text, TTextPlacement placement);
// The text itself when it fits the width, else as many leading characters as
// fit followed by "...".
QString ShortenText(const TCanvas &canvas, const QString &text, int width);
// Two decimals, a leading "-" for negatives, no grouping, the locale's decimal
// separator ("%f" and "%f%%").
QString FormatNumber(double value);
QString FormatPercent(double value);
// Right-aligned number text, or "..." when it is wider than the rectangle.
void DrawNumberText(TCanvas &canvas, const QRect &rect, const QString &text);
