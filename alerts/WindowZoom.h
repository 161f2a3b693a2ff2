#pragma once

#include <QFont>

#include <vector>

class TDrawGrid;

// The zoom of one alert grid, in percent of the design size: the grid's font
// is scaled, and the row height and column widths follow the text (so does
// the board's capacity, which comes from them). The design font and sizes are
// the ones the grid had when the zoom was attached; a column the user has
// dragged keeps its share across zoom changes.
class TWindowZoom
{
public:
    static constexpr int MinZoom = 50;
    static constexpr int MaxZoom = 300;
    static constexpr int DesignZoom = 100;

    explicit TWindowZoom(TDrawGrid &grid);

    int Zoom() const { return FZoom; }
    // Clamped to MinZoom .. MaxZoom.
    void SetZoom(int percent);
    void ZoomIn() { SetZoom(NextStep(FZoom, +1)); }
    void ZoomOut() { SetZoom(NextStep(FZoom, -1)); }
    void ActualSize() { SetZoom(DesignZoom); }

    // The next zoom step above (direction > 0) or below a zoom, within the range.
    static int NextStep(int percent, int direction);
    // A zoom read from the settings: a whole percent in range, else the design zoom.
    static int ValidZoom(int percent);

private:
    int Scaled(int designWidth) const;
    int Unscaled(int width) const;
    void Apply();

    TDrawGrid &FGrid;
    int FZoom = DesignZoom;
    QFont FDesignFont;
    int FDesignRowHeight;
    int FDesignTextHeight;
    int FDesignTextWidth;
    int FDesignDefaultWidth;
    std::vector<int> FDesignWidths;
    // The widths set by the last zoom, to see which the user has dragged since.
    std::vector<int> FAppliedWidths;
    int FTextHeight;
    int FTextWidth;
};
