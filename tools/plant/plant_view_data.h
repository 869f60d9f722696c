#pragma once

// What the plant view shows, read from the plant database (as the reader role) and answered as JSON or CSV:
// the plant at a glance, a kiln's charges and one charge's figures, one device's boards over a span. Every
// value a query needs is a parameter; every figure is computed by the same code as vur-report's.

#include "src-plant/pg_connection.h"
#include "src-wnd/core/quality_figures.h"
#include "tools/plant/plant_query.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plant_view
{
// Nothing of that name: a 404 with this text.
struct NotFound
{
    std::string text;
};

struct ViewSettings
{
    int silence_minutes = 10;                       // a device without a board for longer is shown silent
    std::int64_t lag_ms = 2 * 60 * 1000;            // a station not heard from for longer is shown lagging
    std::int64_t clock_off_ms = 60 * 1000;          // board time this far from the server's receive time
    std::int64_t run_gap_ms = 14LL * 86400 * 1000;  // as the local store splits a (kiln, run) into charges
    // The central schema keeps no device's limits: its own pair (the report's defaults unless an administrator
    // changed them, plant_limits), and the page says so.
    MoistureLimits limits;
};

// The wet and dry limits the plant database counts its day sums against.
MoistureLimits plant_limits (pg::Connection& db);

std::string overview_json (pg::Connection& db, const ViewSettings& settings);
std::string kilns_json (pg::Connection& db);
std::string charges_json (pg::Connection& db, const ViewSettings& settings, std::int32_t kiln);
std::string devices_json (pg::Connection& db);
std::string device_json (pg::Connection& db, const ViewSettings& settings, std::int32_t device, std::int64_t from_ms, std::int64_t to_ms);

struct ChargeRow
{
    std::string station; // empty in the total
    std::string device;
    std::string prefix;
    QualitySummary figures;
};

struct ChargeTable
{
    ChargeKey key;
    std::int64_t last_ms = 0;
    std::vector<ChargeRow> rows; // per station and device, then the total last
    std::optional<double> baseline;
    std::vector<std::int64_t> times; // the trend: every board of the charge in time order
    std::vector<double> values;
};

// Throws NotFound when the kiln has no such charge.
ChargeTable charge_table (pg::Connection& db, const ViewSettings& settings, const ChargeKey& key);
std::string charge_json (const ChargeTable& table, const ViewSettings& settings);
// The table as vur-report writes its CSV: the same columns and decimals, one row per station and device.
std::string charge_csv (const ChargeTable& table);
} // namespace plant_view
