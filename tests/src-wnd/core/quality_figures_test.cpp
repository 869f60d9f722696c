/*
 * Checks the quality figures over moisture readings: wet and dry shares, nearest-rank percentiles,
 * a trailing moving average, a kiln baseline taken as a median, the summary that combines them,
 * and the check on a pair of limits. Each test runs a table of cases through one function and
 * streams the case's size or parameter into the failure message, so a failing row can be found.
 */
#include "src-wnd/core/quality_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

TEST (QualityShares, CountOnlyValuesStrictlyBeyondTheLimit)
{
    struct Case
    {
        std::vector<double> values;
        double wet;
        double dry;
    };
    // Worked row: of {19.01, 9.99, 14, 15}, only 19.01 is above 19 and only 9.99 is below 10, so
    // each share is 1/4. In the NaN row, 20 is over 19 and gives a wet share of 1/2, so the NaN
    // still counts toward the number of values.
    const Case cases[] = {
        { {}, 0.0, 0.0 },
        // On the limit is neither wet nor dry.
        { { 19.0, 10.0 }, 0.0, 0.0 },
        { { 19.01, 9.99, 14.0, 15.0 }, 0.25, 0.25 },
        { { 25.0, 30.0, 20.0 }, 1.0, 0.0 },
        { { 5.0, 8.0, 12.0, 19.5, 21.0 }, 0.4, 0.4 },
        // A NaN (no number from a meter) is neither.
        { { std::numeric_limits<double>::quiet_NaN(), 20.0 }, 0.5, 0.0 },
    };
    for (const auto& c : cases)
    {
        // One table serves both functions, with wet fixed at 19 and dry at 10, so every row must
        // give the right answer for both limits.
        EXPECT_DOUBLE_EQ (wet_share (c.values, 19.0), c.wet) << "values " << c.values.size();
        EXPECT_DOUBLE_EQ (dry_share (c.values, 10.0), c.dry) << "values " << c.values.size();
    }
}

TEST (Percentile, NearestRankIsAlwaysAMeasuredValue)
{
    struct Case
    {
        std::vector<double> values;
        double p;
        // Percentage in 0..100. The rows outside that range, and the NaN row, show the rank held
        // within 1..n: -10 and NaN give the smallest value, and 250 gives the largest.
        double expected;
    };
    // Ranks: ceil(p/100 * n), within 1..n.
    const Case cases[] = {
        { { 7.0 }, 0.0, 7.0 },
        { { 7.0 }, 95.0, 7.0 },
        { { 15.0, 20.0, 35.0, 40.0, 50.0 }, 5.0, 15.0 },   // rank 1
        { { 15.0, 20.0, 35.0, 40.0, 50.0 }, 30.0, 20.0 },  // rank 2 (1.5 up)
        { { 15.0, 20.0, 35.0, 40.0, 50.0 }, 40.0, 20.0 },  // rank 2 exactly
        { { 15.0, 20.0, 35.0, 40.0, 50.0 }, 50.0, 35.0 },  // rank 3 (2.5 up)
        { { 15.0, 20.0, 35.0, 40.0, 50.0 }, 100.0, 50.0 }, // rank 5
        { { 50.0, 15.0, 40.0, 20.0, 35.0 }, 50.0, 35.0 },  // order of arrival does not matter
        { { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 }, 95.0, 19.0 }, // rank 19
        { { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 }, 96.0, 20.0 }, // rank 19.2 up
        { { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 }, 5.0, 1.0 },
        { { 3.0, 1.0, 2.0 }, -10.0, 1.0 },
        { { 3.0, 1.0, 2.0 }, 250.0, 3.0 },
        { { 3.0, 1.0, 2.0 }, std::numeric_limits<double>::quiet_NaN(), 1.0 },
    };
    for (const auto& c : cases)
    {
        const auto got = percentile (c.values, c.p);
        // ASSERT ends the test before an empty optional could be dereferenced.
        ASSERT_TRUE (got.has_value());
        // Exact equality holds because nearest rank returns one of the inputs and does no
        // arithmetic. For example, p 30 of 5 values is 1.5, which rounds up to rank 2, and that is
        // 20.
        EXPECT_EQ (*got, c.expected) << "p " << c.p << " of " << c.values.size() << " values";
    }
    // An empty set has no rank to pick, so it gives no value rather than 0.
    EXPECT_FALSE (percentile ({}, 50.0).has_value());
}

TEST (MovingAverage, TrailingWindowThatFillsFromTheStart)
{
    struct Case
    {
        std::vector<double> values;
        std::size_t window;
        std::vector<double> expected;
    };
    // Early outputs average only what has arrived. With window 3 on {2, 4, 6, 8} they are 2,
    // (2+4)/2 = 3, (2+4+6)/3 = 4, then (4+6+8)/3 = 6. Window 0 acts as 1, and a window longer than
    // the set gives the running mean.
    const Case cases[] = {
        { {}, 25, {} },
        { { 2.0, 4.0, 6.0, 8.0 }, 1, { 2.0, 4.0, 6.0, 8.0 } },
        { { 2.0, 4.0, 6.0, 8.0 }, 0, { 2.0, 4.0, 6.0, 8.0 } },
        { { 2.0, 4.0, 6.0, 8.0 }, 2, { 2.0, 3.0, 5.0, 7.0 } },
        { { 2.0, 4.0, 6.0, 8.0 }, 3, { 2.0, 3.0, 4.0, 6.0 } },
        { { 2.0, 4.0, 6.0, 8.0 }, 25, { 2.0, 3.0, 4.0, 5.0 } },
    };
    for (const auto& c : cases)
    {
        const auto got = moving_average (c.values, c.window);
        // ASSERT ends the case on a length mismatch, so the loop below never indexes past the end
        // of expected.
        ASSERT_EQ (got.size(), c.expected.size()) << "window " << c.window;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_DOUBLE_EQ (got[i], c.expected[i]) << "window " << c.window << " at " << i;
    }
}

TEST (KilnBaseline, MedianOfTheLastRunsDeviations)
{
    struct Case
    {
        // Because the list runs oldest first, "the last runs" are its tail.
        std::vector<double> deviations; // oldest first
        std::size_t runs;
        std::optional<double> expected;
    };
    // An even count averages the two middle values: {4, 1, 3, 2} sorts to 1, 2, 3, 4, giving
    // (2+3)/2 = 2.5. Zero runs gives no baseline even when deviations exist.
    const Case cases[] = {
        { {}, 20, std::nullopt },
        { { 1.5 }, 20, 1.5 },
        { { 3.0, 1.0, 2.0 }, 20, 2.0 },
        { { 4.0, 1.0, 3.0, 2.0 }, 20, 2.5 },
        // Only the last `runs` count: the old wide runs fall out.
        { { 9.0, 9.0, 9.0, 1.0, 2.0, 3.0 }, 3, 2.0 },
        { { 9.0, 9.0, 1.0, 2.0 }, 2, 1.5 },
        { { 9.0, 1.0 }, 0, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (kiln_baseline (c.deviations, c.runs), c.expected) << c.deviations.size() << " runs, last " << c.runs;
}

TEST (QualitySummary, AllFiguresOfOneSetAndNoneOfAnEmptyOne)
{
    const std::vector<double> values { 12.0, 8.0, 20.0, 14.0, 16.0 };
    // Worked values: the mean is 70/5 = 14. The squared differences are 4+36+36+0+4 = 80, divided
    // by n-1 = 4 before the root. On the sorted 8, 12, 14, 16, 20 the ranks are ceil(0.25) = 1,
    // ceil(2.5) = 3 and ceil(4.75) = 5. Only 20 is over 19 and only 8 is under 10, so each share
    // is 1/5.
    const auto s = summarize (values, MoistureLimits { 19.0, 10.0 });
    EXPECT_EQ (s.count, 5u);
    EXPECT_DOUBLE_EQ (s.mean, 14.0);
    EXPECT_DOUBLE_EQ (s.deviation, std::sqrt (80.0 / 4.0));
    EXPECT_EQ (s.p5, 8.0);
    EXPECT_EQ (s.p50, 14.0);
    EXPECT_EQ (s.p95, 20.0);
    EXPECT_DOUBLE_EQ (s.wet_share, 0.2);
    EXPECT_DOUBLE_EQ (s.dry_share, 0.2);

    // An empty set gives a summary of zeros, not an absent one.
    const auto empty = summarize ({}, MoistureLimits {});
    EXPECT_EQ (empty.count, 0u);
    EXPECT_EQ (empty.mean, 0.0);
    EXPECT_EQ (empty.p95, 0.0);

    // A single value gives 0, where n-1 would otherwise be zero. {2, 4} has mean 3 and squares 1+1
    // = 2 over 1, so the result is sqrt 2.
    EXPECT_EQ (sample_deviation ({ 4.0 }), 0.0);
    EXPECT_DOUBLE_EQ (sample_deviation ({ 2.0, 4.0 }), std::sqrt (2.0));
}

// The summary selects its percentiles without sorting the whole set: on sets of every shape (few and many
// values, repeats, a meter stuck on one value, values in and against order) they are the ranks of the sorted set.
TEST (QualitySummary, PercentilesAreThoseOfTheSortedSetWhateverItsShape)
{
    // A fixed seed makes the random shape the same on every run, so a failure can be repeated.
    std::mt19937 random (20261211);
    // Tenths from 8.0 to 24.0 give only 161 distinct values, so the larger sets are full of
    // repeats.
    std::uniform_int_distribution<int> tenths (80, 240);
    // Sizes 19, 20 and 21 straddle a change in the 5% rank: ceil(0.95) = 1, ceil(1.0) = 1 and
    // ceil(1.05) = 2.
    for (const std::size_t n : { 1u, 2u, 3u, 19u, 20u, 21u, 100u, 1001u, 20000u })
        for (const char* shape : { "random", "rising", "falling", "stuck" })
        {
            std::vector<double> values (n);
            for (std::size_t i = 0; i < n; ++i)
                values[i] = std::string (shape) == "random"   ? tenths (random) / 10.0
                          : std::string (shape) == "rising"   ? 8.0 + static_cast<double> (i) * 0.01
                          : std::string (shape) == "falling" ? 30.0 - static_cast<double> (i) * 0.01
                                                              : 14.2;
            const auto s = summarize (values, MoistureLimits {});
            // The standalone percentile serves as the reference, and the comparison is exact.
            EXPECT_EQ (s.p5, *percentile (values, 5.0)) << shape << " " << n;
            EXPECT_EQ (s.p50, *percentile (values, 50.0)) << shape << " " << n;
            EXPECT_EQ (s.p95, *percentile (values, 95.0)) << shape << " " << n;
        }
}

TEST (MoistureLimits, AWetLimitBelowTheDryLimitIsRefusedAndNamedAsGiven)
{
    const struct
    {
        double wet, dry;
        const char* problem; // nullptr: the pair is usable
    } cases[] = {
        { 19.0, 10.0, nullptr },
        { 12.0, 12.0, nullptr },
        { 9.0, 12.0, "the wet limit 9 is below the dry limit 12" },
        { 9.95, 10.0, "the wet limit 9.95 is below the dry limit 10" },
        { -1.0, 0.1, "the wet limit -1 is below the dry limit 0.1" },
        { 10.000000000000002, 10.000000000000004, "the wet limit 10.000000000000002 is below the dry limit 10.000000000000004" },
    };
    for (const auto& c : cases)
    {
        // The result is empty when the pair is usable. Equal limits are accepted, and the text
        // prints each number in the shortest form that reads back as the same double, so 9 has no
        // decimals and 10.000000000000002 keeps all its digits.
        const auto problem = moisture_limits_problem (MoistureLimits { c.wet, c.dry });
        if (c.problem == nullptr)
            EXPECT_FALSE (problem) << c.wet << " " << c.dry << ": " << problem.value_or ("");
        else
            EXPECT_EQ (problem.value_or ("(accepted)"), c.problem);
    }
}
