#pragma once

// The plant view's query parameters, as the HTTP library took them from the request's query string (name ->
// value; a name given twice counts with its first value). What a query needs is read here and only here, so
// that a value from a browser is checked before any of it reaches the database: each function throws
// BadRequest naming the parameter that cannot be used.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace plant_view
{
// A request the view cannot answer as asked: a 400 with this text.
struct BadRequest
{
    std::string text;
};

using QueryParams = std::multimap<std::string, std::string>;

constexpr std::int64_t latest_ms = 4102444800000;              // 2100-01-01: no board time lies beyond
constexpr std::int64_t default_span_ms = 8LL * 3600 * 1000;    // a device's boards when no span is asked
constexpr std::int64_t longest_span_ms = 31LL * 86400 * 1000;  // the most one answer covers

// A parameter's text as a whole number within [low, high].
std::int64_t whole_number (const std::string& name, const std::optional<std::string>& text, std::int64_t low, std::int64_t high);

// The value of a parameter, the first when it came more than once.
std::optional<std::string> first_value (const QueryParams& params, const std::string& name);

// kiln=
std::int32_t kiln_of (const QueryParams& params);

// One kiln charge (kiln, run, first board's time) across every station that counted boards of it:
// kiln=, run=, start=.
struct ChargeKey
{
    std::int32_t kiln = 0;
    std::int32_t run = 0;
    std::int64_t first_ms = 0;
};
ChargeKey charge_key_of (const QueryParams& params);

// One device's boards over a span: id=, and from= and to= (milliseconds since 1970) or the last eight hours
// before now_ms (or before to=).
struct DeviceSpan
{
    std::int32_t device = 0;
    std::int64_t from_ms = 0;
    std::int64_t to_ms = 0;
};
DeviceSpan device_span_of (const QueryParams& params, std::int64_t now_ms);
} // namespace plant_view
