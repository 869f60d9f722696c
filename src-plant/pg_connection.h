#pragma once

// The one way the plant side talks to PostgreSQL: a connection and results that free themselves, queries with
// their values as parameters only (never spliced into the text), and failures that carry the server's
// SQLSTATE with a text from which the password is gone.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace pg
{
// A failure: the SQLSTATE when the server gave one, and whether the connection is gone with it.
class Error : public std::runtime_error
{
public:
    Error (std::string sqlstate, const std::string& text, bool connection_lost)
        : std::runtime_error (text), state (std::move (sqlstate)), lost (connection_lost)
    {
    }
    const std::string& sqlstate() const { return state; }
    bool connection_lost() const { return lost; }

private:
    std::string state;
    bool lost;
};

enum class Failure
{
    retry_later,     // the connection or the server went away: the same rows later
    refused_content, // the server refused what the rows hold: split them, set the bad one aside
    stop,            // anything else: stop and show the text
};

// What a failure asks of the one who sent the rows.
Failure classify (const std::string& sqlstate, bool connection_lost);
inline Failure classify (const Error& e) { return classify (e.sqlstate(), e.connection_lost()); }

// The connection settings with what finds a dead connection added, unless the string sets them itself:
// TCP keepalives (idle 10 s, every 5 s, 4 probes), a 10 s connect timeout, a 60 s TCP user timeout, and a 30 s
// statement timeout: a server that went silently away is noticed within a minute. Throws Error when libpq
// cannot read the string.
struct Settings
{
    std::vector<std::string> keywords;
    std::vector<std::string> values;
};
Settings settings_with_defaults (const std::string& conninfo);

class Result
{
public:
    Result() = default;
    explicit Result (pg_result* r);
    int rows() const;
    bool is_null (int row, int column) const;
    std::string text (int row, int column) const;
    long long integer (int row, int column) const;

private:
    std::shared_ptr<pg_result> result;
};

using Param = std::optional<std::string>; // nullopt is SQL NULL

class Connection
{
public:
    Connection() = default;
    ~Connection();
    Connection (Connection&&) noexcept;
    Connection& operator= (Connection&&) noexcept;
    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    // Connects, or throws Error (connection_lost: the server could not be reached or refused the login).
    // A statement whose answer does not come within `reply_timeout` takes the connection for dead (a
    // middlebox that stops passing bytes answers the keepalives itself, so only a deadline of our own finds
    // it): it is closed, and the statement throws as a lost connection. The default outlasts the statement
    // timeout that settings_with_defaults adds, so that the server's own cancel comes first.
    void open (const std::string& conninfo, std::chrono::milliseconds reply_timeout = std::chrono::seconds (45));
    void close();
    bool is_open() const { return conn != nullptr; }
    // False once libpq knows the connection is gone.
    bool alive() const;
    // Any thread: asks the server to end the statement running on this connection, if one runs (that call
    // then throws, as a statement cancelled). Does nothing while no connection is open.
    void cancel() const;

    // Fixed statements that take no values (a schema), several at once. Throws Error.
    void run_script (const std::string& sql);

    // One statement, with $1, $2, ... taken from `params` as text. Throws Error.
    Result exec (const std::string& sql, const std::vector<Param>& params = {});

private:
    [[noreturn]] void fail (pg_result* r);
    // The answer to the statement just sent, within the reply timeout; the first error, or the last result.
    pg_result* await_reply();

    // What cancel() uses from another thread: made at open, freed at close, under its own lock.
    struct Canceller;
    void set_canceller (pg_cancel* handle);

    pg_conn* conn = nullptr;
    std::string conninfo; // to mask libpq's texts with
    std::chrono::milliseconds reply_timeout { 45000 };
    std::shared_ptr<Canceller> canceller;
};

// Server texts are kept to this length: a server's answer is outside text.
constexpr std::size_t max_text = 2000;
} // namespace pg
