#pragma once

// What the two targets of vur-report share: its entry point run with arguments that name no existing file, so
// that no database is ever opened and nothing is written, and the shape of what it prints.

#include "fuzz_support.h"

#include "tools/report/report.h"

#include <filesystem>
#include <sstream>
#include <system_error>

namespace vurfuzz
{
// Whether the text may name something that exists; when that cannot be told, it may.
inline bool may_name_a_file (const std::string& text)
{
    std::error_code ec;
    const auto status = std::filesystem::symlink_status (std::filesystem::u8path (text), ec);
    if (ec)
        return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory
               && ec != std::errc::filename_too_long && ec != std::errc::invalid_argument;
    return status.type() != std::filesystem::file_type::not_found;
}

// Runs the report and checks what every run prints: the help and status 0, or one message on the error
// output and status 1 (the data) or 2 (the arguments). Returns the status.
inline int run_report_checked (const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int status = run_report (args, out, err);
    if (status == 0)
        check (! out.str().empty() && err.str().empty(), "a run without a database only helps");
    else
        check ((status == 1 || status == 2) && out.str().empty() && err.str().rfind ("vur-report: ", 0) == 0
                   && err.str().back() == '\n',
               "a failed run writes one message to the error output and nothing else", err.str());
    return status;
}
} // namespace vurfuzz
