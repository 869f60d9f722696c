// The values of vur-report's options: times in UTC, with offsets and in local time across the changes to and
// from summer time, and whole numbers of 32 bits on every system.

#include "tools/report/report_options.h"

#include "test_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Central European rules (Europe/Berlin since 1996) and US Eastern rules, written out so that no time zone
// database is needed: summer time from the last Sunday of March to the last Sunday of October at 01:00 UTC,
// and from the second Sunday of March to the first Sunday of November at 02:00 local time.
const char* const central_europe = "CET-1CEST,M3.5.0,M10.5.0/3";
const char* const us_eastern = "EST5EDT,M3.2.0,M11.1.0";

constexpr std::int64_t minute = 60000;
constexpr std::int64_t hour = 60 * minute;

struct Expected
{
    std::int64_t ms = -1;          // when the text is a time
    const char* problem = nullptr; // when it is not: how the words start
};
Expected at (std::int64_t ms) { return { ms, nullptr }; }
Expected refused (const char* problem) { return { -1, problem }; }

const char* const not_a_time = "needs a time such as 2026-12-01, 2026-12-01T06:00 or milliseconds, not \"";
const char* const out_of_range = "needs a time from 1970 to 2999, not \"";
const char* const short_number = "needs a date of 8 digits (20261201) or milliseconds since 1970 (more than 8 digits), not \"";
const char* const skipped = "names a local time that the clocks skip when summer time begins: \"";

void expect_reading (const std::string& text, ReportZone zone, const Expected& e)
{
    const auto r = read_report_time (text, zone);
    if (e.problem == nullptr)
    {
        EXPECT_EQ (r.value.value_or (-1), e.ms) << text << ": " << r.problem;
        EXPECT_EQ (r.problem, "") << text;
    }
    else
    {
        EXPECT_FALSE (r.value) << text << " read as " << r.value.value_or (0);
        EXPECT_EQ (r.problem.rfind (e.problem, 0), 0u) << text << ": " << r.problem;
        // The words end with the text as it was given, so that the user sees what was read.
        const std::string quoted = "\"" + text + "\"";
        EXPECT_NE (r.problem.find (quoted), std::string::npos) << r.problem;
    }
}

// What the C library makes of the zone's spring change, when it does not follow the zone's own rules:
// Windows' C runtime takes the offset from TZ and applies summer-time rules of its own. Empty when it follows.
std::string rules_not_followed (long long change_seconds)
{
    const std::string before = vurtest::ScopedTimeZone::local_time_of (change_seconds - 60);
    const std::string after = vurtest::ScopedTimeZone::local_time_of (change_seconds);
    if (before == "01:59" && after == "03:00")
        return {};
    return "the minute before the spring change shows as " + before + " and the change as " + after + ", not 01:59 and 03:00";
}
} // namespace

TEST (ReportTime, DatesTimesOffsetsAndMillisecondsAndWhatIsNoTime)
{
    // A zone far from UTC, so that a text read in the wrong zone cannot pass for UTC by chance.
    const vurtest::ScopedTimeZone zone (us_eastern);
    const std::int64_t dec1 = 1796083200000; // 2026-12-01 00:00 UTC
    const struct
    {
        const char* text;
        Expected utc;
        bool same_in_local_time; // an offset or milliseconds say when, whatever the zone
    } cases[] = {
        { "2026-12-01", at (dec1), false },
        { "20261201", at (dec1), false },
        { "2026-12-01T06:00", at (dec1 + 6 * hour), false },
        { "2026-12-01t06:00", at (dec1 + 6 * hour), false },
        { "2026-12-01 06:00:30", at (dec1 + 6 * hour + 30000), false },
        { "2026-12-01T06:00:00.25", at (dec1 + 6 * hour + 250), false },
        { "2028-02-29", at (1835395200000), false },
        { "2026-12-01T06:00Z", at (dec1 + 6 * hour), true },
        { "2026-12-01T06:00:00.250z", at (dec1 + 6 * hour + 250), true },
        { "2026-12-01T06:00+01:00", at (dec1 + 5 * hour), true },
        { "2026-12-01T06:00+0100", at (dec1 + 5 * hour), true },
        { "2026-12-01T06:00+01", at (dec1 + 5 * hour), true },
        { "2026-12-01T06:00-05:30", at (dec1 + 11 * hour + 30 * minute), true },
        { "2026-12-01T00:30+01:00", at (dec1 - 30 * minute), true },
        // More than 8 digits: milliseconds since 1970.
        { "1796083200000", at (dec1), true },
        { "123456789", at (123456789), true },
        { "32503679999999", at (32503679999999), true },
        // Fewer than 8 digits could be a date cut short or a count of something else.
        { "1234567", refused (short_number), true },
        { "0", refused (short_number), true },
        // Days, hours and offsets that do not exist.
        { "2026-02-29", refused (not_a_time), true },
        { "20260229", refused (not_a_time), true },
        { "20261301", refused (not_a_time), true },
        { "2026-13-01", refused (not_a_time), true },
        { "2026-12-32", refused (not_a_time), true },
        { "2026-12-01T24:00", refused (not_a_time), true },
        { "2026-12-01T06:60", refused (not_a_time), true },
        { "2026-12-01T06:00:60", refused (not_a_time), true },
        { "2026-12-01T06:00+24:00", refused (not_a_time), true },
        { "2026-12-01T06:00+01:60", refused (not_a_time), true },
        // Not the form.
        { "", refused (not_a_time), true },
        { "yesterday", refused (not_a_time), true },
        { "-1", refused (not_a_time), true },
        { "+20261201", refused (not_a_time), true },
        { "2026-12-1", refused (not_a_time), true },
        { "2026-12-01Z", refused (not_a_time), true },
        { "2026-12-01T", refused (not_a_time), true },
        { "2026-12-01T06", refused (not_a_time), true },
        { "2026-12-01T6:00", refused (not_a_time), true },
        { "2026-12-01T06:00 ", refused (not_a_time), true },
        { "2026-12-01T06:00:00.", refused (not_a_time), true },
        { "2026-12-01T06:00:00.1234", refused (not_a_time), true },
        { "2026-12-01T06:00+1", refused (not_a_time), true },
        { "2026-12-01T06:00+01:", refused (not_a_time), true },
        { "20261201T0600", refused (not_a_time), true },
        // Outside the years a history can hold.
        { "19691231", refused (out_of_range), true },
        { "1969-12-31T23:59Z", refused (out_of_range), true },
        { "1970-01-01T00:30+01:00", refused (out_of_range), true },
        { "3000-01-01", refused (out_of_range), true },
        { "2999-12-31T23:00-01:00", refused (out_of_range), true },
        { "32503680000000", refused (out_of_range), true },
        { "9999999999999999999999", refused (out_of_range), true },
    };
    for (const auto& c : cases)
    {
        expect_reading (c.text, ReportZone::utc, c.utc);
        if (c.same_in_local_time)
            expect_reading (c.text, ReportZone::local, c.utc);
    }
}

TEST (ReportTime, LocalTimeAcrossTheChangesToAndFromSummerTime)
{
    const struct
    {
        const char* tz;
        long long change_seconds; // the spring change in UTC, when the clocks go from 02:00 to 03:00
        std::vector<std::pair<const char*, Expected>> texts;
        std::vector<std::pair<std::int64_t, const char*>> shown;
    } zones[] = {
        { central_europe, 1774746000,
          {
              { "2026-12-01T06:00", at (1796101200000) },
              { "2026-07-01T06:00", at (1782878400000) },
              { "2026-12-01", at (1796079600000) },
              { "20260329", at (1774738800000) },
              { "2026-03-29T01:59", at (1774745940000) },
              { "2026-03-29T02:00", refused (skipped) },
              { "2026-03-29T02:30", refused (skipped) },
              { "2026-03-29T03:00", at (1774746000000) },
              // The offset says which: no matter that the clocks skip it.
              { "2026-03-29T02:30+01:00", at (1774747800000) },
              // 02:30 comes twice in October: from its first pass (summer time, 00:30 UTC).
              { "2026-10-25T01:59", at (1792886340000) },
              { "2026-10-25T02:30", at (1792888200000) },
              { "2026-10-25T02:30+01:00", at (1792891800000) },
              { "2026-10-25T03:00", at (1792893600000) },
              { "1970-01-01", refused (out_of_range) },
          },
          {
              { 1796101200000, "2026-12-01 06:00" },
              { 1774745940000, "2026-03-29 01:59" },
              { 1774746000000, "2026-03-29 03:00" },
              { 1792888200000, "2026-10-25 02:30" },
              { 1792891800000, "2026-10-25 02:30" },
              { 1792893600000, "2026-10-25 03:00" },
              { 1792893600000 - 1, "2026-10-25 02:59" },
          } },
        { us_eastern, 1772953200,
          {
              { "2026-01-15T06:00", at (1768474800000) },
              { "2026-03-08T02:30", refused (skipped) },
              { "2026-03-08T03:00", at (1772953200000) },
              { "2026-11-01T01:30", at (1793511000000) },
              { "2026-11-01T01:30-05:00", at (1793514600000) },
          },
          {
              { 1768474800000, "2026-01-15 06:00" },
              { 1772953140000, "2026-03-08 01:59" },
              { 1793511000000, "2026-11-01 01:30" },
              { 1793514600000, "2026-11-01 01:30" },
          } },
    };
    for (const auto& z : zones)
    {
        SCOPED_TRACE (z.tz);
        const vurtest::ScopedTimeZone zone (z.tz);
        if (const auto fault = rules_not_followed (z.change_seconds); ! fault.empty())
        {
#ifdef _WIN32
            GTEST_SKIP() << "the C runtime does not follow the summer-time rules of TZ=" << z.tz << " (" << fault << ")";
#else
            FAIL() << "the C library does not follow TZ=" << z.tz << ": " << fault;
#endif
        }
        for (const auto& [text, e] : z.texts)
            expect_reading (text, ReportZone::local, e);
        for (const auto& [ms, text] : z.shown)
        {
            EXPECT_EQ (report_time_text (ms, ReportZone::local), text) << ms;
            EXPECT_NE (report_time_text (ms, ReportZone::utc), text) << ms;
        }
    }

    // Every printed minute of the two change days reads back as itself, but for the hour shown twice in
    // October, whose second pass reads back as its first.
    const vurtest::ScopedTimeZone zone (central_europe);
    if (const auto fault = rules_not_followed (1774746000); ! fault.empty())
        GTEST_SKIP() << "the C runtime does not follow the summer-time rules of TZ (" << fault << ")";
    for (const std::int64_t day : { std::int64_t (1774738800000), std::int64_t (1792879200000) })
        for (std::int64_t t = day - 2 * hour; t < day + 26 * hour; t += 10 * minute)
        {
            const std::string text = report_time_text (t, ReportZone::local);
            const bool second_pass = t >= 1792890000000 && t < 1792893600000; // 2026-10-25 01:00 to 02:00 UTC
            const auto back = read_report_time (text, ReportZone::local);
            EXPECT_EQ (back.value.value_or (-1), second_pass ? t - hour : t) << text << " " << back.problem;
        }
}

TEST (ReportNumbers, WholeNumbersOfThirtyTwoBitsOnEverySystem)
{
    const char* const not_whole = "needs a whole number, not \"";
    const char* const too_large = "needs a whole number from -2147483648 to 2147483647, not \"";
    const struct
    {
        const char* text;
        std::int64_t value;   // when it is one
        const char* problem;  // when it is not
    } cases[] = {
        { "3", 3, nullptr },
        { "-7", -7, nullptr },
        { "007", 7, nullptr },
        { "2147483647", 2147483647, nullptr },
        { "-2147483648", -2147483648LL, nullptr },
        // Past 32 bits, where Windows' long would have stopped at its largest value without a word.
        { "2147483648", 0, too_large },
        { "3000000000", 0, too_large },
        { "-2147483649", 0, too_large },
        { "99999999999999999999", 0, too_large },
        { "", 0, not_whole },
        { "three", 0, not_whole },
        { "3x", 0, not_whole },
        { "3.0", 0, not_whole },
        { " 3", 0, not_whole },
        { "3 ", 0, not_whole },
        { "0x10", 0, not_whole },
    };
    for (const auto& c : cases)
    {
        const auto r = read_whole_number (c.text);
        if (c.problem == nullptr)
            EXPECT_EQ (r.value.value_or (-1), c.value) << c.text << ": " << r.problem;
        else
        {
            EXPECT_FALSE (r.value) << c.text;
            EXPECT_EQ (r.problem, c.problem + std::string (c.text) + "\"");
        }
    }
}

TEST (ReportSource, AConnectionStringIsToldFromAFileName)
{
    const struct
    {
        const char* text;
        bool plant;
    } cases[] = {
        { "postgresql://office@plant.mill.lan/vur", true },
        { "postgres://plant/vur?sslmode=verify-full", true },
        { "host=plant.mill.lan dbname=vur user=office", true },
        { "  dbname = vur", true },
        { "service=plant", true },
        { "boards.sqlite", false },
        { "/home/mill/22m2k/data/boards.sqlite", false },
        { "C:\\22m2k\\data\\boards.sqlite", false },
        { "data/host=1.sqlite", false }, // a folder's name, not a keyword
        { "Host=plant", false },        // libpq's keywords are lower case
        { "=plant", false },
        { "", false },
        { "   ", false },
        { "postgresql:/one-slash", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (names_a_plant_database (c.text), c.plant) << c.text;
}
