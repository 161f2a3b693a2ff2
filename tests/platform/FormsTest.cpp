/*
 * Tests FitOnScreens, which takes a saved window rectangle and the list of screens and returns
 * where the window should go. Rows whose title is still reachable keep their rectangle. Other rows
 * are moved, and shrunk if too large, onto the nearest screen. With no screens the rectangle is
 * returned unchanged.
 */
#include "Forms.h"

#include <gtest/gtest.h>

namespace {

// Two screens side by side, the second smaller and lower, as after a laptop
// was docked; the rectangles are outer position plus client size.
const QList<QRect> Screens{QRect(0, 0, 1920, 1080), QRect(1920, 200, 1280, 800)};

struct TFitRow
{
    const char *Name;
    QRect Saved;
    QRect Expected;
};

void PrintTo(const TFitRow &row, std::ostream *os)
{
    *os << row.Name;
}

class FitOnScreensRows : public ::testing::TestWithParam<TFitRow>
{
};

TEST_P(FitOnScreensRows, LeaveReachableWindowsAndBringTheOthersOntoTheNearestScreen)
{
    EXPECT_EQ(FitOnScreens(GetParam().Saved, Screens), GetParam().Expected);
}

// In the moved rows the window stops 8 short of the second screen's right edge and 32 short of its
// bottom: 2792 + 400 = 3192 against 3200, and 668 + 300 = 968 against 1000. The oversized window
// shrinks to 1280 - 8 by 800 - 32.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, FitOnScreensRows,
    ::testing::Values(
        TFitRow{"OnTheFirst", QRect(100, 100, 400, 300), QRect(100, 100, 400, 300)},
        TFitRow{"OnTheSecond", QRect(2000, 300, 400, 300), QRect(2000, 300, 400, 300)},
        TFitRow{"PartlyOffButTitleReachable", QRect(1700, 900, 400, 300), QRect(1700, 900, 400, 300)},
        TFitRow{"OnlyATinyCornerOfTheTitle", QRect(-390, 50, 400, 300), QRect(0, 50, 400, 300)},
        TFitRow{"TitleAboveTheFirst", QRect(100, -100, 400, 300), QRect(100, 0, 400, 300)},
        TFitRow{"RightOfEverything", QRect(4000, 400, 400, 300), QRect(2792, 400, 400, 300)},
        TFitRow{"BelowTheSecond", QRect(2500, 1500, 400, 300), QRect(2500, 668, 400, 300)},
        TFitRow{"AboveTheSecondInTheGap", QRect(2500, 0, 400, 150), QRect(2500, 200, 400, 150)},
        TFitRow{"TooLargeForTheSecond", QRect(5000, 300, 3000, 2000), QRect(1920, 200, 1272, 768)}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(FitOnScreens, WithoutScreensLeavesTheRectangle)
{
    EXPECT_EQ(FitOnScreens(QRect(-5000, -5000, 10, 10), {}), QRect(-5000, -5000, 10, 10));
}

} // namespace
