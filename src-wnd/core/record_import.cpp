/*
 * Turns package files back into board values. import_package_order gives the numbers to look at,
 * and import_source decides where each package's text comes from. read_record_values_line or
 * record_values_line_of take its second line, and import_record_values parses that line before
 * adding anything to the run and package buckets.
 */
#include "src-wnd/core/record_import.h"

#include "src-wnd/core/number_conversions.h"
#include "src-wnd/core/record_format.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace
{
// Comma plus the characters the C locale counts as white space.
bool is_separator (char c)
{
    return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Calls take (value) for every value greater than 0, in order; conversion errors leave at once.
template <typename Take>
void for_each_record_value (const std::string& line, Take&& take)
{
    const std::string_view text (line);
    std::size_t i = 0;
    while (i < text.size())
    {
        while (i < text.size() && is_separator (text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && ! is_separator (text[i]))
            ++i;
        // Only reached at the end of the text, after trailing separators.
        if (i == start)
            break;
        const std::string_view token = text.substr (start, i - start);
        if (token == ".")
            continue;
        // A token that is not a number throws here and leaves this loop and its caller.
        const double value = convert_stod_token (token);
        // Zero, negative values and NaN fail this test and are dropped.
        if (value > 0.0)
            take (value);
    }
}
} // namespace

std::vector<int> import_package_order (int current_pkg)
{
    std::vector<int> order;
    // Room for 1000: the current number is appended even when it lies outside 1..999.
    order.reserve (1000);
    for (int p = 1; p <= 999; ++p)
        if (p != current_pkg)
            order.push_back (p);
    order.push_back (current_pkg);
    return order;
}

std::string read_record_values_line (const std::string& path)
{
    std::string line;
    read_record_values_line (path, line);
    return line;
}

bool read_record_values_line (const std::string& path, std::string& line)
{
    line.clear();
    std::ifstream in (std::filesystem::u8path (path));
    if (! in)
        return false;
    // The first getline skips the header line, and the second reads the values line.
    if (! std::getline (in, line) || ! std::getline (in, line))
    {
        line.clear();
        // A file with fewer than two lines is readable and empty, so this returns true. Only a
        // stream error gives false.
        return ! in.bad();
    }
    if (! line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

std::string record_values_line_of (const std::string& text)
{
    const std::size_t first_end = text.find ('\n');
    if (first_end == std::string::npos)
        return {};
    const std::size_t start = first_end + 1;
    std::size_t end = text.find ('\n', start);
    if (end == std::string::npos)
        end = text.size();
    // Strips the CR of a CR LF line end. The end > start test keeps an empty line from stepping
    // back before start.
    if (end > start && text[end - 1] == '\r')
        --end;
    return text.substr (start, end - start);
}

std::vector<double> parse_record_values (const std::string& line)
{
    std::vector<double> values;
    for_each_record_value (line, [&values] (double v) { values.push_back (v); });
    return values;
}

std::size_t import_record_values (const std::string& line, BoardBucket& run, BoardBucket& pkg)
{
    const std::vector<double> values = parse_record_values (line);
    for (BoardBucket* bucket : { &run, &pkg })
    {
        const std::size_t needed = bucket->values.size() + values.size();
        // Growing to at least double the capacity keeps a run of small files from reallocating the
        // buckets on every call.
        if (bucket->values.capacity() < needed)
            bucket->values.reserve (std::max (needed, 2 * bucket->values.capacity()));
        for (const double v : values)
            bucket->add (v);
    }
    return values.size();
}

std::string board_values_text (const std::vector<double>& values)
{
    std::string out;
    out.reserve (values.size() * 6);
    for (const double v : values)
    {
        append_one_decimal (out, v);
        out += ", ";
    }
    return out;
}

ImportSource import_source (const ImportCandidate& c)
{
    if (c.held)
        return ImportSource::held_text;
    // Last year's copy is looked at only when this year's name is absent. An unknown state this
    // year stays unreadable rather than falling through to last year.
    const bool from_last_year = c.this_year == RecordFileState::absent && c.in_last_years_run;
    switch (from_last_year ? c.last_year : c.this_year)
    {
        case RecordFileState::regular: return from_last_year ? ImportSource::last_years_file : ImportSource::this_years_file;
        case RecordFileState::unknown: return ImportSource::unreadable;
        case RecordFileState::absent:
        case RecordFileState::other: break;
    }
    return ImportSource::none;
}
