/*
 * Answers the plant view's requests from the plant database as JSON text built with JsonText, plus
 * one CSV. overview_json combines one query over stations and their devices with runs_in_force,
 * which sums each device's newest-first day rows of board_days until a pause. kilns_json and
 * charges_json list kilns and the charges plant_reader::charges finds in one. charge_table gathers
 * one charge's boards, figures and baseline into a ChargeTable, whose rows end with the total;
 * charge_json and charge_csv only render that table. device_json gives one device's boards over a
 * span with hourly figures.
 */
#include "tools/plant/plant_view_data.h"

#include "src-wnd/core/board_stats.h"
#include "src-plant/plant_reader.h"
#include "tools/plant/json_text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

namespace plant_view
{
namespace
{
// How many earlier charges feed the baseline; charge_table passes it both to previous_deviations
// and to kiln_baseline.
constexpr std::size_t baseline_charges = 20;
// device_json's query LIMIT; reaching it sets "truncated".
constexpr int trend_limit = 100000; // boards of one device's span: a week of a fast line

// Milliseconds since 1970 of a timestamptz column, as the stations write them.
std::string ms (const std::string& column)
{
    // The column text is spliced into the SQL, so every caller here passes a fixed expression, and
    // the values themselves travel as parameters.
    return "(extract (epoch FROM " + column + ") * 1000)::bigint";
}

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

double as_double (const pg::Result& r, int row, int column)
{
    // strtod gives 0.0 for text that does not parse as a number.
    return std::strtod (r.text (row, column).c_str(), nullptr);
}

void limits_json (JsonText& j, const MoistureLimits& limits)
{
    j.key ("limits").begin_object();
    j.key ("wet").number (limits.wet_pct, 1).key ("dry").number (limits.dry_pct, 1);
    // The note tells the page that these limits are the plant's own pair, applied to every device
    // alike.
    j.key ("note").text ("the plant database keeps no device's limits: its own for every device (wet above " + limit_text (limits.wet_pct)
                         + " %, dry below " + limit_text (limits.dry_pct) + " %, as vur-report counts by default)");
    j.end_object();
}

void figures_json (JsonText& j, const QualitySummary& f)
{
    // The shares are fractions, so they are scaled to percent here; the count is cast for
    // JsonText's integer.
    j.key ("boards").integer (static_cast<long long> (f.count));
    j.key ("mean").number (f.mean).key ("sd").number (f.deviation);
    j.key ("p5").number (f.p5).key ("p50").number (f.p50).key ("p95").number (f.p95);
    j.key ("wet_pct").number (f.wet_share * 100.0).key ("dry_pct").number (f.dry_share * 100.0);
}

// Formats with "%.*f", so decimals sets the digits after the point: fixed (12.345) gives "12.35"
// and fixed (12.345, 1) gives "12.3".
std::string fixed (double v, int decimals = 2)
{
    char text[48];
    std::snprintf (text, sizeof (text), "%.*f", decimals, v);
    return text;
}

std::string minutes_text (std::int64_t ms)
{
    // Integer division truncates: 119999 ms reads "1 min".
    return std::to_string (ms / 60000) + " min";
}


// A device's run in force: its newest board's kiln and run, back to the last pause longer than the run gap.
struct RunInForce
{
    // Sums over the accepted days; boards and the other sums are doubles because they are read
    // with as_double, while package_boards counts only boards of the device's last package.
    long long package_boards = 0;
    double boards = 0.0, sum = 0.0, sum_squares = 0.0, wet = 0.0, dry = 0.0;
};

// Rows come per device with the newest day first, so a device's first row always opens its run,
// and each older day is accepted only while the gap to the newer day is within run_gap_ms. After
// the first gap that is too wide, every older day of that device is skipped.
std::map<long long, RunInForce> runs_in_force (pg::Connection& db, std::int64_t run_gap_ms)
{
    // Per device and day, newest day first: the days of the run in force are the newest ones up to a pause.
    const auto days = db.exec (
        "SELECT g.device_id, sum (g.boards), sum (g.sum), sum (g.sum_squares), sum (g.wet), sum (g.dry), " + ms ("min (g.first_time)")
        + ", " + ms ("max (g.last_time)") + ", coalesce (sum (g.boards) FILTER (WHERE g.package = d.last_package), 0)"
          " FROM devices d JOIN board_days g ON g.device_id = d.id AND g.kiln = d.last_kiln AND g.run = d.last_run"
          " GROUP BY g.device_id, g.day ORDER BY g.device_id, g.day DESC");
    std::map<long long, RunInForce> runs;
    // -1 marks that no device is open yet, so the first row opens one.
    long long device = -1;
    std::int64_t earliest = 0;
    bool closed = false;
    for (int row = 0; row < days.rows(); ++row)
    {
        const auto id = days.integer (row, 0);
        if (id != device)
        {
            device = id;
            closed = false;
        }
        else if (closed || earliest - days.integer (row, 7) > run_gap_ms)
        {
            closed = true;
            continue;
        }
        // Only accepted days move earliest back, so each gap is measured from the oldest day of
        // the run.
        earliest = days.integer (row, 6);
        auto& r = runs[id];
        r.boards += as_double (days, row, 1);
        r.sum += as_double (days, row, 2);
        r.sum_squares += as_double (days, row, 3);
        r.wet += as_double (days, row, 4);
        r.dry += as_double (days, row, 5);
        // Column 8 is coalesced to 0 for days with no board of the last package.
        r.package_boards += days.integer (row, 8);
    }
    return runs;
}
} // namespace

// Without a plant_schema row, the defaults of MoistureLimits stay.
MoistureLimits plant_limits (pg::Connection& db)
{
    const auto r = db.exec ("SELECT wet_pct, dry_pct FROM plant_schema");
    MoistureLimits limits;
    if (r.rows() > 0)
    {
        limits.wet_pct = as_double (r, 0, 0);
        limits.dry_pct = as_double (r, 0, 1);
    }
    return limits;
}

// Rows are ordered by station, so each station's devices arrive together and open_station tracks
// the station object whose devices array is still open. The LEFT JOIN yields one row with a null
// device for a station without devices.
std::string overview_json (pg::Connection& db, const ViewSettings& settings)
{
    // All silence and lag checks compare against this single server time.
    const auto now = now_ms();
    // Everything here is kept as boards arrive (the station's contact and clock, each device's newest board,
    // the day sums): a refresh reads a few rows per device, however many boards the database holds.
    const auto devices = db.exec (
        "SELECT s.id, s.name, " + ms ("s.last_contact") + ", " + ms ("s.clock_received") + " - " + ms ("s.clock_board_time")
        + ", d.id, d.prefix, d.name, d.last_kiln, d.last_run, d.last_package, " + ms ("d.last_time")
        + " FROM stations s LEFT JOIN devices d ON d.station_id = s.id ORDER BY s.name, s.id, d.name, d.id");
    const auto runs = runs_in_force (db, settings.run_gap_ms);
    JsonText j;
    j.begin_object().key ("now_ms").integer (now).key ("silence_minutes").integer (settings.silence_minutes);
    limits_json (j, settings.limits);
    j.key ("stations").begin_array();
    std::int64_t open_station = -1;
    for (int row = 0; row < devices.rows(); ++row)
    {
        const auto station = devices.integer (row, 0);
        if (station != open_station)
        {
            // Closes the previous station's devices array and object before the next station
            // opens.
            if (open_station >= 0)
                j.end_array().end_object();
            open_station = station;
            j.begin_object().key ("id").integer (station).key ("name").text (devices.text (row, 1));
            const auto heard = devices.integer (row, 2);
            j.key ("last_contact_ms").integer (heard);
            std::vector<std::string> problems;
            // Lag is measured from the station's last contact, not from its boards.
            if (now - heard > settings.lag_ms)
                problems.push_back ("forwarding lags: last heard " + minutes_text (now - heard) + " ago");
            // The clock: the newest board of the latest batch, against the time the server took it in.
            if (! devices.is_null (row, 3))
            {
                // The offset is receive time minus board time, so a positive one means the board
                // clock runs behind; the JSON gives its negation: an offset of 90000 becomes
                // clock_offset_ms -90000 and, over the default 60000, "behind the server by 90 s".
                const auto offset = devices.integer (row, 3);
                j.key ("clock_offset_ms").integer (-offset);
                if (offset > settings.clock_off_ms || -offset > settings.clock_off_ms)
                    problems.push_back (std::string ("clock off: board times ") + (offset > 0 ? "behind" : "ahead of") + " the server by "
                                        + std::to_string ((offset > 0 ? offset : -offset) / 1000) + " s");
            }
            j.key ("problems").begin_array();
            for (const auto& p : problems)
                j.text (p);
            j.end_array();
            j.key ("devices").begin_array();
        }
        // A station without devices keeps an empty devices array.
        if (devices.is_null (row, 4))
            continue;
        const auto device = devices.integer (row, 4);
        j.begin_object().key ("id").integer (device).key ("prefix").text (devices.text (row, 5)).key ("name").text (devices.text (row, 6));
        std::vector<std::string> problems;
        // A null last_time means the device has sent no board.
        if (! devices.is_null (row, 10))
        {
            const auto last = devices.integer (row, 10);
            j.key ("kiln").integer (devices.integer (row, 7)).key ("run").integer (devices.integer (row, 8));
            j.key ("package").integer (devices.integer (row, 9)).key ("last_ms").integer (last);
            const auto found = runs.find (device);
            // A device absent from runs_in_force reports zeros.
            const RunInForce run = found != runs.end() ? found->second : RunInForce {};
            const double n = run.boards;
            j.key ("package_boards").integer (run.package_boards).key ("run_boards").integer (static_cast<long long> (n));
            j.key ("mean").number (n > 0.0 ? run.sum / n : 0.0);
            // Sample deviation from the sums: values 10 and 12 give sum 22 and squares 244, (244 -
            // 484/2) / 1 = 2, sd about 1.41; max (0.0, ...) keeps rounding from a negative root,
            // and n of 1 or less gives 0.
            j.key ("sd").number (n > 1.0 ? std::sqrt (std::max (0.0, (run.sum_squares - run.sum * run.sum / n) / (n - 1.0))) : 0.0);
            j.key ("wet_pct").number (n > 0.0 ? run.wet / n * 100.0 : 0.0).key ("dry_pct").number (n > 0.0 ? run.dry / n * 100.0 : 0.0);
            // silence_minutes is widened to 64 bits before the multiplication.
            if (now - last > std::int64_t { settings.silence_minutes } * 60000)
                problems.push_back ("silent for " + minutes_text (now - last));
        }
        else
            problems.push_back ("no boards yet");
        j.key ("problems").begin_array();
        for (const auto& p : problems)
            j.text (p);
        j.end_array().end_object();
    }
    if (open_station >= 0)
        j.end_array().end_object();
    j.end_array().end_object();
    return j.str();
}

std::string kilns_json (pg::Connection& db)
{
    // The kilns by their newest board: the one drying now comes first.
    const auto r = db.exec ("SELECT kiln FROM board_days GROUP BY kiln ORDER BY max (last_time) DESC, kiln");
    JsonText j;
    j.begin_array();
    for (int row = 0; row < r.rows(); ++row)
        j.integer (r.integer (row, 0));
    j.end_array();
    return j.str();
}

std::string charges_json (pg::Connection& db, const ViewSettings& settings, std::int32_t kiln)
{
    const auto found = plant_reader::charges (db, kiln, settings.run_gap_ms);
    JsonText j;
    j.begin_array();
    // At most 200 charges, in the order plant_reader::charges returns them.
    for (std::size_t i = 0; i < found.size() && i < 200; ++i)
        j.begin_object()
            .key ("run").integer (found[i].run)
            .key ("first_ms").integer (found[i].first_ms)
            .key ("last_ms").integer (found[i].last_ms)
            .key ("boards").integer (found[i].boards)
            .end_object();
    j.end_array();
    return j.str();
}

// The charge is found by run and start among the kiln's charges, which gives its end; the boards
// between start and end, both inclusive, then give one row per station and device and the total
// row last.
ChargeTable charge_table (pg::Connection& db, const ViewSettings& settings, const ChargeKey& key)
{
    ChargeTable table;
    table.key = key;
    bool found = false;
    const auto charges = plant_reader::charges (db, key.kiln, settings.run_gap_ms);
    // The loop does not stop at a match, so with several matches the last one sets last_ms.
    for (const auto& c : charges)
        if (c.run == key.run && c.first_ms == key.first_ms)
        {
            table.last_ms = c.last_ms;
            found = true;
        }
    if (! found)
        throw NotFound { "kiln " + std::to_string (key.kiln) + " has no charge of run " + std::to_string (key.run) + " starting at "
                         + std::to_string (key.first_ms) };
    // table.baseline stays optional, so charge_json and charge_csv check it before use.
    table.baseline = kiln_baseline (plant_reader::previous_deviations (charges, key.first_ms, baseline_charges), baseline_charges);

    // Milliseconds become timestamptz as the epoch plus an interval; the order by board time makes
    // times and values a trend in time order.
    const auto boards = db.exec ("SELECT s.name, d.name, d.prefix, s.id, d.id, " + ms ("b.board_time") + ", b.value"
                                 " FROM boards b JOIN stations s ON s.id = b.station_id JOIN devices d ON d.id = b.device_id"
                                 " WHERE b.kiln = $1::integer AND b.run = $2::integer"
                                 "   AND b.board_time >= timestamptz 'epoch' + $3::bigint * interval '1 millisecond'"
                                 "   AND b.board_time <= timestamptz 'epoch' + $4::bigint * interval '1 millisecond'"
                                 " ORDER BY b.board_time, b.station_id, b.local_id",
                                 { std::to_string (key.kiln), std::to_string (key.run), std::to_string (key.first_ms), std::to_string (table.last_ms) });
    // The key holds names before ids, so rows sort by station name, then device name, while the
    // ids keep equally named stations or devices apart; the prefix kept is that of the group's
    // last board.
    std::map<std::tuple<std::string, std::int64_t, std::string, std::int64_t>, std::pair<std::string, std::vector<double>>> groups;
    for (int row = 0; row < boards.rows(); ++row)
    {
        const double v = as_double (boards, row, 6);
        auto& g = groups[{ boards.text (row, 0), boards.integer (row, 3), boards.text (row, 1), boards.integer (row, 4) }];
        g.first = boards.text (row, 2);
        g.second.push_back (v);
        table.times.push_back (boards.integer (row, 5));
        table.values.push_back (v);
    }
    for (const auto& [k, g] : groups)
        table.rows.push_back ({ std::get<0> (k), std::get<2> (k), g.first, summarize (g.second, settings.limits) });
    // The total row, with empty names, comes last: charge_json skips it in rows and reads it with
    // back(), and charge_csv labels it "all".
    table.rows.push_back ({ "", "", "", summarize (table.values, settings.limits) });
    return table;
}

std::string charge_json (const ChargeTable& t, const ViewSettings& settings)
{
    JsonText j;
    j.begin_object().key ("kiln").integer (t.key.kiln).key ("run").integer (t.key.run);
    j.key ("first_ms").integer (t.key.first_ms).key ("last_ms").integer (t.last_ms);
    limits_json (j, settings.limits);
    j.key ("rows").begin_array();
    // i + 1 < size leaves out the total row.
    for (std::size_t i = 0; i + 1 < t.rows.size(); ++i)
    {
        j.begin_object().key ("station").text (t.rows[i].station).key ("device").text (t.rows[i].device).key ("prefix").text (t.rows[i].prefix);
        figures_json (j, t.rows[i].figures);
        j.end_object();
    }
    j.end_array();
    const auto& total = t.rows.back().figures;
    j.key ("total").begin_object();
    figures_json (j, total);
    if (t.baseline)
    {
        j.key ("baseline").number (*t.baseline);
        // The ratio is written only for a positive baseline, which also avoids a division by zero.
        if (*t.baseline > 0.0)
            j.key ("sd_over_baseline").number (total.deviation / *t.baseline);
    }
    j.end_object();
    std::array<long long, moisture_bin_count> bins {};
    for (const double v : t.values)
        ++bins[static_cast<std::size_t> (moisture_bin (v))];
    j.key ("histogram").begin_array();
    for (const auto b : bins)
        j.integer (b);
    j.end_array();
    j.key ("trend").begin_object().key ("t").begin_array();
    for (const auto time : t.times)
        j.integer (time);
    j.end_array().key ("v").begin_array();
    for (const double v : t.values)
        j.number (v, 2);
    j.end_array().end_object();
    j.end_object();
    return j.str();
}

std::string charge_csv (const ChargeTable& t)
{
    // Quotes a cell as CSV: a cell such as =1,2 becomes "'=1,2", and a"b becomes "a""b".
    const auto field = [] (const std::string& text) {
        // A cell a spreadsheet would run as a formula starts with a quote mark instead.
        std::string s = text;
        if (! s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@'))
            s = "'" + s;
        if (s.find_first_of (",\"\r\n") == std::string::npos)
            return s;
        std::string quoted = "\"";
        for (const char c : s)
            quoted += c == '"' ? std::string ("\"\"") : std::string (1, c);
        return quoted + "\"";
    };
    // Lines end in CRLF, as CSV files usually do.
    std::string out = "kiln,run,station,device,boards,mean,sd,p5,p50,p95,wet %,dry %,baseline sd,sd / baseline\r\n";
    for (std::size_t i = 0; i < t.rows.size(); ++i)
    {
        const auto& r = t.rows[i];
        // Only the total row, the last, gets "all" and the baseline columns.
        const bool total = i + 1 == t.rows.size();
        const auto& f = r.figures;
        out += std::to_string (t.key.kiln) + "," + std::to_string (t.key.run) + "," + (total ? "all" : field (r.station)) + ","
               + (total ? "all" : field (r.device)) + "," + std::to_string (f.count);
        for (const double v : { f.mean, f.deviation, f.p5, f.p50, f.p95 })
            out += "," + fixed (v);
        out += "," + fixed (f.wet_share * 100.0, 1) + "," + fixed (f.dry_share * 100.0, 1);
        if (total && t.baseline)
            out += "," + fixed (*t.baseline) + "," + (*t.baseline > 0.0 ? fixed (f.deviation / *t.baseline) : "-");
        else
            out += ",-,-";
        out += "\r\n";
    }
    return out;
}

std::string devices_json (pg::Connection& db)
{
    const auto r = db.exec ("SELECT d.id, s.name, d.name, d.prefix FROM devices d JOIN stations s ON s.id = d.station_id ORDER BY s.name, d.name, d.id");
    JsonText j;
    j.begin_array();
    for (int row = 0; row < r.rows(); ++row)
        j.begin_object()
            .key ("id").integer (r.integer (row, 0))
            .key ("station").text (r.text (row, 1))
            .key ("name").text (r.text (row, 2))
            .key ("prefix").text (r.text (row, 3))
            .end_object();
    j.end_array();
    return j.str();
}

// An unknown device throws NotFound before any board is read; the span is half-open, from_ms
// included and to_ms excluded, and at most trend_limit boards are returned.
std::string device_json (pg::Connection& db, const ViewSettings& settings, std::int32_t device, std::int64_t from_ms, std::int64_t to_ms)
{
    const auto named = db.exec ("SELECT s.name, d.name, d.prefix FROM devices d JOIN stations s ON s.id = d.station_id WHERE d.id = $1::integer",
                                { std::to_string (device) });
    if (named.rows() == 0)
        throw NotFound { "no device " + std::to_string (device) };
    const auto r = db.exec ("SELECT " + ms ("board_time") + ", value FROM boards WHERE device_id = $1::integer"
                            " AND board_time >= timestamptz 'epoch' + $2::bigint * interval '1 millisecond'"
                            " AND board_time < timestamptz 'epoch' + $3::bigint * interval '1 millisecond'"
                            " ORDER BY board_time LIMIT $4::integer",
                            { std::to_string (device), std::to_string (from_ms), std::to_string (to_ms), std::to_string (trend_limit) });
    JsonText j;
    j.begin_object().key ("id").integer (device).key ("station").text (named.text (0, 0)).key ("name").text (named.text (0, 1));
    j.key ("prefix").text (named.text (0, 2)).key ("from_ms").integer (from_ms).key ("to_ms").integer (to_ms);
    // Also true when exactly trend_limit boards exist, since the LIMIT hides whether more follow.
    j.key ("truncated").boolean (r.rows() >= trend_limit);
    limits_json (j, settings.limits);
    // Ordered by hour start, so the hours array comes out in time order.
    std::map<std::int64_t, std::vector<double>> hours;
    j.key ("trend").begin_object().key ("t").begin_array();
    for (int row = 0; row < r.rows(); ++row)
        j.integer (r.integer (row, 0));
    j.end_array().key ("v").begin_array();
    for (int row = 0; row < r.rows(); ++row)
    {
        const double v = as_double (r, row, 1);
        j.number (v, 2);
        const auto t = r.integer (row, 0);
        // Floors to the hour also for times before 1970: t = 7200500 gives 7200000, and t = -1000
        // gives -1000 - 3599000 = -3600000.
        hours[t - ((t % 3600000) + 3600000) % 3600000].push_back (v);
    }
    j.end_array().end_object();
    j.key ("hours").begin_array();
    for (const auto& [hour, values] : hours)
    {
        // Each hour is summarized against the plant limits by the same summarize used for charges.
        const auto f = summarize (values, settings.limits);
        j.begin_object().key ("hour_ms").integer (hour).key ("boards").integer (static_cast<long long> (f.count));
        j.key ("mean").number (f.mean).key ("wet_pct").number (f.wet_share * 100.0).end_object();
    }
    j.end_array().end_object();
    return j.str();
}
} // namespace plant_view
