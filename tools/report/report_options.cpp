/*
 * Turns the texts of --from and --to into milliseconds since 1970 and turns such times back into
 * table text; it also reads whole numbers and tells connection strings from file names.
 * read_report_time reads a date or date-time into a Civil with Reader and read_time_of_day, then
 * checks it with fields_exist and the year span. It converts the result with seconds_as_utc when
 * an offset or UTC applies, and otherwise with local_seconds, which asks the C library and checks
 * each candidate it finds. report_time_text goes the other way, through civil_from_utc_ms or the
 * library's local time.
 */
#include "tools/report/report_options.h"

#include "src-base/platform/os_conventions.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace
{
// A calendar time with no zone: what a text names before its zone says when it is.
struct Civil
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
};

// Division that rounds toward negative infinity, where C++ rounds toward zero: -1500 / 1000 gives
// -2, not -1, so times before 1970 fall in the right second and day.
std::int64_t floor_div (std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

int days_in_month (int y, int m)
{
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // Gregorian leap years: 2000 has a 29 February, 1900 does not. m must be 1 to 12, and
    // fields_exist checks the month before calling this.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (H. Hinnant's algorithm).
std::int64_t days_from_civil (std::int64_t y, unsigned m, unsigned d)
{
    // Counts the year from March, so that February and its leap day come last. 1970-01-01 becomes
    // day 306 of March-year 1969, and the result is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned> (y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t> (doe) - 719468;
}

// The civil time read as if it were UTC, in seconds since 1970.
std::int64_t seconds_as_utc (const Civil& c)
{
    // Milliseconds are left out; the callers add them.
    return ((days_from_civil (c.year, static_cast<unsigned> (c.month), static_cast<unsigned> (c.day)) * 24 + c.hour) * 60 + c.minute) * 60
           + c.second;
}

Civil civil_from_utc_ms (std::int64_t ms)
{
    // Floored, so the milliseconds come out 0 to 999 even before 1970: -1 gives 1969-12-31
    // 23:59:59.999.
    const std::int64_t seconds = floor_div (ms, 1000);
    std::int64_t days = floor_div (seconds, 86400);
    const std::int64_t rest = seconds - days * 86400;
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned> (days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    Civil c;
    c.day = static_cast<int> (doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int> (mp < 10 ? mp + 3 : mp - 9);
    c.year = static_cast<int> (static_cast<std::int64_t> (yoe) + era * 400 + (c.month <= 2));
    c.hour = static_cast<int> (rest / 3600);
    c.minute = static_cast<int> (rest / 60 % 60);
    c.second = static_cast<int> (rest % 60);
    c.milli = static_cast<int> (ms - seconds * 1000);
    return c;
}

Civil civil_of (const std::tm& t)
{
    Civil c;
    c.year = t.tm_year + 1900;
    c.month = t.tm_mon + 1;
    c.day = t.tm_mday;
    c.hour = t.tm_hour;
    c.minute = t.tm_min;
    c.second = t.tm_sec;
    return c;
}

bool same_second (const Civil& a, const Civil& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

enum class LocalFault
{
    none,
    skipped,      // the clocks jump over it
    unconvertible // outside what the C library converts
};

// The C library knows the zone's rules (TZ, the system's zone). mktime alone cannot be trusted with a time
// the clocks pass twice (which pass it takes is the library's choice) or skip (it moves it silently), so
// every second it could mean is tried with the offsets in force around it, and checked against localtime.
LocalFault local_seconds (const Civil& c, std::int64_t& seconds)
{
    std::tm fields {};
    fields.tm_year = c.year - 1900;
    fields.tm_mon = c.month - 1;
    fields.tm_mday = c.day;
    fields.tm_hour = c.hour;
    fields.tm_min = c.minute;
    fields.tm_sec = c.second;
    // -1 leaves it to mktime to decide whether summer time is in force.
    fields.tm_isdst = -1;
    // mktime's answer is only a guess to probe around, and a result of -1 is taken as a time it
    // cannot convert.
    const std::time_t guess = std::mktime (&fields);
    if (guess == static_cast<std::time_t> (-1))
        return LocalFault::unconvertible;
    const std::int64_t as_utc = seconds_as_utc (c);
    std::optional<std::int64_t> earliest;
    // The offsets in force a day before, at and a day after the guess cover both sides of a change
    // of the clocks. Each offset gives a candidate, which is kept only if localtime shows it as
    // the very fields asked for. For 02:30 on a night the clocks go from +02:00 back to +01:00,
    // both 00:30 and 01:30 UTC pass, and 00:30 is kept; for a skipped time no candidate passes.
    for (const std::time_t probe : { guess, guess - 86400, guess + 86400 })
    {
        const std::int64_t offset = seconds_as_utc (civil_of (Ziz::sys::localTime (probe))) - probe;
        const std::int64_t candidate = as_utc - offset;
        if (same_second (civil_of (Ziz::sys::localTime (static_cast<std::time_t> (candidate))), c))
            earliest = std::min (earliest.value_or (candidate), candidate);
    }
    if (! earliest)
        return LocalFault::skipped;
    seconds = *earliest;
    return LocalFault::none;
}

// Reads a text from left to right, each step all or nothing.
class Reader
{
public:
    // Holds a reference to the text, which must outlive the Reader.
    explicit Reader (const std::string& t) : text (t) {}

    bool done() const { return at == text.size(); }

    // Exactly `count` digits.
    bool digits (std::size_t count, int& value)
    {
        // A failed read leaves the position where it was, so the caller can try another form at
        // the same place.
        if (text.size() - at < count)
            return false;
        int v = 0;
        for (std::size_t i = 0; i < count; ++i)
        {
            const char c = text[at + i];
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        at += count;
        value = v;
        return true;
    }

    bool take (const char* any_of, char& which)
    {
        // The current character must be one of any_of; at the end of the text nothing is taken.
        if (done() || std::char_traits<char>::find (any_of, std::char_traits<char>::length (any_of), text[at]) == nullptr)
            return false;
        which = text[at++];
        return true;
    }

    bool take (char c)
    {
        char which = 0;
        const char one[] = { c, '\0' };
        return take (one, which);
    }

    std::size_t position() const { return at; }

private:
    const std::string& text;
    std::size_t at = 0;
};

bool all_digits (const std::string& text)
{
    return ! text.empty() && std::all_of (text.begin(), text.end(), [] (char c) { return c >= '0' && c <= '9'; });
}

// The time part after the date: HH:MM[:SS[.fff]][Z|±HH[[:]MM]]. False when it is not that.
bool read_time_of_day (Reader& r, Civil& c, std::optional<int>& offset_minutes)
{
    if (! r.digits (2, c.hour) || ! r.take (':') || ! r.digits (2, c.minute))
        return false;
    if (r.take (':'))
    {
        if (! r.digits (2, c.second))
            return false;
        if (r.take ('.'))
        {
            // Milliseconds are what the history holds: one to three digits.
            int scale = 100, digit = 0, count = 0;
            // One to three digits, scaled as a fraction of a second: ".5" gives 500 ms and ".05"
            // gives 50 ms. A fourth digit is left unread, so the final done check refuses the
            // text.
            while (count < 3 && r.digits (1, digit))
            {
                c.milli += digit * scale;
                scale /= 10;
                ++count;
            }
            if (count == 0)
                return false;
        }
    }
    char sign = 0;
    if (r.take ("Zz", sign))
        offset_minutes = 0;
    else if (r.take ("+-", sign))
    {
        int hours = 0, minutes = 0;
        if (! r.digits (2, hours))
            return false;
        // With a colon the minutes are required, and without one they may be left out: "+01",
        // "+0130" and "+01:30" are read, but "+01:" is not. "+0130" gives 90 minutes.
        const bool colon = r.take (':');
        if (! r.digits (2, minutes) && colon)
            return false;
        if (hours > 23 || minutes > 59)
            return false;
        offset_minutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
    }
    // Anything left after the time or the offset makes the whole text not a time.
    return r.done();
}

bool fields_exist (const Civil& c)
{
    // The month is checked before days_in_month indexes by it. Only upper bounds are needed for
    // the rest, since digits yields no negatives. A leap second (:60) is refused.
    return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= days_in_month (c.year, c.month) && c.hour <= 23 && c.minute <= 59
           && c.second <= 59;
}
} // namespace

// The name in the header of the table's time column, as in "first (local time)".
const char* report_zone_name (ReportZone zone) { return zone == ReportZone::utc ? "UTC" : "local time"; }

OptionValue<std::int64_t> read_report_time (const std::string& text, ReportZone zone)
{
    const std::string quoted = "\"" + text + "\"";
    const OptionValue<std::int64_t> not_a_time { std::nullopt, "needs a time such as 2026-12-01, 2026-12-01T06:00 or milliseconds, not " + quoted };
    const OptionValue<std::int64_t> out_of_range { std::nullopt, "needs a time from 1970 to 2999, not " + quoted };
    const auto in_range = [&] (std::int64_t ms) {
        return ms >= first_report_ms && ms < end_report_ms ? OptionValue<std::int64_t> { ms, {} } : out_of_range;
    };

    Civil c;
    std::optional<int> offset_minutes;
    // Any count of digits other than eight is milliseconds. Fewer than eight is refused, so that a
    // mistyped date is not read as an instant in 1970.
    if (all_digits (text) && text.size() != 8)
    {
        // 20261201 is a date; a number that could be taken for one is not read as milliseconds.
        if (text.size() < 8)
            return { std::nullopt, "needs a date of 8 digits (20261201) or milliseconds since 1970 (more than 8 digits), not " + quoted };
        // More than 15 digits is out of range, and 15 at most keeps stoll far from overflowing.
        if (text.size() > 15)
            return out_of_range;
        return in_range (std::stoll (text));
    }
    Reader r (text);
    // Eight digits are a date, YYYYMMDD, meaning midnight of that day; these reads cannot fail,
    // since every character is a digit.
    if (all_digits (text))
    {
        r.digits (4, c.year);
        r.digits (2, c.month);
        r.digits (2, c.day);
    }
    else
    {
        char separator = 0;
        if (! r.digits (4, c.year) || ! r.take ('-') || ! r.digits (2, c.month) || ! r.take ('-') || ! r.digits (2, c.day))
            return not_a_time;
        // After the date, either the text ends, giving midnight, or 'T', 't' or a space leads a
        // time of day.
        if (! r.done() && (! r.take ("Tt ", separator) || ! read_time_of_day (r, c, offset_minutes)))
            return not_a_time;
    }
    if (! fields_exist (c))
        return not_a_time;
    // Before the zone is asked: the C library converts only a limited span of years.
    if (c.year < 1970 || c.year > 2999)
        return out_of_range;

    // An offset in the text wins over the zone, and with --utc and no offset the fields are taken
    // as UTC: 2026-12-01T06:00+01:00 gives 05:00 UTC.
    if (offset_minutes || zone == ReportZone::utc)
        return in_range ((seconds_as_utc (c) - offset_minutes.value_or (0) * 60LL) * 1000 + c.milli);
    std::int64_t seconds = 0;
    switch (local_seconds (c, seconds))
    {
        case LocalFault::skipped:
            return { std::nullopt, "names a local time that the clocks skip when summer time begins: " + quoted
                                       + " (give its offset from UTC, such as +01:00, or use --utc)" };
        case LocalFault::unconvertible:
            return out_of_range;
        case LocalFault::none:
            break;
    }
    // The milliseconds are added after the conversion, which works in whole seconds.
    return in_range (seconds * 1000 + c.milli);
}

std::string report_time_text (std::int64_t ms, ReportZone zone)
{
    // The seconds are floored first so that a time before 1970 shows its own minute; seconds and
    // milliseconds are not printed.
    const Civil c = zone == ReportZone::utc ? civil_from_utc_ms (ms) : civil_of (Ziz::sys::localTime (static_cast<std::time_t> (floor_div (ms, 1000))));
    char text[64];
    std::snprintf (text, sizeof (text), "%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
    return text;
}

OptionValue<std::int32_t> read_whole_number (const std::string& text)
{
    std::int32_t value = 0;
    const char* const end = text.data() + text.size();
    // from_chars takes an optional '-' but no '+' and no spaces. "12x" stops before the x and is
    // refused, and "99999999999" gets its own range message.
    const auto [stop, error] = std::from_chars (text.data(), end, value);
    if (error == std::errc::result_out_of_range)
        return { std::nullopt, "needs a whole number from -2147483648 to 2147483647, not \"" + text + "\"" };
    if (text.empty() || error != std::errc() || stop != end)
        return { std::nullopt, "needs a whole number, not \"" + text + "\"" };
    return { value, {} };
}

bool names_a_plant_database (const std::string& text)
{
    // Either URI scheme that libpq accepts.
    if (text.rfind ("postgresql://", 0) == 0 || text.rfind ("postgres://", 0) == 0)
        return true;
    // libpq's keywords are lower-case letters and underscores; a file name seldom starts with one and '='.
    std::size_t i = text.find_first_not_of (" \t");
    const std::size_t start = i;
    while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || text[i] == '_'))
        ++i;
    // Text with no keyword letters, or of spaces alone, is not a connection string, so "=x" and ""
    // give false. "host = plant" gives true, and "boards.sqlite" gives false because '.' follows
    // the letters.
    if (i == start || i == std::string::npos)
        return false;
    i = text.find_first_not_of (" \t", i);
    return i != std::string::npos && text[i] == '=';
}
