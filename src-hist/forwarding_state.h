#pragma once

// What a forwarder keeps in the board history file: how far each plant database has taken the boards (a
// cursor per database) and the boards a plant database refused for what they hold, set aside. Its own
// connection, for writing, beside the monitor's: every change is one short transaction.

#include "src-hist/history_reader.h"
#include "src-hist/sqlite_statement.h"

#include <cstdint>
#include <string>

class ForwardingState
{
public:
    // Opens the file, bringing one of an older version up to date first (as the monitor would). Throws
    // HistoryReadError: no such file, another program's, a newer version's, or one that cannot be written.
    explicit ForwardingState (const std::string& path);

    // The highest board id the database has taken (or that was set aside for it); 0 before the first.
    std::int64_t cursor (const std::string& target);
    // Moves the cursor on to `id`; never back. Throws HistoryReadError.
    void advance (const std::string& target, std::int64_t id);
    // Keeps the refused board's id and reason and moves the cursor past it, in one transaction. Throws
    // HistoryReadError.
    void set_aside (const std::string& target, std::int64_t id, const std::string& reason, std::int64_t at_ms);
    std::int64_t set_aside_count (const std::string& target);

private:
    [[noreturn]] void fail (const std::string& what);

    std::string path;
    sql::Connection db;
};
