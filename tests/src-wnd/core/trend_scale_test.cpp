#include "src-wnd/core/trend_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (TrendScale, HoldsBothLimitsAndEveryValueWithAPercentToSpare)
{
    struct Case
    {
        std::vector<double> values;
        MoistureLimits limits;
        double low, high;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        { {}, {}, 9.0, 20.0 },
        { { 15.0, 11.0 }, {}, 9.0, 20.0 },
        { { 30.0, 15.0, 6.5 }, {}, 5.5, 31.0 },
        { { 12.0 }, { 18.5, 9.5 }, 8.5, 19.5 },
        // Limits given the wrong way round still both show.
        { { 12.0 }, { 9.0, 19.0 }, 8.0, 20.0 },
        // A value that is no number does not take the scale with it.
        { { nan, inf, -inf, 14.0 }, {}, 9.0, 20.0 },
    };
    for (const auto& c : cases)
    {
        const TrendScale scale = trend_scale (c.values, c.limits, 10.0f, 110.0f);
        EXPECT_DOUBLE_EQ (scale.low, c.low) << c.values.size();
        EXPECT_DOUBLE_EQ (scale.high, c.high) << c.values.size();
        EXPECT_FLOAT_EQ (scale.y_of (c.high), 10.0f);
        EXPECT_FLOAT_EQ (scale.y_of (c.low), 110.0f);
    }
}

TEST (TrendScale, ALimitLineIsDrawnOnThePixelRowThatHoldsItsValue)
{
    // Dry limit 10 on a plot 100 pixels high from 9% to 20%: at y = 90.9, in row 90 (rounding to the nearest
    // row would draw it on row 91, under a board that lies exactly on the limit).
    const TrendScale example = trend_scale ({}, {}, 0.0f, 100.0f);
    EXPECT_NEAR (example.y_of (10.0), 90.909f, 0.001f);
    EXPECT_EQ (example.row_of (10.0), 90);

    // Whatever the plot's size and the limit, the row holds the value's position; the tab and the report
    // both draw their limit lines and scale ticks there.
    for (float top : { 0.0f, 7.0f, 23.5f })
        for (int height = 20; height <= 400; height += 7)
            for (double limit = 9.0; limit <= 20.0; limit += 0.05)
            {
                const TrendScale scale = trend_scale ({ 8.0, 21.0 }, {}, top, top + static_cast<float> (height));
                const float y = scale.y_of (limit);
                const int row = scale.row_of (limit);
                ASSERT_LE (static_cast<float> (row), y) << "top " << top << " height " << height << " limit " << limit;
                ASSERT_LT (y, static_cast<float> (row + 1)) << "top " << top << " height " << height << " limit " << limit;
            }
}

TEST (TrendScale, TicksAreWholePercentsFarEnoughApartForTheirLabels)
{
    struct Case
    {
        float height;
        std::vector<double> values;
        std::vector<long long> ticks;
    };
    const Case cases[] = {
        // 9% to 20%: 300 pixels leave 27 a percent, 110 leave 10, 30 leave 2.7.
        { 300.0f, {}, { 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 } },
        { 110.0f, {}, { 10, 12, 14, 16, 18, 20 } },
        { 30.0f, {}, { 10, 20 } },
        // Too small for two labels: none rather than one that cannot be read against another.
        { 12.0f, {}, {} },
        // A board far out widens the scale, and the step with it.
        { 200.0f, { 95.0 }, { 10, 20, 30, 40, 50, 60, 70, 80, 90 } },
        { 200.0f, { 4.0 }, { 4, 6, 8, 10, 12, 14, 16, 18, 20 } },
        // A value beyond any scale gives no ticks, and no endless search for a step.
        { 200.0f, { 1e300 }, {} },
    };
    for (const auto& c : cases)
    {
        const TrendScale scale = trend_scale (c.values, {}, 0.0f, c.height);
        EXPECT_EQ (trend_ticks (scale, 15.0f), c.ticks) << "height " << c.height;
    }
    EXPECT_EQ (tick_text (12), "12%");
}

TEST (TrendScale, LimitNamesCarryTheirValues)
{
    struct Case
    {
        const char* name;
        double pct;
        const char* text;
    };
    const Case cases[] = {
        { "wet", 19.0, "wet 19.0%" },
        { "wet", 18.5, "wet 18.5%" },
        { "dry", 9.75, "dry 9.75%" },
        { "dry", 10.0, "dry 10.0%" },
        { "dry", 0.0, "dry 0.0%" },
        { "wet", 105.0, "wet 105.0%" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (limit_text (c.name, c.pct), c.text);
}

TEST (TrendScale, TheTabsTrendNamesTheRunsBoards)
{
    struct Case
    {
        std::size_t first, count;
        std::vector<TrendMark> marks;
        std::string caption;
    };
    const Case cases[] = {
        { 735, 500,
          { { 0, "735" }, { 65, "800" }, { 165, "900" }, { 265, "1000" }, { 365, "1100" }, { 465, "1200" }, { 499, "1234" } },
          "run trend: boards 735 to 1234 (points), 25-board average (line)" },
        { 1, 30, { { 0, "1" }, { 29, "30" } }, "run trend: boards 1 to 30 (points), 25-board average (line)" },
        // A multiple of the step at either end is named once.
        { 100, 201, { { 0, "100" }, { 100, "200" }, { 200, "300" } },
          "run trend: boards 100 to 300 (points), 25-board average (line)" },
        { 1, 1, { { 0, "1" } }, "run trend: board 1 (points), 25-board average (line)" },
        { 1, 0, {}, "run trend: no boards yet" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (board_number_marks (c.first, c.count, 100), c.marks) << c.first << "+" << c.count;
        EXPECT_EQ (run_trend_caption (c.first, c.count, 25), c.caption);
    }
}
