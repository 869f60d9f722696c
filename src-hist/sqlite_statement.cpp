/*
 * Thin owning wrappers over SQLite's C API. Connection holds one sqlite3 handle and closes it on
 * destruction, on reopening and on move-assignment, and Statement holds one prepared statement. A
 * Statement whose preparation failed holds null, which callers detect through prepared() before
 * binding. Each bind returns the statement so binds can chain. next_row steps and records the
 * result for last_result, while execute steps once, then resets and clears the bindings so the
 * statement can run again. Connection::error prefers the message kept from the last failing exec
 * and otherwise gives SQLite's current message.
 */
#include "src-hist/sqlite_statement.h"

#include <sqlite3.h>

#include <utility>

namespace sql
{
Connection::~Connection()
{
    // sqlite3_close_v2 does nothing on a null handle, so a moved-from or never-opened Connection
    // is released harmlessly.
    sqlite3_close_v2 (db);
}

Connection::Connection (Connection&& other) noexcept : db (std::exchange (other.db, nullptr)), exec_error (std::move (other.exec_error))
{
}

Connection& Connection::operator= (Connection&& other) noexcept
{
    if (this != &other)
    {
        sqlite3_close_v2 (db);
        db = std::exchange (other.db, nullptr);
        exec_error = std::move (other.exec_error);
    }
    return *this;
}

bool Connection::open (const std::string& path, bool read_only)
{
    sqlite3_close_v2 (db);
    db = nullptr;
    exec_error.clear();
    // The read-write mode also creates a missing file. NOMUTEX leaves the connection without
    // SQLite's own locking, so a single connection must not be used from two threads at once.
    const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
    // A failed open can still leave a handle in db, from which error() reads the message; the next
    // open or the destructor closes it.
    if (sqlite3_open_v2 (path.c_str(), &db, flags, nullptr) != SQLITE_OK)
        return false;
    // Extended codes make error_code report the detailed result, not just the primary one.
    sqlite3_extended_result_codes (db, 1);
    return true;
}

bool Connection::exec (const std::string& statements)
{
    char* message = nullptr;
    if (sqlite3_exec (db, statements.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
    {
        // Clearing on success lets error() fall back to SQLite's current message for later
        // statement failures.
        exec_error.clear();
        return true;
    }
    // sqlite3_exec allocates the message, so it is copied into the string before being freed with
    // sqlite3_free.
    exec_error = message != nullptr ? message : (db != nullptr ? sqlite3_errmsg (db) : "out of memory");
    sqlite3_free (message);
    return false;
}

std::int64_t Connection::integer (const std::string& query, std::int64_t fallback)
{
    Statement s (*this, query);
    // A failed prepare and a query with no row both give the fallback.
    return s.prepared() && s.next_row() ? s.integer (0) : fallback;
}

std::string Connection::text (const std::string& query)
{
    Statement s (*this, query);
    return s.prepared() && s.next_row() ? s.text (0) : std::string();
}

std::string Connection::error() const
{
    if (! exec_error.empty())
        return exec_error;
    return db != nullptr ? sqlite3_errmsg (db) : "out of memory";
}

int Connection::error_code() const
{
    return db != nullptr ? sqlite3_extended_errcode (db) : SQLITE_NOMEM;
}

Statement::Statement (const Connection& connection, const std::string& text)
{
    if (sqlite3_prepare_v2 (connection.handle(), text.c_str(), static_cast<int> (text.size()), &statement, nullptr) != SQLITE_OK)
    {
        // Finalize accepts null, and clearing the pointer makes prepared() report the failure.
        sqlite3_finalize (statement);
        statement = nullptr;
    }
}

Statement::~Statement()
{
    sqlite3_finalize (statement);
}

Statement::Statement (Statement&& other) noexcept : statement (std::exchange (other.statement, nullptr)), result (other.result)
{
}

Statement& Statement::operator= (Statement&& other) noexcept
{
    if (this != &other)
    {
        sqlite3_finalize (statement);
        statement = std::exchange (other.statement, nullptr);
        result = other.result;
    }
    return *this;
}

Statement& Statement::bind (int index, std::int64_t value)
{
    sqlite3_bind_int64 (statement, index, value);
    return *this;
}

Statement& Statement::bind (int index, double value)
{
    sqlite3_bind_double (statement, index, value);
    return *this;
}

Statement& Statement::bind (int index, const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away right after the call;
    // the explicit length keeps any embedded zero bytes.
    sqlite3_bind_text (statement, index, value.data(), static_cast<int> (value.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind_null (int index)
{
    sqlite3_bind_null (statement, index);
    return *this;
}

bool Statement::next_row()
{
    result = sqlite3_step (statement);
    return result == SQLITE_ROW;
}

bool Statement::execute()
{
    result = sqlite3_step (statement);
    // After execute the statement is reset and its bindings cleared, so every parameter must be
    // bound again before the next run; result keeps the step's outcome.
    sqlite3_reset (statement);
    sqlite3_clear_bindings (statement);
    return result == SQLITE_DONE;
}

void Statement::reset()
{
    sqlite3_reset (statement);
    sqlite3_clear_bindings (statement);
}

std::int64_t Statement::integer (int column) const
{
    return sqlite3_column_int64 (statement, column);
}

double Statement::real (int column) const
{
    return sqlite3_column_double (statement, column);
}

std::string Statement::text (int column) const
{
    const auto* data = reinterpret_cast<const char*> (sqlite3_column_text (statement, column));
    // The byte count is read after sqlite3_column_text so that it measures the text form; a NULL
    // column gives an empty string.
    return data != nullptr ? std::string (data, static_cast<std::size_t> (sqlite3_column_bytes (statement, column))) : std::string();
}

bool Statement::is_null (int column) const
{
    return sqlite3_column_type (statement, column) == SQLITE_NULL;
}
} // namespace sql
