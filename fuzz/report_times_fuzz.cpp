// vur-report's times (--from and --to), read in UTC (--utc, so that the judgement below needs no time zone):
// whatever the text, the program ends; milliseconds since 1970 (more than 8 digits) and every real date and time
// from 1970 to 2999 written as the help shows them (2026-12-01, 20261201, 2026-12-01T06:00, 2026-12-01 06:00:30)
// are taken, and an impossible one in those forms (31 February, an hour of 24, 7 digits, the year 3000) is
// refused as a wrong argument.
//
// Input: the --from text and the --to text, separated by a NUL byte.

#include "report_support.h"

#include <ctime>

namespace
{
enum class Expected
{
    taken,
    refused,
    unknown   // a form the help does not show: the reader is lenient there, and no claim is made
};

bool digits (const std::string& text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

int number (const std::string& text, std::size_t at, std::size_t count) { return std::stoi (text.substr (at, count)); }

// Judged by the C library's calendar: a time is real when normalising it changes nothing.
Expected expected_of (const std::string& text)
{
    std::tm t {};
    const bool compact = ! text.empty() && digits (text, 0, text.size());
    if (compact)
    {
        // Eight digits are a date; more are milliseconds, up to the year 3000; fewer are neither.
        if (text.size() > 8)
            return text.size() <= 15 && std::stoll (text) < end_report_ms ? Expected::taken : Expected::refused;
        if (text.size() < 8)
            return Expected::refused;
        t.tm_year = number (text, 0, 4) - 1900;
        t.tm_mon = number (text, 4, 2) - 1;
        t.tm_mday = number (text, 6, 2);
    }
    else
    {
        const bool date = digits (text, 0, 4) && text.size() >= 10 && text[4] == '-' && digits (text, 5, 2) && text[7] == '-' && digits (text, 8, 2);
        if (! date)
            return Expected::unknown;
        t.tm_year = number (text, 0, 4) - 1900;
        t.tm_mon = number (text, 5, 2) - 1;
        t.tm_mday = number (text, 8, 2);
    }
    if (! compact && (text.size() == 16 || text.size() == 19))
    {
        if ((text[10] != 'T' && text[10] != ' ') || ! digits (text, 11, 2) || text[13] != ':' || ! digits (text, 14, 2))
            return Expected::unknown;
        t.tm_hour = number (text, 11, 2);
        t.tm_min = number (text, 14, 2);
        if (text.size() == 19)
        {
            if (text[16] != ':' || ! digits (text, 17, 2))
                return Expected::unknown;
            t.tm_sec = number (text, 17, 2);
        }
    }
    else if (! compact && text.size() != 10)
        return Expected::unknown;
    if (t.tm_year < 70 || t.tm_year > 2999 - 1900)
        return Expected::refused;
    const std::tm asked = t;
    std::tm normalised = t;
    (void) timegm (&normalised);
    const bool real = normalised.tm_year == asked.tm_year && normalised.tm_mon == asked.tm_mon && normalised.tm_mday == asked.tm_mday
                      && normalised.tm_hour == asked.tm_hour && normalised.tm_min == asked.tm_min && normalised.tm_sec == asked.tm_sec;
    return real ? Expected::taken : Expected::refused;
}

const std::string& missing_database()
{
    static const std::string path = [] {
        const char* tmp = std::getenv ("TMPDIR");
        const std::string p = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vur-fuzz-no-such-folder/boards.sqlite";
        if (vurfuzz::may_name_a_file (p))
            vurfuzz::fail ("the database the target names must not exist", p);
        return p;
    }();
    return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    vurfuzz::Bytes bytes (data, size);
    const std::string from = bytes.until ('\0');
    const std::string to = bytes.rest();

    const int status = vurfuzz::run_report_checked ({ missing_database(), "--utc", "--from", from, "--to", to });
    const Expected a = expected_of (from);
    const Expected b = expected_of (to);
    if (a == Expected::taken && b == Expected::taken)
        vurfuzz::check (status == 1, "real times are taken (the missing database ends the run)", from + " / " + to);
    if (a == Expected::refused || b == Expected::refused)
        vurfuzz::check (status == 2, "an impossible time is a wrong argument", from + " / " + to);
    return 0;
}
