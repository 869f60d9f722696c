#pragma once

// What a report reads boards from: a workstation's board history file, or the plant database with every
// station's boards. Both group the chosen boards by kiln charge (and package) and give the deviations of a
// kiln's earlier charges for its baseline; the report computes every figure from those alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which boards a report asks for; every part is optional.
struct BoardQuery
{
    std::optional<std::int32_t> kiln;
    std::optional<std::int32_t> run;
    std::optional<std::string> device; // the settings prefix
    std::optional<std::int64_t> from;  // UTC ms, inclusive
    std::optional<std::int64_t> to;    // UTC ms, exclusive
    bool by_package = false;
};

// The chosen boards of one kiln charge (or one package of it), in the order they were counted.
struct BoardGroup
{
    std::int32_t kiln = 0;
    std::int32_t run = 0;
    std::int64_t charge = 0;
    std::optional<std::int32_t> package;
    std::int64_t first_ms = 0;        // of the chosen boards
    std::int64_t last_ms = 0;
    std::int64_t charge_first_ms = 0; // when the whole charge started
    std::optional<std::string> station; // the workstation that counted them, where a source holds several
    std::vector<double> values;
};

class BoardSource
{
public:
    virtual ~BoardSource() = default;

    // The chosen boards grouped by charge (and station, and package), in kiln and charge order.
    virtual std::vector<BoardGroup> groups (const BoardQuery& query) = 0;

    // The sample deviations of the kiln's charges (with more than one board) that started before `of`'s
    // charge: the newest `count`, oldest first. With a device, that device's boards of each charge only, and
    // with a station in `of`, that station's, so that a meter reading higher than another widens no one's
    // baseline.
    virtual std::vector<double> previous_deviations (const BoardGroup& of, const std::optional<std::string>& device, std::size_t count) = 0;
};
