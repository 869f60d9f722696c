#include "tools/report/report.h"
#include "tools/report/report_options.h"

#include "src-hist/history_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>

namespace
{
constexpr std::size_t baseline_runs = 20;

const char* const help_text = R"(vur-report - run and package reports from the monitor's board history

usage: vur-report DATABASE [options]

Reads the board history (boards.sqlite beside the yearly record folders; version 1 or 2) without changing
it; the monitor may go on writing meanwhile. Prints one row per kiln charge (or per package) of the boards
chosen: count, mean, sample deviation, 5th/50th/95th percentiles (nearest rank), the shares of wet and dry
boards, and for each charge the kiln's baseline (the median deviation of the kiln's 20 charges before it)
and the charge's deviation as a multiple of it: a charge far above 1 had wet and dry zones in the kiln. A
charge is a run of a kiln; a run number seen again after a long pause (board_history_run_gap_days, 14 by
default) is another charge and another row.

options:
  --kiln N          only kiln N
  --run N           only run N (needs --kiln)
  --device PREFIX   only the boards of the device with this settings prefix, measured against that device's
                    own earlier charges (without it a row holds the boards of every device)
  --from TIME       only boards from TIME on, in local time unless --utc or an offset says otherwise:
                      2026-12-01 or 20261201 (the start of the day), 2026-12-01T06:00, 2026-12-01 06:00:30,
                      2026-12-01T06:00+01:00 or 2026-12-01T05:00Z (ISO 8601 with its offset from UTC),
                      or milliseconds since 1970 (more than 8 digits: 8 digits are a date)
  --to TIME         only boards before TIME
  --utc             read and print times in UTC instead of this computer's local time
  --by run|package  one row per charge (the default) or per package
  --wet PCT         wet limit for the wet share (default 19.0)
  --dry PCT         dry limit for the dry share (default 10.0; not above the wet limit)
  --csv FILE        also write the rows as CSV
  --png FILE        also write a PNG chart: the histogram and the trend of the chosen boards
  --help            this text

examples:
  vur-report ~/22m2k/data/boards.sqlite --kiln 3
  vur-report boards.sqlite --kiln 3 --run 118 --by package --csv run118.csv --png run118.png
  vur-report boards.sqlite --device a --from 2026-12-01 --to 2026-12-08
  vur-report 'C:\22m2k\data\boards.sqlite' --kiln 2 --from 2026-11-01T06:00 --csv november.csv
  vur-report boards.sqlite --from 2026-12-01T06:00 --to 2026-12-01T14:00    # the early shift, local time

Times are local time, as on the monitor's chart and in its log, and the table's time column says so; a
local time the clocks pass twice when summer time ends counts from its first pass, and one they skip when
it begins is refused. With --utc, times without an offset are UTC and the table shows UTC.

exit status: 0 with a report, 1 when the database cannot be read or holds no boards that match, 2 for
wrong arguments.
)";

struct Options
{
    std::string database;
    std::optional<std::int32_t> kiln, run;
    std::optional<std::string> device;
    std::optional<std::int64_t> from, to;
    ReportZone zone = ReportZone::local;
    bool by_package = false;
    MoistureLimits limits;
    std::optional<std::string> csv, png;
    bool help = false;
};

struct UsageError
{
    std::string text;
};

std::int32_t parse_number (const std::string& option, const std::string& text)
{
    const auto number = read_whole_number (text);
    if (! number.value)
        throw UsageError { option + " " + number.problem };
    return *number.value;
}

double parse_pct (const std::string& option, const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (text.empty() || *end != '\0' || ! std::isfinite (value))
        throw UsageError { option + " needs a number, not \"" + text + "\"" };
    return value;
}

// The monitor goes on writing the database while a report is made: an output written over it, or over its
// journal, would lose every board the monitor writes afterwards.
bool names_the_database (const std::string& output, const std::string& database)
{
    namespace fs = std::filesystem;
    const auto resolved = [] (const std::string& name) {
        std::error_code ec;
        fs::path path = fs::weakly_canonical (fs::u8path (name), ec);
        return ec ? fs::absolute (fs::u8path (name), ec).lexically_normal() : path;
    };
    const fs::path target = resolved (output);
    const fs::path base = resolved (database);
    for (const char* suffix : { "", "-wal", "-shm", "-journal" })
    {
        fs::path file = base;
        file += suffix;
        std::error_code ec;
        if (target == file || fs::equivalent (target, file, ec))
            return true;
    }
    return false;
}

Options parse (const std::vector<std::string>& args)
{
    Options o;
    // Read once every option is known: --utc may come after the times it applies to.
    std::optional<std::string> from_text, to_text;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError { a + " needs a value" };
            return args[++i];
        };
        if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--kiln")
            o.kiln = parse_number (a, value());
        else if (a == "--run")
            o.run = parse_number (a, value());
        else if (a == "--device")
            o.device = value();
        else if (a == "--from" || a == "--to")
            (a == "--from" ? from_text : to_text) = value();
        else if (a == "--utc")
            o.zone = ReportZone::utc;
        else if (a == "--by")
        {
            const auto& by = value();
            if (by != "run" && by != "package")
                throw UsageError { "--by takes run or package, not \"" + by + "\"" };
            o.by_package = by == "package";
        }
        else if (a == "--wet")
            o.limits.wet_pct = parse_pct (a, value());
        else if (a == "--dry")
            o.limits.dry_pct = parse_pct (a, value());
        else if (a == "--csv")
            o.csv = value();
        else if (a == "--png")
            o.png = value();
        else if (! a.empty() && a[0] == '-')
            throw UsageError { "unknown option " + a + " (see vur-report --help)" };
        else if (o.database.empty())
            o.database = a;
        else
            throw UsageError { "one database only: \"" + a + "\" is one too many" };
    }
    if (o.help)
        return o;
    if (o.database.empty())
        throw UsageError { "no database named (see vur-report --help)" };
    if (o.run && ! o.kiln)
        throw UsageError { "--run needs --kiln: run numbers start again in every kiln" };
    for (const auto& [option, text, time] : { std::tuple { "--from", &from_text, &o.from }, std::tuple { "--to", &to_text, &o.to } })
        if (*text)
        {
            const auto t = read_report_time (**text, o.zone);
            if (! t.value)
                throw UsageError { std::string (option) + " " + t.problem };
            *time = t.value;
        }
    if (const auto problem = moisture_limits_problem (o.limits))
        throw UsageError { "--wet and --dry: " + *problem };
    for (const auto& [option, output] : { std::pair { "--csv", o.csv }, std::pair { "--png", o.png } })
        if (output && names_the_database (*output, o.database))
            throw UsageError { std::string (option) + " names the database itself or one of its files: \"" + *output + "\"" };
    return o;
}

struct DataError
{
    std::string text;
};

std::vector<ReportRow> read_rows (HistoryReader& history, const Options& o)
{
    BoardQuery query;
    query.kiln = o.kiln;
    query.run = o.run;
    query.device = o.device;
    query.from = o.from;
    query.to = o.to;
    query.by_package = o.by_package;
    std::vector<ReportRow> rows;
    for (auto& group : history.groups (query))
    {
        ReportRow row;
        row.kiln = group.kiln;
        row.run = group.run;
        row.charge = group.charge;
        row.charge_first_ms = group.charge_first_ms;
        row.package = group.package;
        row.first_ms = group.first_ms;
        row.last_ms = group.last_ms;
        row.values = std::move (group.values);
        row.figures = summarize (row.values, o.limits);
        rows.push_back (std::move (row));
    }
    return rows;
}

std::string fixed (double v, int decimals = 2)
{
    char text[48];
    std::snprintf (text, sizeof (text), "%.*f", decimals, v);
    return text;
}

std::vector<std::string> header (bool by_package, ReportZone zone)
{
    std::vector<std::string> h { "kiln", "run" };
    if (by_package)
        h.push_back ("package");
    h.push_back (std::string ("first (") + report_zone_name (zone) + ")");
    for (const char* c : { "boards", "mean", "sd", "p5", "p50", "p95", "wet %", "dry %" })
        h.emplace_back (c);
    if (! by_package)
        for (const char* c : { "baseline sd", "sd / baseline" })
            h.emplace_back (c);
    return h;
}

std::vector<std::string> cells (const ReportRow& r, ReportZone zone)
{
    std::vector<std::string> c { std::to_string (r.kiln), std::to_string (r.run) };
    if (r.package)
        c.push_back (std::to_string (*r.package));
    const auto& f = r.figures;
    c.push_back (report_time_text (r.first_ms, zone));
    c.push_back (std::to_string (f.count));
    for (const double v : { f.mean, f.deviation, f.p5, f.p50, f.p95 })
        c.push_back (fixed (v));
    c.push_back (fixed (f.wet_share * 100.0, 1));
    c.push_back (fixed (f.dry_share * 100.0, 1));
    if (! r.package)
    {
        c.push_back (r.baseline ? fixed (*r.baseline) : "-");
        c.push_back (r.baseline && *r.baseline > 0.0 ? fixed (f.deviation / *r.baseline) : "-");
    }
    return c;
}

void print_table (std::ostream& out, const std::vector<ReportRow>& rows, bool by_package, ReportZone zone)
{
    std::vector<std::vector<std::string>> table { header (by_package, zone) };
    for (const auto& r : rows)
        table.push_back (cells (r, zone));
    std::vector<std::size_t> widths (table[0].size(), 0);
    for (const auto& line : table)
        for (std::size_t i = 0; i < line.size(); ++i)
            widths[i] = std::max (widths[i], line[i].size());
    for (const auto& line : table)
    {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i)
            text += (i > 0 ? "  " : "") + std::string (widths[i] - line[i].size(), ' ') + line[i];
        out << text << "\n";
    }
}

std::string csv_field (const std::string& text)
{
    if (text.find_first_of (",\"\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string ("\"\"") : std::string (1, c);
    return quoted + "\"";
}

void write_csv (const std::string& path, const std::vector<ReportRow>& rows, bool by_package, ReportZone zone)
{
    std::ofstream file (std::filesystem::u8path (path), std::ios::binary);
    const auto line = [&] (const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            file << (i > 0 ? "," : "") << csv_field (fields[i]);
        file << "\r\n";
    };
    line (header (by_package, zone));
    for (const auto& r : rows)
        line (cells (r, zone));
    file.flush();
    if (! file)
        throw DataError { "the CSV file " + path + " cannot be written" };
}

std::string what_was_asked (const Options& o)
{
    std::string text;
    if (o.kiln)
        text += " kiln " + std::to_string (*o.kiln);
    if (o.run)
        text += " run " + std::to_string (*o.run);
    if (o.device)
        text += " device " + *o.device;
    if (o.from)
        text += " from " + report_time_text (*o.from, o.zone);
    if (o.to)
        text += " before " + report_time_text (*o.to, o.zone);
    return text.empty() ? " this database" : text;
}
} // namespace

int run_report (const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Options o;
    try
    {
        o = parse (args);
    }
    catch (const UsageError& e)
    {
        err << "vur-report: " << e.text << "\n";
        return 2;
    }
    if (o.help)
    {
        out << help_text;
        return 0;
    }
    try
    {
        HistoryReader history (o.database);
        auto rows = read_rows (history, o);
        if (rows.empty())
            throw DataError { "no boards for" + what_was_asked (o) };
        // A charge is measured against the kiln's charges that started before it, never against itself.
        if (! o.by_package)
            for (auto& r : rows)
                r.baseline = kiln_baseline (history.previous_deviations (r.kiln, r.charge, r.charge_first_ms, o.device, baseline_runs),
                                            baseline_runs);
        print_table (out, rows, o.by_package, o.zone);
        if (o.csv)
            write_csv (*o.csv, rows, o.by_package, o.zone);
        if (o.png && ! write_report_png (rows, o.limits, report_png_title (rows, o.device, o.zone), *o.png))
            throw DataError { "the PNG file " + *o.png + " cannot be written" };
        return 0;
    }
    catch (const DataError& e)
    {
        err << "vur-report: " << e.text << "\n";
        return 1;
    }
    catch (const HistoryReadError& e)
    {
        err << "vur-report: " << e.text << "\n";
        return 1;
    }
}
