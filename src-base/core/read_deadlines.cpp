#include "src-base/core/read_deadlines.h"

#include <algorithm>

namespace Ziz
{
namespace
{
constexpr std::uint32_t maxDword = 0xffffffffu;
constexpr std::int64_t nsPerMs = 1000000;
} // namespace

std::int64_t ReadDeadlines::until (std::size_t count, std::int64_t last_byte_ns) const
{
    if (count == 0 || interval_ns == 0 || last_byte_ns > none - interval_ns)
        return total_ns;
    return std::min (total_ns, last_byte_ns + interval_ns);
}

ReadDeadlines read_deadlines (const CommTimeouts& timeouts, std::size_t size, std::int64_t start_ns)
{
    const std::uint32_t interval = timeouts.readInterval;
    const std::uint32_t multiplier = timeouts.readTotalMultiplier;
    const std::uint32_t constant = timeouts.readTotalConstant;

    ReadDeadlines d;
    // MAXDWORD interval with no total time-out: whatever has arrived, at once.
    d.immediate = interval == maxDword && multiplier == 0 && constant == 0;
    // MAXDWORD interval and multiplier with a constant: wait up to the constant for the first byte only.
    d.first_byte_only = interval == maxDword && multiplier == maxDword && constant != 0 && constant != maxDword;
    if (interval != 0 && interval != maxDword)
        d.interval_ns = static_cast<std::int64_t> (interval) * nsPerMs;

    if (d.first_byte_only)
        d.total_ns = start_ns + static_cast<std::int64_t> (constant) * nsPerMs;
    else if (! d.immediate && (multiplier != 0 || constant != 0))
    {
        // Milliseconds in a 64-bit count cannot overflow for any real buffer; an absurd one means no limit.
        const std::int64_t limitMs = (ReadDeadlines::none - start_ns) / nsPerMs;
        const auto totalMs = static_cast<long double> (multiplier) * static_cast<long double> (size) + constant;
        if (totalMs < static_cast<long double> (limitMs))
            d.total_ns = start_ns + static_cast<std::int64_t> (totalMs) * nsPerMs;
    }
    return d;
}
} // namespace Ziz
