/*
 * Checks encode_board, which turns a board's count, value and wet and dry limits into the three
 * registers a PLC gets: the count taken modulo 65536, the value in tenths clamped to 0..65535, and
 * the flags. Each case traces one rule. For example, 12.25 gives 122.5 tenths, which rounds to
 * 123, and a count of 65536 × 70000 + 17 leaves 17 in the counter.
 */
#include <gtest/gtest.h>

#include "src-plc/board_result.h"

#include <cmath>
#include <cstdint>
#include <limits>

TEST (BoardResult, CounterValueAndFlagsOfABoard)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        std::uint64_t count;
        double value, wet_limit, dry_limit;
        BoardRegisters expected;
    };
    // The limits compare strictly: a value equal to a limit sets no flag. A NaN limit compares
    // false both ways, so it flags nothing, and a NaN value gives 0 with no flag.
    const Case cases[] = {
        { "a board between the limits", 0, 12.3, 20, 8, { 0, 123, 0 } },
        { "a wet board", 1, 25.04, 20, 8, { 1, 250, board_flags::wet } },
        { "a dry board", 2, 7.96, 20, 8, { 2, 80, board_flags::dry } },
        { "on the wet limit is not above it", 3, 20.0, 20, 8, { 3, 200, 0 } },
        { "on the dry limit is not below it", 4, 8.0, 20, 8, { 4, 80, 0 } },
        { "tenths round half away from zero", 5, 12.25, 20, 8, { 5, 123, 0 } },
        { "tenths round down below the half", 6, 12.24, 20, 8, { 6, 122, 0 } },
        { "limits that cross flag both", 7, 10, 9, 11, { 7, 100, board_flags::wet | board_flags::dry } },
        { "a limit not set flags nothing", 8, 99, nan, nan, { 8, 990, 0 } },
        { "too big for the register is its top", 9, 7000, 20, 8, { 9, 65535, board_flags::wet } },
        { "a negative value is 0", 10, -3, 20, 8, { 10, 0, board_flags::dry } },
        { "a value that is not a number is 0, no flag", 11, nan, 20, 8, { 11, 0, 0 } },
        { "an infinite value is the top", 12, std::numeric_limits<double>::infinity(), 20, 8, { 12, 65535, board_flags::wet } },
        { "the last counter before the wrap", 65535, 12, 20, 8, { 65535, 120, 0 } },
        { "the counter wraps at 65536", 65536, 12, 20, 8, { 0, 120, 0 } },
        { "and keeps wrapping", 65536ull * 70000 + 17, 12, 20, 8, { 17, 120, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each field is compared on its own, so a failure names the register that differs.
        const auto r = encode_board (c.count, c.value, c.wet_limit, c.dry_limit);
        EXPECT_EQ (r.counter, c.expected.counter);
        EXPECT_EQ (r.value, c.expected.value);
        EXPECT_EQ (r.flags, c.expected.flags);
    }
}
