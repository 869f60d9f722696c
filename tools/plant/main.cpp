// vur-plant: the command-line side of the plant database.
//
//   vur-plant init-db CONNINFO                      creates (or checks) the schema, prints the roles' SQL
//   vur-plant forward HISTORY_FILE CONNINFO         sends the boards the server does not have yet
//   vur-plant prune CONNINFO --keep-months N        drops the whole months older than N months
//   vur-plant serve CONNINFO [options]              the plant view: a web page and its JSON over HTTP(S)
//   vur-plant add-user FILE NAME                    adds or replaces a user of serve (password on stdin)
//
// Exit codes: 0 done, 1 failed (the line says why), 2 the command line was not understood. A password in
// CONNINFO is never printed.

#include "src-plant/conninfo_mask.h"
#include "src-plant/forwarder.h"
#include "src-plant/pg_connection.h"
#include "src-plant/plant_schema.h"
#include "tools/plant/plant_serve.h"
#include "tools/plant/users_file.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace
{
const char* const usage_text =
    "usage: vur-plant init-db CONNINFO\n"
    "       vur-plant forward HISTORY_FILE CONNINFO\n"
    "       vur-plant prune CONNINFO --keep-months N\n"
    "       vur-plant serve CONNINFO [--listen ADDRESS:PORT] [--tls-cert FILE --tls-key FILE] [--users FILE]\n"
    "                       [--silence-minutes N]\n"
    "       vur-plant add-user FILE NAME\n"
    "\n"
    "  init-db   create the plant database's schema (or check that it is current) and print the SQL of its roles\n"
    "  forward   send the boards of a board history file that the plant database does not have yet; safe to run\n"
    "            again and while the monitor writes the file\n"
    "  prune     drop the monthly partitions of boards older than N whole months (N at least 1)\n"
    "  serve     the plant view: a page of every station and device, kiln charges and device trends, read through\n"
    "            a reader login (listens on 127.0.0.1:8080 unless told otherwise; --users asks for a name and\n"
    "            password, which needs --tls-cert and --tls-key off loopback; a device silent for more than\n"
    "            --silence-minutes, 10 by default, is shown red)\n"
    "  add-user  add a user to a users file of serve, or give one a new password: the password is read from\n"
    "            standard input (one line); the file keeps a salted PBKDF2-HMAC-SHA256 hash only\n"
    "\n"
    "CONNINFO is a libpq connection string: 'host=... dbname=... user=...' or postgresql://user@host/db.\n"
    "Exit codes: 0 done, 1 failed, 2 usage.\n";

int usage (const std::string& fault)
{
    std::cerr << "vur-plant: " << fault << "\n" << usage_text;
    return 2;
}

int fail (const std::string& text)
{
    std::cerr << "vur-plant: " << text << "\n";
    return 1;
}

int init_db (const std::string& conninfo)
{
    pg::Connection db;
    // An upgrade sums every board already there: minutes for a mill's year. The TCP timeouts still find a
    // dead server.
    db.open (conninfo, std::chrono::hours (24));
    std::cout << plant_schema::create_or_upgrade (db) << " (" << conninfo::mask (conninfo) << ")\n\n" << plant_schema::role_sql();
    return 0;
}

int forward (const std::string& history, const std::string& conninfo)
{
    ForwarderOptions options;
    options.history_path = history;
    options.conninfo = conninfo;
    options.log = [] (const std::string& line) { std::cerr << line << "\n"; };
    Forwarder forwarder (options);
    std::size_t sent = 0;
    std::size_t inserted = 0;
    std::size_t set_aside = 0;
    while (true)
    {
        const auto pass = forwarder.pass();
        sent += pass.sent;
        inserted += pass.inserted;
        set_aside += pass.set_aside;
        if (pass.outcome == PassOutcome::sent)
            continue;
        std::cout << sent << " boards sent (" << inserted << " new to the plant database), " << set_aside << " set aside\n";
        if (pass.outcome == PassOutcome::idle)
            return 0;
        // The forwarder logged the reason already.
        return 1;
    }
}

int prune (const std::string& conninfo, int keep_months)
{
    pg::Connection db;
    db.open (conninfo);
    const auto dropped = plant_schema::prune (db, keep_months);
    for (const auto& name : dropped)
        std::cout << "dropped " << name << "\n";
    std::cout << dropped.size() << " monthly partitions dropped\n";
    return 0;
}

int add_user (const std::string& file, const std::string& name)
{
    std::string password;
    std::getline (std::cin, password);
    if (! password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty() || password.size() > 1024)
        return fail ("add-user reads a password of 1 to 1024 characters from standard input");
    users_file::add_or_replace (file, name, password);
    std::cout << "user " << name << " written to " << file << "\n";
    return 0;
}

bool parse_months (const std::string& text, int& months)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of ("0123456789") != std::string::npos)
        return false;
    months = std::stoi (text);
    return months >= 1;
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);
    if (args.empty())
        return usage ("no command");
    if (args[0] == "-h" || args[0] == "--help")
    {
        std::cout << usage_text;
        return 0;
    }
    try
    {
        if (args[0] == "init-db")
            return args.size() == 2 ? init_db (args[1]) : usage ("init-db takes one CONNINFO");
        if (args[0] == "forward")
            return args.size() == 3 ? forward (args[1], args[2]) : usage ("forward takes HISTORY_FILE and CONNINFO");
        if (args[0] == "prune")
        {
            int months = 0;
            if (args.size() != 4 || args[2] != "--keep-months")
                return usage ("prune takes CONNINFO --keep-months N");
            if (! parse_months (args[3], months))
                return usage ("--keep-months needs a whole number of months from 1 to 9999");
            return prune (args[1], months);
        }
        if (args[0] == "serve")
            return serve (parse_serve_options (std::vector<std::string> (args.begin() + 1, args.end())));
        if (args[0] == "add-user")
            return args.size() == 3 ? add_user (args[1], args[2]) : usage ("add-user takes FILE and NAME");
        return usage ("unknown command " + args[0]);
    }
    catch (const pg::Error& e)
    {
        // Texts from the connection are masked where they are made.
        return fail (e.what());
    }
    catch (const plant_schema::SchemaError& e)
    {
        return fail (e.what());
    }
    catch (const HistoryReadError& e)
    {
        return fail (e.text);
    }
    catch (const ServeUsageError& e)
    {
        return usage (e.text);
    }
    catch (const users_file::Error& e)
    {
        return fail (e.text);
    }
}
