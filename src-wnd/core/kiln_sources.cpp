/*
 * Reads kiln, run and package numbers from the OPC output file's lines and from the CSV file's
 * lines. Both readers stop at the first line whose number fails to convert and keep it as a
 * ConversionFailure. report_key turns that failure into text that ReportOnce compares, so a file
 * that fails the same way is reported once. changed_register_numbers keeps each register's last
 * reading and passes on only new positive values. ReportedNumbers::apply_to copies reported
 * numbers over pending ones, which numbers_differ and numbers_unset then weigh against the numbers
 * in force.
 */
#include "src-wnd/core/kiln_sources.h"

#include "src-base/core/bounded_regex.h"

#include "src-wnd/core/number_conversions.h"

namespace
{
bool ends_with (const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare (text.size() - tail.size(), tail.size(), tail) == 0;
}

// Call this only from a catch handler: the bare throw rethrows the exception being handled so that
// its what() text can be read.
ConversionFailure failure_of (std::size_t index, const std::string& line)
{
    ConversionFailure failure;
    failure.line = index + 1;
    failure.line_text = line;
    failure.error = std::current_exception();
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        failure.text = e.what();
    }
    return failure;
}

std::string key_of (const std::optional<ConversionFailure>& failure)
{
    if (! failure)
        return {};
    return std::to_string (failure->line) + '\n' + failure->line_text + '\n' + failure->text;
}
} // namespace

void ReportedNumbers::apply_to (std::int32_t& pending_kiln, std::int32_t& pending_run,
                                std::int32_t& pending_pkg) const
{
    if (kiln)
        pending_kiln = *kiln;
    if (run)
        pending_run = *run;
    if (pkg)
        pending_pkg = *pkg;
}

std::string OpcOutputReading::report_key() const
{
    // A new sequence line makes a new file, even when the same line fails in the same way.
    return std::to_string (sequence_read ? sequence : 0) + '\n' + key_of (failure);
}

OpcOutputReading read_opc_output (const std::vector<std::string>& lines, std::uint64_t last_sequence,
                                  const std::string& kiln_register, const std::string& run_register,
                                  const std::string& pkg_register)
{
    OpcOutputReading reading;
    // With no lines, the status stays missing and nothing is reported.
    if (lines.empty())
        return reading;

    std::size_t index = 0;
    try
    {
        reading.sequence = convert_stoul (lines[0]);
        reading.sequence_read = true;
        // An equal sequence ends the read before any value line is converted.
        if (reading.sequence == last_sequence)
        {
            reading.status = OpcOutputReading::Status::unchanged;
            return reading;
        }

        for (index = 1; index < lines.size(); ++index)
        {
            const std::string& line = lines[index];
            const auto equals = line.find ('=');
            if (equals == std::string::npos)
                continue;
            // The key keeps its "=". For example, "PLC.N75:3=12" ends with the register "N75:3=",
            // so it sets that number to 12.
            const std::string key = line.substr (0, equals + 1);
            const std::int32_t value = convert_stoi (line.substr (equals + 1));
            if (value <= 0)
                continue;
            // The three tests are independent, so one line can set more than one number.
            if (ends_with (key, kiln_register))
                reading.numbers.kiln = value;
            if (ends_with (key, run_register))
                reading.numbers.run = value;
            if (ends_with (key, pkg_register))
                reading.numbers.pkg = value;
        }
        reading.status = OpcOutputReading::Status::complete;
    }
    catch (const std::exception&)
    {
        reading.status = OpcOutputReading::Status::malformed;
        // index always names a line that exists: 0 for the sequence line, or the loop's current
        // line.
        reading.failure = failure_of (index, lines[index]);
    }
    return reading;
}

std::string CsvReading::report_key() const
{
    return key_of (failure);
}

CsvReading read_csv_lines (const std::vector<std::string>& lines, const std::regex& csv_regex)
{
    CsvReading reading;
    std::smatch match;
    for (std::size_t index = 0; index < lines.size(); ++index)
    {
        const std::string& line = lines[index];
        // A key and its number take a few dozen bytes; a line of any length is searched in bounded windows.
        if (! Ziz::boundedRegexSearch (line, 0, csv_regex, match, max_csv_match_length))
            continue;
        CsvMatch found;
        // A group that took no part in the match leaves its text empty.
        if (match.size() > 1 && match[1].matched)
            found.key = match[1].str();
        if (match.size() > 2 && match[2].matched)
            found.value_text = match[2].str();
        try
        {
            found.value = convert_stoi (found.value_text);
        }
        catch (const std::exception&)
        {
            // The first conversion failure ends the reading, and later lines are not searched.
            reading.failure = failure_of (index, line);
            break;
        }
        // Keys are compared exactly, so "kiln" sets nothing. Every other key is kept only in
        // matches.
        if (found.key == "Kiln")
            reading.numbers.kiln = found.value;
        else if (found.key == "Run")
            reading.numbers.run = found.value;
        else if (found.key == "Pkg")
            reading.numbers.pkg = found.value;
        reading.matches.push_back (std::move (found));
    }
    return reading;
}

bool ReportOnce::first_report (const std::string& key)
{
    // With no key remembered yet, the first key is always reported.
    if (last_key && *last_key == key)
        return false;
    last_key = key;
    return true;
}

void ReportOnce::clear()
{
    last_key.reset();
}

ReportedNumbers changed_register_numbers (const ReportedNumbers& reading, ReportedNumbers& last_reading)
{
    ReportedNumbers changed;
    const auto take = [] (const std::optional<std::int32_t>& read, std::optional<std::int32_t>& last, std::optional<std::int32_t>& out) {
        // For example, if the last kiln reading was 5, a reading of 5 changes nothing. A reading
        // of 6 is passed on and becomes the last one. A later 0 is ignored and the last reading
        // stays 6.
        if (! read || *read <= 0 || read == last)
            return;
        last = read;
        out = read;
    };
    take (reading.kiln, last_reading.kiln, changed.kiln);
    take (reading.run, last_reading.run, changed.run);
    take (reading.pkg, last_reading.pkg, changed.pkg);
    return changed;
}

bool numbers_differ (std::int32_t current_kiln, std::int32_t current_run, std::int32_t current_pkg,
                     std::int32_t pending_kiln, std::int32_t pending_run, std::int32_t pending_pkg)
{
    return current_kiln != pending_kiln || current_run != pending_run || current_pkg != pending_pkg;
}

bool numbers_unset (std::int32_t kiln, std::int32_t run, std::int32_t pkg)
{
    return kiln == 0 && run == 0 && pkg == 0;
}
