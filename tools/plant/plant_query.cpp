/*
 * Turns the query parameters of a request into checked numbers. first_value picks a parameter's
 * text, whole_number checks its form and range, and kiln_of, charge_key_of and device_span_of
 * build from these the keys the view's queries take. A parameter that is missing, is not a plain
 * signed number or is out of range ends in BadRequest naming it.
 */
#include "tools/plant/plant_query.h"

#include <climits>

namespace plant_view
{
std::int64_t whole_number (const std::string& name, const std::optional<std::string>& text, std::int64_t low, std::int64_t high)
{
    if (! text)
        throw BadRequest { "the parameter " + name + " is missing" };
    const auto& t = *text;
    const bool negative = ! t.empty() && t[0] == '-';
    const auto digits = t.substr (negative ? 1 : 0);
    // Fifteen digits fit a 64-bit number whatever they are, and no time or id the view knows has more.
    if (digits.empty() || digits.size() > 15 || digits.find_first_not_of ("0123456789") != std::string::npos)
        throw BadRequest { "the parameter " + name + " must be a whole number" };
    // At most fifteen digits get this far, so stoll cannot overflow. With a leading minus, "-42"
    // gives -1 * 42. A lone "-" leaves no digits and was refused above.
    const std::int64_t v = (negative ? -1 : 1) * std::stoll (digits);
    if (v < low || v > high)
        throw BadRequest { "the parameter " + name + " must be from " + std::to_string (low) + " to " + std::to_string (high) };
    return v;
}

std::optional<std::string> first_value (const QueryParams& params, const std::string& name)
{
    const auto found = params.find (name);
    if (found == params.end())
        return std::nullopt;
    return found->second;
}

std::int32_t kiln_of (const QueryParams& params)
{
    return static_cast<std::int32_t> (whole_number ("kiln", first_value (params, "kiln"), INT32_MIN, INT32_MAX));
}

ChargeKey charge_key_of (const QueryParams& params)
{
    ChargeKey key;
    key.kiln = kiln_of (params);
    key.run = static_cast<std::int32_t> (whole_number ("run", first_value (params, "run"), INT32_MIN, INT32_MAX));
    // A charge's start may lie up to latest_ms either side of 1970, unlike the from= and to= of a
    // device span, which start at 0.
    key.first_ms = whole_number ("start", first_value (params, "start"), -latest_ms, latest_ms);
    return key;
}

DeviceSpan device_span_of (const QueryParams& params, std::int64_t now_ms)
{
    DeviceSpan span;
    span.device = static_cast<std::int32_t> (whole_number ("id", first_value (params, "id"), 1, INT32_MAX));
    const auto to = first_value (params, "to");
    const auto from = first_value (params, "from");
    span.to_ms = to ? whole_number ("to", to, 0, latest_ms) : now_ms;
    // A missing bound is filled from the other. With neither, to is now_ms and from is eight hours
    // before it; with only to=1000000000000, from becomes 999971200000.
    span.from_ms = from ? whole_number ("from", from, 0, latest_ms) : span.to_ms - default_span_ms;
    if (span.from_ms >= span.to_ms || span.to_ms - span.from_ms > longest_span_ms)
        throw BadRequest { "from must come before to, at most 31 days before it" };
    return span;
}
} // namespace plant_view
