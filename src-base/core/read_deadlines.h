#pragma once

// When a serial read ends, by the rules of the port's read time-outs (COMMTIMEOUTS): Windows applies them
// itself; the POSIX port has nothing like them, so it takes the deadlines from here and only waits.

#include "src-base/core/comm_settings.h"

#include <cstddef>
#include <cstdint>

namespace Ziz
{
struct ReadDeadlines
{
    static constexpr std::int64_t none = INT64_MAX;

    bool immediate = false;        // whatever has arrived, at once, without waiting
    bool first_byte_only = false;  // waits for the first bytes only, up to the total deadline
    std::int64_t total_ns = none;  // on the caller's monotonic clock
    std::int64_t interval_ns = 0;  // the longest gap between two bytes once one came (0: no such rule)

    // Until when a read that holds `count` bytes, the last of them at `last_byte_ns`, waits for more.
    std::int64_t until (std::size_t count, std::int64_t last_byte_ns) const;
};

// The deadlines of a read of `size` bytes started at `start_ns`. A total time-out too long to count in
// nanoseconds from the start is no deadline.
ReadDeadlines read_deadlines (const CommTimeouts& timeouts, std::size_t size, std::int64_t start_ns);
} // namespace Ziz
