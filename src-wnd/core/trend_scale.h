#pragma once

// Where the trend's boards go on its plot, as plain numbers: the moisture scale, the pixel row of a limit line,
// the labels of both axes and the texts that name what is drawn. The device tab and vur-report paint their
// trends from these, so that the two pictures put a value on the same row.

#include "src-wnd/core/quality_figures.h"

#include <cstddef>
#include <string>
#include <vector>

// The moisture scale of a plot whose top and bottom are the pixel coordinates top < bottom.
struct TrendScale
{
    double low = 0.0;   // the moisture at the bottom
    double high = 1.0;  // the moisture at the top
    float top = 0.0f;
    float bottom = 1.0f;

    // The vertical coordinate of a moisture (continuous: a point is drawn centred on it).
    float y_of (double pct) const;
    // The pixel row that holds y_of (pct): the row a limit line at pct is drawn on. A pixel row r covers
    // r <= y < r + 1, so this is the floor, and a board exactly at a limit has its centre on the line's row
    // (rounding to the nearest row would put the line half a row off for half of all positions).
    int row_of (double pct) const;
};

// The scale holds both limits and every finite value, with 1 % more above and below.
TrendScale trend_scale (const std::vector<double>& values, const MoistureLimits& limits, float top, float bottom);

// The whole percents to label on the scale, lowest first: multiples of the smallest step of 1, 2, 5, 10, 20,
// ... % whose labels lie at least min_spacing pixels apart. None when the plot is too small for two.
std::vector<long long> trend_ticks (const TrendScale& scale, float min_spacing);

// "12%".
std::string tick_text (long long pct);

// A limit line's name with its value: "wet 19.0%", "dry 9.75%" (one decimal at least, two where it has them).
std::string limit_text (const char* name, double pct);

// A label under the trend's plot (or, for a section, above it): at the board with this index of the trend.
struct TrendMark
{
    std::size_t index = 0;
    std::string text;

    bool operator== (const TrendMark& other) const { return index == other.index && text == other.text; }
};

// The run's board numbers under a trend of count boards whose first is the run's board first_number: the
// first, every multiple of step, and the last.
std::vector<TrendMark> board_number_marks (std::size_t first_number, std::size_t count, std::size_t step);

// What the tab's trend shows, in words: "run trend: boards 735 to 1234 (points), 25-board average (line)".
std::string run_trend_caption (std::size_t first_number, std::size_t count, std::size_t average_window);
