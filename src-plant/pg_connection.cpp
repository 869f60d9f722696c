#include "src-plant/pg_connection.h"

#include "src-plant/conninfo_mask.h"

#include "src-base/platform/socket_wait.h"

#include <libpq-fe.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace pg
{
namespace
{
std::string bounded (std::string text)
{
    if (text.size() > max_text)
        text = text.substr (0, max_text) + "...";
    while (! text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Besides the keepalives: what a plain connection string leaves at libpq's defaults, which wait on a dead
// peer for as long as the operating system's TCP does (hours).
const std::pair<const char*, const char*> dead_peer_defaults[] = {
    { "keepalives", "1" },      { "keepalives_idle", "10" }, { "keepalives_interval", "5" },
    { "keepalives_count", "4" }, { "connect_timeout", "10" }, { "tcp_user_timeout", "60000" },
};
} // namespace

Failure classify (const std::string& sqlstate, bool connection_lost)
{
    const std::string cls = sqlstate.substr (0, 2);
    // 08: connection exception; 57: operator intervention (shutdown, a cancelled statement: the timeout);
    // 40001/40P01: a serialization failure or deadlock, gone when tried again.
    if (connection_lost || cls == "08" || cls == "57" || sqlstate == "40001" || sqlstate == "40P01")
        return Failure::retry_later;
    // 22: data exception (a value out of range); 23: integrity (a check, a not-null). A repeated key is not
    // the rows' fault: the insert ignores repeats, so 23505 means something else is wrong.
    if (cls == "22" || (cls == "23" && sqlstate != "23505"))
        return Failure::refused_content;
    return Failure::stop;
}

Settings settings_with_defaults (const std::string& conninfo)
{
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse (conninfo.c_str(), &message);
    if (options == nullptr)
    {
        const std::string text = message != nullptr ? message : "out of memory";
        PQfreemem (message);
        throw Error ("", "the connection string cannot be read: " + bounded (conninfo::mask_text (text, conninfo)), false);
    }
    Settings s;
    bool has_statement_timeout = false;
    std::string startup_options;
    for (auto* o = options; o->keyword != nullptr; ++o)
    {
        if (o->val == nullptr)
            continue;
        const std::string key = o->keyword;
        if (key == "options")
        {
            startup_options = o->val;
            has_statement_timeout = startup_options.find ("statement_timeout") != std::string::npos;
            continue;
        }
        s.keywords.push_back (key);
        s.values.push_back (o->val);
    }
    PQconninfoFree (options);
    for (const auto& [key, value] : dead_peer_defaults)
    {
        bool set = false;
        for (const auto& k : s.keywords)
            set = set || k == key;
        // PGCONNECT_TIMEOUT and the like in the environment count as set as well.
        if (! set)
        {
            s.keywords.push_back (key);
            s.values.push_back (value);
        }
    }
    if (! has_statement_timeout)
        startup_options += (startup_options.empty() ? "" : " ") + std::string ("-c statement_timeout=30000");
    s.keywords.push_back ("options");
    s.values.push_back (startup_options);
    return s;
}

Result::Result (pg_result* r) : result (r, PQclear) {}

int Result::rows() const
{
    return result ? PQntuples (result.get()) : 0;
}

bool Result::is_null (int row, int column) const
{
    return ! result || PQgetisnull (result.get(), row, column) != 0;
}

std::string Result::text (int row, int column) const
{
    if (is_null (row, column))
        return {};
    return std::string (PQgetvalue (result.get(), row, column), static_cast<std::size_t> (PQgetlength (result.get(), row, column)));
}

long long Result::integer (int row, int column) const
{
    return is_null (row, column) ? 0 : std::strtoll (PQgetvalue (result.get(), row, column), nullptr, 10);
}

struct Connection::Canceller
{
    std::mutex mutex;
    pg_cancel* handle = nullptr;
};

void Connection::set_canceller (pg_cancel* handle)
{
    if (! canceller)
        canceller = std::make_shared<Canceller>();
    const std::lock_guard<std::mutex> guard (canceller->mutex);
    if (canceller->handle != nullptr)
        PQfreeCancel (canceller->handle);
    canceller->handle = handle;
}

void Connection::cancel() const
{
    if (! canceller)
        return;
    const std::lock_guard<std::mutex> guard (canceller->mutex);
    char error[256];
    if (canceller->handle != nullptr)
        PQcancel (canceller->handle, error, sizeof (error));
}

Connection::~Connection()
{
    close();
}

Connection::Connection (Connection&& other) noexcept
    : conn (std::exchange (other.conn, nullptr)), conninfo (std::move (other.conninfo)), reply_timeout (other.reply_timeout),
      canceller (std::move (other.canceller))
{
}

Connection& Connection::operator= (Connection&& other) noexcept
{
    if (this != &other)
    {
        close();
        conn = std::exchange (other.conn, nullptr);
        conninfo = std::move (other.conninfo);
        reply_timeout = other.reply_timeout;
        canceller = std::move (other.canceller);
    }
    return *this;
}

void Connection::close()
{
    // The cancel handle first: a cancel from another thread waits for it, never for a freed connection.
    if (canceller)
        set_canceller (nullptr);
    if (conn != nullptr)
        PQfinish (conn);
    conn = nullptr;
}

bool Connection::alive() const
{
    return conn != nullptr && PQstatus (conn) == CONNECTION_OK;
}

void Connection::open (const std::string& info, std::chrono::milliseconds timeout)
{
    close();
    conninfo = info;
    reply_timeout = timeout;
    const auto settings = settings_with_defaults (info);
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (std::size_t i = 0; i < settings.keywords.size(); ++i)
    {
        keys.push_back (settings.keywords[i].c_str());
        values.push_back (settings.values[i].c_str());
    }
    keys.push_back (nullptr);
    values.push_back (nullptr);
    conn = PQconnectdbParams (keys.data(), values.data(), 0);
    if (conn == nullptr)
        throw Error ("", "cannot connect: out of memory", true);
    if (PQstatus (conn) != CONNECTION_OK)
    {
        const std::string text = "cannot connect: " + bounded (conninfo::mask_text (PQerrorMessage (conn), conninfo));
        close();
        throw Error ("", text, true);
    }
    // Every text the server sends back (messages, names) comes as UTF-8 whatever the server's locale.
    PQsetClientEncoding (conn, "UTF8");
    // Sending too must never wait past the reply timeout: a peer that stops reading fills the socket.
    PQsetnonblocking (conn, 1);
    set_canceller (PQgetCancel (conn));
}

pg_result* Connection::await_reply()
{
    const auto deadline = std::chrono::steady_clock::now() + reply_timeout;
    const auto wait = [&] (bool or_written) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        const int ms = static_cast<int> (std::clamp<long long> (left, 0, INT_MAX));
        const auto state = Ziz::sys::waitForSocket (PQsocket (conn), or_written, ms);
        if (state == Ziz::sys::SocketWait::timed_out)
        {
            close();
            throw Error ("", "no answer from the server within " + std::to_string (reply_timeout.count() / 1000)
                                 + " s: the connection is taken for dead", true);
        }
        if (state == Ziz::sys::SocketWait::failed)
            fail (nullptr);
    };
    // What the socket did not take yet goes as it takes it; the server's answers are read meanwhile, so that
    // neither side waits for the other to read.
    for (int rest = PQflush (conn); rest != 0; rest = PQflush (conn))
    {
        if (rest < 0)
            fail (nullptr);
        wait (true);
        if (PQconsumeInput (conn) == 0)
            fail (nullptr);
    }
    std::unique_ptr<pg_result, void (*) (pg_result*)> kept (nullptr, PQclear);
    bool kept_error = false;
    while (true)
    {
        while (PQisBusy (conn) != 0)
        {
            wait (false);
            if (PQconsumeInput (conn) == 0)
                fail (nullptr);
        }
        pg_result* r = PQgetResult (conn);
        if (r == nullptr)
            break;
        const auto status = PQresultStatus (r);
        const bool error = status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY;
        // Of several statements, the first that failed tells why; the ones after it did not run.
        if (kept_error)
            PQclear (r);
        else
        {
            kept.reset (r);
            kept_error = error;
        }
    }
    return kept.release();
}

void Connection::run_script (const std::string& sql)
{
    if (conn == nullptr)
        throw Error ("", "not connected", true);
    if (PQsendQuery (conn, sql.c_str()) == 0)
        fail (nullptr);
    pg_result* r = await_reply();
    const auto status = r != nullptr ? PQresultStatus (r) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
    {
        PQclear (r);
        return;
    }
    fail (r);
}

Result Connection::exec (const std::string& sql, const std::vector<Param>& params)
{
    if (conn == nullptr)
        throw Error ("", "not connected", true);
    std::vector<const char*> values;
    for (const auto& p : params)
        values.push_back (p ? p->c_str() : nullptr);
    if (PQsendQueryParams (conn, sql.c_str(), static_cast<int> (values.size()), nullptr, values.data(), nullptr, nullptr, 0) == 0)
        fail (nullptr);
    pg_result* r = await_reply();
    const auto status = r != nullptr ? PQresultStatus (r) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return Result (r);
    fail (r);
}

void Connection::fail (pg_result* r)
{
    std::string state;
    std::string text;
    if (r != nullptr)
    {
        const char* code = PQresultErrorField (r, PG_DIAG_SQLSTATE);
        state = code != nullptr ? code : "";
        text = PQresultErrorMessage (r);
        PQclear (r);
    }
    if (text.empty())
        text = PQerrorMessage (conn);
    const bool lost = PQstatus (conn) != CONNECTION_OK;
    throw Error (state, bounded (conninfo::mask_text (text, conninfo)), lost);
}
} // namespace pg
