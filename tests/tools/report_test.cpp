// vur-report against real board history files, written by the store the monitor uses.

#include "src-hist/board_history.h"
#include "tests/src-hist/history_fixture.h"
#include "tools/report/report.h"

#include "test_env.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>

namespace
{
constexpr std::int64_t day0 = 1764547200000; // 2025-12-01 00:00 UTC

struct Result
{
    int status;
    std::string out, err;
};

Result report (std::vector<std::string> args)
{
    std::ostringstream out, err;
    const int status = run_report (args, out, err);
    return { status, out.str(), err.str() };
}

// Boards of kiln 3: run 1 (packages 1 and 2) on day 0, run 2 (package 1) on day 1, and one board of kiln 4.
std::string small_database()
{
    const auto path = vurtest::makeTempDir ("report") + "/boards.sqlite";
    BoardHistoryOptions options;
    options.path = path;
    options.retention_days = 0;
    BoardHistory history (options);
    const auto add = [&] (std::int64_t t, const char* prefix, int kiln, int run, int package, double value) {
        history.add (BoardRecord { t, prefix, prefix, value, value, value, kiln, run, package });
    };
    // run 1, package 1: 8, 12, 14, 16; package 2: 20, 9.5
    int i = 0;
    for (const double v : { 8.0, 12.0, 14.0, 16.0 })
        add (day0 + 1000 * i++, "a", 3, 1, 1, v);
    for (const double v : { 20.0, 9.5 })
        add (day0 + 1000 * i++, "b", 3, 1, 2, v);
    for (const double v : { 15.0, 15.0, 16.0 })
        add (day0 + 86400000 + 1000 * i++, "a", 3, 2, 1, v);
    add (day0 + 1000 * i++, "a", 4, 1, 1, 30.0);
    EXPECT_TRUE (history.flush (std::chrono::seconds (30)));
    return path;
}

bool is_dark (juce::Colour c) { return c.getRed() < 110 && c.getGreen() < 110 && c.getBlue() < 110; }
bool is_red (juce::Colour c) { return c.getRed() > 180 && c.getGreen() < 110 && c.getBlue() < 110; }
bool is_orange (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 120 && c.getGreen() < 200 && c.getBlue() < 60; }
bool is_dark_orange (juce::Colour c) { return c.getRed() > 150 && c.getGreen() > 60 && c.getGreen() < 130 && c.getBlue() < 40; }
bool is_orchid (juce::Colour c) { return c.getRed() > 110 && c.getGreen() < 100 && c.getBlue() > 150; }
bool is_blue (juce::Colour c) { return c.getBlue() > 200 && c.getRed() < 200 && c.getGreen() < 200; }

int count_pixels (const juce::Image& image, juce::Rectangle<int> box, bool (*test) (juce::Colour))
{
    int n = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

std::vector<std::string> lines_of (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    return lines;
}
} // namespace

TEST (Report, RowsPerRunOrPackageWithTheirFiguresAsTableAndCsv)
{
    // The times below are UTC; local time is UTC here.
    const vurtest::ScopedTimeZone zone ("UTC0");
    const auto db = small_database();
    const auto dir = std::filesystem::path (db).parent_path().string();

    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::string> csv; // without the header
    };
    const Case cases[] = {
        { { "--kiln", "3" },
          { "3,1,2025-12-01 00:00,6,13.25,4.40,8.00,12.00,20.00,16.7,33.3,-,-",
            "3,2,2025-12-02 00:00,3,15.33,0.58,15.00,15.00,16.00,0.0,0.0,4.40,0.13" } },
        { { "--kiln", "3", "--run", "1", "--by", "package" },
          { "3,1,1,2025-12-01 00:00,4,12.50,3.42,8.00,12.00,16.00,0.0,25.0",
            "3,1,2,2025-12-01 00:00,2,14.75,7.42,9.50,9.50,20.00,50.0,50.0" } },
        // Device b has only the second package of run 1; limits of the command line.
        { { "--device", "b", "--wet", "15", "--dry", "9.5" },
          { "3,1,2025-12-01 00:00,2,14.75,7.42,9.50,9.50,20.00,50.0,0.0,-,-" } },
        // From day 1 on: run 2 only, with run 1 still its baseline.
        { { "--kiln", "3", "--from", "2025-12-02" },
          { "3,2,2025-12-02 00:00,3,15.33,0.58,15.00,15.00,16.00,0.0,0.0,4.40,0.13" } },
        { { "--to", "2025-12-01T00:00:04" },
          { "3,1,2025-12-01 00:00,4,12.50,3.42,8.00,12.00,16.00,0.0,25.0,-,-" } },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        const auto csv = dir + "/r" + std::to_string (n++) + ".csv";
        auto args = c.args;
        args.insert (args.begin(), db);
        args.insert (args.end(), { "--csv", csv });
        SCOPED_TRACE (args[1] + " " + args[2]);
        const auto r = report (args);
        ASSERT_EQ (r.status, 0) << r.err;
        EXPECT_EQ (r.err, "");
        // The table: a header and one line per row, the same cells as the CSV lined up.
        const auto table = lines_of (r.out);
        ASSERT_EQ (table.size(), c.csv.size() + 1) << r.out;
        EXPECT_NE (table[0].find ("p95"), std::string::npos);
        const auto file = lines_of (vurtest::readFile (csv));
        ASSERT_EQ (file.size(), c.csv.size() + 1);
        EXPECT_EQ (file[0].substr (0, 9), "kiln,run,");
        for (std::size_t i = 0; i < c.csv.size(); ++i)
        {
            EXPECT_EQ (file[i + 1], c.csv[i] + "\r");
            std::string cells = c.csv[i];
            std::replace (cells.begin(), cells.end(), ',', ' ');
            std::istringstream expected_cells (cells);
            for (std::string cell; expected_cells >> cell;)
                EXPECT_NE (table[i + 1].find (cell), std::string::npos) << cell << " in " << table[i + 1];
        }
    }
}

TEST (Report, TheBaselineIsTheMedianDeviationOfTheKilnsTwentyRunsBefore)
{
    const auto path = vurtest::makeTempDir ("report") + "/boards.sqlite";
    {
        BoardHistoryOptions options;
        options.path = path;
        options.retention_days = 0;
        BoardHistory history (options);
        // Runs 1..25, each two boards 15 - d and 15 + d, so that the run's deviation is d * sqrt(2); run 26
        // has deviation 3 * sqrt(2). The first five runs are wide and fall out of the last 20.
        for (int run = 1; run <= 26; ++run)
        {
            const double d = run <= 5 ? 9.0 : (run == 26 ? 3.0 : 0.5 + 0.05 * run);
            for (const double v : { 15.0 - d, 15.0 + d })
                history.add (BoardRecord { day0 + run * 3600000, "a", "a", v, v, v, 5, run, 1 });
        }
        ASSERT_TRUE (history.flush (std::chrono::seconds (30)));
    }
    const auto csv = std::filesystem::path (path).parent_path().string() + "/r.csv";
    const auto r = report ({ path, "--kiln", "5", "--run", "26", "--csv", csv });
    ASSERT_EQ (r.status, 0) << r.err;
    // Runs 6..25: d from 0.8 to 1.75, median of the 20 is between runs 15 and 16: (1.25 + 1.30) / 2.
    const double baseline = (1.25 + 1.30) / 2.0 * std::sqrt (2.0);
    char expected[64];
    std::snprintf (expected, sizeof (expected), ",%.2f,%.2f\r", baseline, 3.0 * std::sqrt (2.0) / baseline);
    const auto file = lines_of (vurtest::readFile (csv));
    ASSERT_EQ (file.size(), 2u);
    EXPECT_EQ (file[1].substr (file[1].size() - std::string (expected).size()), expected) << file[1];
}

// Two meters on the same kiln, run and package, one reading 3 points above the other: one meter's run is
// measured against that meter's earlier runs, not against both meters' boards together.
TEST (Report, TheBaselineOfOneDeviceIsThatDevicesOwn)
{
    const auto path = vurtest::makeTempDir ("report") + "/boards.sqlite";
    {
        BoardHistoryOptions options;
        options.path = path;
        options.retention_days = 0;
        BoardHistory history (options);
        for (int run = 1; run <= 3; ++run)
            for (const auto& [prefix, mean] : { std::pair { "a", 15.0 }, std::pair { "b", 18.0 } })
                for (const double v : { mean - 0.5, mean + 0.5 })
                    history.add (BoardRecord { day0 + run * 3600000, prefix, prefix, v, v, v, 5, run, 1 });
        ASSERT_TRUE (history.flush (std::chrono::seconds (30)));
    }
    const auto csv = std::filesystem::path (path).parent_path().string() + "/r.csv";
    const struct
    {
        std::vector<std::string> device;
        const char* tail;
    } cases[] = {
        { { "--device", "a" }, ",0.71,1.00\r" },
        { {}, ",1.83,1.00\r" }, // all meters: the run and its baseline both hold both meters' boards
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args { path, "--kiln", "5", "--run", "3", "--csv", csv };
        args.insert (args.end(), c.device.begin(), c.device.end());
        const auto r = report (args);
        ASSERT_EQ (r.status, 0) << r.err;
        const auto file = lines_of (vurtest::readFile (csv));
        ASSERT_EQ (file.size(), 2u);
        EXPECT_EQ (file[1].substr (file[1].size() - std::string (c.tail).size()), c.tail) << file[1];
    }
}

TEST (Report, EachFailureIsOneLineAndANonZeroStatus)
{
    const auto db = small_database();
    const auto dir = vurtest::makeTempDir ("bad");
    vurtest::writeFile (dir + "/empty.sqlite", "");
    vurtest::writeFile (dir + "/text.sqlite", "kiln;run;package\n3;1;1\n");
    vurtest::writeFile (dir + "/header.sqlite", vurtest::readFile (db).substr (0, 60));
    vurtest::writeFile (dir + "/truncated.sqlite", vurtest::readFile (db).substr (0, 2 * 4096));
    {
        sqlite3* other = nullptr;
        ASSERT_EQ (sqlite3_open ((dir + "/foreign.sqlite").c_str(), &other), SQLITE_OK);
        ASSERT_EQ (sqlite3_exec (other, "CREATE TABLE boards (value REAL); INSERT INTO boards VALUES (12.5);", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close (other);
    }
    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string line;
    };
    const Case cases[] = {
        { { dir + "/missing.sqlite" }, 1, "vur-report: no such file: " + dir + "/missing.sqlite" },
        { { dir + "/empty.sqlite" }, 1, "vur-report: " + dir + "/empty.sqlite is not a board history database" },
        { { dir + "/text.sqlite" }, 1, "vur-report: " + dir + "/text.sqlite cannot be read: file is not a database" },
        { { dir + "/header.sqlite" }, 1, "vur-report: " + dir + "/header.sqlite cannot be read: database disk image is malformed" },
        { { dir + "/truncated.sqlite" }, 1, "vur-report: " + dir + "/truncated.sqlite cannot be read: database disk image is malformed" },
        { { dir + "/foreign.sqlite" }, 1, "vur-report: " + dir + "/foreign.sqlite is not a board history database" },
        { { db, "--kiln", "3", "--run", "99" }, 1, "vur-report: no boards for kiln 3 run 99" },
        { { db, "--device", "zz" }, 1, "vur-report: no boards for device zz" },
        { { db, "--run", "1" }, 2, "vur-report: --run needs --kiln: run numbers start again in every kiln" },
        { { db, "--kiln", "three" }, 2, "vur-report: --kiln needs a whole number, not \"three\"" },
        { { db, "--from", "yesterday" }, 2, "vur-report: --from needs a time such as 2026-12-01, 2026-12-01T06:00 or milliseconds, not \"yesterday\"" },
        { { db, "--to", "2026-02-31" }, 2, "vur-report: --to needs a time such as 2026-12-01, 2026-12-01T06:00 or milliseconds, not \"2026-02-31\"" },
        { { db, "--from", "2026-12-01T-1:00" }, 2, "vur-report: --from needs a time such as 2026-12-01, 2026-12-01T06:00 or milliseconds, not \"2026-12-01T-1:00\"" },
        // Whole numbers of 32 bits, also where the C library's long has only 32 bits.
        { { db, "--kiln", "3000000000" }, 2, "vur-report: --kiln needs a whole number from -2147483648 to 2147483647, not \"3000000000\"" },
        { { db, "--kiln", "3", "--run", "-2147483649" }, 2, "vur-report: --run needs a whole number from -2147483648 to 2147483647, not \"-2147483649\"" },
        // Eight digits are a date, not milliseconds of the first hours of 1970; fewer are neither.
        { { db, "--from", "20261201" }, 1, "vur-report: no boards for from 2026-12-01 00:00" },
        { { db, "--from", "1234567" }, 2, "vur-report: --from needs a date of 8 digits (20261201) or milliseconds since 1970 (more than 8 digits), not \"1234567\"" },
        { { db, "--to", "3000-01-01" }, 2, "vur-report: --to needs a time from 1970 to 2999, not \"3000-01-01\"" },
        { { db, "--utc", "--to", "2025-12-01T00:00+01:00" }, 1, "vur-report: no boards for before 2025-11-30 23:00" },
        // A board between a wet limit and a higher dry limit would be both.
        { { db, "--wet", "9", "--dry", "12" }, 2, "vur-report: --wet and --dry: the wet limit 9 is below the dry limit 12" },
        { { db, "--wet", "9.5" }, 2, "vur-report: --wet and --dry: the wet limit 9.5 is below the dry limit 10" },
        { { db, "--dry", "19.5" }, 2, "vur-report: --wet and --dry: the wet limit 19 is below the dry limit 19.5" },
        { { db, "--png", db }, 2, "vur-report: --png names the database itself or one of its files: \"" + db + "\"" },
        { { db, "--csv", db + "-wal" }, 2, "vur-report: --csv names the database itself or one of its files: \"" + db + "-wal\"" },
        { { db, "--by", "shift" }, 2, "vur-report: --by takes run or package, not \"shift\"" },
        { { db, "--csv" }, 2, "vur-report: --csv needs a value" },
        { { db, "--colour" }, 2, "vur-report: unknown option --colour (see vur-report --help)" },
        { {}, 2, "vur-report: no database named (see vur-report --help)" },
        { { db, "--csv", dir + "/no/such/folder/r.csv" }, 1, "vur-report: the CSV file " + dir + "/no/such/folder/r.csv cannot be written" },
    };
    for (const auto& c : cases)
    {
        const auto r = report (c.args);
        EXPECT_EQ (r.status, c.status) << c.line;
        EXPECT_EQ (r.err, c.line + "\n");
        // Nothing half-printed before the error, except the table before a file that cannot be written.
        if (c.line.find ("cannot be written") == std::string::npos)
        {
            EXPECT_EQ (r.out, "") << c.line;
        }
    }
    // The database is as it was, and a leap day is a day.
    EXPECT_EQ (report ({ db }).status, 0);
    EXPECT_EQ (report ({ db, "--to", "2028-02-29T23:59" }).status, 0);
    // Equal limits count no board twice.
    EXPECT_EQ (report ({ db, "--wet", "12", "--dry", "12" }).status, 0);
}

// The chart and the log show local time, so a shift is given in it: times are read and shown in local time
// unless --utc says UTC, and the time column says which.
TEST (Report, TimesAreLocalTimeUnlessUtcIsAskedAndTheColumnSaysWhich)
{
    // Central European rules: one hour ahead of UTC in December.
    const vurtest::ScopedTimeZone zone ("CET-1CEST,M3.5.0,M10.5.0/3");
    if (const auto seen = vurtest::ScopedTimeZone::local_time_of (day0 / 1000); seen != "01:00")
    {
#ifdef _WIN32
        GTEST_SKIP() << "the C runtime does not follow TZ here: 00:00 UTC is " << seen << " local time";
#else
        FAIL() << "the C library does not follow TZ: 00:00 UTC is " << seen << " local time";
#endif
    }
    const auto db = small_database();
    const auto csv = std::filesystem::path (db).parent_path().string() + "/r.csv";
    const struct
    {
        std::vector<std::string> args;
        const char* column;
        std::vector<std::string> rows; // kiln, run, first, boards
    } cases[] = {
        { { "--kiln", "3" }, "first (local time)", { "3,1,2025-12-01 01:00,6,", "3,2,2025-12-02 01:00,3," } },
        { { "--kiln", "3", "--utc" }, "first (UTC)", { "3,1,2025-12-01 00:00,6,", "3,2,2025-12-02 00:00,3," } },
        // 01:00:04 local is 00:00:04 UTC: the first four boards of kiln 3.
        { { "--to", "2025-12-01T01:00:04" }, "first (local time)", { "3,1,2025-12-01 01:00,4," } },
        { { "--utc", "--to", "2025-12-01T01:00:04" }, "first (UTC)", { "3,1,2025-12-01 00:00,6,", "4,1,2025-12-01 00:00,1," } },
        // The local day of 2 December starts at 23:00 UTC the day before.
        { { "--from", "20251202", "--to", "2025-12-02T01:00:07" }, "first (local time)", { "3,2,2025-12-02 01:00,1," } },
        { { "--from", "2025-12-02T00:00:07Z" }, "first (local time)", { "3,2,2025-12-02 01:00,2," } },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        args.insert (args.begin(), db);
        args.insert (args.end(), { "--csv", csv });
        SCOPED_TRACE (args[1] + " " + args[2]);
        const auto r = report (args);
        ASSERT_EQ (r.status, 0) << r.err;
        const auto table = lines_of (r.out);
        ASSERT_EQ (table.size(), c.rows.size() + 1) << r.out;
        EXPECT_NE (table[0].find (c.column), std::string::npos) << table[0];
        const auto file = lines_of (vurtest::readFile (csv));
        ASSERT_EQ (file.size(), c.rows.size() + 1);
        EXPECT_EQ (file[0].rfind (std::string ("kiln,run,") + c.column + ",boards,", 0), 0u) << file[0];
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ (file[i + 1].rfind (c.rows[i], 0), 0u) << file[i + 1];
    }
}

TEST (Report, PngHoldsTheHistogramAndTheTrend)
{
    const auto db = small_database();
    const auto png = std::filesystem::path (db).parent_path().string() + "/run.png";
    const auto r = report ({ db, "--kiln", "3", "--png", png });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto bytes = vurtest::readFile (png);
    ASSERT_GT (bytes.size(), 24u);
    EXPECT_EQ (bytes.substr (1, 3), "PNG");
    // Width and height from the IHDR chunk (big-endian).
    const auto be32 = [&] (std::size_t at) {
        return (static_cast<unsigned> (static_cast<unsigned char> (bytes[at])) << 24) | (static_cast<unsigned> (static_cast<unsigned char> (bytes[at + 1])) << 16)
               | (static_cast<unsigned> (static_cast<unsigned char> (bytes[at + 2])) << 8) | static_cast<unsigned> (static_cast<unsigned char> (bytes[at + 3]));
    };
    EXPECT_EQ (be32 (16), 900u);
    EXPECT_EQ (be32 (20), 656u);

    // Boards of kiln 3: 8, 9.5, 12, 14, 15, 15, 16, 16 and 20, in the bins of 8, 9, 12, 14, 15, 16 and 20%.
    const juce::ScopedJuceInitialiser_GUI framework;
    const juce::Image image = juce::ImageFileFormat::loadFrom (juce::File (png));
    ASSERT_TRUE (image.isValid());
    // The picture's layout: the title's 56 rows, then the histogram's 300, then the trend's 300.
    EXPECT_GT (count_pixels (image, { 0, 0, 900, 56 }, is_dark), 200);
    const float slot = 880.0f / 17.0f;
    const std::set<int> filled { 0, 1, 4, 6, 7, 8, 12 };
    for (int bin = 0; bin < 17; ++bin)
    {
        SCOPED_TRACE (std::to_string (bin + 8) + "%");
        const int left = 10 + static_cast<int> (slot * static_cast<float> (bin)) + 4;
        const int right = 10 + static_cast<int> (slot * static_cast<float> (bin + 1)) - 4;
        // Below the histogram's heading, above its class labels.
        int bar_top = -1;
        for (int y = 56 + 24; y < 336 && bar_top < 0; ++y)
            if (is_orchid (image.getPixelAt ((left + right) / 2, y)))
                bar_top = y;
        if (filled.count (bin) == 0)
        {
            EXPECT_EQ (bar_top, -1);
            EXPECT_EQ (count_pixels (image, { left, 56 + 24, right - left, 336 - 80 }, is_dark), 0);
            continue;
        }
        // The count stands right over its bar.
        ASSERT_GT (bar_top, 0);
        EXPECT_GT (count_pixels (image, { left, bar_top - 14, right - left, 13 }, is_dark), 3);
    }

    // Both limits named beside their lines, right of the trend's plot.
    using ColourTest = bool (*) (juce::Colour);
    for (const auto& [is_line, is_name] : { std::pair<ColourTest, ColourTest> { is_red, is_red }, { is_orange, is_dark_orange } })
    {
        int row = -1;
        for (int y = 356; y < 656 && row < 0; ++y)
            if (is_line (image.getPixelAt (450, y)))
                row = y;
        ASSERT_GT (row, 356);
        int end = 450;
        while (is_line (image.getPixelAt (end + 1, row)))
            ++end;
        EXPECT_LT (end, 860);
        EXPECT_GT (count_pixels (image, { end + 2, row - 8, 899 - end - 2, 17 }, is_name), 10) << "row " << row;
    }
    // The times of the first and the last board under the trend's plot, at its two ends.
    EXPECT_GT (count_pixels (image, { 0, 656 - 18, 300, 16 }, is_dark), 20);
    EXPECT_GT (count_pixels (image, { 600, 656 - 18, 300, 16 }, is_dark), 20);
}

TEST (Report, PngTrendHoldsEveryChosenBoardInTheOrderCounted)
{
    // 100 wet boards, then 600 dry ones: the wet start of the run is in the trend, at its left.
    const auto path = vurtest::makeTempDir ("report") + "/boards.sqlite";
    {
        BoardHistoryOptions options;
        options.path = path;
        options.retention_days = 0;
        BoardHistory history (options);
        for (int i = 0; i < 700; ++i)
        {
            const double v = i < 100 ? 25.0 : 12.0;
            history.add (BoardRecord { day0 + i * 2000, "a", "a", v, v, v, 3, 7, 1 + i / 350 });
        }
        ASSERT_TRUE (history.flush (std::chrono::seconds (30)));
    }
    const auto png = std::filesystem::path (path).parent_path().string() + "/run.png";
    ASSERT_EQ (report ({ path, "--kiln", "3", "--run", "7", "--png", png }).status, 0);
    const juce::ScopedJuceInitialiser_GUI framework;
    const juce::Image image = juce::ImageFileFormat::loadFrom (juce::File (png));
    ASSERT_TRUE (image.isValid());
    int wet_row = -1;
    for (int y = 356; y < 656 && wet_row < 0; ++y)
        if (is_red (image.getPixelAt (450, y)))
            wet_row = y;
    ASSERT_GT (wet_row, 356);
    // Points above the wet line in the first seventh of the plot, none in the rest.
    EXPECT_GT (count_pixels (image, { 40, 356 + 20, 100, wet_row - 356 - 20 }, is_blue), 50);
    EXPECT_EQ (count_pixels (image, { 180, 356 + 20, 660, wet_row - 356 - 20 }, is_blue), 0);
}

TEST (Report, PngTitleSaysWhichBoardsAndWhenTheyWereCounted)
{
    const auto row = [] (std::int32_t kiln, std::int32_t run, std::optional<std::int32_t> package, std::int64_t first_ms,
                         std::int64_t last_ms, std::size_t boards) {
        ReportRow r;
        r.kiln = kiln;
        r.run = run;
        r.package = package;
        r.first_ms = first_ms;
        r.last_ms = last_ms;
        r.values.assign (boards, 14.0);
        return r;
    };
    constexpr std::int64_t hour = 3600000;
    struct Case
    {
        std::vector<ReportRow> rows;
        std::optional<std::string> device;
        const char* boards;
        const char* span;
    };
    const Case cases[] = {
        { { row (3, 118, {}, day0 + 8 * hour, day0 + 9 * hour, 10) }, {}, "Kiln 3, run 118, all devices",
          "10 boards, 2025-12-01 08:00 to 09:00 UTC" },
        { { row (3, 118, 1, day0, day0 + hour, 5), row (3, 118, 2, day0 + hour, day0 + 2 * hour, 5), row (3, 118, 3, day0 + 2 * hour, day0 + 3 * hour, 5) },
          "a", "Kiln 3, run 118, packages 1 to 3, device a", "15 boards, 2025-12-01 00:00 to 03:00 UTC" },
        { { row (3, 116, {}, day0, day0, 1), row (3, 117, {}, day0, day0, 1), row (3, 118, {}, day0, day0, 1) }, {},
          "Kiln 3, runs 116 to 118, all devices", "3 boards, 2025-12-01 00:00 UTC" },
        { { row (3, 1, {}, day0, day0, 1), row (3, 2, {}, day0, day0 + 25 * hour + 60000, 1) }, {},
          "Kiln 3, runs 1 and 2, all devices", "2 boards, 2025-12-01 00:00 to 2025-12-02 01:01 UTC" },
        { { row (3, 3, {}, day0, day0, 1), row (3, 7, {}, day0, day0, 1), row (3, 9, {}, day0, day0, 1) }, {},
          "Kiln 3, runs 3, 7 and 9, all devices", "3 boards, 2025-12-01 00:00 UTC" },
        { { row (3, 1, {}, day0, day0, 1), row (3, 3, {}, day0, day0, 1), row (3, 5, {}, day0, day0, 1), row (3, 7, {}, day0, day0, 1),
            row (3, 9, {}, day0, day0, 1) },
          {}, "Kiln 3, 5 runs from 1 to 9, all devices", "5 boards, 2025-12-01 00:00 UTC" },
        // Run numbers start again in every kiln, package numbers in every run: across them, counts.
        { { row (3, 1, {}, day0, day0, 1), row (4, 1, {}, day0, day0, 1) }, "b", "Kilns 3 and 4, 2 runs, device b",
          "2 boards, 2025-12-01 00:00 UTC" },
        { { row (3, 1, 1, day0, day0, 1), row (3, 1, 2, day0, day0, 1), row (3, 2, 1, day0, day0, 1) }, {},
          "Kiln 3, runs 1 and 2, 3 packages, all devices", "3 boards, 2025-12-01 00:00 UTC" },
        { { row (3, 1, 4, day0, day0, 1) }, {}, "Kiln 3, run 1, package 4, all devices", "1 board, 2025-12-01 00:00 UTC" },
    };
    for (const auto& c : cases)
    {
        const ReportTitle title = report_png_title (c.rows, c.device, ReportZone::utc);
        EXPECT_EQ (title.boards, c.boards);
        EXPECT_EQ (title.span, c.span) << c.boards;
    }
}

TEST (Report, HelpNamesEveryOptionWithExamples)
{
    const auto r = report ({ "--help" });
    EXPECT_EQ (r.status, 0);
    EXPECT_EQ (r.err, "");
    for (const char* part : { "--kiln", "--run", "--device", "--from", "--to", "--utc", "--by", "--wet", "--dry", "--csv", "--png",
                              "examples:", "vur-report boards.sqlite --kiln 3 --run 118" })
        EXPECT_NE (r.out.find (part), std::string::npos) << part;
}

// Run numbers come from a PLC register that starts again: kiln 6 ran run 7 in December and again in February.
// The two charges are two rows, and the later one is measured against the earlier.
TEST (Report, ARunNumberUsedAgainMonthsLaterIsAnotherCharge)
{
    const auto path = vurtest::makeTempDir ("report") + "/boards.sqlite";
    {
        BoardHistoryOptions options;
        options.path = path;
        options.retention_days = 0;
        BoardHistory history (options);
        const auto add = [&] (std::int64_t t, int run, double a, double b) {
            for (const double v : { a, b })
                history.add (BoardRecord { t, "a", "a", v, v, v, 6, run, 1 });
        };
        add (day0, 7, 14.0, 16.0);               // sd 1.41
        add (day0 + 86400000, 8, 10.0, 20.0);    // sd 7.07
        add (day0 + 60 * 86400000LL, 7, 15.0, 17.0);
        ASSERT_TRUE (history.flush (std::chrono::seconds (30)));
    }
    const auto csv = std::filesystem::path (path).parent_path().string() + "/r.csv";
    const auto r = report ({ path, "--kiln", "6", "--run", "7", "--csv", csv });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto file = lines_of (vurtest::readFile (csv));
    ASSERT_EQ (file.size(), 3u) << r.out;
    EXPECT_NE (file[1].find (",2,15.00,1.41,"), std::string::npos) << file[1];
    EXPECT_EQ (file[1].substr (file[1].size() - 5), ",-,-\r");
    // Baseline: the median of the December charge (1.41) and run 8 (7.07).
    EXPECT_NE (file[2].find (",2,16.00,1.41,"), std::string::npos) << file[2];
    EXPECT_EQ (file[2].substr (file[2].size() - 11), ",4.24,0.33\r") << file[2];
}

TEST (Report, AVersionOneFileIsReadAsItIs)
{
    const auto path = historytest::version_1_file();
    const auto r = report ({ path, "--kiln", "3" });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto rows = lines_of (r.out);
    // The header and runs 118 and 119, as version 1 kept them (run 118 as one).
    ASSERT_EQ (rows.size(), 3u) << r.out;
    EXPECT_EQ (historytest::Reader (path).text ("PRAGMA user_version"), "1\n");
}
