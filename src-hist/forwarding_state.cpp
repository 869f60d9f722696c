/*
 * Keeps a forwarder's progress in the board history file over its own read-write connection. The
 * constructor opens the file through open_known_history and, when it finds an older version,
 * migrates it before any other call can run. cursor and set_aside_count read one target's row in
 * the forwarding table. advance moves that row's cursor forward, and set_aside records a refused
 * board and moves the cursor in one immediate transaction. Each failure becomes a HistoryReadError
 * that names the file and carries SQLite's message.
 */
#include "src-hist/forwarding_state.h"

#include "src-hist/board_history.h"
#include "src-hist/history_schema.h"

#include <sqlite3.h>


ForwardingState::ForwardingState (const std::string& file) : path (file)
{
    const history_schema::FileVersion found = open_known_history (db, path, false);
    if (found.version < history_schema::current_version)
    {
        // The station's name stays what the monitor last wrote (a version-1 file has none yet).
        const std::string station = found.version >= 2 ? db.text ("SELECT station FROM identity LIMIT 1") : std::string();
        const BoardHistoryOptions defaults;
        std::string error;
        // The gap is given in days and converted at 86400000 ms per day, widened to 64 bits first
        // so the product cannot overflow; 2 days would give 172800000.
        if (! history_schema::create_or_migrate (db, found, station, std::int64_t { defaults.run_gap_days } * 86400000, error))
            throw HistoryReadError { path + " cannot be brought up to date: " + error };
    }
}

void ForwardingState::fail (const std::string& what)
{
    throw HistoryReadError { path + " " + what + ": " + db.error() };
}

std::int64_t ForwardingState::cursor (const std::string& target)
{
    sql::Statement s (db, "SELECT cursor FROM forwarding WHERE target = ?");
    if (! s.prepared())
        fail ("cannot be read");
    s.bind (1, target);
    if (s.next_row())
        return s.integer (0);
    // A finished step with no row means the target has never been advanced, so it starts at 0; any
    // other result, such as a busy file after the timeout, is an error.
    if (s.last_result() != SQLITE_DONE)
        fail ("cannot be read");
    return 0;
}

void ForwardingState::advance (const std::string& target, std::int64_t id)
{
    // The upsert keeps the larger value, so advancing to 40 a cursor that stands at 50 leaves 50.
    sql::Statement s (db, "INSERT INTO forwarding (target, cursor) VALUES (?1, ?2)"
                          " ON CONFLICT (target) DO UPDATE SET cursor = max (cursor, excluded.cursor)");
    if (! s.prepared() || ! s.bind (1, target).bind (2, id).execute())
        fail ("cannot be written");
}

void ForwardingState::set_aside (const std::string& target, std::int64_t id, const std::string& reason, std::int64_t at_ms)
{
    // The write lock is taken up front so that the kept board and the moved cursor commit together
    // or not at all.
    if (! db.exec ("BEGIN IMMEDIATE"))
        fail ("cannot be written");
    sql::Statement keep (db, "INSERT OR REPLACE INTO forwarding_set_aside (target, board, at_ms, reason) VALUES (?, ?, ?, ?)");
    sql::Statement count (db, "INSERT INTO forwarding (target, cursor, set_aside) VALUES (?1, ?2, 1)"
                              " ON CONFLICT (target) DO UPDATE SET cursor = max (cursor, excluded.cursor), set_aside = set_aside + 1");
    if (keep.prepared() && count.prepared() && keep.bind (1, target).bind (2, id).bind (3, at_ms).bind (4, reason).execute()
        && count.bind (1, target).bind (2, id).execute() && db.exec ("COMMIT"))
        return;
    // Taken before ROLLBACK, whose own exec would replace the stored message.
    const std::string error = db.error();
    db.exec ("ROLLBACK");
    throw HistoryReadError { path + " cannot be written: " + error };
}

std::int64_t ForwardingState::set_aside_count (const std::string& target)
{
    sql::Statement s (db, "SELECT set_aside FROM forwarding WHERE target = ?");
    if (! s.prepared())
        fail ("cannot be read");
    s.bind (1, target);
    // A target with no row counts 0.
    return s.next_row() ? s.integer (0) : 0;
}
