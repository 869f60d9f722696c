// The plant view's query parameters: whatever a browser puts after the '?', the HTTP library splits and
// decodes it as the server does, and every reading of it either answers within the ranges the database
// queries rely on or refuses with a 400 that names what it refused; nothing else is ever thrown.
//
// Input: the query string.

#include "fuzz_support.h"

#include "tools/plant/plant_query.h"

#include <httplib.h>

#include <climits>

namespace
{
using namespace plant_view;

constexpr std::int64_t now_ms = 1796000000000; // a fixed "now" in 2026

bool names_one_of (const std::string& text, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (text.rfind (std::string ("the parameter ") + name + " ", 0) == 0)
            return true;
    return false;
}

// A value taken must be what the text says: optional '-', 1 to 15 digits, nothing else.
void check_number (const QueryParams& params, const char* name, std::int64_t taken)
{
    const auto text = first_value (params, name);
    vurfuzz::check (text.has_value(), "a number is taken only from a parameter given", name);
    const std::string& t = *text;
    const std::size_t sign = (! t.empty() && t[0] == '-') ? 1 : 0;
    const bool digits = t.size() > sign && t.size() - sign <= 15 && t.find_first_not_of ("0123456789", sign) == std::string::npos;
    vurfuzz::check (digits && std::stoll (t) == taken, "a number taken is the number written", t);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string query (reinterpret_cast<const char*> (data), size);
    QueryParams params;
    httplib::detail::parse_query_text (query, params);

    try
    {
        check_number (params, "kiln", kiln_of (params));
    }
    catch (const BadRequest& e)
    {
        vurfuzz::check (names_one_of (e.text, { "kiln" }), "a refused kiln names the parameter", e.text);
    }

    try
    {
        const ChargeKey key = charge_key_of (params);
        check_number (params, "kiln", key.kiln);
        check_number (params, "run", key.run);
        check_number (params, "start", key.first_ms);
        vurfuzz::check (key.first_ms >= -latest_ms && key.first_ms <= latest_ms, "a charge's start lies within the times known");
    }
    catch (const BadRequest& e)
    {
        vurfuzz::check (names_one_of (e.text, { "kiln", "run", "start" }), "a refused charge names its parameter", e.text);
    }

    try
    {
        const DeviceSpan span = device_span_of (params, now_ms);
        check_number (params, "id", span.device);
        vurfuzz::check (span.device >= 1, "a device id is positive");
        vurfuzz::check (span.from_ms >= -longest_span_ms && span.from_ms < span.to_ms && span.to_ms <= std::max (now_ms, latest_ms)
                            && span.to_ms - span.from_ms <= longest_span_ms,
                        "a device's span is ordered, within the times known and at most 31 days",
                        std::to_string (span.from_ms) + " " + std::to_string (span.to_ms));
    }
    catch (const BadRequest& e)
    {
        vurfuzz::check (names_one_of (e.text, { "id", "from", "to" }) || e.text == "from must come before to, at most 31 days before it",
                        "a refused span says why", e.text);
    }
    return 0;
}
