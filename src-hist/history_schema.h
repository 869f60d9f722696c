#pragma once

// The one place that knows the board history's schema: how a file is recognised, what a fresh one holds, how
// an older one is brought up to date, and how a reader sees an older one as if it were current.
//
// Version 1: boards (id reused after deletes), run totals per (kiln, run).
// Version 2: the database's identity (a UUID and the workstation's name), ids never reused, a run number that
// comes back after a long gap is a kiln charge of its own, and totals per charge and per charge and device.
// Version 3: what has been forwarded to each plant database (a cursor per database) and the boards a plant
// database refused for what they hold, set aside.

#include "src-hist/sqlite_statement.h"

#include <cstdint>
#include <string>

namespace history_schema
{
constexpr std::int32_t application_id = 0x56555242;
constexpr std::int32_t current_version = 3;
constexpr std::int32_t oldest_version = 1;

enum class FileKind
{
    empty,   // no tables yet: a new database
    ours,    // a board history of a version this program knows
    newer,   // a board history of a later version: never written, not read
    foreign, // a database some other program keeps: never written
};

struct FileVersion
{
    FileKind kind = FileKind::empty;
    std::int32_t version = 0;
};

// What the file is; false with the error when it cannot be read at all.
bool inspect (sql::Connection& db, FileVersion& found, std::string& error);

// The line for a file of a later version (the reason the store or the report gives).
std::string newer_version_text (std::int32_t version);

// Creates the current schema in an empty file, or migrates an older one in place, in one transaction that
// keeps every row; on a current file it only records the station's name. The caller holds no transaction.
// `run_gap_ms`: a (kiln, run) whose boards are further apart than this is split into two charges.
bool create_or_migrate (sql::Connection& db, const FileVersion& found, const std::string& station,
                        std::int64_t run_gap_ms, std::string& error);

// On a read-only connection to a file of an older version: temporary views under the current names, so that
// the current queries read it unchanged (slower: an old file has no per-charge totals to use).
bool present_as_current (sql::Connection& db, const FileVersion& found, std::string& error);

// A random version-4 UUID in its usual text form.
std::string make_uuid();
} // namespace history_schema
