// The trend of a long report: a million boards into vur-report's 900 x 300 box, as the drawing paints them (one
// fill per pixel, the average through each pixel column's extremes), against every board as its own point and
// every average as its own segment, as a tab's 500 boards are painted. Prints the best time of each and their
// ratio. Only an optimised build (CMAKE_BUILD_TYPE=Release) gives meaningful figures.

#include "src-wnd/drawing/trend_drawing.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace
{
constexpr std::size_t report_boards = 1000000;
const juce::Rectangle<int> box { 0, 0, 900, 300 };

const TrendPicture& picture()
{
    static const TrendPicture p = [] {
        TrendPicture t;
        std::mt19937 random (42);
        std::normal_distribution<double> moisture (14.0, 2.0);
        t.values.resize (report_boards);
        for (auto& v : t.values)
            v = std::round (moisture (random) * 10.0) / 10.0;
        t.average = moving_average (t.values, 25);
        t.slots = t.values.size();
        t.caption = "Trend: every board in the order counted (points), 25-board average (line); times UTC";
        for (std::size_t i = 0; i < t.values.size(); i += 20000)
            t.sections.push_back ({ i, "run " + std::to_string (i / 20000 + 1) });
        return t;
    }();
    return p;
}

void BM_TrendOfAMillionBoards (benchmark::State& state)
{
    for (auto _ : state)
    {
        juce::Image image (juce::Image::RGB, box.getWidth(), box.getHeight(), true);
        juce::Graphics g (image);
        draw_trend (g, picture(), box);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (BM_TrendOfAMillionBoards)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (0.5)->Repetitions (5);

// The same boards one by one: what the drawing would cost without painting each pixel once.
void BM_BoardByBoard (benchmark::State& state)
{
    const auto& p = picture();
    for (auto _ : state)
    {
        juce::Image image (juce::Image::RGB, box.getWidth(), box.getHeight(), true);
        juce::Graphics g (image);
        const auto plot = trend_plot_area (p, box);
        const TrendScale scale = trend_scale (p.values, p.limits, plot.getY(), plot.getBottom());
        g.setColour (juce::Colours::blue.withAlpha (0.6f));
        for (std::size_t i = 0; i < p.values.size(); ++i)
            g.fillRect (trend_x_of (p, plot, i) - 1.0f, scale.y_of (p.values[i]) - 1.0f, 2.0f, 2.0f);
        juce::Path average;
        average.startNewSubPath (trend_x_of (p, plot, 0), scale.y_of (p.average[0]));
        for (std::size_t i = 1; i < p.average.size(); ++i)
            average.lineTo (trend_x_of (p, plot, i), scale.y_of (p.average[i]));
        g.setColour (juce::Colours::black);
        g.strokePath (average, juce::PathStrokeType (1.5f));
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (BM_BoardByBoard)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (0.5)->Repetitions (5);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    vurbench::BestTimeReporter reporter;
    {
        // Text needs the framework's fonts.
        juce::ScopedJuceInitialiser_GUI gui;
        benchmark::RunSpecifiedBenchmarks (&reporter);
    }
    benchmark::Shutdown();

    const auto& best = reporter.best;
    const auto drawn = best.find ("BM_TrendOfAMillionBoards");
    const auto one_by_one = best.find ("BM_BoardByBoard");
    if (drawn == best.end() || one_by_one == best.end() || drawn->second <= 0)
        return 0;
    std::printf ("trend of %zu boards: %.1f ms; board by board: %.1f ms, %.1f times as long\n", report_boards,
                 drawn->second, one_by_one->second, one_by_one->second / drawn->second);
#ifndef NDEBUG
    std::printf ("built without NDEBUG: an unoptimised build, the figures above are not meaningful\n");
#endif
    return 0;
}
