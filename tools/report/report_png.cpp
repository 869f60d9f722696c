// The report's picture: a title that says which boards it shows, their histogram in the monitor's bins with
// the count on each bar, and their trend as the monitor's tab draws it, over every chosen board in the order
// counted, so that a wet package in the middle of a run shows where it was.

#include "tools/report/report.h"

#include "src-base/juce_text.h"
#include "src-wnd/core/board_stats.h"
#include "src-wnd/drawing/trend_drawing.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

namespace
{
constexpr int width = 900;
constexpr int title_height = 56;
constexpr int histogram_height = 300;
constexpr int trend_height = 300;
constexpr std::size_t trend_window = 25;

// "run 118", "runs 1 and 2", "runs 116 to 118", "runs 3, 7 and 9", "12 runs from 3 to 40".
std::string numbers_text (const char* one, const char* many, const std::set<std::int32_t>& numbers)
{
    const auto first = std::to_string (*numbers.begin());
    const auto last = std::to_string (*numbers.rbegin());
    if (numbers.size() == 1)
        return std::string (one) + " " + first;
    if (numbers.size() == 2)
        return std::string (many) + " " + first + " and " + last;
    const bool consecutive = static_cast<std::int64_t> (*numbers.rbegin()) - *numbers.begin() + 1 == static_cast<std::int64_t> (numbers.size());
    if (consecutive)
        return std::string (many) + " " + first + " to " + last;
    if (numbers.size() <= 4)
    {
        std::string text = many;
        std::size_t i = 0;
        for (const auto n : numbers)
        {
            text += (i == 0 ? " " : i + 1 == numbers.size() ? " and " : ", ") + std::to_string (n);
            ++i;
        }
        return text;
    }
    return std::to_string (numbers.size()) + " " + many + " from " + first + " to " + last;
}

std::string date_of (const std::string& time_text) { return time_text.substr (0, 10); }
std::string clock_of (const std::string& time_text) { return time_text.size() > 11 ? time_text.substr (11) : time_text; }

std::vector<double> all_values (const std::vector<ReportRow>& rows)
{
    std::vector<double> values;
    for (const auto& r : rows)
        values.insert (values.end(), r.values.begin(), r.values.end());
    return values;
}

void draw_title (juce::Graphics& g, const ReportTitle& title, juce::Rectangle<int> area)
{
    g.setColour (juce::Colours::black);
    g.setFont (juce::Font (18.0f, juce::Font::bold));
    g.drawText (to_juce (title.boards), area.reduced (10, 0).withHeight (30), juce::Justification::centredLeft, true);
    g.setFont (juce::Font (14.0f));
    g.drawText (to_juce (title.span), area.reduced (10, 0).withTrimmedTop (30).withHeight (20), juce::Justification::centredLeft, true);
}

void draw_histogram (juce::Graphics& g, const std::vector<double>& values, juce::Rectangle<int> box)
{
    std::array<std::uint64_t, moisture_bin_count> bins {};
    for (const double v : values)
        ++bins[static_cast<std::size_t> (moisture_bin (v))];
    const auto largest = std::max<std::uint64_t> (1, *std::max_element (bins.begin(), bins.end()));

    g.setColour (juce::Colours::white);
    g.fillRect (box);
    g.setColour (juce::Colours::black);
    g.drawRect (box, 1);
    const auto area = box.toFloat().reduced (10.0f, 4.0f);
    g.setFont (juce::Font (13.0f));
    g.drawText ("Boards per moisture class of 1% (8% holds every board below 9%, 24% every board from 24% on)",
                area.withHeight (18.0f), juce::Justification::centredLeft, true);

    // The count stands over its bar: the tallest bar leaves room for it under the heading.
    constexpr float count_height = 15.0f;
    constexpr float label_height = 15.0f;
    const auto plot = area.withTrimmedTop (18.0f + count_height).withTrimmedBottom (label_height);
    const float slot = plot.getWidth() / moisture_bin_count;
    for (int i = 0; i < moisture_bin_count; ++i)
    {
        const auto count = bins[static_cast<std::size_t> (i)];
        const float h = plot.getHeight() * static_cast<float> (count) / static_cast<float> (largest);
        const float x = plot.getX() + slot * static_cast<float> (i);
        const juce::Rectangle<float> bar (x + 3.0f, plot.getBottom() - h, slot - 6.0f, h);
        g.setColour (juce::Colours::darkorchid.withAlpha (0.25f));
        g.fillRect (bar);
        g.setColour (juce::Colours::darkorchid);
        g.drawRect (bar, 1.0f);
        g.setColour (juce::Colours::black);
        g.setFont (juce::Font (12.0f));
        if (count > 0)
            g.drawText (juce::String (count), juce::Rectangle<float> (x, bar.getY() - count_height, slot, count_height),
                        juce::Justification::centredBottom, false);
        g.drawText (juce::String (i + 8) + "%", juce::Rectangle<float> (x, plot.getBottom() + 1.0f, slot, label_height - 1.0f),
                    juce::Justification::centred);
    }
}

// Where each row's boards begin in the trend, named as the row is ("package 4", "run 118 pkg 4", "run 118",
// "kiln 4 run 1"), and under the plot the time each row begins and the time of the last board.
void mark_rows (TrendPicture& picture, const std::vector<ReportRow>& rows, ReportZone zone)
{
    if (rows.empty())
        return;
    std::set<std::int32_t> kilns, runs;
    for (const auto& r : rows)
    {
        kilns.insert (r.kiln);
        runs.insert (r.run);
    }
    // The first time in full; the others by their clock when every board is of one day, else with month and
    // day, since marks that do not fit are left out and a date shown only at its change could be one of them.
    std::int64_t first = rows.front().first_ms, last = rows.front().last_ms;
    for (const auto& r : rows)
    {
        first = std::min (first, r.first_ms);
        last = std::max (last, r.last_ms);
    }
    const bool one_day = date_of (report_time_text (first, zone)) == date_of (report_time_text (last, zone));
    std::size_t index = 0;
    const auto time_mark = [&] (std::size_t at, std::int64_t ms) {
        const std::string text = report_time_text (ms, zone);
        picture.marks.push_back ({ at, picture.marks.empty() ? text : one_day ? clock_of (text) : text.substr (5) });
    };
    for (const auto& r : rows)
    {
        if (r.values.empty())
            continue;
        std::string name;
        if (kilns.size() > 1)
            name = "kiln " + std::to_string (r.kiln) + " ";
        if (! r.package || kilns.size() > 1 || runs.size() > 1)
            name += "run " + std::to_string (r.run) + (r.package ? " " : "");
        if (r.package)
            name += (kilns.size() > 1 || runs.size() > 1 ? "pkg " : "package ") + std::to_string (*r.package);
        if (rows.size() > 1)
            picture.sections.push_back ({ index, name });
        time_mark (index, r.first_ms);
        index += r.values.size();
    }
    if (index > 1)
        time_mark (index - 1, rows.back().last_ms);
}
} // namespace

ReportTitle report_png_title (const std::vector<ReportRow>& rows, const std::optional<std::string>& device, ReportZone zone)
{
    ReportTitle title;
    title.zone = zone;
    if (rows.empty())
        return title;
    std::set<std::int32_t> kilns, runs, packages;
    std::set<std::pair<std::int32_t, std::int32_t>> kiln_runs;
    std::size_t boards = 0;
    std::int64_t first = rows.front().first_ms, last = rows.front().last_ms;
    for (const auto& r : rows)
    {
        kilns.insert (r.kiln);
        runs.insert (r.run);
        kiln_runs.insert ({ r.kiln, r.run });
        if (r.package)
            packages.insert (*r.package);
        boards += r.values.size();
        first = std::min (first, r.first_ms);
        last = std::max (last, r.last_ms);
    }
    title.boards = numbers_text ("kiln", "kilns", kilns) + ", ";
    // Run numbers start again in every kiln, and package numbers in every run: across them only the count says
    // something.
    title.boards += kilns.size() == 1 ? numbers_text ("run", "runs", runs) : std::to_string (kiln_runs.size()) + " runs";
    if (rows.front().package)
    {
        if (kiln_runs.size() == 1)
            title.boards += ", " + numbers_text ("package", "packages", packages);
        else
            title.boards += ", " + std::to_string (rows.size()) + " packages";
    }
    title.boards += device ? ", device " + *device : ", all devices";
    title.boards[0] = static_cast<char> (std::toupper (static_cast<unsigned char> (title.boards[0])));

    const std::string from = report_time_text (first, zone);
    const std::string to = report_time_text (last, zone);
    const std::string zone_name = std::string (" ") + report_zone_name (zone);
    title.span = std::to_string (boards) + (boards == 1 ? " board, " : " boards, ");
    if (from == to)
        title.span += from + zone_name;
    else
        title.span += from + " to " + (date_of (from) == date_of (to) ? clock_of (to) : to) + zone_name;
    return title;
}

bool write_report_png (const std::vector<ReportRow>& rows, const MoistureLimits& limits, const ReportTitle& title,
                       const std::string& path)
{
    TrendPicture trend;
    trend.values = all_values (rows);
    trend.average = moving_average (trend.values, trend_window);
    trend.limits = limits;
    trend.slots = trend.values.size();
    trend.caption = "Trend: every board in the order counted (points), " + std::to_string (trend_window)
                    + "-board average (line); times " + report_zone_name (title.zone);
    mark_rows (trend, rows, title.zone);

    // The framework's fonts and caches live from here to the end of the picture, and are released with it; no
    // display is needed for drawing into an image.
    const juce::ScopedJuceInitialiser_GUI framework;
    juce::Image image (juce::Image::RGB, width, title_height + histogram_height + trend_height, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        draw_title (g, title, { 0, 0, width, title_height });
        draw_histogram (g, trend.values, { 0, title_height, width, histogram_height });
        draw_trend (g, trend, { 0, title_height + histogram_height, width, trend_height });
    }
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (to_juce (path)));
    file.deleteFile();
    juce::FileOutputStream stream (file);
    if (! stream.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, stream) && (stream.flush(), stream.getStatus().wasOk());
}
