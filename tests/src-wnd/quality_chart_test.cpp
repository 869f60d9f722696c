// The quality figures and the trend on a device chart: off by default, and when shown, where they go and
// what they are drawn from.

#include "device_tab_fixture.h"
#include "src-wnd/quality_drawing.h"

#include <sstream>

namespace
{
using QualityChart = vurtest::DeviceTabFixture;

bool is_red (juce::Colour c) { return c.getRed() > 180 && c.getGreen() < 110 && c.getBlue() < 110; }
bool is_orange (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 120 && c.getGreen() < 200 && c.getBlue() < 60; }

bool is_dark (juce::Colour c) { return c.getRed() < 110 && c.getGreen() < 110 && c.getBlue() < 110; }
bool is_dark_orange (juce::Colour c) { return c.getRed() > 150 && c.getGreen() > 60 && c.getGreen() < 130 && c.getBlue() < 40; }
bool is_white (juce::Colour c) { return c.getRed() == 255 && c.getGreen() == 255 && c.getBlue() == 255; }

// How many pixels inside the box are of the colour.
int pixels_with (const juce::Image& image, juce::Rectangle<int> box, bool (*test) (juce::Colour))
{
    int n = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

// The first row from the top, inside the box, that holds a pixel of the colour; -1 for none.
int first_row_with (const juce::Image& image, juce::Rectangle<int> box, bool (*test) (juce::Colour))
{
    for (int y = box.getY() + 1; y < box.getBottom() - 1; ++y)
        for (int x = box.getX() + 1; x < box.getRight() - 1; ++x)
            if (test (image.getPixelAt (x, y)))
                return y;
    return -1;
}
} // namespace

TEST_F (QualityChart, TheHistogramGivesRoomOnlyToWhatIsShown)
{
    struct Case
    {
        bool quality, trend;
        int histogram, figures_height, trend_height;
    };
    const Case cases[] = {
        { false, false, 400, 0, 0 },
        { true, false, 382, 18, 0 },
        { false, true, 240, 0, 160 },
        { true, true, 222, 18, 160 },
    };
    for (const auto& c : cases)
    {
        QualityView view;
        view.show_quality = c.quality;
        view.show_trend = c.trend;
        const auto layout = quality_layout (view, 680, 400);
        EXPECT_EQ (layout.histogram_height, c.histogram) << c.quality << c.trend;
        EXPECT_EQ (layout.figures.getHeight(), c.figures_height) << c.quality << c.trend;
        EXPECT_EQ (layout.trend.getHeight(), c.trend_height) << c.quality << c.trend;
        // Top to bottom without gap or overlap.
        EXPECT_EQ (layout.figures.getY(), c.histogram);
        EXPECT_EQ (layout.trend.getY(), c.histogram + c.figures_height);
        EXPECT_EQ (layout.trend.getBottom(), c.trend ? 400 : c.histogram + c.figures_height);
    }
}

TEST_F (QualityChart, FiguresOfThePackageAndTheRunWithTheConfiguredLimits)
{
    TabCanvas& canvas = make_canvas ("a");
    app->cfg->set_str ("a_show_quality", "true");
    app->cfg->set_str ("wet_limit_pct", "18.5");
    app->cfg->set_str ("dry_limit_pct", "not a number"); // keeps 10.0
    add_boards (canvas, { { 9.0, 1 }, { 14.0, 7 }, { 19.0, 2 } });
    // A package change empties the package, the run keeps its boards.
    canvas.change ([] (ChannelState& state) { state.pkg_bucket.reset(); });
    add_boards (canvas, { { 15.0, 3 }, { 20.0, 1 } });

    const ChannelFigures now = canvas.figures (BoardValues::included);
    const auto view = quality_view_of ("a", now.run_values, now.pkg_values);
    EXPECT_TRUE (view.show_quality);
    EXPECT_FALSE (view.show_trend);
    EXPECT_TRUE (view.trend.empty());
    EXPECT_EQ (view.limits.wet_pct, 18.5);
    EXPECT_EQ (view.limits.dry_pct, 10.0);
    // Package: 4 boards, one above 18.5; run: 14 boards, 3 above 18.5 and one below 10.
    EXPECT_EQ (quality_text (view), "package: wet 25.0% dry 0.0% P95 20.0%   run: wet 21.4% dry 7.1% P95 20.0%");

    QualityView empty;
    EXPECT_EQ (quality_text (empty), "package: -   run: -");

    // Only a whole number is a limit: a decimal comma does not make 18.5 into 18.
    for (const char* text : { "18,5", "18.5%", "18 .5" })
    {
        app->cfg->set_str ("wet_limit_pct", text);
        EXPECT_EQ (moisture_limits_setting().wet_pct, 19.0) << text;
    }
    app->cfg->set_str ("wet_limit_pct", " 18.5 ");
    EXPECT_EQ (moisture_limits_setting().wet_pct, 18.5);
}

// A wet limit below the dry limit would count the boards between them both too wet and too dry: the pair is
// refused as a whole, and what is wrong with the settings is logged once, not at every redraw.
TEST_F (QualityChart, AWetLimitBelowTheDryLimitKeepsBothDefaultsAndIsLoggedOnce)
{
    const std::string swapped = "wet_limit_pct=9 is below dry_limit_pct=12: both limits stay at their defaults, wet 19 and dry 10";
    const struct
    {
        const char* wet;
        const char* dry;
        double wet_pct, dry_pct;
        std::vector<std::string> lines;
    } cases[] = {
        { "", "", 19.0, 10.0, {} },
        { "9", "12", 19.0, 10.0, { swapped } },
        // Against the other's default.
        { "9.5", "", 19.0, 10.0, { "wet_limit_pct=9.5 is below dry_limit_pct=10: both limits stay at their defaults, wet 19 and dry 10" } },
        { "", "19.25", 19.0, 10.0, { "wet_limit_pct=19 is below dry_limit_pct=19.25: both limits stay at their defaults, wet 19 and dry 10" } },
        // Equal limits count no board twice.
        { "12", "12", 12.0, 12.0, {} },
        { "14", "8.5", 14.0, 8.5, {} },
        { "18,5", "", 19.0, 10.0, { "wet_limit_pct=\"18,5\" is not a number: the limit stays 19" } },
        { "abc", "25", 19.0, 10.0,
          { "wet_limit_pct=\"abc\" is not a number: the limit stays 19",
            "wet_limit_pct=19 is below dry_limit_pct=25: both limits stay at their defaults, wet 19 and dry 10" } },
        // The same fault again after a good pair is logged again.
        { "9", "12", 19.0, 10.0, { swapped } },
    };
    TabCanvas& canvas = make_canvas ("a");
    app->cfg->set_str ("a_show_quality", "true");
    add_boards (canvas, { { 9.5, 1 }, { 15.0, 2 }, { 19.5, 1 } });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("wet \"") + c.wet + "\", dry \"" + c.dry + "\"");
        app->cfg->set_str ("wet_limit_pct", c.wet);
        app->cfg->set_str ("dry_limit_pct", c.dry);
        const std::size_t before = log_text().size();
        // Two redraws of the chart.
        for (int redraw = 0; redraw < 2; ++redraw)
        {
            const ChannelFigures now = canvas.figures (BoardValues::included);
            const auto view = quality_view_of ("a", now.run_values, now.pkg_values);
            EXPECT_EQ (view.limits.wet_pct, c.wet_pct);
            EXPECT_EQ (view.limits.dry_pct, c.dry_pct);
        }
        // The device's reading thread logs beside the test: only the lines about the limits count.
        std::string logged;
        std::istringstream all (log_text().substr (before));
        for (std::string line; std::getline (all, line);)
            if (line.find ("limit_pct") != std::string::npos)
                logged += line + "\n";
        for (const auto& line : c.lines)
            EXPECT_EQ (vurtest::count_of (logged, " " + line + "\n"), 1u) << line << "\nin the log:\n" << logged;
        EXPECT_EQ (vurtest::count_of (logged, "\n"), c.lines.size()) << logged;
    }
}

TEST_F (QualityChart, TheTrendIsTheLastFiveHundredBoardsUnderTheHistogramBetweenItsLimits)
{
    TabCanvas& canvas = make_canvas ("a");
    canvas.is_active_tab = true;
    app->cfg->set_str ("a_show_trend", "true");
    // 100 very wet boards first, then 500 in between the limits: only the 500 are in the trend.
    add_boards (canvas, { { 30.0, 100 }, { 15.0, 250 }, { 11.0, 250 } });
    {
        const ChannelFigures now = canvas.figures (BoardValues::included);
        const auto view = quality_view_of ("a", now.run_values, now.pkg_values);
        ASSERT_EQ (view.trend.size(), trend_boards);
        EXPECT_EQ (view.trend.front(), 15.0);
        EXPECT_EQ (view.trend.back(), 11.0);
        ASSERT_EQ (view.trend_average.size(), trend_boards);
        EXPECT_DOUBLE_EQ (view.trend_average[260], (15.0 * 14 + 11.0 * 11) / 25.0);
    }

    const juce::Image image = canvas.render_chart (680, 400);
    ASSERT_TRUE (image.isValid());
    const ChannelFigures now = canvas.figures (BoardValues::included);
    const TrendPicture picture = trend_picture (quality_view_of ("a", now.run_values, now.pkg_values));
    const auto layout = quality_layout (quality_view_of ("a", {}, {}), 680, 400);
    const auto plot = trend_plot_area (picture, layout.trend);
    // The wet line (red) above the dry line (orange), both inside the plot of the trend box; no red in the
    // histogram, which has no error to show.
    const int wet_row = first_row_with (image, plot.toNearestInt(), is_red);
    const int dry_row = first_row_with (image, plot.toNearestInt(), is_orange);
    ASSERT_GT (wet_row, layout.trend.getY());
    ASSERT_GT (dry_row, wet_row);
    EXPECT_EQ (first_row_with (image, { 0, 0, 680, layout.histogram_height }, is_red), -1);
    // Scale from dry - 1 = 9 to wet + 1 = 20 (the 30s are not in it): the 15s lie 6/11 of the way up. In the
    // column of board 100, everything between the limit lines is white but the point and its average there.
    const int row_15 = static_cast<int> (plot.getBottom() - 6.0f / 11.0f * plot.getHeight());
    const int x_early = static_cast<int> (trend_x_of (picture, plot, 100));
    std::vector<int> marked_rows;
    for (int y = wet_row + 1; y < dry_row; ++y)
        if (image.getPixelAt (x_early, y) != juce::Colours::white)
            marked_rows.push_back (y);
    ASSERT_FALSE (marked_rows.empty());
    EXPECT_GE (marked_rows.front(), row_15 - 2) << "row " << row_15;
    EXPECT_LE (marked_rows.back(), row_15 + 2) << "row " << row_15;
}

TEST_F (QualityChart, TheTrendNamesItsScaleItsLimitsAndItsBoardsAtTheTabsSizes)
{
    TabCanvas& canvas = make_canvas ("a");
    canvas.is_active_tab = true;
    app->cfg->set_str ("a_show_trend", "true");
    app->cfg->set_str ("a_show_quality", "true");
    app->cfg->set_str ("wet_limit_pct", "18.5");
    add_boards (canvas, { { 14.0, 300 }, { 16.0, 300 } });
    const ChannelFigures now = canvas.figures (BoardValues::included);
    const TrendPicture picture = trend_picture (quality_view_of ("a", now.run_values, now.pkg_values));
    // The run's last 500 of its 600 boards, named by their numbers in the run.
    EXPECT_EQ (picture.caption, "run trend: boards 101 to 600 (points), 25-board average (line)");
    ASSERT_FALSE (picture.marks.empty());
    EXPECT_EQ (picture.marks.front(), (TrendMark { 0, "101" }));
    EXPECT_EQ (picture.marks.back(), (TrendMark { 499, "600" }));

    // The chart of a tab in the window at its first size (640 x 480), and larger ones.
    for (auto [w, h] : { std::pair { 566, 250 }, { 680, 400 }, { 1200, 700 } })
    {
        SCOPED_TRACE (std::to_string (w) + "x" + std::to_string (h));
        const juce::Image image = canvas.render_chart (w, h);
        ASSERT_TRUE (image.isValid());
        const auto box = quality_layout (quality_view_of ("a", {}, {}), w, h).trend;
        const auto plot = trend_plot_area (picture, box).toNearestInt();
        // Room for a readable plot beside and under the texts.
        EXPECT_GE (plot.getHeight(), box.getHeight() / 2);
        EXPECT_GE (plot.getWidth(), w * 3 / 4);

        // The caption above the plot, the board numbers under it, the moisture scale left of it.
        EXPECT_GT (pixels_with (image, { box.getX() + 1, box.getY() + 1, box.getWidth() - 2, plot.getY() - box.getY() - 8 }, is_dark), 40);
        EXPECT_GT (pixels_with (image, { plot.getX(), plot.getBottom() + 3, plot.getWidth(), box.getBottom() - plot.getBottom() - 4 }, is_dark), 20);
        const juce::Rectangle<int> scale_box { box.getX() + 1, plot.getY() - 6, plot.getX() - box.getX() - 6, plot.getHeight() + 12 };
        EXPECT_GT (pixels_with (image, scale_box.withHeight (scale_box.getHeight() / 2), is_dark), 10);
        EXPECT_GT (pixels_with (image, scale_box.withTrimmedTop (scale_box.getHeight() / 2), is_dark), 10);

        // Each limit named at its own line, right of the plot, in its colour: the wet one in red beside the
        // red line, the dry one in orange beside the orange line, and not the other way round.
        const int wet_row = first_row_with (image, plot, is_red);
        const int dry_row = first_row_with (image, plot, is_orange);
        ASSERT_GT (dry_row, wet_row + 20);
        const auto beside = [&] (int row) { return juce::Rectangle<int> (plot.getRight() + 2, row - 8, box.getRight() - plot.getRight() - 3, 17); };
        EXPECT_GT (pixels_with (image, beside (wet_row), is_red), 10);
        EXPECT_EQ (pixels_with (image, beside (wet_row), is_dark_orange), 0);
        EXPECT_GT (pixels_with (image, beside (dry_row), is_dark_orange), 10);
        EXPECT_EQ (pixels_with (image, beside (dry_row), is_red), 0);
    }
}

TEST_F (QualityChart, ABoardExactlyOnALimitIsCentredOnTheLimitsLine)
{
    // A box whose dry line falls in the lower half of a pixel row, where rounding to the nearest row and
    // taking the row that holds the line part ways.
    TrendPicture on_limit;
    on_limit.slots = trend_boards;
    on_limit.values.assign (trend_boards, on_limit.limits.dry_pct);
    on_limit.average = on_limit.values;
    juce::Rectangle<int> box;
    for (int h = 100; h < 200 && box.isEmpty(); ++h)
    {
        const auto plot = trend_plot_area (on_limit, { 0, 0, 600, h });
        const float y = trend_scale (on_limit.values, on_limit.limits, plot.getY(), plot.getBottom()).y_of (on_limit.limits.dry_pct);
        if (y - std::floor (y) > 0.55f && y - std::floor (y) < 0.75f)
            box = { 0, 0, 600, h };
    }
    ASSERT_FALSE (box.isEmpty());

    // The line alone, and the boards on it: the boards' darkest row is the line's row.
    TrendPicture bare = on_limit;
    bare.values.clear();
    bare.average.clear();
    const auto plot = trend_plot_area (on_limit, box);
    ASSERT_EQ (trend_plot_area (bare, box), plot);
    juce::Image line (juce::Image::RGB, box.getWidth(), box.getHeight(), true);
    juce::Image boards = line.createCopy();
    {
        juce::Graphics g (line);
        draw_trend (g, bare, box);
    }
    {
        juce::Graphics g (boards);
        draw_trend (g, on_limit, box);
    }
    const int x = static_cast<int> (plot.getCentreX());
    const int line_row = first_row_with (line, plot.toNearestInt(), is_orange);
    ASSERT_GT (line_row, 0);
    const auto lightness = [&] (int y) {
        const auto c = boards.getPixelAt (x, y);
        return c.getRed() + c.getGreen() + c.getBlue();
    };
    int darkest_row = static_cast<int> (plot.getY());
    for (int y = darkest_row; y < static_cast<int> (plot.getBottom()); ++y)
        if (lightness (y) < lightness (darkest_row))
            darkest_row = y;
    EXPECT_EQ (darkest_row, line_row);
}

TEST_F (QualityChart, ATrendTooSmallForItsTextsIsTheBarePlot)
{
    // The smallest chart that is drawn (75 pixels) leaves the trend 30: no text would be readable there.
    TrendPicture picture;
    picture.slots = trend_boards;
    picture.caption = "run trend: boards 1 to 3 (points), 25-board average (line)";
    picture.values = { 12.0, 13.0, 14.0 };
    picture.marks = board_number_marks (1, 3, 100);
    const juce::Rectangle<int> box { 0, 0, 300, 30 };
    EXPECT_EQ (trend_plot_area (picture, box), box.reduced (6).toFloat());
    juce::Image image (juce::Image::RGB, box.getWidth(), box.getHeight(), true);
    {
        juce::Graphics g (image);
        draw_trend (g, picture, box);
    }
    // White, the frame, the two limit lines and three points: no letters.
    EXPECT_EQ (pixels_with (image, box.reduced (1), is_dark), 0);
    EXPECT_TRUE (is_white (image.getPixelAt (150, 3)));
}
