/*
 * Runs the vur-report command. parse turns the arguments into Options, and open_source picks
 * either a board history file reader or a plant database reader behind BoardSource. read_rows asks
 * that source for the chosen groups of boards and summarizes each one. run_report then adds
 * per-charge rows of all stations, sets each charge's baseline from the source's earlier
 * deviations, prints the table and writes the CSV and PNG files. Usage faults end with status 2
 * before anything is read, and faults of reading or writing end with status 1 and one line on err.
 */
#include "tools/report/report.h"
#include "tools/report/report_options.h"

#include "src-hist/history_reader.h"
#if VUR_WITH_PLANT
#include "src-plant/conninfo_mask.h"
#include "src-plant/plant_reader.h"
#endif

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
// How many earlier charges a baseline is asked for (20, as the help text says).
constexpr std::size_t baseline_runs = 20;

// Printed as it stands for --help and -h; its option list is the one parse accepts.
const char* const help_text = R"(vur-report - run and package reports from the monitor's board history

usage: vur-report DATABASE [options]
       vur-report PLANT_DATABASE [--station NAME] [options]

Reads the board history (boards.sqlite beside the yearly record folders; version 1, 2 or 3) without changing
it; the monitor may go on writing meanwhile. In place of a file, a PostgreSQL connection string of the plant
database ("host=plant dbname=vur user=office sslmode=verify-full" or a postgresql:// URI; a reader login is
enough) reports over every station that forwards to it: each charge has a row per station and a row of all
stations together, and --station NAME takes one station's boards only. Prints one row per kiln charge (or per package) of the boards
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
  --station NAME    with a plant database: only the boards of the station of that name (its plant_station),
                    measured against that station's own earlier charges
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
  vur-report 'host=plant.mill.lan dbname=vur user=office sslmode=verify-full' --kiln 3 --run 118
  vur-report postgresql://office@plant.mill.lan/vur --station planer-hall-2 --kiln 3

Times are local time, as on the monitor's chart and in its log, and the table's time column says so; a
local time the clocks pass twice when summer time ends counts from its first pass, and one they skip when
it begins is refused. With --utc, times without an offset are UTC and the table shows UTC.

exit status: 0 with a report, 1 when the database cannot be read or holds no boards that match, 2 for
wrong arguments.
)";

// Every option after parse, with the times already read in zone as milliseconds since 1970. An
// option given twice keeps its last value.
struct Options
{
    std::string database;
    bool plant = false; // the database is a plant database's connection string
    std::optional<std::string> station;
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
    // The option name leads the problem text: "--kiln x" gives "--kiln needs a whole number, not
    // "x"".
    const auto number = read_whole_number (text);
    if (! number.value)
        throw UsageError { option + " " + number.problem };
    return *number.value;
}

double parse_pct (const std::string& option, const std::string& text)
{
    char* end = nullptr;
    // strtod must use up the whole text and give a finite value: "19.5" passes, while "19.5%", ""
    // and "inf" do not. No range is checked here; moisture_limits_problem judges the pair of
    // limits later.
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
    // weakly_canonical resolves the parts of the path that exist, symlinks included. When it
    // fails, the name is only made absolute and normalized, so "./a/../boards.sqlite" still equals
    // "boards.sqlite" in the same folder.
    const auto resolved = [] (const std::string& name) {
        std::error_code ec;
        fs::path path = fs::weakly_canonical (fs::u8path (name), ec);
        return ec ? fs::absolute (fs::u8path (name), ec).lexically_normal() : path;
    };
    const fs::path target = resolved (output);
    const fs::path base = resolved (database);
    // The database itself and the SQLite write-ahead log, shared memory and rollback journal files
    // beside it.
    for (const char* suffix : { "", "-wal", "-shm", "-journal" })
    {
        fs::path file = base;
        file += suffix;
        std::error_code ec;
        // equivalent catches a second name for the same file, such as a hard link. For a file that
        // does not exist yet it reports through ec, and only the path comparison counts.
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
        // Takes the next argument as this option's value and steps past it, so "--kiln 3" uses up
        // both. A last option with no value after it is a usage error.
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
        else if (a == "--station")
            o.station = value();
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
    // --help wins over every later check, even a missing database or a wrong combination of
    // options.
    if (o.help)
        return o;
    if (o.database.empty())
        throw UsageError { "no database named (see vur-report --help)" };
    // Decided by the form of the text alone, with no connection attempted.
    o.plant = names_a_plant_database (o.database);
    if (o.station && ! o.plant)
        throw UsageError { "--station needs a plant database's connection string, not a board history file" };
    if (o.run && ! o.kiln)
        throw UsageError { "--run needs --kiln: run numbers start again in every kiln" };
    // The times are read only now, once o.zone is final: "--from 2026-12-01 --utc" reads the date
    // as UTC.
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
    // Only a file database is checked, since a connection string names no local file an output
    // could land on.
    for (const auto& [option, output] : { std::pair { "--csv", o.csv }, std::pair { "--png", o.png } })
        if (output && ! o.plant && names_the_database (*output, o.database))
            throw UsageError { std::string (option) + " names the database itself or one of its files: \"" + *output + "\"" };
    return o;
}

struct DataError
{
    std::string text;
};

std::vector<ReportRow> read_rows (BoardSource& history, const Options& o)
{
    // Every filter goes to the source, which does the selecting and grouping. The station is not
    // in the query because open_source hands it to the plant reader.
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
        row.station = group.station;
        // The values are moved rather than copied, since the group is not used again; summarize
        // works on the row's own vector.
        row.values = std::move (group.values);
        row.figures = summarize (row.values, o.limits);
        rows.push_back (std::move (row));
    }
    return rows;
}

// After each charge's station rows, a row of every station's boards of it: a kiln charge is planed on
// several lines, and is shipped on all of them together.
std::vector<ReportRow> with_plant_totals (std::vector<ReportRow> rows, const MoistureLimits& limits)
{
    std::vector<ReportRow> out;
    for (std::size_t i = 0; i < rows.size();)
    {
        std::size_t end = i;
        ReportRow total;
        total.kiln = rows[i].kiln;
        total.run = rows[i].run;
        total.charge = rows[i].charge;
        total.charge_first_ms = rows[i].charge_first_ms;
        total.first_ms = rows[i].first_ms;
        total.last_ms = rows[i].last_ms;
        total.all_stations = true;
        // Rows of one charge must be adjacent, as the source orders them, because each run of rows
        // with equal kiln and charge gets one total after it. Stations A and B of kiln 3 charge 5,
        // then A of charge 6, give A, B, total of 5, A, total of 6. A charge counted by one
        // station alone still gets a total.
        for (; end < rows.size() && rows[end].kiln == total.kiln && rows[end].charge == total.charge; ++end)
        {
            // The total spans from the earliest first board to the latest last board of its
            // stations, and holds their values in row order.
            total.first_ms = std::min (total.first_ms, rows[end].first_ms);
            total.last_ms = std::max (total.last_ms, rows[end].last_ms);
            total.values.insert (total.values.end(), rows[end].values.begin(), rows[end].values.end());
            out.push_back (std::move (rows[end]));
        }
        total.figures = summarize (total.values, limits);
        out.push_back (std::move (total));
        i = end;
    }
    return out;
}

std::string fixed (double v, int decimals = 2)
{
    char text[48];
    // Fixed-point text, with two decimals by default: 1.8 gives "1.80". The shares use one
    // decimal.
    std::snprintf (text, sizeof (text), "%.*f", decimals, v);
    return text;
}

std::vector<std::string> header (bool by_package, bool plant, ReportZone zone)
{
    // The columns come in the order cells fills them: station only for a plant database, package
    // only per package, and the baseline pair only per charge.
    std::vector<std::string> h { "kiln", "run" };
    if (plant)
        h.emplace_back ("station");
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

std::vector<std::string> cells (const ReportRow& r, bool plant, ReportZone zone)
{
    std::vector<std::string> c { std::to_string (r.kiln), std::to_string (r.run) };
    if (plant)
        c.push_back (r.all_stations ? "all" : r.station.value_or (""));
    if (r.package)
        c.push_back (std::to_string (*r.package));
    const auto& f = r.figures;
    c.push_back (report_time_text (r.first_ms, zone));
    c.push_back (std::to_string (f.count));
    for (const double v : { f.mean, f.deviation, f.p5, f.p50, f.p95 })
        c.push_back (fixed (v));
    c.push_back (fixed (f.wet_share * 100.0, 1));
    c.push_back (fixed (f.dry_share * 100.0, 1));
    // Decided by the row's package, which per-package rows have and per-charge rows lack, so it
    // agrees with the header's by_package choice.
    if (! r.package)
    {
        c.push_back (r.baseline ? fixed (*r.baseline) : "-");
        // The ratio needs a baseline above zero: a deviation of 1.80 against a baseline of 1.20
        // prints "1.50". No baseline, or a baseline of zero, prints "-".
        c.push_back (r.baseline && *r.baseline > 0.0 ? fixed (f.deviation / *r.baseline) : "-");
    }
    return c;
}

void print_table (std::ostream& out, const std::vector<ReportRow>& rows, bool by_package, bool plant, ReportZone zone)
{
    std::vector<std::vector<std::string>> table { header (by_package, plant, zone) };
    for (const auto& r : rows)
        table.push_back (cells (r, plant, zone));
    // Each column is as wide as its longest cell, header included; cells are right-aligned and two
    // spaces apart.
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
    // Only a field with a comma, a double quote or a newline is quoted, with each quote doubled:
    // a"b becomes "a""b".
    if (text.find_first_of (",\"\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string ("\"\"") : std::string (1, c);
    return quoted + "\"";
}

void write_csv (const std::string& path, const std::vector<ReportRow>& rows, bool by_package, bool plant, ReportZone zone)
{
    // Binary mode keeps the "\r\n" line ends exactly as written on every platform.
    std::ofstream file (std::filesystem::u8path (path), std::ios::binary);
    const auto line = [&] (const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            file << (i > 0 ? "," : "") << csv_field (fields[i]);
        file << "\r\n";
    };
    line (header (by_package, plant, zone));
    for (const auto& r : rows)
        line (cells (r, plant, zone));
    // A failed open and a failed write both leave the stream failed, so both end here as a
    // DataError.
    file.flush();
    if (! file)
        throw DataError { "the CSV file " + path + " cannot be written" };
}

std::string what_was_asked (const Options& o)
{
    // Each part starts with a space so it follows "no boards for" directly; with no filter at all
    // the text is " this database".
    std::string text;
    if (o.kiln)
        text += " kiln " + std::to_string (*o.kiln);
    if (o.run)
        text += " run " + std::to_string (*o.run);
    if (o.station)
        text += " station " + *o.station;
    if (o.device)
        text += " device " + *o.device;
    if (o.from)
        text += " from " + report_time_text (*o.from, o.zone);
    if (o.to)
        text += " before " + report_time_text (*o.to, o.zone);
    return text.empty() ? " this database" : text;
}

std::unique_ptr<BoardSource> open_source (const Options& o)
{
    // A path is read as a board history file. Without plant support, a connection string is
    // refused here, after parsing, with status 1.
    if (! o.plant)
        return std::make_unique<HistoryReader> (o.database);
#if VUR_WITH_PLANT
    try
    {
        return std::make_unique<plant_reader::PlantReader> (o.database, o.station);
    }
    catch (const std::runtime_error& e)
    {
        // Texts from libpq and the server are masked already; the connection string is shown masked.
        throw DataError { "the plant database (" + conninfo::mask (o.database) + "): " + e.what() };
    }
#else
    throw DataError { "this vur-report was built without PostgreSQL's client library and reads board history files only" };
#endif
}
} // namespace

int run_report (const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Options o;
    try
    {
        // Options is declared outside the try so that the catch of pg::Error below can mask
        // o.database. A usage fault returns 2 before anything is opened.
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
        auto history = open_source (o);
        auto rows = read_rows (*history, o);
        // An empty selection is a data fault with status 1, and the message names the filters: "no
        // boards for kiln 3 run 118".
        if (rows.empty())
            throw DataError { "no boards for" + what_was_asked (o) };
        // Totals are added only for a per-charge plant report over every station; with --station
        // each charge has one station's row, and there is nothing to add.
        if (o.plant && ! o.by_package && ! o.station)
            rows = with_plant_totals (std::move (rows), o.limits);
        // A charge is measured against the kiln's charges that started before it, never against itself; a
        // station's row against that station's, the row of all stations against all.
        if (! o.by_package)
            for (auto& r : rows)
            {
                // The key of the row's charge. A station row is compared with that station's
                // earlier charges, the total row (with no station) with those of all stations, and
                // the device filter narrows either one.
                BoardGroup of;
                of.kiln = r.kiln;
                of.run = r.run;
                of.charge = r.charge;
                of.charge_first_ms = r.charge_first_ms;
                of.station = r.all_stations ? std::nullopt : r.station;
                r.baseline = kiln_baseline (history->previous_deviations (of, o.device, baseline_runs), baseline_runs);
            }
        // The table is printed before any file is written, so a failing CSV or PNG still leaves
        // the table on out while the status is 1.
        print_table (out, rows, o.by_package, o.plant, o.zone);
        if (o.csv)
            write_csv (*o.csv, rows, o.by_package, o.plant, o.zone);
        // The picture shows each board once: the rows of all stations repeat the stations' boards.
        std::vector<ReportRow> drawn;
        for (const auto& r : rows)
            if (! r.all_stations)
                drawn.push_back (r);
        // The PNG and its title are both made from the station rows and file rows only, so the
        // title counts the boards that are drawn.
        if (o.png && ! write_report_png (drawn, o.limits, report_png_title (drawn, o.device, o.zone), *o.png))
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
        // Faults of the board history reader end the same way as a DataError, with status 1.
        err << "vur-report: " << e.text << "\n";
        return 1;
    }
#if VUR_WITH_PLANT
    catch (const pg::Error& e)
    {
        // A database fault raised while reading, after opening, is reported with the connection
        // string masked, as in open_source.
        err << "vur-report: the plant database (" << conninfo::mask (o.database) << "): " << e.what() << "\n";
        return 1;
    }
#endif
}
