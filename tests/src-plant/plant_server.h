#pragma once

// A private PostgreSQL 15 server for one test suite: a cluster made with initdb in the sandbox, listening on
// 127.0.0.1 only (no Unix socket), on a free port, with scram-sha-256 passwords, and TLS with a certificate
// for "localhost" from an authority made for the suite (ca.pem; other-ca.pem is one that did not sign it).
// As root (CI) it runs as the `postgres` system user, since the server refuses root. Stopped when the object
// goes, whatever happened.

#include "test_env.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace planttest
{
constexpr const char* pg_bin = "/usr/lib/postgresql/15/bin";
// A password that needs quoting in a connection string: the tests show it survives and is never printed.
constexpr const char* admin_password = "pl4nt 'adm\\in";

// A loopback port no one listens on just now.
inline int free_port()
{
    const int s = socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t size = sizeof (a);
    bind (s, reinterpret_cast<sockaddr*> (&a), sizeof (a));
    getsockname (s, reinterpret_cast<sockaddr*> (&a), &size);
    close (s);
    return ntohs (a.sin_port);
}

class PlantServer
{
public:
    PlantServer()
    {
        folder = vurtest::makeTempDir ("pg");
        data = folder + "/data";
        port = free_port();
        const bool root = geteuid() == 0;
        if (root)
        {
            // The cluster's user must reach its folder: every folder above it in the sandbox opens for passing.
            for (auto p = std::filesystem::path (folder); p.has_relative_path() && p != p.parent_path(); p = p.parent_path())
            {
                if (p.string().size() < vurtest::sandboxDir().size())
                    break;
                std::filesystem::permissions (p, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
            }
            as_user = "runuser -u postgres -- ";
        }
        std::filesystem::create_directory (data);
        vurtest::writeFile (folder + "/pw", admin_password);
        if (root)
            run ("chown postgres " + data + " " + folder + "/pw");
        ready = run (as_user + std::string (pg_bin) + "/initdb -D " + data + " -U vur_admin --auth=scram-sha-256 --pwfile=" + folder
                     + "/pw -E UTF8 --locale=C.UTF-8 --no-sync > " + folder + "/initdb.log 2>&1");
        std::filesystem::remove (folder + "/pw");
        if (! ready)
            return;
        const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 ";
        ready = run ("cd " + folder + " && " + make + "-subj '/CN=Plant test CA' -keyout ca.key -out ca.pem > tls.log 2>&1 && " + make
                     + "-subj '/CN=Another CA' -keyout other-ca.key -out other-ca.pem >> tls.log 2>&1"
                       " && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr >> tls.log 2>&1"
                       " && printf 'subjectAltName=DNS:localhost\\n' > san.ext && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
                       " -CAcreateserial -days 2 -extfile san.ext -out server.pem >> tls.log 2>&1 && chmod 600 server.key"
                     + (root ? " && chown postgres server.key server.pem" : ""));
        if (! ready)
            return;
        vurtest::writeFile (data + "/postgresql.auto.conf",
                            "listen_addresses = '127.0.0.1'\nport = " + std::to_string (port)
                                + "\nunix_socket_directories = ''\nfsync = off\nfull_page_writes = off\n"
                                  "max_connections = 20\nshared_buffers = 16MB\nssl = on\nssl_cert_file = '"
                                + folder + "/server.pem'\nssl_key_file = '" + folder + "/server.key'\n");
        if (root)
            run ("chown postgres " + data + "/postgresql.auto.conf");
        ready = start();
    }

    ~PlantServer()
    {
        if (ready || started)
            stop ("fast");
    }

    PlantServer (const PlantServer&) = delete;
    PlantServer& operator= (const PlantServer&) = delete;

    bool is_ready() const { return ready; }
    std::string log_text() const
    {
        return vurtest::readFile (folder + "/initdb.log") + vurtest::readFile (folder + "/tls.log") + vurtest::readFile (data + "/server.log");
    }

    bool start()
    {
        started = run (as_user + std::string (pg_bin) + "/pg_ctl -D " + data + " -l " + data + "/server.log -w -t 60 start > "
                       + folder + "/pg_ctl.log 2>&1");
        return started;
    }

    // "fast": what a test ends with; "immediate": a server that goes away at once, as on a power cut.
    bool stop (const std::string& mode)
    {
        const bool done = run (as_user + std::string (pg_bin) + "/pg_ctl -D " + data + " -m " + mode + " -w -t 60 stop >> " + folder
                               + "/pg_ctl.log 2>&1");
        started = ! done;
        return done;
    }

    // A connection string for a database of this server, as its superuser.
    std::string conninfo (const std::string& database) const
    {
        return conninfo_at ("host=127.0.0.1 port=" + std::to_string (port), database);
    }
    // The same through another way in (a relay's port, a host name for TLS to check).
    static std::string conninfo_at (const std::string& address, const std::string& database)
    {
        return address + " user=vur_admin password='pl4nt \\'adm\\\\in' dbname=" + database;
    }
    int port_number() const { return port; }
    // ca.pem, other-ca.pem, server.pem: the suite's authorities and the server's certificate.
    std::string tls_file (const std::string& name) const { return folder + "/" + name; }

private:
    static bool run (const std::string& command) { return std::system (command.c_str()) == 0; }

    std::string folder;
    std::string data;
    std::string as_user;
    int port = 0;
    bool ready = false;
    bool started = false;
};
} // namespace planttest
