/*
 * Maps moisture to pixel positions and picks the labels a trend shows. trend_scale builds a
 * TrendScale from the limits and values, and y_of and row_of place values and limit lines on it.
 * trend_ticks derives label steps from its pixels per percent, and the text helpers format ticks,
 * limits, board-number marks and the caption.
 */
#include "src-wnd/core/trend_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

float TrendScale::y_of (double pct) const
{
    // Linear, with low at the bottom and high at the top. With low 8, high 21, top 0 and bottom
    // 130, a value of 19 lands at 130 - 11/13 * 130 = 20.
    return bottom - static_cast<float> ((pct - low) / (high - low)) * (bottom - top);
}

int TrendScale::row_of (double pct) const
{
    return static_cast<int> (std::floor (y_of (pct)));
}

TrendScale trend_scale (const std::vector<double>& values, const MoistureLimits& limits, float top, float bottom)
{
    TrendScale scale;
    // Taking min and max keeps low <= high even when the limits are swapped. The margin of 1 added
    // below then keeps high - low at least 2.
    scale.low = std::min (limits.dry_pct, limits.wet_pct);
    scale.high = std::max (limits.dry_pct, limits.wet_pct);
    for (const double v : values)
    {
        if (! std::isfinite (v))
            continue;
        scale.low = std::min (scale.low, v);
        scale.high = std::max (scale.high, v);
    }
    scale.low -= 1.0;
    scale.high += 1.0;
    scale.top = top;
    scale.bottom = bottom;
    return scale;
}

std::vector<long long> trend_ticks (const TrendScale& scale, float min_spacing)
{
    const double pixels_per_pct = static_cast<double> (scale.bottom - scale.top) / (scale.high - scale.low);
    // The negated comparisons also reject NaN.
    if (! (pixels_per_pct > 0.0) || ! std::isfinite (pixels_per_pct) || ! (min_spacing > 0.0f))
        return {};
    // 1, 2, 5, 10, 20, 50, ...: the first step far enough apart. Past 10^15 % there is no scale to speak of.
    double step = 0.0;
    // With 10 pixels per percent and min_spacing 15, a step of 1 gives 10 pixels, which is too
    // close, so the step becomes 2.
    for (double decade = 1.0; decade <= 1e15 && step == 0.0; decade *= 10.0)
        for (const double m : { 1.0, 2.0, 5.0 })
            if (m * decade * pixels_per_pct >= min_spacing)
            {
                step = m * decade;
                break;
            }
    if (step == 0.0)
        return {};
    std::vector<long long> ticks;
    for (double t = std::ceil (scale.low / step) * step; t <= scale.high; t += step)
        ticks.push_back (std::llround (t));
    if (ticks.size() < 2)
        return {};
    return ticks;
}

std::string tick_text (long long pct)
{
    return std::to_string (pct) + "%";
}

std::string limit_text (const char* name, double pct)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.2f", pct);
    std::string number = text;
    // 19.00 -> 19.0, 18.50 -> 18.5, 18.25 stays.
    if (number.size() > 3 && number.back() == '0' && number.find ('.') != std::string::npos)
        number.pop_back();
    return std::string (name) + " " + number + "%";
}

std::vector<TrendMark> board_number_marks (std::size_t first_number, std::size_t count, std::size_t step)
{
    std::vector<TrendMark> marks;
    if (count == 0)
        return marks;
    marks.push_back ({ 0, std::to_string (first_number) });
    if (step > 0)
    {
        const std::size_t last_number = first_number + count - 1;
        // Marks start at the first multiple of step above first_number and stop before the last
        // board. With first 735, count 500 and step 100 this gives 800 to 1200 at indices 65 to
        // 465, while 1234 comes from the last mark.
        for (std::size_t n = (first_number / step + 1) * step; n < last_number; n += step)
            marks.push_back ({ n - first_number, std::to_string (n) });
    }
    if (count > 1)
        marks.push_back ({ count - 1, std::to_string (first_number + count - 1) });
    return marks;
}

std::string run_trend_caption (std::size_t first_number, std::size_t count, std::size_t average_window)
{
    if (count == 0)
        return "run trend: no boards yet";
    const std::string boards = count == 1 ? "board " + std::to_string (first_number)
                                          : "boards " + std::to_string (first_number) + " to " + std::to_string (first_number + count - 1);
    return "run trend: " + boards + " (points), " + std::to_string (average_window) + "-board average (line)";
}
