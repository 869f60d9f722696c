// The report's picture in the fuzz build, which leaves out the framework's graphics: the fuzz targets never name
// an existing database, so no report is made and no picture drawn. Reaching this is a fault of the target.

#include "tools/report/report.h"

#include <cstdio>
#include <cstdlib>

bool write_report_png (const std::vector<ReportRow>&, const MoistureLimits&, const std::string&)
{
    std::fputs ("a fuzz target made a report: it must never name an existing database\n", stderr);
    std::abort();
}
