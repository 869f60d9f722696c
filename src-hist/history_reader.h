#pragma once

// Reading the board history without changing it: what the reports and the forwarder ask of it. Opens files of
// every version this program knows (an older one through the schema's views), refuses a newer one and a
// foreign one with a line that says which, and never holds a read transaction longer than one call.

#include "src-hist/board_history.h"
#include "src-hist/board_source.h"
#include "src-hist/history_schema.h"
#include "src-hist/sqlite_statement.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Why a board history cannot be read, as one line that names the file.
struct HistoryReadError
{
    std::string text;
};

// Opens a board history file of a version this program knows, waiting up to 5 s for the monitor's short
// transactions; throws HistoryReadError, with a line that names the file, for a missing, foreign, damaged or
// newer one. What it found tells an older version, which the caller reads through views or migrates.
history_schema::FileVersion open_known_history (sql::Connection& db, const std::string& path, bool read_only);

struct HistoryIdentity
{
    std::string uuid;    // empty in a version-1 file, which had none
    std::string station;
    std::int32_t version = 0;
};

struct StoredBoard
{
    std::int64_t id = 0;
    std::int64_t charge = 0;
    BoardRecord board;
};

class HistoryReader : public BoardSource
{
public:
    // Throws HistoryReadError: no such file, not a database, another program's, a newer version's.
    explicit HistoryReader (const std::string& path);

    const HistoryIdentity& identity() const { return who; }

    // The file's own boards: every group's station is left empty.
    std::vector<BoardGroup> groups (const BoardQuery& query) override;
    std::vector<double> previous_deviations (const BoardGroup& of, const std::optional<std::string>& device, std::size_t count) override;

    // The next `count` rows after `after_id`, in id order: how a forwarder walks the store.
    std::vector<StoredBoard> next_rows (std::int64_t after_id, std::size_t count);
    // How many boards there are after `after_id`, and the time of the first of them (0 when none): what a
    // forwarder has not handed over yet.
    std::pair<std::int64_t, std::int64_t> waiting_after (std::int64_t after_id);
    // The furthest cursor any plant database has in the file (0 before the first): where a forwarder that
    // has not reached its database yet stands.
    std::int64_t furthest_cursor();

private:
    [[noreturn]] void fail_reading();

    std::string path;
    sql::Connection db;
    HistoryIdentity who;
};
