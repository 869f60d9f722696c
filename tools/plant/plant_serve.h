#pragma once

// `vur-plant serve`: the plant view over HTTP(S). Its options as read from the command line, and the server.

#include <optional>
#include <string>
#include <vector>

struct ServeOptions
{
    std::string conninfo;
    std::string host = "127.0.0.1";
    int port = 8080;
    std::optional<std::string> tls_cert, tls_key;
    std::optional<std::string> users;
    int silence_minutes = 10;
};

struct ServeUsageError
{
    std::string text;
};

// Reads `CONNINFO [--listen ADDRESS:PORT] [--tls-cert FILE --tls-key FILE] [--users FILE] [--silence-minutes N]`.
// Throws ServeUsageError, also for users without HTTPS on an address other than loopback.
ServeOptions parse_serve_options (const std::vector<std::string>& args);

// Whether the address is this machine's own (127.0.0.0/8, ::1, localhost).
bool is_loopback (const std::string& host);

// Serves until SIGINT or SIGTERM. Returns the exit status; the reasons it stopped go to standard error.
int serve (const ServeOptions& options);
