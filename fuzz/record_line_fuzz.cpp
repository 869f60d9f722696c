// The values line of a record file ("14.2,09.5,."), as the import reads it back: whatever the line holds, the
// reading ends and gives what std::stod gives token by token (the fast conversion of short decimals included,
// bit for bit), or the error std::stod gives; and every value read is written back with one decimal exactly as
// printf writes it.
//
// Input: the line.

#include "fuzz_support.h"

#include "src-wnd/core/record_format.h"
#include "src-wnd/core/record_import.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace
{
enum class Outcome
{
    values,
    invalid,
    out_of_range
};

bool is_separator (char c)
{
    return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The line read as the record format describes it, with the standard library's conversion for every token.
Outcome expected_values (const std::string& line, std::vector<double>& values)
{
    std::size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && is_separator (line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && ! is_separator (line[i]))
            ++i;
        if (i == start)
            break;
        const std::string token = line.substr (start, i - start);
        if (token == ".")
            continue;
        try
        {
            const double v = std::stod (token);
            if (v > 0.0)
                values.push_back (v);
        }
        catch (const std::invalid_argument&)
        {
            return Outcome::invalid;
        }
        catch (const std::out_of_range&)
        {
            return Outcome::out_of_range;
        }
    }
    return Outcome::values;
}

bool same_bits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string line (reinterpret_cast<const char*> (data), size);

    std::vector<double> expected;
    const Outcome outcome = expected_values (line, expected);
    try
    {
        const std::vector<double> values = parse_record_values (line);
        vurfuzz::check (outcome == Outcome::values, "a line std::stod cannot read is refused", line);
        vurfuzz::check (values.size() == expected.size(), "as many values as std::stod reads", line);
        for (std::size_t i = 0; i < values.size(); ++i)
            vurfuzz::check (same_bits (values[i], expected[i]), "each value is the one std::stod reads, bit for bit",
                            line + "\nvalue " + std::to_string (i));
    }
    catch (const std::invalid_argument& e)
    {
        vurfuzz::check (outcome == Outcome::invalid && std::string (e.what()) == "invalid stod argument",
                        "a token that is no number is refused as std::stod refuses it", line);
    }
    catch (const std::out_of_range& e)
    {
        vurfuzz::check (outcome == Outcome::out_of_range && std::string (e.what()) == "stod argument out of range",
                        "a number beyond a double is refused as std::stod refuses it", line);
    }

    // Every value the line can hold is written back as printf writes it, at the widths the record files use.
    for (const double v : expected)
        for (const int width : { 0, 4 })
        {
            std::string written;
            append_one_decimal (written, v, static_cast<std::size_t> (width));
            char printed[400];
            std::snprintf (printed, sizeof printed, "%0*.1f", width, v);
            vurfuzz::check (written == printed, "a value is written with one decimal as printf writes it", written + " against " + printed);
        }
    // And so is any double whatever, from the line's first eight bytes.
    if (size >= sizeof (double))
    {
        double v = 0.0;
        std::memcpy (&v, data, sizeof v);
        std::string written;
        append_one_decimal (written, v, 4);
        char printed[400];
        std::snprintf (printed, sizeof printed, "%0*.1f", 4, v);
        vurfuzz::check (written == printed, "any double is written with one decimal as printf writes it", written + " against " + printed);
    }
    return 0;
}
