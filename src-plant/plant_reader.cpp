#include "src-plant/plant_reader.h"

#include "src-plant/plant_schema.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

namespace plant_reader
{
namespace
{
pg::Param optional_param (const std::optional<std::int32_t>& v)
{
    return v ? pg::Param (std::to_string (*v)) : std::nullopt;
}

pg::Param optional_param (const std::optional<std::int64_t>& v)
{
    return v ? pg::Param (std::to_string (*v)) : std::nullopt;
}

pg::Param optional_param (const std::optional<std::string>& v)
{
    return v ? pg::Param (*v) : std::nullopt;
}

double as_double (const pg::Result& r, int row, int column)
{
    return std::strtod (r.text (row, column).c_str(), nullptr);
}

// The charges are split over every station's day sums, whatever the scope: a charge is the plant's. A day's
// boards lie within 24 hours, so with a run gap of a day or more no pause longer than the gap falls inside a
// day, and the pause between two days of a run is the one between the last board of one and the first of the
// next: the split is the one the boards themselves would give.
//
// $1 kiln or NULL, $2 the run gap in ms, $3 station name or NULL, $4 device prefix or NULL.
const char* const charges_sql =
    "WITH d AS (SELECT kiln, run, day, min (first_time) AS f, max (last_time) AS l,"
    "                  sum (boards) FILTER (WHERE in_scope) AS n, sum (sum) FILTER (WHERE in_scope) AS s,"
    "                  sum (sum_squares) FILTER (WHERE in_scope) AS s2"
    "           FROM (SELECT g.*, ($3::text IS NULL OR g.station_id IN (SELECT id FROM stations WHERE name = $3))"
    "                         AND ($4::text IS NULL OR g.device_id IN (SELECT id FROM devices WHERE prefix = $4)) AS in_scope"
    "                 FROM board_days g WHERE $1::integer IS NULL OR g.kiln = $1) x"
    "           GROUP BY kiln, run, day),"
    "     b AS (SELECT *, CASE WHEN f - lag (l) OVER (PARTITION BY kiln, run ORDER BY f) > $2::bigint * interval '1 millisecond'"
    "                          THEN 1 ELSE 0 END AS starts FROM d),"
    "     c AS (SELECT *, sum (starts) OVER (PARTITION BY kiln, run ORDER BY f ROWS UNBOUNDED PRECEDING) AS seq FROM b)"
    " SELECT kiln, run, (extract (epoch FROM min (f)) * 1000)::bigint AS first_ms, (extract (epoch FROM max (l)) * 1000)::bigint,"
    "        coalesce (sum (n), 0), coalesce (sum (s), 0), coalesce (sum (s2), 0)"
    " FROM c GROUP BY kiln, run, seq HAVING coalesce (sum (n), 0) > 0"
    " ORDER BY first_ms DESC, kiln, run DESC";

double sample_deviation (double n, double sum, double sum_squares)
{
    return n > 1.0 ? std::sqrt (std::max (0.0, (sum_squares - sum * sum / n) / (n - 1.0))) : 0.0;
}

// Milliseconds since 1970 as the boards' timestamptz, exactly as plant_receive stores them.
const char* const ms_param_time = "timestamptz 'epoch' + $%d::bigint * interval '1 millisecond'";

std::string time_of_param (int n)
{
    char text[96];
    std::snprintf (text, sizeof (text), ms_param_time, n);
    return text;
}
} // namespace

std::vector<Charge> charges (pg::Connection& db, std::optional<std::int32_t> kiln, std::int64_t run_gap_ms, const Scope& scope)
{
    const auto r = db.exec (charges_sql, { optional_param (kiln), std::to_string (run_gap_ms), optional_param (scope.station),
                                           optional_param (scope.device) });
    std::vector<Charge> found;
    found.reserve (static_cast<std::size_t> (r.rows()));
    for (int row = 0; row < r.rows(); ++row)
    {
        Charge c;
        c.kiln = static_cast<std::int32_t> (r.integer (row, 0));
        c.run = static_cast<std::int32_t> (r.integer (row, 1));
        c.first_ms = r.integer (row, 2);
        c.last_ms = r.integer (row, 3);
        c.boards = r.integer (row, 4);
        c.deviation = sample_deviation (static_cast<double> (c.boards), as_double (r, row, 5), as_double (r, row, 6));
        found.push_back (c);
    }
    return found;
}

std::vector<double> previous_deviations (const std::vector<Charge>& newest_first, std::int64_t before_ms, std::size_t count)
{
    std::vector<double> found;
    for (const auto& c : newest_first)
        if (c.first_ms < before_ms && c.boards > 1 && found.size() < count)
            found.push_back (c.deviation);
    std::reverse (found.begin(), found.end());
    return found;
}

std::vector<double> previous_deviations (pg::Connection& db, std::int32_t kiln, std::int64_t before_ms, std::int64_t run_gap_ms,
                                         const Scope& scope, std::size_t count)
{
    return previous_deviations (charges (db, kiln, run_gap_ms, scope), before_ms, count);
}

PlantReader::PlantReader (const std::string& conninfo, std::optional<std::string> station_name, std::int64_t gap)
    : station (std::move (station_name)), run_gap_ms (gap)
{
    db.open (conninfo);
    const auto info = plant_schema::read_info (db);
    if (info.version != plant_schema::current_version)
        throw std::runtime_error (info.version == 0 ? "no plant database schema there" : plant_schema::other_version_text (info.version));
    if (station && db.exec ("SELECT 1 FROM stations WHERE name = $1", { *station }).rows() == 0)
        throw std::runtime_error ("the plant database has no station named \"" + *station + "\"");
}

std::vector<BoardGroup> PlantReader::groups (const BoardQuery& q)
{
    // One snapshot for the charges and their boards: a batch arriving between the two would bring boards of
    // a charge the list does not know yet.
    db.exec ("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    try
    {
        std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::pair<std::int64_t, std::int64_t>>> spans;
        for (const auto& c : charges (db, q.kiln, run_gap_ms))
            spans[{ c.kiln, c.run }].push_back ({ c.first_ms, c.last_ms });
        for (auto& [key, list] : spans)
            std::sort (list.begin(), list.end());
        std::unordered_map<long long, std::string> names;
        const auto stations = db.exec ("SELECT id, name FROM stations");
        for (int row = 0; row < stations.rows(); ++row)
            names[stations.integer (row, 0)] = stations.text (row, 1);

        // A report may ask for every board there is: they come in slices through a cursor, never all at once
        // in one answer.
        db.exec ("DECLARE report_boards NO SCROLL CURSOR FOR"
                 " SELECT b.station_id, b.kiln, b.run, b.package, (extract (epoch FROM b.board_time) * 1000)::bigint, b.value"
                 " FROM boards b"
                 " WHERE ($1::integer IS NULL OR b.kiln = $1) AND ($2::integer IS NULL OR b.run = $2)"
                 "   AND ($3::text IS NULL OR b.device_id IN (SELECT id FROM devices WHERE prefix = $3))"
                 "   AND ($4::bigint IS NULL OR b.board_time >= " + time_of_param (4) + ")"
                 "   AND ($5::bigint IS NULL OR b.board_time < " + time_of_param (5) + ")"
                 "   AND ($6::text IS NULL OR b.station_id IN (SELECT id FROM stations WHERE name = $6))"
                 " ORDER BY b.station_id, b.local_id",
                 { optional_param (q.kiln), optional_param (q.run), optional_param (q.device), optional_param (q.from),
                   optional_param (q.to), optional_param (station) });

        // Keyed by the station's id: a station's name is put in each group once, not looked up and copied per board.
        using Key = std::tuple<std::int32_t, std::int64_t, long long, std::int32_t>;
        std::map<Key, BoardGroup> found;
        for (;;)
        {
            const auto slice = db.exec ("FETCH 20000 FROM report_boards");
            if (slice.rows() == 0)
                break;
            for (int row = 0; row < slice.rows(); ++row)
            {
                const auto station_id = slice.integer (row, 0);
                const auto kiln = static_cast<std::int32_t> (slice.integer (row, 1));
                const auto run = static_cast<std::int32_t> (slice.integer (row, 2));
                const auto package = static_cast<std::int32_t> (slice.integer (row, 3));
                const std::int64_t time = slice.integer (row, 4);
                // The charge whose span holds the board: the last one that started at or before it.
                const auto& list = spans[{ kiln, run }];
                auto at = std::upper_bound (list.begin(), list.end(), std::pair<std::int64_t, std::int64_t> { time, std::numeric_limits<std::int64_t>::max() });
                const std::int64_t charge_first = at == list.begin() ? time : std::prev (at)->first;
                auto [it, added] = found.try_emplace (Key { kiln, charge_first, station_id, q.by_package ? package : 0 });
                auto& g = it->second;
                if (added)
                {
                    g.kiln = kiln;
                    g.run = run;
                    g.charge = charge_first;
                    g.charge_first_ms = charge_first;
                    if (q.by_package)
                        g.package = package;
                    g.station = names[station_id];
                    g.first_ms = g.last_ms = time;
                }
                g.first_ms = std::min (g.first_ms, time);
                g.last_ms = std::max (g.last_ms, time);
                g.values.push_back (as_double (slice, row, 5));
            }
        }
        db.exec ("COMMIT");
        std::vector<BoardGroup> groups;
        groups.reserve (found.size());
        for (auto& [key, g] : found)
            groups.push_back (std::move (g));
        // Within a charge, the stations by name (then by id, and each one's packages, as the map had them).
        std::stable_sort (groups.begin(), groups.end(), [] (const BoardGroup& a, const BoardGroup& b) {
            return std::tie (a.kiln, a.charge, *a.station) < std::tie (b.kiln, b.charge, *b.station);
        });
        return groups;
    }
    catch (...)
    {
        if (db.alive())
            db.exec ("ROLLBACK");
        throw;
    }
}

std::vector<double> PlantReader::previous_deviations (const BoardGroup& of, const std::optional<std::string>& device, std::size_t count)
{
    return plant_reader::previous_deviations (db, of.kiln, of.charge_first_ms, run_gap_ms, Scope { of.station, device }, count);
}
} // namespace plant_reader
