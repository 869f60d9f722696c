// The report's picture in the fuzz build, which leaves out the framework's graphics: the fuzz targets never name
// an existing database, so no report is made and no picture drawn. Reaching this is a fault of the target.

#include "tools/report/report.h"

#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void no_report_expected()
{
    std::fputs ("a fuzz target made a report: it must never name an existing database\n", stderr);
    std::abort();
}
} // namespace

ReportTitle report_png_title (const std::vector<ReportRow>&, const std::optional<std::string>&, ReportZone)
{
    no_report_expected();
}

bool write_report_png (const std::vector<ReportRow>&, const MoistureLimits&, const ReportTitle&, const std::string&)
{
    no_report_expected();
}
