// The meter reading search over the text a meter sent: whatever the bytes, the search ends in bounded time and
// stack, finds what the standard library's search finds on short text, and finds the same readings whether
// the text arrived at once or in pieces, as a serial port hands it over.
//
// Input: one byte choosing the pattern, one byte seeding the sizes of the pieces, then the meter's text.

#include "fuzz_support.h"

#include "src-base/core/ZizString.h"
#include "src-wnd/core/meter_reading.h"

#include <cmath>
#include <iterator>

namespace
{
struct Pattern
{
    const char* text;
    // Whether a match ends where the pattern says, not where the text received so far happens to end: only
    // then are the readings of text received in pieces those of the whole text.
    bool ends_on_its_own;
};

// The shipped pattern first, then patterns of other meter formats an operator may configure.
const Pattern patterns[] = {
    { R"(\s*([\d.]{4})\s+([\d.]{4})\s*)", true },
    { R"(([\d.]+)[ ,;]+([\d.]+)\r?\n)", true },
    { R"((\d+\.\d))", true },
    { R"(M([\d.]+)A([\d.]*))", false },
};

const std::regex& compiled (std::size_t index)
{
    static const std::vector<std::regex> all = [] {
        std::vector<std::regex> v;
        for (const auto& p : patterns)
            v.emplace_back (p.text);
        return v;
    }();
    return all[index];
}

bool same_number (double a, double b) { return a == b || (std::isnan (a) && std::isnan (b)); }

void check_same_readings (const std::vector<MeterReading>& whole, const std::vector<MeterReading>& pieces, const char* pattern)
{
    vurfuzz::check (whole.size() == pieces.size(), "text in pieces gives as many readings as the whole text",
                    std::string (pattern) + ": " + std::to_string (whole.size()) + " against " + std::to_string (pieces.size()));
    for (std::size_t i = 0; i < whole.size(); ++i)
    {
        const MeterReading& a = whole[i];
        const MeterReading& b = pieces[i];
        const bool same = a.unreadable == b.unreadable && a.invalid_average == b.invalid_average && same_number (a.first, b.first)
                          && same_number (a.average, b.average) && same_number (a.value, b.value)
                          && Ziz::trim (a.reading_text) == Ziz::trim (b.reading_text);
        vurfuzz::check (same, "text in pieces gives the readings of the whole text",
                        std::string (pattern) + ": reading " + std::to_string (i) + " \"" + a.reading_text + "\" " + std::to_string (a.value)
                            + " against \"" + b.reading_text + "\" " + std::to_string (b.value));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    vurfuzz::Bytes bytes (data, size);
    const std::size_t which = bytes.byte() % std::size (patterns);
    std::uint32_t piece_seed = bytes.byte();
    const std::string text = bytes.rest();
    const std::regex& pattern = compiled (which);
    const char* pattern_text = patterns[which].text;

    vurfuzz::check_bounded_search (text, 0, pattern, max_reading_length, pattern_text);
    vurfuzz::check_bounded_search (text, piece_seed % 8, pattern, max_reading_length, pattern_text);

    std::string pending = text;
    const std::vector<MeterReading> whole = take_readings (pending, pattern);
    for (const MeterReading& r : whole)
    {
        // The match is looked for in a window of the bound, and in one of twice the bound when it runs to
        // the window's end.
        vurfuzz::check (r.reading_text.size() <= 2 * max_reading_length, "a reading takes at most twice the bound");
        if (r.invalid_average)
            (void) invalid_average_line ("COM1", r);
        if (r.unreadable)
            (void) unreadable_reading_line ("COM1", r);
    }

    // The reading loop's way: the text arrives in pieces of 1 to 32 bytes, and each pass takes what is there.
    PendingMeterText received;
    std::vector<MeterReading> in_pieces;
    for (std::size_t at = 0; at < text.size();)
    {
        piece_seed = piece_seed * 1103515245u + 12345u;
        const std::size_t length = std::min<std::size_t> (text.size() - at, 1 + (piece_seed >> 16) % 32);
        received.append (text.substr (at, length));
        at += length;
        for (auto& r : received.take_readings (pattern))
            in_pieces.push_back (std::move (r));
    }
    if (patterns[which].ends_on_its_own)
        check_same_readings (whole, in_pieces, pattern_text);

    // What is left may be purged, and the log shows it byte for byte in printable characters.
    const std::string copy = printable_purge_copy (received.text());
    for (const char c : copy)
        vurfuzz::check (c >= 33 && c <= 126, "the purge line's copy of the text is printable", copy);
    (void) purge_line ("COM1", received.text());
    return 0;
}
