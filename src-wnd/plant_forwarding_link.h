#pragma once

// The monitor's forwarding of its board history to the plant database that `plant_database` names: one
// thread of its own, with its own read connection to the history file and its own PostgreSQL connection, so
// that neither the reading threads nor the history's writer ever wait for the network. What the charts and
// the log hear of it comes from plant_watch. In a build without the plant database client (VUR_WITH_PLANT off)
// nothing forwards and the setting is only masked where it is shown.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class PlantForwardingLink
{
public:
    // Whether this build forwards when `plant_database` is set.
    static const bool available;

    // Starts forwarding `history_path` to the database `conninfo` names (never empty here). `dropped_boards`
    // counts the boards the local store dropped since it started; any thread may call it.
    PlantForwardingLink (const std::string& history_path, const std::string& conninfo, std::function<std::uint64_t()> dropped_boards);
    // Ends the thread within about two seconds (a running statement is cancelled); a connection attempt
    // that does not end by then is left to end on its own, its thread holding all it uses.
    ~PlantForwardingLink();
    PlantForwardingLink (const PlantForwardingLink&) = delete;
    PlantForwardingLink& operator= (const PlantForwardingLink&) = delete;

    // The value of a setting as the log may show it: plant_database with its password masked.
    static std::string shown_setting (const std::string& key, const std::string& value);

    // What every chart shows while the plant database lacks boards; empty while all is well or nothing
    // forwards. Any thread.
    static std::string failure_text();
    static constexpr const char* standing_error_key = "plant database";

    struct Worker;

private:
    std::shared_ptr<Worker> worker;
};
