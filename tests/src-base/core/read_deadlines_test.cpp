/*
 * Checks read_deadlines, which turns a port's read time-outs (in milliseconds), a read size and a
 * start time (in nanoseconds) into a total deadline, a gap length between bytes and two flags. It
 * also checks ReadDeadlines::until, which combines those with the number of bytes received so far
 * and the time of the last one. The table test runs each kind of time-out through read_deadlines
 * and compares all four results. The second test asks until for the deadline at several points of
 * a single read.
 */
#include "src-base/core/read_deadlines.h"

#include <gtest/gtest.h>

using Ziz::CommTimeouts;
using Ziz::ReadDeadlines;
using Ziz::read_deadlines;

namespace
{
constexpr std::uint32_t maxDword = 0xffffffffu;
// One millisecond in nanoseconds, the unit of every expected deadline. The COMMTIMEOUTS fields
// themselves count milliseconds.
constexpr std::int64_t ms = 1000000;
constexpr std::int64_t none = ReadDeadlines::none;
// A start other than zero shows that total deadlines are absolute times. With 10 ms a byte plus 10
// ms, a 5-byte read ends at 5000 + 5 × 10 + 10 = 5060 ms, that is start + 60 * ms.
constexpr std::int64_t start = 5000 * ms;

// One time-out setting, a read size and the deadlines expected for them. For example, 4096 bytes
// at 10 ms each plus 10 ms gives 40970 ms. With a multiplier of maxDword and 2^40 bytes, the total
// runs to about 4.7e27 ns, past the range of std::int64_t, so it is expected as none.
struct Case
{
    const char* what;
    std::uint32_t interval, multiplier, constant;
    std::size_t size;
    bool immediate, first_byte_only;
    // total_ns is an absolute time, or none when there is no total deadline. interval_ns is a gap
    // length, and 0 means the gap between bytes ends nothing.
    std::int64_t total_ns, interval_ns;
};

// What Windows does with each kind of COMMTIMEOUTS, as deadlines from a read started at `start`.
const Case cases[] = {
    { "all zero: waits until the buffer is full", 0, 0, 0, 64, false, false, none, 0 },
    { "the monitor's own: 10 ms a byte and 10 more, 10 ms between bytes", 10, 10, 10, 5, false, false, start + 60 * ms, 10 * ms },
    { "the shipped read length", 10, 10, 10, 4096, false, false, start + 40970 * ms, 10 * ms },
    { "interval only: no total deadline", 25, 0, 0, 64, false, false, none, 25 * ms },
    { "constant only", 0, 0, 300, 64, false, false, start + 300 * ms, 0 },
    { "MAXDWORD interval alone: what has arrived, at once", maxDword, 0, 0, 64, true, false, none, 0 },
    { "MAXDWORD interval and multiplier with a constant: the first bytes", maxDword, maxDword, 200, 64, false, true, start + 200 * ms, 0 },
    { "MAXDWORD interval and multiplier without a constant: no first-byte rule", maxDword, maxDword, 0, 2, false, false, start + 2 * 4294967295LL * ms, 0 },
    { "a total beyond the clock's range: no deadline", 0, maxDword, maxDword, std::size_t { 1 } << 40, false, false, none, 0 },
};
} // namespace

TEST (ReadDeadlines, FollowTheWindowsRulesOfEachKindOfTimeOut)
{
    for (const auto& c : cases)
    {
        CommTimeouts t;
        t.readInterval = c.interval;
        t.readTotalMultiplier = c.multiplier;
        t.readTotalConstant = c.constant;
        // Each case gets a fresh CommTimeouts, so only the three read fields set here vary from
        // case to case.
        const ReadDeadlines d = read_deadlines (t, c.size, start);
        EXPECT_EQ (d.immediate, c.immediate) << c.what;
        EXPECT_EQ (d.first_byte_only, c.first_byte_only) << c.what;
        EXPECT_EQ (d.total_ns, c.total_ns) << c.what;
        EXPECT_EQ (d.interval_ns, c.interval_ns) << c.what;
    }
}

TEST (ReadDeadlines, TheGapAfterTheLastByteEndsTheReadOnlyOnceOneCameAndNeverAfterTheTotal)
{
    CommTimeouts t;
    t.readInterval = 10;
    t.readTotalMultiplier = 10;
    t.readTotalConstant = 10;
    const ReadDeadlines d = read_deadlines (t, 5, start);   // total: start + 60 ms

    EXPECT_EQ (d.until (0, 0), start + 60 * ms);                       // nothing yet: only the total
    EXPECT_EQ (d.until (2, start + 5 * ms), start + 15 * ms);          // a gap of 10 ms after the last byte
    EXPECT_EQ (d.until (4, start + 55 * ms), start + 60 * ms);         // the total still holds

    CommTimeouts gapOnly;
    gapOnly.readInterval = 25;
    const ReadDeadlines g = read_deadlines (gapOnly, 64, start);
    // With no total deadline and no byte yet, until has nothing to report. The gap only counts
    // once a byte has arrived.
    EXPECT_EQ (g.until (0, 0), none);
    EXPECT_EQ (g.until (1, none - 1), none);                          // no overflow near the clock's end
}
