#pragma once

// What the board history's tests share: options for a store in a test folder, a board, the lines the store
// logs, and a second connection that reads what is committed.

#include "src-hist/board_history.h"
#include "src-hist/history_schema.h"
#include "test_env.h"

#include "sqlite_rows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace historytest
{
constexpr std::chrono::seconds generous { 30 };

inline BoardHistoryOptions options_for (const std::string& path)
{
    BoardHistoryOptions options;
    options.path = path;
    options.station = "planer-hall-2";
    // The boards here are from 1970; only the retention test removes old rows.
    options.retention_days = 0;
    return options;
}

inline BoardRecord board (std::int64_t time_ms, int package, double value)
{
    return BoardRecord { time_ms, "planer1", "Planer #1", value - 0.5, value + 0.5, value, 7, 42, package };
}

// Everything the log was told, safe to read while the writer runs.
struct LogLines
{
    std::mutex mutex;
    std::vector<std::string> lines;

    std::function<void (const std::string&)> sink()
    {
        return [this] (const std::string& line) {
            std::lock_guard<std::mutex> guard (mutex);
            lines.push_back (line);
        };
    }
    std::vector<std::string> copy()
    {
        std::lock_guard<std::mutex> guard (mutex);
        return lines;
    }
};

// A second connection, as the report has: what is committed, read from the file.
struct Reader
{
    sqlite3* db = nullptr;
    explicit Reader (const std::string& path)
    {
        EXPECT_EQ (sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << path;
    }
    ~Reader() { sqlite3_close_v2 (db); }

    std::string text (const std::string& sql)
    {
        bool prepared = false;
        std::string rows = vurtest::sqlite_rows (db, sql, &prepared);
        EXPECT_TRUE (prepared) << sql << ": " << sqlite3_errmsg (db);
        return rows;
    }
};

// Statements run on a database file outside the store, as another program (or an older monitor) would.
inline void run_sql (const std::string& path, const std::string& statements)
{
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (path.c_str(), &db), SQLITE_OK) << path;
    char* message = nullptr;
    const int rc = sqlite3_exec (db, statements.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ (rc, SQLITE_OK) << (message != nullptr ? message : "") << "\n" << statements;
    sqlite3_free (message);
    sqlite3_close (db);
}
// The schema the monitor wrote before version 2, as it stood.
const char* const version_1_sql = R"sql(
CREATE TABLE boards (
    id       INTEGER PRIMARY KEY,
    time_ms  INTEGER NOT NULL,
    prefix   TEXT    NOT NULL,
    device   TEXT    NOT NULL,
    reading1 REAL    NOT NULL,
    reading2 REAL    NOT NULL,
    value    REAL    NOT NULL,
    kiln     INTEGER NOT NULL,
    run      INTEGER NOT NULL,
    package  INTEGER NOT NULL
);
CREATE INDEX boards_by_kiln_run ON boards (kiln, run, package);
CREATE INDEX boards_by_time ON boards (time_ms);
CREATE INDEX boards_by_device ON boards (prefix, time_ms);
CREATE TABLE runs (
    kiln        INTEGER NOT NULL,
    run         INTEGER NOT NULL,
    first_ms    INTEGER NOT NULL,
    last_ms     INTEGER NOT NULL,
    boards      INTEGER NOT NULL,
    sum         REAL    NOT NULL,
    sum_squares REAL    NOT NULL,
    PRIMARY KEY (kiln, run)
);
CREATE INDEX runs_by_start ON runs (kiln, first_ms);
)sql";

constexpr std::int64_t v1_day = 86400000;
constexpr std::int64_t v1_t0 = 1765000000000;

// A version-1 file as the monitor left it: kiln 3 run 118 twice, 40 days apart (one row, merged), run 119
// between them, and ids with a hole where rows were deleted.
inline std::string version_1_file()
{
    const auto path = vurtest::makeTempDir ("history-v1") + "/boards.sqlite";
    const auto t = [] (std::int64_t ms) { return std::to_string (v1_t0 + ms); };
    run_sql (path, std::string (version_1_sql) + "PRAGMA application_id=" + std::to_string (history_schema::application_id) + "; PRAGMA user_version=1;"
                       + "INSERT INTO boards VALUES (1, " + t (0) + ", 'a', 'A', 11.5, 12.5, 12.0, 3, 118, 1);"
                       + "INSERT INTO boards VALUES (2, " + t (1) + ", 'b', 'B', 13.5, 14.5, 14.0, 3, 118, 1);"
                       + "INSERT INTO boards VALUES (3, " + t (2) + ", 'a', 'A', 15.5, 16.5, 16.0, 3, 118, 2);"
                       + "INSERT INTO boards VALUES (5, " + t (5 * v1_day) + ", 'a', 'A', 9.5, 10.5, 10.0, 3, 119, 1);"
                       + "INSERT INTO boards VALUES (6, " + t (5 * v1_day + 1) + ", 'a', 'A', 10.5, 11.5, 11.0, 3, 119, 1);"
                       + "INSERT INTO boards VALUES (7, " + t (40 * v1_day) + ", 'a', 'A', 17.5, 18.5, 18.0, 3, 118, 1);"
                       + "INSERT INTO boards VALUES (8, " + t (40 * v1_day + 1) + ", 'a', 'A', 19.5, 20.5, 20.0, 3, 118, 1);"
                       + "INSERT INTO runs VALUES (3, 118, " + t (0) + ", " + t (40 * v1_day + 1) + ", 5, 80.0, 1360.0);"
                       + "INSERT INTO runs VALUES (3, 119, " + t (5 * v1_day) + ", " + t (5 * v1_day + 1) + ", 2, 21.0, 221.0);");
    return path;
}
} // namespace historytest
