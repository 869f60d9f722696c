/*
 * Reads the board history over a read-only connection. open_known_history checks the path, opens
 * it and classifies it through history_schema::inspect, refusing missing, unreadable, newer and
 * foreign files. For a version-1 file, HistoryReader's constructor lays temporary views over it so
 * every query here can use the current names, and then it reads the identity row. groups builds a
 * filtered query and folds consecutive rows into groups, and previous_deviations turns stored
 * per-charge totals into standard deviations. next_rows, waiting_after and furthest_cursor serve a
 * forwarder walking boards by id.
 */
#include "src-hist/history_reader.h"

#include "src-hist/history_schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

history_schema::FileVersion open_known_history (sql::Connection& db, const std::string& path, bool read_only)
{
    std::error_code ec;
    // Checked before opening because a read-write open creates a missing file; the error_code
    // overload turns a filesystem error into false instead of an exception.
    if (! std::filesystem::is_regular_file (std::filesystem::u8path (path), ec))
        throw HistoryReadError { "no such file: " + path };
    if (! db.open (path, read_only))
        throw HistoryReadError { path + " cannot be opened: " + db.error() };
    // The monitor may be committing: wait for its short transactions rather than fail.
    sqlite3_busy_timeout (db.handle(), 5000);
    history_schema::FileVersion found;
    std::string error;
    // SQLite's own words tell a foreign file ("file is not a database") from a damaged one.
    if (! history_schema::inspect (db, found, error))
        throw HistoryReadError { path + " cannot be read: " + error };
    if (found.kind == history_schema::FileKind::newer)
        throw HistoryReadError { path + " was " + history_schema::newer_version_text (found.version) };
    // Reached by an empty file with no tables as well as by a foreign one.
    if (found.kind != history_schema::FileKind::ours)
        throw HistoryReadError { path + " is not a board history database" };
    return found;
}

HistoryReader::HistoryReader (const std::string& file) : path (file)
{
    const history_schema::FileVersion found = open_known_history (db, path, true);
    std::string error;
    if (! history_schema::present_as_current (db, found, error))
        throw HistoryReadError { path + " cannot be read: " + error };
    who.version = found.version;
    // In a version-1 file the identity view yields no row, leaving uuid and station empty.
    sql::Statement s (db, "SELECT uuid, station FROM identity LIMIT 1");
    if (! s.prepared())
        fail_reading();
    if (s.next_row())
    {
        who.uuid = s.text (0);
        who.station = s.text (1);
    }
}

void HistoryReader::fail_reading()
{
    throw HistoryReadError { path + " cannot be read: " + db.error() };
}

std::vector<BoardGroup> HistoryReader::groups (const BoardQuery& q)
{
    // Starting from "1" lets each filter be appended with AND. The run filter sits inside the kiln
    // subquery, so it applies only when a kiln is also given.
    std::string where = "1";
    if (q.kiln)
        where += " AND charge IN (SELECT id FROM charges WHERE kiln = ?1" + std::string (q.run ? " AND run = ?2" : "") + ")";
    if (q.device)
        where += " AND prefix = ?3";
    if (q.from)
        where += " AND time_ms >= ?4";
    if (q.to)
        where += " AND time_ms < ?5";
    sql::Statement s (db, "SELECT kiln, run, charge, package, time_ms, value FROM boards WHERE " + where
                              + (q.by_package ? " ORDER BY kiln, charge, package, id" : " ORDER BY kiln, charge, id"));
    if (! s.prepared())
        fail_reading();
    if (q.kiln)
        s.bind (1, *q.kiln);
    if (q.run)
        s.bind (2, *q.run);
    if (q.device)
        s.bind (3, *q.device);
    if (q.from)
        s.bind (4, *q.from);
    if (q.to)
        s.bind (5, *q.to);

    std::vector<BoardGroup> found;
    while (s.next_row())
    {
        const auto charge = s.integer (2);
        const auto package = static_cast<std::int32_t> (s.integer (3));
        const auto time = s.integer (4);
        // A new group starts when the charge changes, or the package in by_package mode; rows of
        // charge 7 with packages 1, 1, 2 give two groups by package and one otherwise.
        if (found.empty() || found.back().charge != charge || (q.by_package && found.back().package != package))
        {
            BoardGroup group;
            group.kiln = static_cast<std::int32_t> (s.integer (0));
            group.run = static_cast<std::int32_t> (s.integer (1));
            group.charge = charge;
            if (q.by_package)
                group.package = package;
            group.first_ms = group.last_ms = time;
            found.push_back (std::move (group));
        }
        auto& group = found.back();
        // Rows are in id order, not time order, so the span is widened row by row.
        group.first_ms = std::min (group.first_ms, time);
        group.last_ms = std::max (group.last_ms, time);
        group.values.push_back (s.real (5));
    }
    if (s.last_result() != SQLITE_DONE)
        fail_reading();

    sql::Statement start (db, "SELECT first_ms FROM charges WHERE id = ?");
    if (! start.prepared())
        fail_reading();
    for (auto& group : found)
    {
        // The charge's own start comes from the charges table, and the group's earliest board is
        // used when that row is missing. Reset clears the binding so the next group can bind
        // again.
        group.charge_first_ms = start.bind (1, group.charge).next_row() ? start.integer (0) : group.first_ms;
        start.reset();
    }
    return found;
}

std::vector<double> HistoryReader::previous_deviations (const BoardGroup& of, const std::optional<std::string>& device, std::size_t count)
{
    // Both read the totals kept per charge: `count` rows through an index, however long the history.
    sql::Statement s (db, device ? "SELECT d.boards, d.sum, d.sum_squares FROM charges c JOIN charge_devices d ON d.charge = c.id AND d.prefix = ?4"
                                   " WHERE c.kiln = ?1 AND c.id != ?3 AND c.first_ms < ?2 AND d.boards > 1 ORDER BY c.first_ms DESC LIMIT ?5"
                                 : "SELECT boards, sum, sum_squares FROM charges WHERE kiln = ?1 AND id != ?3 AND first_ms < ?2 AND boards > 1"
                                   " ORDER BY first_ms DESC LIMIT ?5");
    if (! s.prepared())
        fail_reading();
    // Binding the charge's start and its id admits only charges that began earlier and excludes
    // this one.
    s.bind (1, of.kiln).bind (2, of.charge_first_ms).bind (3, of.charge).bind (5, static_cast<std::int64_t> (count));
    if (device)
        s.bind (4, *device);
    std::vector<double> deviations;
    while (s.next_row())
    {
        const double n = s.real (0);
        const double s1 = s.real (1);
        const double s2 = s.real (2);
        // Sample deviation from the totals: for values 1, 2, 3, n=3, s1=6, s2=14, so (14-12)/2=1
        // and the result is 1. The floor at zero absorbs rounding below zero, and the query's
        // boards > 1 keeps n-1 from being zero.
        deviations.push_back (std::sqrt (std::max (0.0, (s2 - s1 * s1 / n) / (n - 1.0))));
    }
    if (s.last_result() != SQLITE_DONE)
        fail_reading();
    // The query returns the newest charge first; reversing gives oldest first.
    std::reverse (deviations.begin(), deviations.end());
    return deviations;
}

std::vector<StoredBoard> HistoryReader::next_rows (std::int64_t after_id, std::size_t count)
{
    sql::Statement s (db, "SELECT id, charge, time_ms, prefix, device, reading1, reading2, value, kiln, run, package FROM boards"
                          " WHERE id > ? ORDER BY id LIMIT ?");
    if (! s.prepared())
        fail_reading();
    s.bind (1, after_id).bind (2, static_cast<std::int64_t> (count));
    std::vector<StoredBoard> rows;
    while (s.next_row())
    {
        StoredBoard row;
        row.id = s.integer (0);
        row.charge = s.integer (1);
        auto& b = row.board;
        b.time_ms = s.integer (2);
        b.prefix = s.text (3);
        b.device = s.text (4);
        b.reading1 = s.real (5);
        b.reading2 = s.real (6);
        b.value = s.real (7);
        b.kiln = static_cast<std::int32_t> (s.integer (8));
        b.run = static_cast<std::int32_t> (s.integer (9));
        b.package = static_cast<std::int32_t> (s.integer (10));
        rows.push_back (std::move (row));
    }
    if (s.last_result() != SQLITE_DONE)
        fail_reading();
    return rows;
}

std::pair<std::int64_t, std::int64_t> HistoryReader::waiting_after (std::int64_t after_id)
{
    // The oldest by id, not by time: a clock set back must not hide boards that wait.
    sql::Statement s (db, "SELECT count (*), (SELECT time_ms FROM boards WHERE id > ?1 ORDER BY id LIMIT 1) FROM boards WHERE id > ?1");
    if (! s.prepared())
        fail_reading();
    s.bind (1, after_id);
    if (! s.next_row())
        fail_reading();
    return { s.integer (0), s.integer (1) };
}

std::int64_t HistoryReader::furthest_cursor()
{
    // A file no forwarder has opened yet (an older version's) has no such table: nothing was forwarded.
    if (db.integer ("SELECT count (*) FROM sqlite_master WHERE name = 'forwarding'") == 0)
        return 0;
    return db.integer ("SELECT coalesce (max (cursor), 0) FROM forwarding");
}
