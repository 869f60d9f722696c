#pragma once

// What the fuzz targets share: a reader that deals the fuzzer's bytes out as choices and texts, the file's
// split into lines as the product splits it, a failure that the fuzzer keeps as a finding, and the check of
// the bounded regular-expression search against the standard library's unbounded one.

#include "src-base/core/bounded_regex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace vurfuzz
{
// A property that does not hold: says which and ends the run the way a crash does, so that the fuzzer keeps
// the input that broke it.
[[noreturn]] inline void fail (const char* property, const std::string& detail = {})
{
    std::fprintf (stderr, "property broken: %s\n%s\n", property, detail.c_str());
    std::fflush (stderr);
    std::abort();
}

inline void check (bool holds, const char* property, const std::string& detail = {})
{
    if (! holds)
        fail (property, detail);
}

// The fuzzer's bytes, dealt out from the front: small choices first, then texts. An input that runs out
// gives zeros and empty texts, never an error, so that every input is a valid case.
class Bytes
{
public:
    Bytes (const std::uint8_t* data, std::size_t size) : text (reinterpret_cast<const char*> (data), size) {}

    std::uint8_t byte() { return at < text.size() ? static_cast<std::uint8_t> (text[at++]) : 0; }

    std::uint64_t u64()
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | byte();
        return v;
    }

    // The text up to the next `separator` byte (which is skipped), or the rest.
    std::string until (char separator)
    {
        const std::size_t end = text.find (separator, at);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        std::string piece = text.substr (at, stop - at);
        at = end == std::string::npos ? text.size() : end + 1;
        return piece;
    }

    std::string rest()
    {
        std::string piece = text.substr (at);
        at = text.size();
        return piece;
    }

    bool empty() const { return at >= text.size(); }

private:
    std::string text;
    std::size_t at = 0;
};

// The lines of a file's text as Ziz::readTextFile gives them: LF or CR LF ends removed, a text ending in a
// line break has a last empty line, an empty text one empty line.
inline std::vector<std::string> lines_of (const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = text.find ('\n', start);
        std::string line = text.substr (start, end == std::string::npos ? std::string::npos : end - start);
        if (end != std::string::npos && ! line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back (std::move (line));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

// Whether the text is well-formed UTF-8 (shortest forms, no surrogates, nothing beyond U+10FFFF).
inline bool valid_utf8 (const std::string& text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto b = static_cast<unsigned char> (text[i]);
        std::size_t length = 0;
        unsigned low = 0x80, high = 0xBF;
        if (b < 0x80)
            length = 1;
        else if (b >= 0xC2 && b <= 0xDF)
            length = 2;
        else if (b >= 0xE0 && b <= 0xEF)
        {
            length = 3;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        }
        else if (b >= 0xF0 && b <= 0xF4)
        {
            length = 4;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        }
        else
            return false;
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
        {
            const auto c = static_cast<unsigned char> (text[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

// Longer texts than this are not given to std::regex_search: it recurses for every character a repeat takes,
// and under the address sanitizer a few thousand of them fill the stack.
constexpr std::size_t unbounded_search_limit = 512;

// For a pattern without look-ahead or word-boundary tests, the bounded search finds what the standard
// library's unbounded search finds, whenever that match is no longer than the bound: the same start, length
// and groups; and nothing where the unbounded search finds nothing. (A match longer than the bound is not
// looked for; the bounded search may then find a later one.)
inline void check_bounded_search (const std::string& text, std::size_t from, const std::regex& pattern,
                                  std::size_t max_length, const char* pattern_text)
{
    from = std::min (from, text.size());
    std::smatch bounded;
    const bool found = Ziz::boundedRegexSearch (text, from, pattern, bounded, max_length);
    if (found)
        check (bounded[0].first >= text.begin() + static_cast<std::ptrdiff_t> (from) && bounded[0].second <= text.end(),
               "the bounded match lies within the text searched", pattern_text);
    if (text.size() > unbounded_search_limit)
        return;

    std::smatch unbounded;
    const auto flags = from > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default;
    const bool expected = std::regex_search (text.begin() + static_cast<std::ptrdiff_t> (from), text.end(), unbounded, pattern, flags);
    if (! expected)
    {
        check (! found, "the bounded search finds nothing where the unbounded one finds nothing", pattern_text);
        return;
    }
    if (static_cast<std::size_t> (unbounded.length (0)) > max_length)
        return;
    check (found, "the bounded search finds a match no longer than its bound", pattern_text);
    check (bounded.size() == unbounded.size(), "both searches have the same groups", pattern_text);
    for (std::size_t g = 0; g < unbounded.size(); ++g)
    {
        const bool same = bounded[g].matched == unbounded[g].matched
                          && (! unbounded[g].matched
                              || (bounded[g].first == unbounded[g].first && bounded[g].second == unbounded[g].second));
        check (same, "the bounded search finds the unbounded search's match, group for group",
               std::string (pattern_text) + " group " + std::to_string (g) + ": \"" + bounded[g].str() + "\" at "
                   + std::to_string (bounded[g].first - text.begin()) + " against \"" + unbounded[g].str() + "\" at "
                   + std::to_string (unbounded[g].first - text.begin()));
    }
}
} // namespace vurfuzz
