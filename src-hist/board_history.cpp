#include "src-hist/board_history.h"

#include "src-hist/history_schema.h"
#include "src-hist/sqlite_statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <system_error>

namespace
{
constexpr std::int64_t day_ms = 86400000;

struct Totals
{
    std::int64_t first_ms = 0;
    std::int64_t last_ms = 0;
    std::int64_t boards = 0;
    double sum = 0.0;
    double sum_squares = 0.0;

    void add (std::int64_t time_ms, double value)
    {
        first_ms = boards == 0 ? time_ms : std::min (first_ms, time_ms);
        last_ms = boards == 0 ? time_ms : std::max (last_ms, time_ms);
        ++boards;
        sum += value;
        sum_squares += value * value;
    }
};

// A statement that failed for what one row holds, not for the state of the database: that row is set aside
// and the others go on. A full disk, a lost file or a lock fails the whole batch instead.
bool refused_for_its_content (int result)
{
    const int primary = result & 0xff;
    return primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH || primary == SQLITE_TOOBIG || primary == SQLITE_RANGE;
}

std::string board_text (const BoardRecord& b)
{
    char numbers[160];
    std::snprintf (numbers, sizeof (numbers), "reading1=%.17g reading2=%.17g value=%.17g kiln=%d run=%d package=%d", b.reading1,
                   b.reading2, b.value, b.kiln, b.run, b.package);
    return "time_ms=" + std::to_string (b.time_ms) + " prefix=" + b.prefix + " device=" + b.device + " " + numbers;
}
} // namespace

struct BoardHistory::Database
{
    sql::Connection connection;
    sql::Statement insert;
    sql::Statement latest_charge;
    sql::Statement new_charge;
    sql::Statement add_to_charge;
    sql::Statement add_to_charge_device;
    sql::Statement newest_time;
    sql::Statement prune;
    sql::Statement prune_charges;
    // The latest charge of each (kiln, run) and its last board, as committed or written in the open batch.
    std::map<std::pair<std::int32_t, std::int32_t>, std::pair<std::int64_t, std::int64_t>> charges;

    bool prepare()
    {
        insert = sql::Statement (connection, "INSERT INTO boards (time_ms, prefix, device, reading1, reading2, value, kiln, run, package, charge)"
                                             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        latest_charge = sql::Statement (connection, "SELECT id, last_ms FROM charges WHERE kiln = ? AND run = ? ORDER BY id DESC LIMIT 1");
        new_charge = sql::Statement (connection, "INSERT INTO charges (kiln, run, first_ms, last_ms, boards, sum, sum_squares)"
                                                 " VALUES (?, ?, ?, ?, 0, 0, 0)");
        add_to_charge = sql::Statement (connection, "UPDATE charges SET first_ms = min (first_ms, ?2), last_ms = max (last_ms, ?3),"
                                                    " boards = boards + ?4, sum = sum + ?5, sum_squares = sum_squares + ?6 WHERE id = ?1");
        add_to_charge_device = sql::Statement (
            connection, "INSERT INTO charge_devices (charge, prefix, first_ms, last_ms, boards, sum, sum_squares) VALUES (?, ?, ?, ?, ?, ?, ?)"
                        " ON CONFLICT (charge, prefix) DO UPDATE SET first_ms = min (first_ms, excluded.first_ms),"
                        " last_ms = max (last_ms, excluded.last_ms), boards = boards + excluded.boards, sum = sum + excluded.sum,"
                        " sum_squares = sum_squares + excluded.sum_squares");
        newest_time = sql::Statement (connection, "SELECT max (time_ms) FROM boards");
        // A board not yet forwarded to every plant database this file forwards to stays, however old: the
        // retention must not decide what the plant never sees.
        prune = sql::Statement (connection, "DELETE FROM boards WHERE id IN (SELECT id FROM boards WHERE time_ms < ?1"
                                            " AND id <= (SELECT coalesce (min (cursor), ?3) FROM forwarding)"
                                            " ORDER BY time_ms LIMIT ?2)");
        // A charge goes with its last board, never before: the reports find a charge's boards through it.
        prune_charges = sql::Statement (connection, "DELETE FROM charges WHERE last_ms < ?1 AND NOT EXISTS"
                                                    " (SELECT 1 FROM boards WHERE boards.charge = charges.id)");
        for (const auto* s : { &insert, &latest_charge, &new_charge, &add_to_charge, &add_to_charge_device, &newest_time, &prune, &prune_charges })
            if (! s->prepared())
                return false;
        return true;
    }
};

BoardHistory::BoardHistory (BoardHistoryOptions opts) : options (std::move (opts))
{
    options.batch_size = std::max<std::size_t> (options.batch_size, 1);
    options.queue_bound = std::max<std::size_t> (options.queue_bound, 1);
    options.prune_rows = std::max<std::size_t> (options.prune_rows, 1);
    // The first board after a quiet spell is committed at once; only the boards behind it gather.
    last_commit = std::chrono::steady_clock::now() - options.commit_interval;
    writer = std::thread ([this] { writer_loop(); });
}

BoardHistory::~BoardHistory()
{
    {
        std::lock_guard<std::mutex> guard (mutex);
        stopping = true;
    }
    wake.notify_all();
    writer.join();
}

void BoardHistory::add (BoardRecord board)
{
    bool log_drop = false;
    bool notify = false;
    {
        std::lock_guard<std::mutex> guard (mutex);
        queue.push_back (std::move (board));
        ++added;
        while (queue.size() + in_flight > options.queue_bound && ! queue.empty())
        {
            queue.pop_front();
            ++state.dropped;
            ++done;
            log_drop = ! drop_logged;
            drop_logged = true;
        }
        state.waiting = queue.size() + in_flight;
        // The writer needs waking only to start its commit interval or when a full batch waits; a board in
        // between would only wake it to go back to sleep.
        notify = queue.size() == 1 || queue.size() >= options.batch_size;
    }
    if (notify)
        wake.notify_one();
    // The log is the caller's; it is told on the reading thread only once per failure, so this costs nothing
    // per board.
    if (log_drop && options.log)
        options.log ("board history: more than " + std::to_string (options.queue_bound)
                     + " boards waiting, the oldest are dropped");
}

BoardHistoryStatus BoardHistory::status() const
{
    std::lock_guard<std::mutex> guard (mutex);
    return state;
}

bool BoardHistory::flush (std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard (mutex);
    const auto target = added;
    // Every record file asks, most of them with nothing new waiting: no need to wake the writer for those.
    if (state.failing || done >= target)
        return done >= target;
    commit_requested = std::max (commit_requested, target);
    wake.notify_one();
    progress.wait_for (guard, timeout, [&] { return done >= target || state.failing; });
    return done >= target && ! state.failing;
}

BoardHistoryStatus BoardHistory::wait_until (const std::function<bool (const BoardHistoryStatus&)>& condition,
                                             std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard (mutex);
    progress.wait_for (guard, timeout, [&] { return condition (state); });
    return state;
}

std::int64_t BoardHistory::now_ms() const
{
    if (options.now_ms)
        return options.now_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds> (
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void BoardHistory::fail (const std::string& reason)
{
    db.reset();
    // Only the writer changes `failing`, so it can be read first and the line logged before anyone waiting
    // for the failure sees it.
    bool first = false;
    {
        std::lock_guard<std::mutex> guard (mutex);
        first = ! state.failing;
    }
    if (first && options.log)
        options.log ("board history " + options.path + " cannot be written, boards wait in memory: " + reason);
    {
        std::lock_guard<std::mutex> guard (mutex);
        state.failing = true;
        state.reason = reason;
    }
    progress.notify_all();
}

bool BoardHistory::ensure_open()
{
    if (db)
        return true;
    // The folder above the yearly record folders may not exist before the first record file is written.
    std::error_code ignored_error;
    const auto folder = std::filesystem::u8path (options.path).parent_path();
    if (! folder.empty())
        std::filesystem::create_directories (folder, ignored_error);

    auto fresh = std::make_unique<Database>();
    auto& c = fresh->connection;
    if (! c.open (options.path, false))
    {
        fail ("open: " + c.error());
        return false;
    }
    sqlite3_busy_timeout (c.handle(), 2000);
    history_schema::FileVersion found;
    std::string error;
    if (! history_schema::inspect (c, found, error))
    {
        fail ("open: " + error);
        return false;
    }
    // A database some other program keeps, or a later version of ours, is never written into.
    if (found.kind == history_schema::FileKind::foreign)
    {
        fail ("open: the file is not a board history database");
        return false;
    }
    if (found.kind == history_schema::FileKind::newer)
    {
        fail ("open: " + history_schema::newer_version_text (found.version));
        return false;
    }
    // Every commit rewrites the last page of the table and of each index: smaller pages make that fewer bytes
    // on a workstation's flash disk (about 1.5 KB a board instead of 2.5 KB at a planer's pace). Only a new
    // file takes it, before its first write; an older file keeps its pages.
    if (found.kind == history_schema::FileKind::empty && ! c.exec ("PRAGMA page_size=2048"))
    {
        fail ("open: " + c.error());
        return false;
    }
    // NORMAL is safe in WAL mode: a killed process loses nothing it committed; only a power cut may lose the
    // last commits, never the file's integrity. The log is cut back after a checkpoint, so that one burst
    // does not keep its size on the disk for good.
    const std::string mode = c.text ("PRAGMA journal_mode=WAL");
    if (! c.exec ("PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=16777216;"))
    {
        fail ("open: " + c.error());
        return false;
    }
    if (mode != "wal" && options.log)
        options.log ("board history " + options.path + ": the file system does not allow a write-ahead log, the journal is \"" + mode
                     + "\": a report that reads the file holds back the monitor's commits while it reads");
    const std::int64_t boards_before = found.kind == history_schema::FileKind::ours && found.version < history_schema::current_version
                                           ? c.integer ("SELECT count(*) FROM boards", -1)
                                           : -1;
    if (! history_schema::create_or_migrate (c, found, options.station, static_cast<std::int64_t> (options.run_gap_days) * day_ms, error))
    {
        fail ("open: " + error);
        return false;
    }
    if (boards_before >= 0 && options.log)
        options.log ("board history " + options.path + ": version " + std::to_string (found.version) + " brought to version "
                     + std::to_string (history_schema::current_version) + ", " + std::to_string (boards_before) + " boards kept");
    if (! fresh->prepare())
    {
        fail ("prepare: " + c.error());
        return false;
    }
    if (options.log && mode == "wal")
        options.log ("board history " + options.path + ": open, journal mode " + mode);
    db = std::move (fresh);
    return true;
}

void BoardHistory::set_aside (const BoardRecord& board, const std::string& reason)
{
    if (options.log)
        options.log ("board history: a board is set aside, the database refuses it (" + reason + "): " + board_text (board));
    std::lock_guard<std::mutex> guard (mutex);
    ++state.set_aside;
}

std::int64_t BoardHistory::charge_of (const BoardRecord& b, bool& failed)
{
    const std::pair<std::int32_t, std::int32_t> key { b.kiln, b.run };
    auto found = db->charges.find (key);
    if (found == db->charges.end())
    {
        auto& s = db->latest_charge;
        s.bind (1, b.kiln).bind (2, b.run);
        if (s.next_row())
            found = db->charges.emplace (key, std::make_pair (s.integer (0), s.integer (1))).first;
        const bool ok = s.last_result() == SQLITE_ROW || s.last_result() == SQLITE_DONE;
        s.reset();
        if (! ok)
        {
            failed = true;
            return 0;
        }
    }
    // Run numbers come from a register that starts again: the same run months later is another charge.
    const std::int64_t gap = static_cast<std::int64_t> (options.run_gap_days) * day_ms;
    if (found != db->charges.end() && b.time_ms - found->second.second <= gap)
    {
        found->second.second = std::max (found->second.second, b.time_ms);
        return found->second.first;
    }
    if (! db->new_charge.bind (1, b.kiln).bind (2, b.run).bind (3, b.time_ms).bind (4, b.time_ms).execute())
    {
        failed = true;
        return 0;
    }
    const std::int64_t id = sqlite3_last_insert_rowid (db->connection.handle());
    db->charges[key] = { id, b.time_ms };
    return id;
}

bool BoardHistory::write_batch (std::vector<BoardRecord>& batch, std::size_t& refused)
{
    refused = 0;
    const auto abandon = [this] (const std::string& reason) {
        db->connection.exec ("ROLLBACK");
        fail (reason);
        return false;
    };
    if (! db->connection.exec ("BEGIN IMMEDIATE"))
    {
        fail ("write: " + db->connection.error());
        return false;
    }
    std::map<std::int64_t, Totals> charges;
    std::map<std::pair<std::int64_t, std::string>, Totals> devices;
    for (const auto& b : batch)
    {
        // A value that is no number would poison every sum it entered; the reading threads never count one.
        if (! std::isfinite (b.value) || ! std::isfinite (b.reading1) || ! std::isfinite (b.reading2))
        {
            set_aside (b, "not a finite number");
            ++refused;
            continue;
        }
        bool failed = false;
        const std::int64_t charge = charge_of (b, failed);
        if (failed)
            return abandon ("write: " + db->connection.error());
        auto& s = db->insert;
        s.bind (1, b.time_ms).bind (2, b.prefix).bind (3, b.device).bind (4, b.reading1).bind (5, b.reading2).bind (6, b.value);
        s.bind (7, b.kiln).bind (8, b.run).bind (9, b.package).bind (10, charge);
        if (! s.execute())
        {
            if (! refused_for_its_content (s.last_result()))
                return abandon ("write: " + db->connection.error());
            set_aside (b, db->connection.error());
            ++refused;
            continue;
        }
        charges[charge].add (b.time_ms, b.value);
        devices[{ charge, b.prefix }].add (b.time_ms, b.value);
    }
    for (const auto& [charge, t] : charges)
        if (! db->add_to_charge.bind (1, charge).bind (2, t.first_ms).bind (3, t.last_ms).bind (4, t.boards).bind (5, t.sum).bind (6, t.sum_squares).execute())
            return abandon ("write: " + db->connection.error());
    for (const auto& [key, t] : devices)
    {
        auto& s = db->add_to_charge_device;
        s.bind (1, key.first).bind (2, key.second).bind (3, t.first_ms).bind (4, t.last_ms).bind (5, t.boards).bind (6, t.sum).bind (7, t.sum_squares);
        if (! s.execute())
            return abandon ("write: " + db->connection.error());
    }
    if (! db->connection.exec ("COMMIT"))
        return abandon ("write: " + db->connection.error());
    return true;
}

void BoardHistory::prune_some()
{
    if (! db)
        return;
    if (options.retention_days <= 0)
    {
        prune_pending = false;
        return;
    }
    // The cutoff follows the boards, not only the wall clock: a clock set years ahead must not empty the
    // history, so nothing newer than the newest board minus the retention goes.
    std::int64_t newest = now_ms();
    if (db->newest_time.next_row() && ! db->newest_time.is_null (0))
        newest = std::min (newest, db->newest_time.integer (0));
    const int newest_rc = db->newest_time.last_result();
    db->newest_time.reset();
    if (newest_rc != SQLITE_ROW && newest_rc != SQLITE_DONE)
    {
        fail ("retention: " + db->connection.error());
        return;
    }
    const std::int64_t cutoff = newest - static_cast<std::int64_t> (options.retention_days) * day_ms;
    // One short transaction of at most prune_rows rows: the next one waits for the next idle moment, so
    // boards never queue behind a long delete.
    const std::int64_t unforwarded_bound = options.keep_unforwarded ? 0 : std::numeric_limits<std::int64_t>::max();
    if (! db->prune.bind (1, cutoff).bind (2, static_cast<std::int64_t> (options.prune_rows)).bind (3, unforwarded_bound).execute())
    {
        fail ("retention: " + db->connection.error());
        return;
    }
    const auto removed = static_cast<std::size_t> (sqlite3_changes (db->connection.handle()));
    if (! db->prune_charges.bind (1, cutoff).execute()
        || ! db->connection.exec ("DELETE FROM charge_devices WHERE charge NOT IN (SELECT id FROM charges)"))
    {
        fail ("retention: " + db->connection.error());
        return;
    }
    db->charges.clear();
    prune_pending = removed >= options.prune_rows;
    if (! prune_pending)
        db->connection.exec ("PRAGMA optimize");
    last_prune_ms = now_ms();
    {
        std::lock_guard<std::mutex> guard (mutex);
        state.pruned += removed;
    }
    progress.notify_all();
}

void BoardHistory::recovered_if_failing()
{
    bool was_failing = false;
    {
        std::lock_guard<std::mutex> guard (mutex);
        was_failing = state.failing;
    }
    if (! was_failing)
        return;
    // Logged before the status changes, like the failure, so whoever sees the recovery finds it in the log.
    if (options.log)
        options.log ("board history " + options.path + " is written again");
    std::lock_guard<std::mutex> guard (mutex);
    state.failing = false;
    state.reason.clear();
}

void BoardHistory::requeue (std::vector<BoardRecord>& batch)
{
    std::lock_guard<std::mutex> guard (mutex);
    in_flight = 0;
    // The batch is older than anything queued since: it goes back in front, and past the bound its oldest
    // boards go first.
    std::size_t keep_from = 0;
    const std::size_t total = batch.size() + queue.size();
    if (total > options.queue_bound)
        keep_from = std::min (batch.size(), total - options.queue_bound);
    state.dropped += keep_from;
    done += keep_from;
    for (std::size_t i = batch.size(); i > keep_from; --i)
        queue.push_front (std::move (batch[i - 1]));
    state.waiting = queue.size();
    batch.clear();
}

void BoardHistory::log_unwritten_at_close()
{
    std::size_t left = 0;
    {
        std::lock_guard<std::mutex> guard (mutex);
        left = queue.size();
    }
    // The record files still hold these boards; the history will lack them.
    if (left > 0 && options.log)
        options.log ("board history " + options.path + ": " + std::to_string (left)
                     + " boards could not be written before closing");
}

bool BoardHistory::wait_for_work (std::unique_lock<std::mutex>& guard)
{
    if (state.failing)
    {
        wake.wait_for (guard, options.retry_interval, [&] { return stopping; });
        return true;
    }
    for (;;)
    {
        if (stopping || queue.size() >= options.batch_size)
            return true;
        if (! queue.empty())
        {
            const auto due = last_commit + options.commit_interval;
            if (commit_requested > done || std::chrono::steady_clock::now() >= due)
                return true;
            wake.wait_until (guard, due);
            continue;
        }
        // Nothing waits: with old rows left, a short idle pause before the next retention step.
        const auto pause = prune_pending ? std::chrono::milliseconds (50) : std::chrono::milliseconds (60000);
        if (wake.wait_for (guard, pause) == std::cv_status::timeout && queue.empty())
            return true;
    }
}

void BoardHistory::writer_loop()
{
    // Created or brought up to date at once, not at the first board: a file of an older version is migrated
    // while the line is still quiet, and a file that cannot be written is told before boards wait.
    ensure_open();
    std::vector<BoardRecord> batch;
    for (;;)
    {
        bool stop = false;
        {
            std::unique_lock<std::mutex> guard (mutex);
            wait_for_work (guard);
            stop = stopping;
            const std::size_t take = std::min (queue.size(), options.batch_size);
            for (std::size_t i = 0; i < take; ++i)
            {
                batch.push_back (std::move (queue.front()));
                queue.pop_front();
            }
            in_flight = batch.size();
        }

        if (! ensure_open())
        {
            requeue (batch);
            if (stop)
                return log_unwritten_at_close();
            continue;
        }

        if (! batch.empty())
        {
            last_commit = std::chrono::steady_clock::now();
            std::size_t refused = 0;
            if (! write_batch (batch, refused))
            {
                requeue (batch);
                if (stop)
                    return log_unwritten_at_close();
                continue;
            }
            recovered_if_failing();
            {
                std::lock_guard<std::mutex> guard (mutex);
                done += batch.size();
                state.written += batch.size() - refused;
                ++state.commits;
                in_flight = 0;
                state.waiting = queue.size();
                if (queue.empty())
                    drop_logged = false;
            }
            progress.notify_all();
            batch.clear();
        }
        else
        {
            recovered_if_failing();
            {
                std::lock_guard<std::mutex> guard (mutex);
                in_flight = 0;
            }
            progress.notify_all();
        }

        bool more_waiting = false;
        {
            std::lock_guard<std::mutex> guard (mutex);
            more_waiting = ! queue.empty();
        }
        if (stop)
        {
            // One last attempt at everything left, then the rest is lost with the process.
            if (! more_waiting)
            {
                db->connection.exec ("PRAGMA optimize");
                return;
            }
            continue;
        }
        if (! more_waiting && (prune_pending || now_ms() - last_prune_ms > 3600000))
            prune_some();
    }
}
