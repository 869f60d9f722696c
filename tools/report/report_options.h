#pragma once

// The values of vur-report's options as pure functions of their texts, so that a table of cases tests them:
// the times of --from and --to, read and printed in local time or UTC, and the whole numbers of --kiln and
// --run.

#include <cstdint>
#include <optional>
#include <string>

// The clock a report reads its times in and prints them in. Local time by default: the monitor's chart and
// log show local time, and a shift is given in it.
enum class ReportZone
{
    local,
    utc,
};

// The name of the zone as the table's time column gives it: "local time" or "UTC".
const char* report_zone_name (ReportZone zone);

// A value read from an option's text, or the words that say why the text is not one (to follow the option's
// name: "--from needs a time such as ...").
template <typename T>
struct OptionValue
{
    std::optional<T> value;
    std::string problem;
};

// The times a report takes: from 1970-01-01 00:00 UTC up to, not including, 3000-01-01 00:00 UTC (the
// history holds milliseconds since 1970; Windows' C library converts local times up to the year 3000).
constexpr std::int64_t first_report_ms = 0;
constexpr std::int64_t end_report_ms = 32503680000000;

// Milliseconds since 1970 (UTC) of a --from or --to text:
//   2026-12-01 or 20261201                     the start of that day
//   2026-12-01T06:00, 2026-12-01 06:00:30      (also with .250 after the seconds)
//   ... with Z or an offset: 2026-12-01T06:00+01:00, -05:30, +0100, +01
//   1764547200000                              milliseconds since 1970, only with more than 8 digits (8 digits
//                                              are a date; fewer are neither, and are refused)
// Without an offset the time is in `zone`. A local time that the clocks pass twice when summer time ends
// counts from its first pass; one that the clocks skip when summer time begins is refused.
OptionValue<std::int64_t> read_report_time (const std::string& text, ReportZone zone);

// "2026-12-01 06:00": the minute of ms in the zone.
std::string report_time_text (std::int64_t ms, ReportZone zone);

// A whole number of 32 bits, as the history stores kilns and runs. Checked against the 32 bits themselves,
// not through the C library's long, which has only 32 bits on Windows and so cannot tell 3000000000 from its
// own largest value.
OptionValue<std::int32_t> read_whole_number (const std::string& text);

// Whether a report's source text is a PostgreSQL connection string (a postgresql:// or postgres:// URI, or
// keyword=value pairs such as "host=plant dbname=vur") rather than the name of a board history file.
bool names_a_plant_database (const std::string& text);
