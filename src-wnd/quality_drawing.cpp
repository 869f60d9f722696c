#include "src-wnd/quality_drawing.h"

#include "src-cfg/cfg.h"
#include "src-log/log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace
{
// A missing key is the default and says nothing; a text that is there but no number is logged.
double number_setting (const std::string& key, double fallback, std::vector<std::string>& complaints)
{
    // The whole text is the number: "18,5" is not 18, whatever a decimal comma meant.
    const std::string text = cfg_store().get_str (key, "");
    if (text.empty())
        return fallback;
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (end != text.c_str() && std::isfinite (value))
    {
        while (*end == ' ' || *end == '\t')
            ++end;
        if (*end == '\0')
            return value;
    }
    complaints.push_back (key + "=\"" + text + "\" is not a number: the limit stays " + limit_text (fallback));
    return fallback;
}

// The limits are read at every redraw of every chart: what is wrong with them is logged when it first
// appears (or changes), not once a second per device.
void log_limit_complaints (const std::vector<std::string>& complaints)
{
    static std::mutex lock;
    static std::vector<std::string> logged;
    const std::lock_guard<std::mutex> hold (lock);
    if (complaints == logged)
        return;
    logged = complaints;
    for (const auto& line : complaints)
        log_line (line);
}

std::string figures_of (const char* what, const QualitySummary& s)
{
    if (s.count == 0)
        return std::string (what) + ": -";
    char text[96];
    std::snprintf (text, sizeof (text), "%s: wet %.1f%% dry %.1f%% P95 %.1f%%", what, s.wet_share * 100.0,
                   s.dry_share * 100.0, s.p95);
    return text;
}
} // namespace

MoistureLimits moisture_limits_setting()
{
    const MoistureLimits defaults;
    MoistureLimits limits;
    std::vector<std::string> complaints;
    limits.wet_pct = number_setting ("wet_limit_pct", defaults.wet_pct, complaints);
    limits.dry_pct = number_setting ("dry_limit_pct", defaults.dry_pct, complaints);
    // Neither of the two can be trusted alone: a wet limit typed into the dry key, or the two swapped, would
    // otherwise move one line and leave the other.
    if (const auto problem = moisture_limits_problem (limits))
    {
        complaints.push_back ("wet_limit_pct=" + limit_text (limits.wet_pct) + " is below dry_limit_pct=" + limit_text (limits.dry_pct)
                              + ": both limits stay at their defaults, wet " + limit_text (defaults.wet_pct) + " and dry "
                              + limit_text (defaults.dry_pct));
        limits = defaults;
    }
    log_limit_complaints (complaints);
    return limits;
}

QualityView quality_view_of (const std::string& prefix, const std::vector<double>& run_values,
                             const std::vector<double>& pkg_values)
{
    QualityView view;
    auto& cfg = cfg_store();
    view.show_quality = cfg.get_bool (prefix + "_show_quality", false);
    view.show_trend = cfg.get_bool (prefix + "_show_trend", false);
    if (! view.shows_anything())
        return view;
    view.limits = moisture_limits_setting();
    if (view.show_quality)
    {
        view.run = summarize (run_values, view.limits);
        view.pkg = summarize (pkg_values, view.limits);
    }
    if (view.show_trend)
    {
        const std::size_t take = std::min (trend_boards, run_values.size());
        view.trend.assign (run_values.end() - static_cast<std::ptrdiff_t> (take), run_values.end());
        view.trend_first_board = run_values.size() - take + 1;
        view.trend_average = moving_average (view.trend, trend_average_window);
    }
    return view;
}

std::string quality_text (const QualityView& view)
{
    return figures_of ("package", view.pkg) + "   " + figures_of ("run", view.run);
}

QualityLayout quality_layout (const QualityView& view, int width, int height)
{
    // Histogram, then the figures' line, then the trend at the bottom.
    const int trend_height = view.show_trend ? height * 2 / 5 : 0;
    const int line_height = view.show_quality ? 18 : 0;
    QualityLayout layout;
    layout.histogram_height = height - trend_height - line_height;
    layout.figures = { 0, layout.histogram_height, width, line_height };
    layout.trend = { 0, layout.histogram_height + line_height, width, trend_height };
    return layout;
}

void draw_quality (juce::Graphics& g, const QualityView& view, const QualityLayout& layout)
{
    if (view.show_quality)
    {
        g.setColour (juce::Colours::white);
        g.fillRect (layout.figures);
        g.setColour (juce::Colours::black);
        g.drawRect (layout.figures, 1);
        g.setFont (12.0f);
        g.drawText (quality_text (view), layout.figures.reduced (4, 0), juce::Justification::centredLeft, true);
    }
    if (view.show_trend)
        draw_trend (g, trend_picture (view), layout.trend);
}

TrendPicture trend_picture (const QualityView& view)
{
    TrendPicture picture;
    picture.values = view.trend;
    picture.average = view.trend_average;
    picture.limits = view.limits;
    // Always the room of a full trend: the points of a young run stay where they are as it grows.
    picture.slots = trend_boards;
    picture.caption = run_trend_caption (view.trend_first_board, view.trend.size(), trend_average_window);
    picture.marks = board_number_marks (view.trend_first_board, view.trend.size(), 100);
    return picture;
}
