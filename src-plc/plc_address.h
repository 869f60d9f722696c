#pragma once

// Where a line's PLC listens: the `<prefix>_plc` setting, "host:port". The host is a name or an IPv4 address,
// or an IPv6 address in brackets ("[fd00::5]:502"); the port is 1 to 65535.

#include <optional>
#include <string>
#include <string_view>

struct PlcAddress
{
    std::string host;   // without brackets
    int port = 0;

    // "host:port" as the setting gives it, brackets and all: the name the status lines and the log use.
    std::string text() const;
    bool operator== (const PlcAddress& other) const { return host == other.host && port == other.port; }
};

// The address of a setting, or nothing for an empty one (the link is off). A setting that is not an address
// gives nothing too and says why in *why. Reads at most the setting's first 300 characters.
std::optional<PlcAddress> parse_plc_address (std::string_view setting, std::string* why = nullptr);
