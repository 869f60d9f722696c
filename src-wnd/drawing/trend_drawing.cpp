#include "src-wnd/drawing/trend_drawing.h"

#include "src-base/juce_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
const juce::Colour wet_colour = juce::Colours::red;
const juce::Colour dry_colour = juce::Colours::orange;
// Orange letters on white are hard to read; the dry limit's name is a darker orange than its line (and still
// no red).
const juce::Colour dry_text_colour (0xffb86e00);
constexpr float bare_inset = 6.0f;

struct TrendLayout
{
    bool with_texts = false;
    float text_height = 0.0f;
    juce::Rectangle<float> plot;
    juce::Rectangle<float> caption;
    juce::Rectangle<float> section_band;
    float marks_top = 0.0f;
    TrendScale scale;
    std::vector<long long> ticks;
};

juce::Font font_of (float height) { return juce::Font (height); }

float text_width (const juce::Font& font, const std::string& text) { return font.getStringWidthFloat (to_juce (text)); }

TrendLayout layout_of (const TrendPicture& picture, juce::Rectangle<int> box_int)
{
    const auto box = box_int.toFloat();
    TrendLayout layout;
    // The texts grow with the box, within what stays readable on the tab and is not coarse in a report.
    layout.text_height = juce::jlimit (11.0f, 13.0f, std::floor (box.getHeight() / 10.0f));
    const float line = layout.text_height + 2.0f;
    const juce::Font font = font_of (layout.text_height);

    float top = box.getY() + 2.0f;
    layout.caption = { box.getX() + bare_inset, top, box.getWidth() - 2.0f * bare_inset, line };
    top += line;
    if (! picture.sections.empty())
    {
        layout.section_band = { box.getX(), top, box.getWidth(), line };
        top += line;
    }
    // Half a text line above the plot and below it, for the scale's top and bottom labels.
    const float plot_top = top + layout.text_height / 2.0f + 2.0f;
    layout.marks_top = box.getBottom() - 2.0f - line;
    const float plot_bottom = layout.marks_top - 4.0f;

    layout.scale = trend_scale (picture.values, picture.limits, plot_top, plot_bottom);
    layout.ticks = trend_ticks (layout.scale, line + 2.0f);
    float left = 0.0f;
    for (const long long t : layout.ticks)
        left = std::max (left, text_width (font, tick_text (t)));
    float right = 0.0f;
    for (const auto& text : { limit_text ("wet", picture.limits.wet_pct), limit_text ("dry", picture.limits.dry_pct) })
        right = std::max (right, text_width (font, text));
    const float plot_left = box.getX() + bare_inset + left + 6.0f;
    const float plot_right = box.getRight() - bare_inset - right - 6.0f;

    layout.with_texts = ! layout.ticks.empty() && plot_right - plot_left >= 100.0f;
    if (layout.with_texts)
    {
        layout.plot = { plot_left, plot_top, plot_right - plot_left, plot_bottom - plot_top };
        return layout;
    }
    layout.plot = box.reduced (bare_inset);
    layout.scale = trend_scale (picture.values, picture.limits, layout.plot.getY(), layout.plot.getBottom());
    layout.ticks.clear();
    return layout;
}

std::size_t slots_of (const TrendPicture& picture)
{
    return std::max<std::size_t> ({ picture.slots, picture.values.size(), 2 });
}

struct PlacedLabel
{
    juce::Rectangle<float> box;
    std::string text;
    float at = 0.0f;
};

// Labels placed left to right, each centred on its position (or starting there) but kept inside [left, right],
// and left out where they would run into the one before, so that no text is drawn over another whatever the
// width; the last label (the end of the span) wins over the one before it.

std::vector<PlacedLabel> place_labels (const std::vector<std::pair<float, std::string>>& wanted, const juce::Font& font,
                                       float left, float right, float top, float height, bool centred)
{
    constexpr float gap = 8.0f;
    std::vector<PlacedLabel> placed;
    for (std::size_t i = 0; i < wanted.size(); ++i)
    {
        const auto& [at, text] = wanted[i];
        const float width = text_width (font, text) + 2.0f;
        float x = centred ? at - width / 2.0f : at + 2.0f;
        x = std::max (left, std::min (x, right - width));
        PlacedLabel label { { x, top, width, height }, text, at };
        const bool last = i + 1 == wanted.size() && i > 0;
        if (! placed.empty() && x < placed.back().box.getRight() + gap)
        {
            if (! last || placed.size() < 2 || x < placed[placed.size() - 2].box.getRight() + gap)
                continue;
            placed.pop_back();
        }
        placed.push_back (label);
    }
    return placed;
}

void draw_limit_names (juce::Graphics& g, const TrendPicture& picture, const TrendLayout& layout, const juce::Font& font)
{
    struct Name
    {
        float y;
        std::string text;
        juce::Colour colour;
    };
    Name names[] = { { layout.scale.row_of (picture.limits.wet_pct) + 0.5f, limit_text ("wet", picture.limits.wet_pct), wet_colour },
                     { layout.scale.row_of (picture.limits.dry_pct) + 0.5f, limit_text ("dry", picture.limits.dry_pct), dry_text_colour } };
    // Limits close together: the names move apart around their middle, so that both stay readable.
    auto& upper = names[0].y <= names[1].y ? names[0] : names[1];
    auto& lower = names[0].y <= names[1].y ? names[1] : names[0];
    const float line = layout.text_height + 1.0f;
    if (lower.y - upper.y < line)
    {
        const float middle = (upper.y + lower.y) / 2.0f;
        upper.y = middle - line / 2.0f;
        lower.y = middle + line / 2.0f;
    }
    g.setFont (font);
    for (const auto& name : names)
    {
        g.setColour (name.colour);
        g.drawText (to_juce (name.text), juce::Rectangle<float> (layout.plot.getRight() + 6.0f, name.y - line / 2.0f, 1000.0f, line),
                    juce::Justification::centredLeft, false);
    }
}

void draw_texts (juce::Graphics& g, const TrendPicture& picture, const TrendLayout& layout, juce::Rectangle<float> box)
{
    const juce::Font font = font_of (layout.text_height);
    const auto& plot = layout.plot;
    g.setFont (font);

    g.setColour (juce::Colours::black);
    g.drawText (to_juce (picture.caption), layout.caption, juce::Justification::centredLeft, true);

    // The moisture scale: a tick and its value at each whole step, on the row a limit at that value would take.
    for (const long long t : layout.ticks)
    {
        const int row = layout.scale.row_of (static_cast<double> (t));
        g.setColour (juce::Colours::dimgrey);
        g.drawHorizontalLine (row, plot.getX() - 4.0f, plot.getX() - 1.0f);
        g.setColour (juce::Colours::black);
        g.drawText (to_juce (tick_text (t)),
                    juce::Rectangle<float> (box.getX(), static_cast<float> (row) + 0.5f - layout.text_height / 2.0f,
                                            plot.getX() - 6.0f - box.getX(), layout.text_height),
                    juce::Justification::centredRight, false);
    }
    g.setColour (juce::Colours::dimgrey);
    g.drawVerticalLine (static_cast<int> (plot.getX()) - 2, plot.getY(), plot.getBottom());

    draw_limit_names (g, picture, layout, font);

    std::vector<std::pair<float, std::string>> marks;
    for (const auto& mark : picture.marks)
        if (mark.index < picture.values.size())
            marks.emplace_back (trend_x_of (picture, plot, mark.index), mark.text);
    for (const auto& label : place_labels (marks, font, plot.getX(), box.getRight() - bare_inset, layout.marks_top,
                                           layout.text_height + 2.0f, true))
    {
        g.setColour (juce::Colours::dimgrey);
        g.drawVerticalLine (static_cast<int> (std::floor (label.at)), plot.getBottom() + 1.0f, plot.getBottom() + 4.0f);
        g.setColour (juce::Colours::black);
        g.drawText (to_juce (label.text), label.box, juce::Justification::centred, false);
    }
}

void draw_sections (juce::Graphics& g, const TrendPicture& picture, const TrendLayout& layout)
{
    const auto& plot = layout.plot;
    std::vector<std::pair<float, std::string>> names;
    for (const auto& section : picture.sections)
    {
        if (section.index >= picture.values.size())
            continue;
        // Between the last board before the section and its first one.
        const float x = section.index == 0 ? plot.getX()
                                           : (trend_x_of (picture, plot, section.index - 1) + trend_x_of (picture, plot, section.index)) / 2.0f;
        if (section.index > 0)
        {
            g.setColour (juce::Colours::lightgrey);
            g.drawVerticalLine (static_cast<int> (std::floor (x)), plot.getY(), plot.getBottom());
        }
        names.emplace_back (x, section.text);
    }
    if (! layout.with_texts)
        return;
    const juce::Font font = font_of (layout.text_height);
    g.setFont (font);
    g.setColour (juce::Colours::dimgrey);
    for (const auto& label : place_labels (names, font, plot.getX(), layout.section_band.getRight() - bare_inset,
                                           layout.section_band.getY(), layout.section_band.getHeight(), false))
        g.drawText (to_juce (label.text), label.box, juce::Justification::centredLeft, false);
}

// More boards than half-pixels across the plot (a report over months): many fall on one pixel.
bool is_dense (const TrendPicture& picture, juce::Rectangle<float> plot)
{
    return static_cast<float> (picture.values.size()) > 2.0f * plot.getWidth();
}

void draw_points (juce::Graphics& g, const TrendPicture& picture, juce::Rectangle<float> plot, const TrendScale& scale)
{
    const auto colour = juce::Colours::blue;
    constexpr float alpha = 0.6f;
    if (! is_dense (picture, plot))
    {
        // Points of 2 pixels where boards lie close (the tab's 500 boards), up to 4 where few boards stand far
        // apart and would hardly show.
        const float point = juce::jlimit (2.0f, 4.0f, std::floor ((trend_x_of (picture, plot, 1) - plot.getX()) / 4.0f));
        g.setColour (colour.withAlpha (alpha));
        for (std::size_t i = 0; i < picture.values.size(); ++i)
            if (std::isfinite (picture.values[i]))
                g.fillRect (trend_x_of (picture, plot, i) - point / 2.0f, scale.y_of (picture.values[i]) - point / 2.0f, point, point);
        return;
    }
    // Each pixel is painted once, as opaque as the points that fall on it would make it one over the other
    // (n fills of alpha a leave 1 - (1 - a)^n): what a point-by-point drawing shows, at the pixel's position,
    // in the time of one fill per pixel rather than one per board.
    const int columns = static_cast<int> (std::ceil (plot.getWidth())) + 2;
    const int rows = static_cast<int> (std::ceil (plot.getHeight())) + 2;
    std::vector<std::uint32_t> counts (static_cast<std::size_t> (columns * rows), 0);
    for (std::size_t i = 0; i < picture.values.size(); ++i)
    {
        if (! std::isfinite (picture.values[i]))
            continue;
        const int cx = juce::jlimit (0, columns - 1, static_cast<int> (std::floor (trend_x_of (picture, plot, i) - plot.getX())));
        const int cy = juce::jlimit (0, rows - 1, static_cast<int> (std::floor (scale.y_of (picture.values[i]) - plot.getY())));
        ++counts[static_cast<std::size_t> (cy * columns + cx)];
    }
    for (int cy = 0; cy < rows; ++cy)
        for (int cx = 0; cx < columns; ++cx)
            if (const auto n = counts[static_cast<std::size_t> (cy * columns + cx)]; n > 0)
            {
                g.setColour (colour.withAlpha (1.0f - std::pow (1.0f - alpha, static_cast<float> (std::min<std::uint32_t> (n, 64)))));
                g.fillRect (plot.getX() + static_cast<float> (cx) - 0.5f, plot.getY() + static_cast<float> (cy) - 0.5f, 2.0f, 2.0f);
            }
}

// The moving average as one line; a value that is no number (a damaged row in a report) interrupts it rather
// than sending it off the picture. Dense, the line keeps of each pixel column where it enters, its lowest and
// highest point and where it leaves: what the stroke covers there, without a million segments to stroke.
juce::Path average_path (const TrendPicture& picture, juce::Rectangle<float> plot, const TrendScale& scale)
{
    juce::Path path;
    bool drawing = false;
    const auto add = [&] (float x, float y) {
        if (drawing)
            path.lineTo (x, y);
        else
            path.startNewSubPath (x, y);
        drawing = true;
    };
    const bool dense = is_dense (picture, plot);
    // Of the column: its first point, its lowest and highest (in the order they came) and its last.
    struct Column
    {
        int number = -1;
        juce::Point<float> first, low, high, last;
        std::size_t low_index = 0, high_index = 0;
    } column;
    const auto flush = [&] {
        if (column.number < 0)
            return;
        const bool low_first = column.low_index <= column.high_index;
        add (column.first.x, column.first.y);
        add ((low_first ? column.low : column.high).x, (low_first ? column.low : column.high).y);
        add ((low_first ? column.high : column.low).x, (low_first ? column.high : column.low).y);
        add (column.last.x, column.last.y);
        column.number = -1;
    };
    for (std::size_t i = 0; i < picture.average.size(); ++i)
    {
        const double v = picture.average[i];
        if (! std::isfinite (v))
        {
            flush();
            drawing = false;
            continue;
        }
        const juce::Point<float> p (trend_x_of (picture, plot, i), scale.y_of (v));
        if (! dense)
        {
            add (p.x, p.y);
            continue;
        }
        const int number = static_cast<int> (std::floor (p.x));
        if (number != column.number)
        {
            flush();
            column = { number, p, p, p, p, i, i };
            continue;
        }
        // y grows downwards: the lowest moisture has the largest y.
        if (p.y > column.low.y)
        {
            column.low = p;
            column.low_index = i;
        }
        if (p.y < column.high.y)
        {
            column.high = p;
            column.high_index = i;
        }
        column.last = p;
    }
    flush();
    return path;
}
} // namespace

juce::Rectangle<float> trend_plot_area (const TrendPicture& picture, juce::Rectangle<int> box)
{
    return layout_of (picture, box).plot;
}

float trend_x_of (const TrendPicture& picture, juce::Rectangle<float> plot, std::size_t index)
{
    const float step = plot.getWidth() / static_cast<float> (slots_of (picture) - 1);
    return plot.getX() + static_cast<float> (index) * step;
}

void draw_trend (juce::Graphics& g, const TrendPicture& picture, juce::Rectangle<int> box)
{
    g.setColour (juce::Colours::white);
    g.fillRect (box);
    g.setColour (juce::Colours::black);
    g.drawRect (box, 1);
    if (box.getWidth() < 2 * bare_inset + 2 || box.getHeight() < 2 * bare_inset + 2)
        return;

    const TrendLayout layout = layout_of (picture, box);
    const auto& plot = layout.plot;
    const auto& scale = layout.scale;

    draw_sections (g, picture, layout);

    // The limits over the points, which would hide them where boards crowd, and under the average.
    draw_points (g, picture, plot, scale);
    g.setColour (wet_colour);
    g.drawHorizontalLine (scale.row_of (picture.limits.wet_pct), plot.getX(), plot.getRight());
    g.setColour (dry_colour);
    g.drawHorizontalLine (scale.row_of (picture.limits.dry_pct), plot.getX(), plot.getRight());
    g.setColour (juce::Colours::black);
    g.strokePath (average_path (picture, plot, scale), juce::PathStrokeType (1.5f));

    if (layout.with_texts)
        draw_texts (g, picture, layout, box.toFloat());
}
