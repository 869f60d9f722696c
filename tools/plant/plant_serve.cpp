/*
 * Runs the plant view as an HTTP or HTTPS server: parse_serve_options turns the serve arguments
 * into ServeOptions, and serve builds the server from them, registers the JSON, CSV and
 * embedded-file routes, and blocks until SIGINT or SIGTERM stops it. Before routing, every request
 * is checked: only GET and HEAD pass, and, when a users file is given, so does only a valid Basic
 * login checked through Users. Database routes share one wrapper that borrows the worker thread's
 * read-only connection and turns BadRequest, NotFound and pg::Error into 400, 404 and 503 answers.
 * A thread-local start time lets the logger report how long each request took.
 */
#include "tools/plant/plant_serve.h"

#include "src-plant/conninfo_mask.h"
#include "src-plant/pg_connection.h"
#include "tools/plant/plant_view_data.h"
#include "tools/plant/users_file.h"
#include "tools/plant/web_files.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <signal.h>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace
{
// Sent with every answer: scripts, styles and fetches come only from this server, images may also
// be data: URIs, and plugins, base URIs, framing and form posts are refused.
const char* const security_policy = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                                    "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";

// The connection of this worker thread, opened on first use and again after it was lost. Read-only: whatever
// role the string names, the view changes nothing.
pg::Connection& connection (const std::string& conninfo)
{
    // thread_local gives each worker thread its own connection, so requests never share one and
    // need no lock. A connection that no longer passes alive() is closed and opened again below.
    thread_local pg::Connection db;
    if (db.is_open() && ! db.alive())
        db.close();
    if (! db.is_open())
    {
        db.open (conninfo);
        // Set once on each newly opened connection, so every transaction it starts is read-only
        // whatever role the conninfo logs in as.
        db.exec ("SET default_transaction_read_only = on");
    }
    return db;
}

std::string base64_decode (const std::string& in)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Only the bits not yet given out are kept: a long header must not overflow the accumulator.
    unsigned value = 0;
    // bits counts the decoded bits waiting in value beyond a full byte, so -8 means eight more are
    // needed. Tracing "TWFu": bits goes to -2, then 4 (a byte out, back to -4), 2 (out, -6) and 0
    // (out, -8), giving three bytes.
    int bits = -8;
    for (const char c : in)
    {
        // Padding ends the text, and nothing after it is read.
        if (c == '=')
            break;
        const auto pos = alphabet.find (c);
        // A character outside the alphabet empties the whole result; the empty result has no colon
        // and so fails the check in allows.
        if (pos == std::string::npos)
            return {};
        // Sixteen bits are enough: bits never goes above 4, so no more than twelve bits are needed
        // at once.
        value = ((value << 6) | static_cast<unsigned> (pos)) & 0xffffu;
        bits += 6;
        if (bits >= 0)
        {
            out += static_cast<char> ((value >> bits) & 0xff);
            bits -= 8;
        }
    }
    return out;
}

// Who may read, and the passwords already checked: the hash is slow on purpose, and a page asks every 5 s.
class Users
{
public:
    explicit Users (const std::string& path) : users (users_file::read (path)) {}

    // Takes the whole Authorization header. A header of another scheme, one over 1024 characters,
    // a pair with no colon or an unknown name each return false before any password hash is
    // computed.
    bool allows (const std::string& authorization)
    {
        const std::string scheme = "Basic ";
        if (authorization.compare (0, scheme.size(), scheme) != 0 || authorization.size() > 1024)
            return false;
        const auto pair = base64_decode (authorization.substr (scheme.size()));
        // The first colon splits the name from the password, so a password may hold colons but a
        // name may not.
        const auto colon = pair.find (':');
        if (colon == std::string::npos)
            return false;
        const auto name = pair.substr (0, colon);
        const auto found = users.find (name);
        if (found == users.end())
            return false;
        // The cache key is a SHA-256 of the user's salt and the whole name:password pair, so the
        // set holds no password as text, and another password gives another key.
        const auto key = digest (found->second.salt_hex + ":" + pair);
        {
            std::lock_guard<std::mutex> guard (mutex);
            // A pair already verified skips the slow hash. The lock is released before matching,
            // so other threads do not wait on it.
            if (checked.count (key) > 0)
                return true;
        }
        if (! users_file::matches (found->second, pair.substr (colon + 1)))
            return false;
        std::lock_guard<std::mutex> guard (mutex);
        // The set is emptied once it passes 1000 entries, which keeps its memory bounded; each
        // user then pays for one full check again.
        if (checked.size() > 1000)
            checked.clear();
        checked.insert (key);
        return true;
    }

private:
    static std::string digest (const std::string& text)
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest (text.data(), text.size(), out, &size, EVP_sha256(), nullptr);
        return std::string (reinterpret_cast<char*> (out), size);
    }

    // Read once when Users is built and never changed, so it needs no lock; later edits to the
    // file are seen only by a new serve.
    std::map<std::string, users_file::User> users;
    std::mutex mutex;
    std::set<std::string> checked;
};

void text_answer (httplib::Response& res, int status, const std::string& text)
{
    res.status = status;
    res.set_content (text + "\n", "text/plain; charset=utf-8");
}

// Set by the pre-routing handler and read by the logger on the same worker thread to time the
// request.
thread_local std::chrono::steady_clock::time_point request_start;
} // namespace

bool is_loopback (const std::string& host)
{
    // Matches the text only: "localhost", "::1" and any address starting "127." count. A name that
    // merely resolves to loopback does not.
    return host == "localhost" || host == "::1" || host.compare (0, 4, "127.") == 0;
}

ServeOptions parse_serve_options (const std::vector<std::string>& args)
{
    ServeOptions o;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw ServeUsageError { a + " needs a value" };
            return args[++i];
        };
        if (a == "--listen")
        {
            const auto& v = value();
            // rfind takes the last colon, so an IPv6 address keeps its own colons. "[::1]:8080"
            // gives host "[::1]", which the bracket check turns into "::1", and port 8080. A colon
            // at 0, as in ":8080", leaves no host and is refused.
            const auto colon = v.rfind (':');
            if (colon == std::string::npos || colon == 0)
                throw ServeUsageError { "--listen takes ADDRESS:PORT, not \"" + v + "\"" };
            o.host = v.substr (0, colon);
            if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
                o.host = o.host.substr (1, o.host.size() - 2);
            try
            {
                // whole_number's BadRequest becomes a usage error, so main exits with code 2 and
                // prints the usage text.
                o.port = static_cast<int> (plant_view::whole_number ("port", v.substr (colon + 1), 1, 65535));
            }
            catch (const plant_view::BadRequest&)
            {
                throw ServeUsageError { "--listen needs a port from 1 to 65535, not \"" + v.substr (colon + 1) + "\"" };
            }
        }
        else if (a == "--tls-cert")
            o.tls_cert = value();
        else if (a == "--tls-key")
            o.tls_key = value();
        else if (a == "--users")
            o.users = value();
        else if (a == "--silence-minutes")
        {
            try
            {
                o.silence_minutes = static_cast<int> (plant_view::whole_number ("--silence-minutes", value(), 1, 10080));
            }
            catch (const plant_view::BadRequest& e)
            {
                throw ServeUsageError { "--silence-minutes needs a whole number of minutes from 1 to 10080" };
            }
        }
        else if (! a.empty() && a[0] == '-')
            throw ServeUsageError { "unknown option " + a };
        else if (o.conninfo.empty())
            o.conninfo = a;
        else
            throw ServeUsageError { "serve takes one CONNINFO" };
    }
    if (o.conninfo.empty())
        throw ServeUsageError { "serve needs a CONNINFO" };
    if (o.tls_cert.has_value() != o.tls_key.has_value())
        throw ServeUsageError { "--tls-cert and --tls-key go together" };
    // A password sent in the clear is only safe on the machine itself.
    if (o.users && ! o.tls_cert && ! is_loopback (o.host))
        throw ServeUsageError { "--users needs --tls-cert and --tls-key unless the server listens on loopback (127.0.0.1)" };
    return o;
}

int serve (const ServeOptions& o)
{
    const auto masked = conninfo::mask (o.conninfo);
    std::unique_ptr<Users> users;
    if (o.users)
    {
        try
        {
            // A users file that cannot be read stops serve with exit code 1 before anything
            // listens.
            users = std::make_unique<Users> (*o.users);
        }
        catch (const users_file::Error& e)
        {
            std::cerr << "vur-plant: " << e.text << "\n";
            return 1;
        }
    }
    std::unique_ptr<httplib::Server> server;
    if (o.tls_cert)
    {
        auto tls = std::make_unique<httplib::SSLServer> (o.tls_cert->c_str(), o.tls_key->c_str());
        // is_valid is false when the certificate or the key could not be loaded, and serve then
        // ends with code 1.
        if (! tls->is_valid())
        {
            std::cerr << "vur-plant: the certificate " << *o.tls_cert << " or its key " << *o.tls_key << " cannot be used\n";
            return 1;
        }
        server = std::move (tls);
    }
    else
        server = std::make_unique<httplib::Server>();
    auto& s = *server;

    plant_view::ViewSettings settings;
    settings.silence_minutes = o.silence_minutes;
    const auto conninfo = o.conninfo;

    // Requests are answered on a pool of four threads, each keeping its own connection through
    // connection().
    s.new_task_queue = [] { return new httplib::ThreadPool (4); };
    s.set_payload_max_length (16 * 1024);
    // An answer goes out as its headers and then its body: with Nagle's algorithm the body waited for the
    // browser's delayed acknowledgement of the headers, 40 ms on Linux, longer than the answer took to make.
    s.set_tcp_nodelay (true);
    // Ten-second read and write timeouts and at most 100 requests on one kept-alive connection
    // limit how long one client holds a worker.
    s.set_read_timeout (10);
    s.set_write_timeout (10);
    s.set_keep_alive_max_count (100);
    // Added to every answer, error answers and embedded files included. no-store makes the browser
    // fetch the database's figures again each time.
    s.set_default_headers ({ { "Content-Security-Policy", security_policy },
                             { "X-Content-Type-Options", "nosniff" },
                             { "X-Frame-Options", "DENY" },
                             { "Referrer-Policy", "no-referrer" },
                             { "Cache-Control", "no-store" } });

    s.set_pre_routing_handler ([&users] (const httplib::Request& req, httplib::Response& res) {
        // Taken before the checks below, so that refused requests are timed too.
        request_start = std::chrono::steady_clock::now();
        // This runs before any route, so the method and user checks cover the API and the embedded
        // files alike. Unhandled lets routing go on.
        if (req.method != "GET" && req.method != "HEAD")
        {
            text_answer (res, 405, "only GET");
            return httplib::Server::HandlerResponse::Handled;
        }
        // With no users file every request passes. Otherwise a missing or wrong header gets a 401
        // whose WWW-Authenticate header makes a browser ask for a name and password.
        if (users && ! users->allows (req.get_header_value ("Authorization")))
        {
            res.set_header ("WWW-Authenticate", "Basic realm=\"vur-plant\", charset=\"UTF-8\"");
            text_answer (res, 401, "a user name and password are needed");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    s.set_logger ([] (const httplib::Request& req, const httplib::Response& res) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - request_start).count();
        // The path only: a query may carry what does not belong in a log.
        std::string path;
        // At most 200 bytes of the path are logged, with control bytes and DEL shown as '?', so a
        // path cannot break or add log lines.
        for (const unsigned char c : req.path.substr (0, 200))
            path += c < 0x20 || c == 0x7f ? '?' : static_cast<char> (c);
        std::fprintf (stderr, "%s %s %d %lld ms\n", req.method.c_str(), path.c_str(), res.status, static_cast<long long> (ms));
    });

    // Every answer from the database goes through here: a failure is logged (masked) and answered without the
    // server's text, which may name tables, values or the connection.
    const auto answer = [conninfo, masked] (httplib::Response& res, const char* type, const auto& make) {
        // Opening the connection is inside the try as well, so a database that cannot be reached
        // gets a 503. Any other exception goes on to the exception handler's 500.
        try
        {
            res.set_content (make (connection (conninfo)), type);
        }
        catch (const plant_view::BadRequest& e)
        {
            text_answer (res, 400, e.text);
        }
        catch (const plant_view::NotFound& e)
        {
            text_answer (res, 404, e.text);
        }
        catch (const pg::Error& e)
        {
            // The server's text is masked against the conninfo before it is logged; the client
            // gets only a fixed text.
            std::cerr << "vur-plant: the plant database (" << masked << "): " << conninfo::mask_text (e.what(), conninfo) << "\n";
            text_answer (res, 503, "the plant database cannot be read just now");
        }
    };
    const char* const json = "application/json; charset=utf-8";
    // The limits are the plant database's own (the day sums are counted against them), read with each answer.
    const auto view_settings = [&settings] (pg::Connection& db) {
        // Each answer gets its own copy, so concurrent requests never write the shared settings;
        // the limits are read from the database every time.
        auto v = settings;
        v.limits = plant_view::plant_limits (db);
        return v;
    };

    s.Get ("/api/overview", [&] (const httplib::Request&, httplib::Response& res) {
        answer (res, json, [&] (pg::Connection& db) { return plant_view::overview_json (db, view_settings (db)); });
    });
    s.Get ("/api/kilns", [&] (const httplib::Request&, httplib::Response& res) {
        answer (res, json, [&] (pg::Connection& db) { return plant_view::kilns_json (db); });
    });
    s.Get ("/api/charges", [&] (const httplib::Request& req, httplib::Response& res) {
        answer (res, json, [&] (pg::Connection& db) {
            return plant_view::charges_json (db, view_settings (db), plant_view::kiln_of (req.params));
        });
    });
    s.Get ("/api/charge", [&] (const httplib::Request& req, httplib::Response& res) {
        answer (res, json, [&] (pg::Connection& db) {
            const auto v = view_settings (db);
            return plant_view::charge_json (plant_view::charge_table (db, v, plant_view::charge_key_of (req.params)), v);
        });
    });
    s.Get ("/api/charge.csv", [&] (const httplib::Request& req, httplib::Response& res) {
        answer (res, "text/csv; charset=utf-8", [&] (pg::Connection& db) {
            // The key is parsed before the header is set, so a bad parameter gives 400 with no
            // attachment header.
            const auto key = plant_view::charge_key_of (req.params);
            // The file name is built only from the parsed integers, so no text from the query
            // string reaches the header. Kiln 3, run 12 and start 1700000000000 give
            // kiln3-run12-1700000000000.csv.
            res.set_header ("Content-Disposition", "attachment; filename=\"kiln" + std::to_string (key.kiln) + "-run" + std::to_string (key.run)
                                                       + "-" + std::to_string (key.first_ms) + ".csv\"");
            return plant_view::charge_csv (plant_view::charge_table (db, view_settings (db), key));
        });
    });
    s.Get ("/api/devices", [&] (const httplib::Request&, httplib::Response& res) {
        answer (res, json, [&] (pg::Connection& db) { return plant_view::devices_json (db); });
    });
    s.Get ("/api/device", [&] (const httplib::Request& req, httplib::Response& res) {
        answer (res, json, [&] (pg::Connection& db) {
            // Wall-clock milliseconds since 1970, the scale of from= and to=. It is used only when
            // to= is missing.
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
            const auto span = plant_view::device_span_of (req.params, now);
            return plant_view::device_json (db, view_settings (db), span.device, span.from_ms, span.to_ms);
        });
    });
    // web_files ends with an entry whose path is null. Each route captures its entry's pointer and
    // sends the embedded bytes with their content type.
    for (const WebFile* f = web_files; f->path != nullptr; ++f)
        s.Get (f->path, [f] (const httplib::Request&, httplib::Response& res) {
            res.set_content (reinterpret_cast<const char*> (f->data), f->size, f->content_type);
        });
    s.set_error_handler ([] (const httplib::Request&, httplib::Response& res) {
        // Fills in a plain text only when an error has no body yet, such as a 404 for an unknown
        // path. Bodies set by text_answer are kept.
        if (res.body.empty())
            text_answer (res, res.status, res.status == 404 ? "not found" : "refused");
    });
    s.set_exception_handler ([] (const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        // Any exception that answer does not catch ends here, and its message is not shown to the
        // client.
        text_answer (res, 500, "the request could not be answered");
    });

    // The port is bound before any thread is started, so a port that cannot be used ends serve at
    // once with code 1.
    if (! s.bind_to_port (o.host, o.port))
    {
        std::cerr << "vur-plant: cannot listen on " << o.host << ":" << o.port << "\n";
        return 1;
    }
    // SIGINT and SIGTERM are taken by one thread that stops the server; the workers never see them.
    sigset_t stop_signals;
    sigemptyset (&stop_signals);
    sigaddset (&stop_signals, SIGINT);
    sigaddset (&stop_signals, SIGTERM);
    // Blocked before the stopper and the server's workers exist, so every thread inherits the mask
    // and the two signals wait for sigwait instead of ending the process.
    pthread_sigmask (SIG_BLOCK, &stop_signals, nullptr);
    std::atomic<bool> signalled { false };
    std::thread stopper ([&s, &signalled, stop_signals] {
        int signal = 0;
        // Returns when SIGINT or SIGTERM arrives; signalled then tells the main thread the stop
        // came from here.
        sigwait (&stop_signals, &signal);
        signalled = true;
        s.stop();
    });
    std::cerr << "vur-plant: serving the plant view of " << masked << " on " << (o.tls_cert ? "https" : "http") << "://" << o.host << ":"
              << o.port << "/" << (users ? " for the users of " + *o.users : "") << std::endl;
    s.listen_after_bind();
    if (! signalled)
    {
        // Stopped otherwise than by a signal: the waiting thread is sent one of them.
        pthread_kill (stopper.native_handle(), SIGTERM);
    }
    // The join can finish only once the stopper has left sigwait: after a real signal, or after
    // the SIGTERM sent just above.
    stopper.join();
    std::cerr << "vur-plant: stopped\n";
    return 0;
}
