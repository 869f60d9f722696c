#pragma once

// The one way the board history talks to SQLite: a connection and prepared statements that finalize and close
// themselves, so that no path through an error leaves a statement open (an open statement keeps a read
// transaction alive and with it the whole write-ahead log).

#include <cstdint>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace sql
{
class Connection
{
public:
    Connection() = default;
    ~Connection();
    Connection (Connection&& other) noexcept;
    Connection& operator= (Connection&& other) noexcept;
    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    // False with error() set when the file cannot be opened; the handle is kept either way for the message.
    bool open (const std::string& path, bool read_only);
    sqlite3* handle() const { return db; }
    explicit operator bool() const { return db != nullptr; }

    // Runs statements that return no rows; false with error() set.
    bool exec (const std::string& statements);
    // The first column of the first row of a query, as integer or text; the fallback when there is none.
    std::int64_t integer (const std::string& query, std::int64_t fallback = 0);
    std::string text (const std::string& query);

    // SQLite's message for the last failure on this connection.
    std::string error() const;
    // SQLite's extended result code of the last failure.
    int error_code() const;

private:
    sqlite3* db = nullptr;
    std::string exec_error;
};

class Statement
{
public:
    Statement() = default;
    // prepared() tells whether the text compiled; the connection's error() says why not.
    Statement (const Connection& connection, const std::string& text);
    ~Statement();
    Statement (Statement&& other) noexcept;
    Statement& operator= (Statement&& other) noexcept;
    Statement (const Statement&) = delete;
    Statement& operator= (const Statement&) = delete;

    bool prepared() const { return statement != nullptr; }

    // Parameters count from 1, as in SQLite. Text is copied, so temporaries are safe.
    Statement& bind (int index, std::int64_t value);
    Statement& bind (int index, int value) { return bind (index, static_cast<std::int64_t> (value)); }
    Statement& bind (int index, double value);
    Statement& bind (int index, const std::string& value);
    Statement& bind_null (int index);

    // True while a row is there to read.
    bool next_row();
    // Runs a statement that returns no rows and makes it ready to run again; true when it ran to the end,
    // else last_result() says why.
    bool execute();
    void reset();

    std::int64_t integer (int column) const;
    double real (int column) const;
    std::string text (int column) const;
    bool is_null (int column) const;
    // The result code of the last step (SQLITE_DONE after the last row, an error code on failure).
    int last_result() const { return result; }

private:
    sqlite3_stmt* statement = nullptr;
    int result = 0;
};
} // namespace sql
