#pragma once

// vur-report: what it prints, as a function of its arguments, so that tests run it without a process.

#include "src-wnd/core/quality_figures.h"
#include "tools/report/report_options.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// One row of a report: a run, or a package of a run.
struct ReportRow
{
    std::int32_t kiln = 0;
    std::int32_t run = 0;
    std::int64_t charge = 0;             // the kiln charge: a run number seen again after a long gap is another
    std::int64_t charge_first_ms = 0;
    std::optional<std::int32_t> package; // empty in a per-run report
    std::int64_t first_ms = 0;
    std::int64_t last_ms = 0;
    QualitySummary figures;
    std::optional<double> baseline;      // per run: the median deviation of the kiln's 20 runs before it
    std::optional<std::string> station;  // from a plant database: the station that counted the boards
    bool all_stations = false;           // from a plant database: every station's boards of the charge
    std::vector<double> values;          // in the order they were counted
};

// Runs the report with the program's arguments (without the program name); the table goes to out, the one
// error line to err. Returns the exit status.
int run_report (const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The title over the PNG picture, so that it is understood without the command line that made it: which boards
// (kiln, runs, packages, device) and how many, counted when (UTC).
struct ReportTitle
{
    std::string boards; // "Kiln 3, run 118, packages 1 to 6, all devices"
    std::string span;   // "1352 boards, 2025-12-01 11:34 to 12:22 UTC"
    ReportZone zone = ReportZone::local; // of the span and of the trend's times
};
ReportTitle report_png_title (const std::vector<ReportRow>& rows, const std::optional<std::string>& device, ReportZone zone);

// The title, the histogram (8% to 24%, as the monitor bins them) with the count on each bar, and the trend of
// every board of the rows in the order counted, as a PNG file; false when it cannot be written.
bool write_report_png (const std::vector<ReportRow>& rows, const MoistureLimits& limits, const ReportTitle& title,
                       const std::string& path);
