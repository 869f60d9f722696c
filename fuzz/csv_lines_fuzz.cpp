// The CSV file of kiln, run and package numbers, searched line by line with the configured pattern: whatever a
// line holds and however long it is, the search ends in bounded time and stack, finds on short lines what the
// standard library's search finds, and reports only the numbers of its matches.
//
// Input: one byte choosing the pattern, then the file's text.

#include "fuzz_support.h"

#include "src-wnd/core/kiln_sources.h"

#include <iterator>

namespace
{
// The shipped pattern first, then the layouts a plant's export is configured with.
const char* const patterns[] = {
    R"re(^\s*"(.+)",([0-9]+)$)re",
    R"re(([A-Za-z]+);\s*(-?\d+))re",
    R"re(^(\w+)=(.*)$)re",
};

const std::regex& compiled (std::size_t index)
{
    static const std::vector<std::regex> all = [] {
        std::vector<std::regex> v;
        for (const char* p : patterns)
            v.emplace_back (p, std::regex::ECMAScript);
        return v;
    }();
    return all[index];
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    vurfuzz::Bytes bytes (data, size);
    const std::size_t which = bytes.byte() % std::size (patterns);
    const std::vector<std::string> lines = vurfuzz::lines_of (bytes.rest());
    const std::regex& pattern = compiled (which);

    for (const std::string& line : lines)
        vurfuzz::check_bounded_search (line, 0, pattern, max_csv_match_length, patterns[which]);

    const CsvReading reading = read_csv_lines (lines, pattern);
    vurfuzz::check (reading.matches.size() <= lines.size(), "at most one match a line");
    if (reading.failure)
        vurfuzz::check (reading.failure->line >= 1 && reading.failure->line <= lines.size()
                            && reading.failure->line_text == lines[reading.failure->line - 1] && reading.failure->error,
                        "a failure names its line");
    // Each number reported is the value of the last match with its key.
    for (const auto& [key, number] : { std::pair { "Kiln", reading.numbers.kiln }, std::pair { "Run", reading.numbers.run },
                                       std::pair { "Pkg", reading.numbers.pkg } })
    {
        const CsvMatch* last = nullptr;
        for (const CsvMatch& m : reading.matches)
            if (m.key == key)
                last = &m;
        vurfuzz::check (number.has_value() == (last != nullptr) && (! last || *number == last->value),
                        "a number reported is the last match of its key", key);
    }
    return 0;
}
