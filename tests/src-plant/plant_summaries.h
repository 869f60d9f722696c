#pragma once

// What the plant database keeps as boards arrive (the day sums, each device's newest board) must be what its
// boards say: a batch sent twice, a crash between a commit and a cursor, an upgrade of an older database, must
// count no board twice and miss none.

#include "src-plant/pg_connection.h"

#include <gtest/gtest.h>

namespace planttest
{
inline void expect_summaries_match_boards (pg::Connection& db)
{
    const auto rows_differing = [&db] (const std::string& kept, const std::string& from_boards) {
        return db.exec ("SELECT count (*) FROM ((" + kept + " EXCEPT " + from_boards + ") UNION ALL (" + from_boards + " EXCEPT " + kept + ")) x")
            .integer (0, 0);
    };
    // Sums of a few values add exactly as doubles here: the test boards' values have few decimals, and both
    // sides are rounded alike.
    EXPECT_EQ (rows_differing ("SELECT kiln, run, day, station_id, device_id, package, boards, round (sum::numeric, 6),"
                               " round (sum_squares::numeric, 4), wet, dry, first_time, last_time FROM board_days",
                               "SELECT b.kiln, b.run, (b.board_time AT TIME ZONE 'UTC')::date, b.station_id, b.device_id, b.package, count (*),"
                               " round (sum (b.value)::numeric, 6), round (sum (b.value * b.value)::numeric, 4),"
                               " count (*) FILTER (WHERE b.value > l.wet_pct), count (*) FILTER (WHERE b.value < l.dry_pct),"
                               " min (b.board_time), max (b.board_time)"
                               " FROM boards b CROSS JOIN plant_schema l GROUP BY 1, 2, 3, 4, 5, 6"),
               0)
        << "the day sums are not the boards' sums";
    EXPECT_EQ (rows_differing ("SELECT id, last_time FROM devices",
                               "SELECT d.id, (SELECT max (board_time) FROM boards WHERE device_id = d.id) FROM devices d"),
               0)
        << "a device's newest board is not its newest board";
}
} // namespace planttest
