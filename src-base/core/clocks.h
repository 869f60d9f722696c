#pragma once

// The two clocks of the system. The wall clock as the system keeps its times (board, kiln, run and package
// changes, warnings): whole seconds since 1970. The monotonic clock for intervals and deadlines (passes,
// read time-outs), which a change of the wall clock never moves.

#include <chrono>
#include <cstdint>
#include <ctime>

inline std::int64_t now_seconds() { return static_cast<std::int64_t> (std::time (nullptr)); }

inline std::int64_t monotonic_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
