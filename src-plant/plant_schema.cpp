/*
 * Creates and upgrades the plant database's schema, hands a station's batch to plant_receive, and
 * drops old monthly board partitions. Each schema version is one SQL script, and create_or_upgrade
 * runs those between the database's version and the one asked for. It does so in one transaction
 * under an advisory lock, recording each step in plant_schema's single row. read_info is the
 * shared check: prune here, and PlantReader, compare its version with current_version before
 * touching any table. receive turns a Batch's vectors into PostgreSQL array literals, built by
 * number, quoted and array_of, and passes them as text parameters to one plant_receive call;
 * role_sql only hands back a script for an administrator to run.
 */
#include "src-plant/plant_schema.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace plant_schema
{
namespace
{
// Board times are the station's (its clock may be off, a board may be dated years away) and every row must
// find a partition: months near the server's now get their own, anything else goes to the default one.
//
// The key. A unique index on a partitioned table must hold the partition key, so a board's key is (station,
// local id, board time) rather than (station, local id). That is as strong: a local id is given once in a
// history file and its row is never changed, so a board sent again carries the same time, lands in the same
// partition and meets its first copy there. A station is one history file (its UUID), so a re-created file is
// a station of its own and its ids start no quarrel with the old ones.
const char* const version_1_sql = R"sql(
CREATE TABLE plant_schema (
    version     integer     NOT NULL,
    database_id uuid        NOT NULL DEFAULT gen_random_uuid (),
    created     timestamptz NOT NULL DEFAULT now ()
);
CREATE UNIQUE INDEX plant_schema_one_row ON plant_schema ((true));

CREATE TABLE stations (
    id              integer     GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    history_uuid    uuid        NOT NULL UNIQUE,
    name            text        NOT NULL,
    login           name        NOT NULL DEFAULT session_user,
    acknowledged_id bigint      NOT NULL DEFAULT 0,
    dropped_boards  bigint      NOT NULL DEFAULT 0,
    last_contact    timestamptz NOT NULL DEFAULT now ()
);

CREATE TABLE devices (
    id         integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    station_id integer NOT NULL REFERENCES stations (id),
    prefix     text    NOT NULL,
    name       text    NOT NULL,
    UNIQUE (station_id, prefix)
);

-- No foreign keys here: plant_receive is the only writer and takes the station and device ids from the
-- tables above; a key check per board would double the cost of an insert.
CREATE TABLE boards (
    station_id integer          NOT NULL,
    local_id   bigint           NOT NULL,
    device_id  integer          NOT NULL,
    kiln       integer          NOT NULL,
    run        integer          NOT NULL,
    package    integer          NOT NULL,
    value      double precision NOT NULL CHECK (value > '-Infinity' AND value < 'Infinity'),
    reading1   double precision NOT NULL CHECK (reading1 > '-Infinity' AND reading1 < 'Infinity'),
    reading2   double precision NOT NULL CHECK (reading2 > '-Infinity' AND reading2 < 'Infinity'),
    board_time timestamptz      NOT NULL,
    received   timestamptz      NOT NULL DEFAULT now (),
    PRIMARY KEY (station_id, local_id, board_time)
) PARTITION BY RANGE (board_time);
CREATE TABLE boards_default PARTITION OF boards DEFAULT;
CREATE INDEX boards_by_time ON boards USING brin (board_time);
CREATE INDEX boards_by_kiln ON boards (station_id, kiln, run);

-- The partition of one month (UTC). Rows of that month that went to the default partition before it existed
-- move into it, so that a board sent again still meets its first copy.
CREATE FUNCTION plant_add_month (month date) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
    part text := format ('boards_y%sm%s', to_char (month, 'YYYY'), to_char (month, 'MM'));
    low text := to_char (month, 'YYYY-MM-DD') || ' 00:00:00+00';
    high text := to_char (month + interval '1 month', 'YYYY-MM-DD') || ' 00:00:00+00';
BEGIN
    IF to_regclass (part) IS NOT NULL THEN
        RETURN;
    END IF;
    PERFORM pg_advisory_xact_lock (hashtext ('vur plant partitions'));
    IF to_regclass (part) IS NOT NULL THEN
        RETURN;
    END IF;
    EXECUTE format ('CREATE TABLE %I (LIKE boards INCLUDING DEFAULTS INCLUDING CONSTRAINTS)', part);
    EXECUTE format ('WITH moved AS (DELETE FROM boards_default WHERE board_time >= %L AND board_time < %L RETURNING *)'
                    ' INSERT INTO %I SELECT * FROM moved', low, high, part);
    EXECUTE format ('ALTER TABLE boards ATTACH PARTITION %I FOR VALUES FROM (%L) TO (%L)', part, low, high);
END;
$$;

-- A batch from one station. Its login registers the station on first contact and may hand over boards for
-- stations it registered only.
CREATE FUNCTION plant_receive (history uuid, station_name text, dropped bigint, up_to bigint, ids bigint[], times bigint[],
                               prefixes text[], device_names text[], kilns integer[], runs integer[], packages integer[],
                               vals double precision[], r1 double precision[], r2 double precision[],
                               OUT station integer, OUT acknowledged bigint, OUT inserted bigint)
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
    this_month date := date_trunc ('month', now () AT TIME ZONE 'UTC')::date;
    m date;
BEGIN
    INSERT INTO stations AS s (history_uuid, name, dropped_boards, acknowledged_id) VALUES (history, station_name, dropped, up_to)
        ON CONFLICT (history_uuid) DO UPDATE
        SET name = excluded.name, dropped_boards = s.dropped_boards + excluded.dropped_boards, last_contact = now (),
            acknowledged_id = greatest (s.acknowledged_id, up_to)
        WHERE s.login = session_user
        RETURNING s.id INTO station;
    IF station IS NULL THEN
        RAISE EXCEPTION 'the station % (%) is forwarded by another login', station_name, history USING ERRCODE = '42501';
    END IF;
    -- A year back to next month gets its own partitions; further off, the default one.
    FOR m IN
        SELECT DISTINCT mo FROM (
            SELECT date_trunc ('month', timestamp 'epoch' + t * interval '1 millisecond')::date AS mo FROM unnest (times) t
            UNION SELECT this_month UNION SELECT (this_month + interval '1 month')::date) x
        WHERE mo >= this_month - interval '12 months' AND mo <= this_month + interval '1 month'
    LOOP
        PERFORM plant_add_month (m);
    END LOOP;
    INSERT INTO devices AS d (station_id, prefix, name)
        SELECT DISTINCT ON (u.p) station, u.p, u.n FROM unnest (prefixes, device_names) WITH ORDINALITY AS u (p, n, o)
        ORDER BY u.p, u.o DESC
        ON CONFLICT (station_id, prefix) DO UPDATE SET name = excluded.name WHERE d.name <> excluded.name;
    INSERT INTO boards (station_id, local_id, device_id, kiln, run, package, value, reading1, reading2, board_time)
        SELECT station, u.id, d.id, u.k, u.r, u.pk, u.v, u.a, u.b, timestamptz 'epoch' + u.t * interval '1 millisecond'
        FROM unnest (ids, times, prefixes, kilns, runs, packages, vals, r1, r2) AS u (id, t, p, k, r, pk, v, a, b)
        JOIN devices d ON d.station_id = station AND d.prefix = u.p
        ON CONFLICT DO NOTHING;
    GET DIAGNOSTICS inserted = ROW_COUNT;
    SELECT acknowledged_id INTO acknowledged FROM stations WHERE id = station;
END;
$$;

REVOKE ALL ON FUNCTION plant_add_month (date) FROM PUBLIC;
REVOKE ALL ON FUNCTION plant_receive (uuid, text, bigint, bigint, bigint[], bigint[], text[], text[], integer[], integer[],
                                      integer[], double precision[], double precision[], double precision[]) FROM PUBLIC;
)sql";

// Version 2: what the plant view reads on every refresh, kept as boards arrive instead of read from the boards
// each time. With a year of a mill in the boards table, a kiln's charges or a device's run in force were
// scans of millions of rows; now they are sums over a few hundred rows.
//
// board_days: the boards of one station, device, kiln, run and package on one UTC day, as counts and sums.
// A kiln charge ends at a pause longer than the run gap (days), so a day's boards never straddle two charges
// and a charge is a run of these rows. The wet and dry counts are taken against the limits kept in
// plant_schema, the ones the plant view shows.
//
// devices.last_*: the device's newest board (its kiln, run and package in force); stations.clock_*: the newest
// board time of the station's latest batch and when the server took it in, which shows a clock set wrong.
const char* const version_2_sql = R"sql(
ALTER TABLE plant_schema ADD COLUMN wet_pct double precision NOT NULL DEFAULT 19.0,
                         ADD COLUMN dry_pct double precision NOT NULL DEFAULT 10.0;
ALTER TABLE stations ADD COLUMN clock_board_time timestamptz, ADD COLUMN clock_received timestamptz;
ALTER TABLE devices ADD COLUMN last_time timestamptz, ADD COLUMN last_kiln integer, ADD COLUMN last_run integer,
                    ADD COLUMN last_package integer;

CREATE TABLE board_days (
    kiln        integer          NOT NULL,
    run         integer          NOT NULL,
    day         date             NOT NULL,
    station_id  integer          NOT NULL,
    device_id   integer          NOT NULL,
    package     integer          NOT NULL,
    boards      bigint           NOT NULL,
    sum         double precision NOT NULL,
    sum_squares double precision NOT NULL,
    wet         bigint           NOT NULL,
    dry         bigint           NOT NULL,
    first_time  timestamptz      NOT NULL,
    last_time   timestamptz      NOT NULL,
    PRIMARY KEY (kiln, run, day, station_id, device_id, package)
);
CREATE INDEX board_days_by_device ON board_days (device_id, kiln, run, day);

INSERT INTO board_days
    SELECT b.kiln, b.run, (b.board_time AT TIME ZONE 'UTC')::date, b.station_id, b.device_id, b.package, count (*), sum (b.value),
           sum (b.value * b.value), count (*) FILTER (WHERE b.value > l.wet_pct), count (*) FILTER (WHERE b.value < l.dry_pct),
           min (b.board_time), max (b.board_time)
    FROM boards b CROSS JOIN plant_schema l
    GROUP BY 1, 2, 3, 4, 5, 6;
UPDATE devices d SET last_time = n.board_time, last_kiln = n.kiln, last_run = n.run, last_package = n.package
    FROM (SELECT DISTINCT ON (device_id) device_id, board_time, kiln, run, package FROM boards
          ORDER BY device_id, board_time DESC, local_id DESC) n
    WHERE d.id = n.device_id;
UPDATE stations s SET clock_board_time = n.board_time, clock_received = n.received
    FROM (SELECT DISTINCT ON (station_id) station_id, received, board_time FROM boards
          ORDER BY station_id, received DESC, board_time DESC) n
    WHERE s.id = n.station_id;

-- Two stations bringing the first boards of a month at once: the second waits for the first's lock, and then
-- must see the partition the first made. A lookup by name reads the session's cached catalog, which taking an
-- advisory lock does not refresh, so it looked again, tried to make the partition a second time and failed the
-- batch; a query of pg_class reads what is committed now.
CREATE OR REPLACE FUNCTION plant_add_month (month date) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
    part text := format ('boards_y%sm%s', to_char (month, 'YYYY'), to_char (month, 'MM'));
    low text := to_char (month, 'YYYY-MM-DD') || ' 00:00:00+00';
    high text := to_char (month + interval '1 month', 'YYYY-MM-DD') || ' 00:00:00+00';
BEGIN
    IF to_regclass (part) IS NOT NULL THEN
        RETURN;
    END IF;
    PERFORM pg_advisory_xact_lock (hashtext ('vur plant partitions'));
    IF EXISTS (SELECT FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
               WHERE c.relname = part AND n.nspname = current_schema ()) THEN
        RETURN;
    END IF;
    EXECUTE format ('CREATE TABLE %I (LIKE boards INCLUDING DEFAULTS INCLUDING CONSTRAINTS)', part);
    EXECUTE format ('WITH moved AS (DELETE FROM boards_default WHERE board_time >= %L AND board_time < %L RETURNING *)'
                    ' INSERT INTO %I SELECT * FROM moved', low, high, part);
    EXECUTE format ('ALTER TABLE boards ATTACH PARTITION %I FOR VALUES FROM (%L) TO (%L)', part, low, high);
END;
$$;
REVOKE ALL ON FUNCTION plant_add_month (date) FROM PUBLIC;

-- A charge's boards, in time order: the kiln charge page and the reports across stations.
CREATE INDEX boards_by_charge ON boards (kiln, run, board_time);
DROP INDEX boards_by_kiln;

CREATE OR REPLACE FUNCTION plant_receive (history uuid, station_name text, dropped bigint, up_to bigint, ids bigint[], times bigint[],
                                          prefixes text[], device_names text[], kilns integer[], runs integer[], packages integer[],
                                          vals double precision[], r1 double precision[], r2 double precision[],
                                          OUT station integer, OUT acknowledged bigint, OUT inserted bigint)
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
    this_month date := date_trunc ('month', now () AT TIME ZONE 'UTC')::date;
    m date;
    newest timestamptz := (SELECT timestamptz 'epoch' + max (t) * interval '1 millisecond' FROM unnest (times) t);
    wet_limit double precision;
    dry_limit double precision;
BEGIN
    INSERT INTO stations AS s (history_uuid, name, dropped_boards, acknowledged_id, clock_board_time, clock_received)
        VALUES (history, station_name, dropped, up_to, newest, CASE WHEN newest IS NULL THEN NULL ELSE now () END)
        ON CONFLICT (history_uuid) DO UPDATE
        SET name = excluded.name, dropped_boards = s.dropped_boards + excluded.dropped_boards, last_contact = now (),
            acknowledged_id = greatest (s.acknowledged_id, up_to),
            clock_board_time = coalesce (excluded.clock_board_time, s.clock_board_time),
            clock_received = coalesce (excluded.clock_received, s.clock_received)
        WHERE s.login = session_user
        RETURNING s.id INTO station;
    IF station IS NULL THEN
        RAISE EXCEPTION 'the station % (%) is forwarded by another login', station_name, history USING ERRCODE = '42501';
    END IF;
    -- A year back to next month gets its own partitions; further off, the default one.
    FOR m IN
        SELECT DISTINCT mo FROM (
            SELECT date_trunc ('month', timestamp 'epoch' + t * interval '1 millisecond')::date AS mo FROM unnest (times) t
            UNION SELECT this_month UNION SELECT (this_month + interval '1 month')::date) x
        WHERE mo >= this_month - interval '12 months' AND mo <= this_month + interval '1 month'
    LOOP
        PERFORM plant_add_month (m);
    END LOOP;
    INSERT INTO devices AS d (station_id, prefix, name)
        SELECT DISTINCT ON (u.p) station, u.p, u.n FROM unnest (prefixes, device_names) WITH ORDINALITY AS u (p, n, o)
        ORDER BY u.p, u.o DESC
        ON CONFLICT (station_id, prefix) DO UPDATE SET name = excluded.name WHERE d.name <> excluded.name;
    SELECT wet_pct, dry_pct INTO wet_limit, dry_limit FROM plant_schema;
    -- Only the boards new to the server count in the sums: a batch sent twice adds nothing.
    WITH new_boards AS (
        INSERT INTO boards (station_id, local_id, device_id, kiln, run, package, value, reading1, reading2, board_time)
            SELECT station, u.id, d.id, u.k, u.r, u.pk, u.v, u.a, u.b, timestamptz 'epoch' + u.t * interval '1 millisecond'
            FROM unnest (ids, times, prefixes, kilns, runs, packages, vals, r1, r2) AS u (id, t, p, k, r, pk, v, a, b)
            JOIN devices d ON d.station_id = station AND d.prefix = u.p
            ON CONFLICT DO NOTHING
            RETURNING device_id, kiln, run, package, value, board_time),
    days AS (
        INSERT INTO board_days AS g
            SELECT kiln, run, (board_time AT TIME ZONE 'UTC')::date, station, device_id, package, count (*), sum (value),
                   sum (value * value), count (*) FILTER (WHERE value > wet_limit), count (*) FILTER (WHERE value < dry_limit),
                   min (board_time), max (board_time)
            FROM new_boards GROUP BY 1, 2, 3, 5, 6
            ON CONFLICT (kiln, run, day, station_id, device_id, package) DO UPDATE
            SET boards = g.boards + excluded.boards, sum = g.sum + excluded.sum, sum_squares = g.sum_squares + excluded.sum_squares,
                wet = g.wet + excluded.wet, dry = g.dry + excluded.dry, first_time = least (g.first_time, excluded.first_time),
                last_time = greatest (g.last_time, excluded.last_time)),
    latest AS (
        UPDATE devices d SET last_time = n.board_time, last_kiln = n.kiln, last_run = n.run, last_package = n.package
            FROM (SELECT DISTINCT ON (device_id) device_id, board_time, kiln, run, package FROM new_boards
                  ORDER BY device_id, board_time DESC) n
            WHERE d.id = n.device_id AND (d.last_time IS NULL OR n.board_time >= d.last_time))
    SELECT count (*) INTO inserted FROM new_boards;
    SELECT acknowledged_id INTO acknowledged FROM stations WHERE id = station;
END;
$$;
REVOKE ALL ON FUNCTION plant_receive (uuid, text, bigint, bigint, bigint[], bigint[], text[], text[], integer[], integer[],
                                      integer[], double precision[], double precision[], double precision[]) FROM PUBLIC;

-- A database whose roles were made under version 1: its readers read the sums too.
DO $do$
BEGIN
    IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'vur_reader') THEN
        GRANT SELECT ON board_days TO vur_reader;
    END IF;
END;
$do$;
)sql";

// What each version adds, in order: version_sql[v - 1] takes a database from version v - 1 to v.
const char* const version_sql[] = { version_1_sql, version_2_sql };
// The table and current_version must grow together: a new version appends its script here and
// raises current_version, or this fails to compile.
static_assert (std::size (version_sql) == current_version);

// Never run by create_or_upgrade; role_sql returns it as it stands. Its grants name every table,
// board_days included, so the schema must already be at version 2 when it is run.
const char* const roles_sql = R"sql(-- The plant database's roles: run once as the owner of its schema. One login per workstation, in vur_station;
-- one per person or program that reads, in vur_reader.
CREATE ROLE vur_station NOLOGIN;
CREATE ROLE vur_reader NOLOGIN;
GRANT USAGE ON SCHEMA public TO vur_station, vur_reader;
-- A station reads the schema's version and hands boards over through plant_receive, which adds only its own
-- boards and raises only its own progress; it reads and changes no table itself.
GRANT SELECT ON plant_schema TO vur_station;
GRANT EXECUTE ON FUNCTION plant_receive (uuid, text, bigint, bigint, bigint[], bigint[], text[], text[], integer[], integer[],
                                         integer[], double precision[], double precision[], double precision[]) TO vur_station;
GRANT SELECT ON plant_schema, stations, devices, boards, board_days TO vur_reader;
-- For example:
--   CREATE ROLE planer_hall_2 LOGIN PASSWORD '...' IN ROLE vur_station;
--   CREATE ROLE office LOGIN PASSWORD '...' IN ROLE vur_reader;
)sql";

// The text of one element of a double precision[] literal. %.17g prints enough digits for the
// server to read back the very same double: 0.1 goes as 0.10000000000000001.
std::string number (double v)
{
    // PostgreSQL reads these words for the values a meter should never give; the table refuses them.
    if (std::isnan (v))
        return "NaN";
    // The sign picks the word, so both infinities reach the table's CHECK, which refuses them.
    if (std::isinf (v))
        return v > 0 ? "Infinity" : "-Infinity";
    // 32 bytes hold the longest %.17g form, a sign, 17 digits, a point and a four-character
    // exponent, with room to spare.
    char text[32];
    std::snprintf (text, sizeof (text), "%.17g", v);
    return text;
}

// Builds a one-dimensional array literal: ids {3, 4} with the integer lambda give "{3,4}". An
// empty vector gives "{}", an empty array, so plant_receive's unnest yields no rows for it.
// `element` must return text already fit for an array element.
template <typename T, typename F>
std::string array_of (const std::vector<T>& items, F&& element)
{
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        if (i > 0)
            out += ',';
        out += element (items[i]);
    }
    return out + "}";
}

// Double-quotes an array element so that a comma, brace, space or the word NULL in a prefix or
// device name stays plain text. Only '"' and '\' need a backslash: a"b goes as "a\"b". The whole
// literal travels as a parameter, so no SQL quoting is needed on top.
std::string quoted (const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}
} // namespace

// Version 0 stands for no schema, which every caller checks for. It is given when the table is
// missing or when it has no row.
Info read_info (pg::Connection& db)
{
    Info info;
    // to_regclass gives NULL when no table of that name is found through the search path, so a
    // fresh database is told apart without an error that would abort a transaction.
    if (db.exec ("SELECT to_regclass ('plant_schema')").is_null (0, 0))
        return info;
    // The unique index on (true) allows at most one row, so the first row is the only one.
    const auto r = db.exec ("SELECT version, database_id FROM plant_schema");
    if (r.rows() == 0)
        return info;
    info.version = static_cast<int> (r.integer (0, 0));
    info.database_id = r.text (0, 1);
    return info;
}

// One line for the user when the database and this program disagree on the version.
std::string other_version_text (int version)
{
    return "the plant database has schema version " + std::to_string (version) + "; this program knows version "
           + std::to_string (current_version);
}

// up_to must lie in 1..current_version. Everything runs in one transaction, so a script that fails
// leaves the database at the version it had, and the text returned tells what was done.
std::string create_or_upgrade (pg::Connection& db, int up_to)
{
    // BEGIN comes first so the transaction-level advisory lock taken next is held until COMMIT or
    // ROLLBACK.
    db.exec ("BEGIN");
    try
    {
        // Two init-db at once: the second waits and then finds the schema made.
        db.exec ("SELECT pg_advisory_xact_lock (hashtext ('vur plant schema'))");
        // An upgrade works through every board there is: no statement limit of the connection's may stop it.
        db.exec ("SET LOCAL statement_timeout = 0");
        // Read only after the lock: a second caller that waited then sees the version the first
        // one committed and does nothing.
        const auto info = read_info (db);
        // A database newer than this program is refused whatever up_to asks: there is no way down.
        if (info.version > current_version)
            throw SchemaError (other_version_text (info.version));
        // Checked after the read so that a too-new database reports its version first.
        if (up_to < 1 || up_to > current_version)
            throw SchemaError ("no plant database schema version " + std::to_string (up_to));
        std::string done;
        // Asking for a version at or below the present one changes nothing: a database at 2 with
        // up_to 1 gives "version 2 is current".
        if (info.version >= up_to)
            done = "plant database schema version " + std::to_string (info.version) + " is current";
        else
        {
            // The functions run as their owner: they see only the schema they were made in (and pg_temp last),
            // never a schema a caller put first in its path.
            db.exec ("SELECT set_config ('search_path', quote_ident (current_schema ()) || ', pg_temp', true)");
            // The set_config above is local to this transaction (its third argument is true), and
            // the scripts' functions take that path through SET search_path FROM CURRENT. From 0
            // to 2 this runs version_1_sql, then version_2_sql, each followed by recording its
            // number.
            for (int version = info.version + 1; version <= up_to; ++version)
            {
                // A script is several statements with no parameters, so it goes as one simple
                // query; the first failing statement's error is the one thrown.
                db.run_script (version_sql[version - 1]);
                // Version 1's script creates plant_schema empty, so its row is inserted; every
                // later version updates that single row.
                if (version == 1)
                    db.exec ("INSERT INTO plant_schema (version) VALUES (1)");
                else
                    db.exec ("UPDATE plant_schema SET version = $1::integer", { std::to_string (version) });
            }
            // From 0 to 2 the text is "version 2 created"; from 1 to 2 it is "version 1 upgraded
            // to version 2".
            done = info.version == 0 ? "plant database schema version " + std::to_string (up_to) + " created"
                                     : "plant database schema version " + std::to_string (info.version) + " upgraded to version "
                                           + std::to_string (up_to);
        }
        // COMMIT also releases the advisory lock, letting a waiting init-db go on.
        db.exec ("COMMIT");
        return done;
    }
    catch (...)
    {
        // After a lost connection no ROLLBACK can be sent; the server ends the session's open
        // transaction itself.
        if (db.alive())
            db.exec ("ROLLBACK");
        throw;
    }
}

// Returned as text for an administrator; this program never runs it.
std::string role_sql()
{
    return roles_sql;
}

// One plant_receive call per batch. plant_receive reads the vectors by index in parallel, so
// element i of each belongs to the same board. Throws pg::Error, which classify sorts into retry,
// refused content or stop.
Received receive (pg::Connection& db, const Batch& b)
{
    // Generic, so the same lambda serves the 32-bit and the 64-bit vectors.
    const auto integer = [] (auto v) { return std::to_string (v); };
    // Every value goes as a text parameter and is cast in the statement; the function's OUT
    // parameters come back as the columns named here.
    const auto r = db.exec ("SELECT acknowledged, inserted FROM plant_receive ($1::uuid, $2, $3::bigint, $4::bigint, $5::bigint[],"
                            " $6::bigint[], $7::text[], $8::text[], $9::integer[], $10::integer[], $11::integer[],"
                            " $12::double precision[], $13::double precision[], $14::double precision[])",
                            { b.history_uuid, b.station_name, std::to_string (b.dropped), std::to_string (b.up_to),
                              array_of (b.ids, integer), array_of (b.times_ms, integer), array_of (b.prefixes, quoted),
                              array_of (b.devices, quoted), array_of (b.kilns, integer), array_of (b.runs, integer),
                              array_of (b.packages, integer), array_of (b.values, number), array_of (b.readings1, number),
                              array_of (b.readings2, number) });
    // The function returns exactly one row. acknowledged is the station's acknowledged_id after it
    // was raised to at least up_to; inserted counts only boards new to the server, repeats being
    // skipped by ON CONFLICT DO NOTHING.
    Received received;
    received.acknowledged = r.integer (0, 0);
    received.inserted = r.integer (0, 1);
    return received;
}

// Drops each month partition whose whole month ended keep_months or more months before the current
// UTC month began, with that month's day sums, and returns the names. With keep_months 3 during
// June, February's partition and older ones go, while March to June stay; keep_months 0 drops
// every month before the current one.
std::vector<std::string> prune (pg::Connection& db, int keep_months)
{
    // Checked outside the transaction: a wrong version throws before anything is begun.
    const auto info = read_info (db);
    if (info.version != current_version)
        throw SchemaError (info.version == 0 ? "no plant database schema here (run init-db)" : other_version_text (info.version));
    // One transaction: every drop and its sums' delete commit together, or none does.
    db.exec ("BEGIN");
    try
    {
        // Only the partitions plant_add_month names; the default partition (boards dated far off) stays.
        const auto old = db.exec (
            "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid"
            " WHERE i.inhparent = 'boards'::regclass AND c.relname ~ '^boards_y[0-9]{4}m[0-9]{2}$'"
            " AND to_date (substr (c.relname, 9, 4) || substr (c.relname, 14, 2), 'YYYYMM') + interval '1 month'"
            "     <= date_trunc ('month', now () AT TIME ZONE 'UTC') - make_interval (months => $1::integer)"
            " ORDER BY c.relname",
            { std::to_string (keep_months) });
        // Filled only as drops succeed; on a throw the list is lost with the rolled-back work.
        std::vector<std::string> dropped;
        for (int row = 0; row < old.rows(); ++row)
        {
            // The SQL's 1-based positions 9 and 14 are this code's 0-based 8 and 13: in
            // boards_yYYYYmMM they pick the four year digits and the two month digits, joined as
            // YYYYMM for to_date.
            const auto name = old.text (row, 0);
            // The name matched the pattern above: letters, digits and '_' only.
            db.exec ("DROP TABLE " + name);
            // The month's sums go with its boards (its days are the partition's: a board lies in its month's
            // partition once that exists).
            db.exec ("DELETE FROM board_days WHERE day >= to_date ($1, 'YYYYMM') AND day < to_date ($1, 'YYYYMM') + interval '1 month'",
                     { name.substr (8, 4) + name.substr (13, 2) });
            // In the query's name order, which for this fixed-width pattern is month order.
            dropped.push_back (name);
        }
        // Until this commit, readers still see the partitions and sums that were dropped.
        db.exec ("COMMIT");
        return dropped;
    }
    catch (...)
    {
        // As in create_or_upgrade: only a live connection can take the ROLLBACK, and the original
        // error is thrown on.
        if (db.alive())
            db.exec ("ROLLBACK");
        throw;
    }
}
} // namespace plant_schema
