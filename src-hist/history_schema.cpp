#include "src-hist/history_schema.h"

#include <chrono>
#include <cstdio>
#include <random>

namespace history_schema
{
namespace
{
// Ids are AUTOINCREMENT: a row id is never given twice, even after the newest rows are deleted or the table is
// emptied, so that (identity, id) names one board for good wherever it is sent.
const char* const tables_sql = R"sql(
CREATE TABLE identity (
    uuid       TEXT    NOT NULL,
    station    TEXT    NOT NULL,
    created_ms INTEGER NOT NULL
);
CREATE TABLE charges (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    kiln        INTEGER NOT NULL,
    run         INTEGER NOT NULL,
    first_ms    INTEGER NOT NULL,
    last_ms     INTEGER NOT NULL,
    boards      INTEGER NOT NULL,
    sum         REAL    NOT NULL,
    sum_squares REAL    NOT NULL
);
CREATE TABLE charge_devices (
    charge      INTEGER NOT NULL,
    prefix      TEXT    NOT NULL,
    first_ms    INTEGER NOT NULL,
    last_ms     INTEGER NOT NULL,
    boards      INTEGER NOT NULL,
    sum         REAL    NOT NULL,
    sum_squares REAL    NOT NULL,
    PRIMARY KEY (charge, prefix)
) WITHOUT ROWID;
CREATE TABLE boards (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    time_ms  INTEGER NOT NULL,
    prefix   TEXT    NOT NULL,
    device   TEXT    NOT NULL,
    reading1 REAL    NOT NULL,
    reading2 REAL    NOT NULL,
    value    REAL    NOT NULL,
    kiln     INTEGER NOT NULL,
    run      INTEGER NOT NULL,
    package  INTEGER NOT NULL,
    charge   INTEGER NOT NULL
);
)sql";

// Forwarding, one row per plant database (its own id, never its address: a moved server keeps its cursor, a
// re-created one starts again). `cursor`: the highest board id that database has committed or that was set
// aside for it; the retention removes no board above the lowest cursor.
const char* const forwarding_tables_sql = R"sql(
CREATE TABLE forwarding (
    target    TEXT    PRIMARY KEY,
    cursor    INTEGER NOT NULL,
    set_aside INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE TABLE forwarding_set_aside (
    target  TEXT    NOT NULL,
    board   INTEGER NOT NULL,
    at_ms   INTEGER NOT NULL,
    reason  TEXT    NOT NULL,
    PRIMARY KEY (target, board)
) WITHOUT ROWID;
)sql";

// The reports ask for a charge's boards (by package), a kiln over a time span, a time span, and a device over a
// time span; a kiln's baseline walks its charges newest first.
const char* const indexes_sql = R"sql(
CREATE INDEX charges_by_run ON charges (kiln, run, id);
CREATE INDEX charges_by_start ON charges (kiln, first_ms);
CREATE INDEX boards_by_charge ON boards (charge, package);
CREATE INDEX boards_by_kiln_time ON boards (kiln, time_ms);
CREATE INDEX boards_by_time ON boards (time_ms);

)sql";

// Version 1 to 2. A (kiln, run) whose consecutive boards lie further apart than the gap (?1) starts a new
// charge, as the writer decides from now on; the boards keep their ids.
const char* const migrate_v1_sql = R"sql(
CREATE TEMP TABLE board_charges AS
    SELECT id, kiln, run, time_ms, sum (starts) OVER (PARTITION BY kiln, run ORDER BY time_ms, id ROWS UNBOUNDED PRECEDING) AS ordinal
    FROM (SELECT id, kiln, run, time_ms,
                 CASE WHEN lag (time_ms) OVER (PARTITION BY kiln, run ORDER BY time_ms, id) IS NULL
                        OR time_ms - lag (time_ms) OVER (PARTITION BY kiln, run ORDER BY time_ms, id) > ?1
                      THEN 1 ELSE 0 END AS starts
          FROM boards);
)sql";

// Charges are numbered in the order they started, as the writer numbers them.
const char* const migrate_v1_number_sql = R"sql(
CREATE TEMP TABLE charge_numbers AS
    SELECT kiln, run, ordinal, row_number () OVER (ORDER BY min (time_ms), kiln, run, ordinal) AS charge
    FROM temp.board_charges GROUP BY kiln, run, ordinal;
)sql";

const char* const migrate_v1_fill_sql = R"sql(
ALTER TABLE boards RENAME TO boards_v1;
DROP INDEX IF EXISTS boards_by_kiln_run;
DROP INDEX IF EXISTS boards_by_time;
DROP INDEX IF EXISTS boards_by_device;
DROP INDEX IF EXISTS runs_by_start;
)sql";

const char* const migrate_v1_copy_sql = R"sql(
INSERT INTO boards (id, time_ms, prefix, device, reading1, reading2, value, kiln, run, package, charge)
    SELECT b.id, b.time_ms, b.prefix, b.device, b.reading1, b.reading2, b.value, b.kiln, b.run, b.package, c.charge
    FROM boards_v1 b JOIN temp.board_charges bc ON bc.id = b.id
         JOIN temp.charge_numbers c ON c.kiln = bc.kiln AND c.run = bc.run AND c.ordinal = bc.ordinal
    ORDER BY b.id;
INSERT INTO charges (id, kiln, run, first_ms, last_ms, boards, sum, sum_squares)
    SELECT charge, min (kiln), min (run), min (time_ms), max (time_ms), count (*), total (value), total (value * value)
    FROM boards GROUP BY charge;
INSERT INTO charge_devices (charge, prefix, first_ms, last_ms, boards, sum, sum_squares)
    SELECT charge, prefix, min (time_ms), max (time_ms), count (*), total (value), total (value * value)
    FROM boards GROUP BY charge, prefix;
DROP TABLE boards_v1;
DROP TABLE runs;
DROP TABLE temp.board_charges;
DROP TABLE temp.charge_numbers;
)sql";

// What a version-1 file looks like through the current names. A charge is its (kiln, run), as version 1 kept
// them; its id is made from the two numbers.
const char* const present_v1_sql = R"sql(
CREATE TEMP VIEW identity AS SELECT '' AS uuid, '' AS station, 0 AS created_ms WHERE 0;
CREATE TEMP VIEW charges AS
    SELECT kiln * 4294967296 + run + 2147483648 AS id, kiln, run, first_ms, last_ms, boards, sum, sum_squares FROM main.runs;
CREATE TEMP VIEW charge_devices AS
    SELECT kiln * 4294967296 + run + 2147483648 AS charge, prefix, min (time_ms) AS first_ms, max (time_ms) AS last_ms,
           count (*) AS boards, total (value) AS sum, total (value * value) AS sum_squares
    FROM main.boards GROUP BY kiln, run, prefix;
CREATE TEMP VIEW boards AS
    SELECT id, time_ms, prefix, device, reading1, reading2, value, kiln, run, package,
           kiln * 4294967296 + run + 2147483648 AS charge
    FROM main.boards;
)sql";

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

bool stamp (sql::Connection& db, std::string& error)
{
    if (db.exec ("PRAGMA application_id=" + std::to_string (application_id) + "; PRAGMA user_version="
                 + std::to_string (current_version) + ";"))
        return true;
    error = db.error();
    return false;
}

bool record_identity (sql::Connection& db, const std::string& station, std::string& error)
{
    sql::Statement insert (db, "INSERT INTO identity (uuid, station, created_ms) VALUES (?, ?, ?)");
    if (! insert.prepared() || ! insert.bind (1, make_uuid()).bind (2, station).bind (3, now_ms()).execute())
    {
        error = db.error();
        return false;
    }
    return true;
}

bool migrate_from_v1 (sql::Connection& db, const std::string& station, std::int64_t run_gap_ms, std::string& error)
{
    sql::Statement split (db, migrate_v1_sql);
    if (! split.prepared() || ! split.bind (1, run_gap_ms).execute())
    {
        error = db.error();
        return false;
    }
    if (! db.exec (migrate_v1_number_sql) || ! db.exec (migrate_v1_fill_sql) || ! db.exec (tables_sql) || ! db.exec (migrate_v1_copy_sql) || ! db.exec (indexes_sql))
    {
        error = db.error();
        return false;
    }
    if (! db.exec (forwarding_tables_sql))
    {
        error = db.error();
        return false;
    }
    return record_identity (db, station, error);
}

// Version 2 to 3: only new tables; every row stays as it is.
bool migrate_from_v2 (sql::Connection& db, const std::string& station, std::string& error)
{
    sql::Statement rename (db, "UPDATE identity SET station = ?1 WHERE station != ?1");
    if (db.exec (forwarding_tables_sql) && rename.prepared() && rename.bind (1, station).execute())
        return true;
    error = db.error();
    return false;
}
} // namespace

bool inspect (sql::Connection& db, FileVersion& found, std::string& error)
{
    sql::Statement check (db, "SELECT (SELECT application_id FROM pragma_application_id),"
                              " (SELECT user_version FROM pragma_user_version),"
                              " (SELECT count(*) FROM sqlite_schema)");
    if (! check.prepared() || ! check.next_row())
    {
        error = db.error();
        return false;
    }
    const auto app_id = check.integer (0);
    const auto version = static_cast<std::int32_t> (check.integer (1));
    const auto tables = check.integer (2);
    found.version = version;
    if (tables == 0)
        found.kind = FileKind::empty;
    else if (app_id != application_id || version < oldest_version)
        found.kind = FileKind::foreign;
    else if (version > current_version)
        found.kind = FileKind::newer;
    else
        found.kind = FileKind::ours;
    return true;
}

std::string newer_version_text (std::int32_t version)
{
    return "written by a newer version of the monitor (board history version " + std::to_string (version)
           + "; this one knows versions " + std::to_string (oldest_version) + " to " + std::to_string (current_version) + ")";
}

bool create_or_migrate (sql::Connection& db, const FileVersion& found, const std::string& station,
                        std::int64_t run_gap_ms, std::string& error)
{
    if (found.kind != FileKind::empty && found.kind != FileKind::ours)
    {
        error = "not a board history database this program can write";
        return false;
    }
    if (! db.exec ("BEGIN IMMEDIATE"))
    {
        error = db.error();
        return false;
    }
    // Read again inside the transaction: another process may have created or migrated the file meanwhile.
    FileVersion now;
    bool done = inspect (db, now, error);
    if (done && now.kind == FileKind::empty)
        done = (db.exec (tables_sql) && db.exec (indexes_sql) && db.exec (forwarding_tables_sql)) ? record_identity (db, station, error) : (error = db.error(), false);
    else if (done && now.kind == FileKind::ours && now.version == 1)
        done = migrate_from_v1 (db, station, run_gap_ms, error);
    else if (done && now.kind == FileKind::ours && now.version == 2)
        done = migrate_from_v2 (db, station, error);
    else if (done && now.kind == FileKind::ours)
    {
        sql::Statement rename (db, "UPDATE identity SET station = ?1 WHERE station != ?1");
        done = rename.prepared() && rename.bind (1, station).execute();
        if (! done)
            error = db.error();
    }
    else if (done)
    {
        error = now.kind == FileKind::newer ? newer_version_text (now.version) : "the file is not a board history database";
        done = false;
    }
    if (done && stamp (db, error) && db.exec ("COMMIT"))
        return true;
    if (done)
        error = db.error();
    db.exec ("ROLLBACK");
    return false;
}

bool present_as_current (sql::Connection& db, const FileVersion& found, std::string& error)
{
    // A version-2 file differs only by the forwarding tables, which no reader asks for.
    if (found.kind != FileKind::ours || found.version >= 2)
        return true;
    if (db.exec (present_v1_sql))
        return true;
    error = db.error();
    return false;
}

std::string make_uuid()
{
    std::random_device source;
    unsigned char bytes[16];
    for (auto& b : bytes)
        b = static_cast<unsigned char> (source() & 0xff);
    bytes[6] = static_cast<unsigned char> ((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char> ((bytes[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf (text, sizeof (text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1],
                   bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11], bytes[12],
                   bytes[13], bytes[14], bytes[15]);
    return text;
}
} // namespace history_schema
