#pragma once

// Reading the plant database's boards the way a report reads a board history: kiln charges across every
// station, each station's boards of them, and the deviations of a kiln's earlier charges. The plant view and
// vur-report both read through here, so that a charge is the same charge, with the same figures, in both.
//
// A kiln charge is the boards of one kiln and run, of every station, until a pause longer than the run gap:
// the same split as a workstation's own store makes of its boards, over all of them at once. It is named by
// its kiln, run and first board's time.

#include "src-hist/board_source.h"
#include "src-plant/pg_connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plant_reader
{
// As the monitor's board_history_run_gap_days by default.
constexpr std::int64_t default_run_gap_ms = 14LL * 86400 * 1000;

// Whose boards count in a charge's figures: a station (by name) and a device (by settings prefix), each optional.
struct Scope
{
    std::optional<std::string> station;
    std::optional<std::string> device;
};

struct Charge
{
    std::int32_t kiln = 0;
    std::int32_t run = 0;
    std::int64_t first_ms = 0; // of the whole charge, every station's boards
    std::int64_t last_ms = 0;
    std::int64_t boards = 0;   // of the scope
    double deviation = 0.0;    // sample deviation of the scope's boards (0 for fewer than two)
};

// The charges of a kiln (or of every kiln), newest first, with the scope's boards of each; charges without any
// are left out. Reads the day sums, never the boards. Throws pg::Error.
std::vector<Charge> charges (pg::Connection& db, std::optional<std::int32_t> kiln, std::int64_t run_gap_ms, const Scope& scope = {});

// The deviations of the charges (of more than one board in the scope) that started before `before_ms`: the
// newest `count`, oldest first, as a baseline takes them. `newest_first` is what charges() gave for the kiln.
std::vector<double> previous_deviations (const std::vector<Charge>& newest_first, std::int64_t before_ms, std::size_t count);
std::vector<double> previous_deviations (pg::Connection& db, std::int32_t kiln, std::int64_t before_ms, std::int64_t run_gap_ms,
                                         const Scope& scope, std::size_t count);

// The plant database as a report's board source. Groups are per charge and station (and package), each
// station's boards in the order the station counted them; `station` chooses one.
class PlantReader : public BoardSource
{
public:
    // Connects and checks the schema's version; throws pg::Error, or std::runtime_error with one line.
    PlantReader (const std::string& conninfo, std::optional<std::string> station, std::int64_t run_gap_ms = default_run_gap_ms);

    std::vector<BoardGroup> groups (const BoardQuery& query) override;
    std::vector<double> previous_deviations (const BoardGroup& of, const std::optional<std::string>& device, std::size_t count) override;

private:
    pg::Connection db;
    std::optional<std::string> station;
    std::int64_t run_gap_ms;
};
} // namespace plant_reader
