#include "window/CardSplitLayout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

using card_split::availableLength;
using card_split::effectiveRatio;
using card_split::firstLength;

TEST(CardSplitLayout, AvailableLengthLeavesTheDividerAndNeverDropsBelowOne) {
    EXPECT_DOUBLE_EQ(availableLength(1008), 1000);
    EXPECT_DOUBLE_EQ(availableLength(10), 2);
    EXPECT_DOUBLE_EQ(availableLength(9), 1);
    EXPECT_DOUBLE_EQ(availableLength(8), 1);
    EXPECT_DOUBLE_EQ(availableLength(3), 1);
    EXPECT_DOUBLE_EQ(availableLength(0), 1);
}

TEST(CardSplitLayout, EffectiveRatioClampsToTheMinimumLengths) {
    struct Case {
        double stored, minLength, available, expected;
    };
    const Case cases[] = {
        {0.9, 320, 1000, 0.68},  // shown as 1 - 0.32, stored value untouched
        {0.1, 320, 1000, 0.32},
        {0.5, 320, 1000, 0.5},
        {0.6, 320, 1000, 0.6},
        {0.9, 500, 1000, 0.5},  // both minimums exactly fill the space: even split
        {0.2, 600, 1000, 0.5},  // they do not fit: even split whatever is stored
        {0.7, 0, 1000, 0.7},
        {1.3, 0, 1000, 1.0},
        {-0.2, 0, 1000, 0.0},
        {0.9, 0.5, 1, 0.5},  // a tiny view: minFraction equals minLength
        {0.9, 0.4, 1, 0.6},
        {std::numeric_limits<double>::quiet_NaN(), 100, 1000, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << " min " << c.minLength << " of " << c.available);
        EXPECT_NEAR(effectiveRatio(c.stored, c.minLength, c.available), c.expected, 1e-12);
    }
}

TEST(CardSplitLayout, FirstLengthUsesTheClampedRatioOfTheAvailableLength) {
    EXPECT_NEAR(firstLength(0.9, 320, 1008), 680, 1e-9);
    EXPECT_NEAR(firstLength(0.5, 320, 1008), 500, 1e-9);
    // Less than nine pixels along the axis: one pixel is shared, evenly for minLength >= 0.5.
    EXPECT_NEAR(firstLength(0.9, 0.5, 6), 0.5, 1e-12);
}

TEST(CardSplitDrag, StartsFromTheClampedRatioAndMeasuresFromTheStart) {
    CardSplitDrag drag;
    EXPECT_FALSE(drag.isDragging());
    // The stored 0.9 is out of range; the drag starts where the divider is drawn (0.68).
    double stored = 0.9;
    stored = drag.change(stored, 0, 320, 1000);
    EXPECT_NEAR(stored, 0.68, 1e-12);
    EXPECT_TRUE(drag.isDragging());
    // Beyond the end it stops at the clamp...
    stored = drag.change(stored, 500, 320, 1000);
    EXPECT_NEAR(stored, 0.68, 1e-12);
    // ...and coming back moves it at once, from the start value rather than the clamped one.
    stored = drag.change(stored, -100, 320, 1000);
    EXPECT_NEAR(stored, 0.58, 1e-12);
    stored = drag.change(stored, -1000, 320, 1000);
    EXPECT_NEAR(stored, 0.32, 1e-12);
    stored = drag.change(stored, -300, 320, 1000);
    EXPECT_NEAR(stored, 0.38, 1e-12);
    drag.end();
    EXPECT_FALSE(drag.isDragging());
    // A new drag starts from the value stored by the last one.
    EXPECT_NEAR(drag.change(stored, 20, 320, 1000), 0.40, 1e-12);
}

TEST(CardSplitDrag, WritesTheEvenSplitWhenTheMinimumsDoNotFit) {
    CardSplitDrag drag;
    EXPECT_DOUBLE_EQ(drag.change(0.9, 0, 600, 1000), 0.5);
    EXPECT_DOUBLE_EQ(drag.change(0.5, 250, 600, 1000), 0.5);
}

}  // namespace
}  // namespace qv
