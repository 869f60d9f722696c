#pragma once

// The trend of a device's boards as the tab and vur-report both draw it: the boards as points, their moving
// average as a line, the wet and dry limits as lines named with their values, a moisture scale in % on the
// left, labels under the plot and a caption above it. One drawing for both pictures: a value lands on the
// same place in each (see TrendScale::row_of for the rounding).

#include "src-wnd/core/trend_scale.h"

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

struct TrendPicture
{
    std::vector<double> values;       // oldest first
    std::vector<double> average;      // the moving average, one per value
    MoistureLimits limits;
    // Positions across the plot, the first value at the left edge: a fixed number keeps the picture of a
    // growing run from shifting; fewer than the values (or fewer than 2) is taken as the number of values.
    std::size_t slots = 0;
    std::string caption;              // above the plot
    std::vector<TrendMark> marks;     // under the plot
    std::vector<TrendMark> sections;  // a grey line before the board where each begins, named above the plot
};

// Where the plot lies in a box of this size: what the points, the lines and the scale are drawn in. A box too
// small for the texts is all plot, inset by 6 pixels, and gets no texts.
juce::Rectangle<float> trend_plot_area (const TrendPicture& picture, juce::Rectangle<int> box);

// The horizontal coordinate of the board with this index.
float trend_x_of (const TrendPicture& picture, juce::Rectangle<float> plot, std::size_t index);

// Paints the trend into the box: white, framed in black, then the plot and its texts.
void draw_trend (juce::Graphics& g, const TrendPicture& picture, juce::Rectangle<int> box);
