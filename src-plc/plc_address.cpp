/*
 * Checks a host:port setting for the PLC and splits it into a host and a port, reporting why a
 * setting was refused through an optional string. PlcAddress::text writes the address back, with
 * IPv6 hosts in brackets. Only characters and lengths are checked; no name is resolved.
 */
#include "src-plc/plc_address.h"

namespace
{
// A DNS name has at most 253 characters; anything longer is not an address and is not read further.
constexpr std::size_t max_setting_length = 300;
constexpr std::size_t max_host_length = 253;

bool is_name_char (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
           || c == '_';
}

bool is_v6_char (char c)
{
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

std::optional<PlcAddress> refuse (std::string* why, const char* reason)
{
    if (why != nullptr)
        *why = reason;
    return std::nullopt;
}

bool trim_space (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}

std::string PlcAddress::text() const
{
    // Any colon marks IPv6, since parsing lets a colon into a host only inside brackets.
    const bool v6 = host.find (':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string (port);
}

std::optional<PlcAddress> parse_plc_address (std::string_view setting, std::string* why)
{
    if (why != nullptr)
        why->clear();
    // The length is checked before trimming, so surrounding spaces count toward the limit.
    if (setting.size() > max_setting_length)
        return refuse (why, "too long for a host:port");
    while (! setting.empty() && trim_space (setting.front()))
        setting.remove_prefix (1);
    while (! setting.empty() && trim_space (setting.back()))
        setting.remove_suffix (1);
    // A blank setting returns no address and leaves why empty, so a caller can tell an unset
    // address from a wrong one.
    if (setting.empty())
        return std::nullopt;

    // The last colon splits off the port, so "[::1]:502" gives host "[::1]" and port "502".
    const auto colon = setting.rfind (':');
    if (colon == std::string_view::npos)
        return refuse (why, "no port: the setting is host:port");
    std::string_view host = setting.substr (0, colon);
    const std::string_view port = setting.substr (colon + 1);

    if (! host.empty() && host.front() == '[')
    {
        if (host.size() < 3 || host.back() != ']')
            return refuse (why, "an IPv6 address needs its closing bracket");
        // Strips the brackets; the size check above leaves at least one character between them.
        host = host.substr (1, host.size() - 2);
        for (char c : host)
            if (! is_v6_char (c))
                return refuse (why, "not an IPv6 address in the brackets");
    }
    else
    {
        if (host.empty())
            return refuse (why, "no host before the port");
        for (char c : host)
            if (! is_name_char (c))
                return refuse (why, c == ':' ? "an IPv6 address goes in brackets" : "the host has a character no host name has");
    }
    if (host.size() > max_host_length)
        return refuse (why, "the host name is too long");

    // At most five digits keeps number below 100000, so the int cannot overflow before the range
    // check.
    if (port.empty() || port.size() > 5)
        return refuse (why, "the port is a number from 1 to 65535");
    int number = 0;
    for (char c : port)
    {
        if (c < '0' || c > '9')
            return refuse (why, "the port is a number from 1 to 65535");
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535)
        return refuse (why, "the port is a number from 1 to 65535");

    return PlcAddress { std::string (host), number };
}
