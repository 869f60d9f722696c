// vur-plant serve as a browser and a mill's IT person meet it: a private PostgreSQL server filled by
// `vur-plant forward` from two stations' history files, the view started on a free loopback port (and again
// with users, and over HTTPS), and every endpoint asked. A kiln charge's figures are the ones vur-report
// computes from the same boards; nothing a client or the log sees holds a password.

#include "src-hist/history_reader.h"
#include "src-plant/pg_connection.h"
#include "src-plant/plant_schema.h"
#include "src-wnd/core/quality_figures.h"

#include "tests/src-hist/history_fixture.h"
#include "tests/src-plant/plant_server.h"
#include "tests/src-plant/vur_plant_run.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

using namespace historytest;
using namespace planttest;

namespace
{
// Board times are milliseconds since the epoch, so these are one minute and one day on that scale;
// for example, now - 30 * day lies 2,592,000,000 ms back.
constexpr std::int64_t minute = 60000;
constexpr std::int64_t day = 86400000;
// Kept as constants so that expect_no_secret can search every body, log and command output for
// them. The reader's goes into the connection string the view is started with; the web one goes
// into the users file.
constexpr const char* reader_password = "r34d3r-s3cr3t";
constexpr const char* web_password = "w3b-pa55word";
const std::string hostile_name = "<img src=x onerror=alert(1)>";

// Taken once in SetUpTestSuite, so every expected time (first_ms, last_ms, start=) can be compared
// exactly against the boards placed relative to it.
std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

// A running `vur-plant serve`, stopped with SIGTERM when it goes.
class ViewServer
{
public:
    // The arguments get "serve" in front and --listen on the chosen loopback port after. The
    // constructor then asks for /style.css up to 200 times, 50 ms apart (about 10 s). If the
    // process never starts (pid <= 0) or never answers, it returns anyway and the callers' own
    // checks fail.
    ViewServer (std::vector<std::string> args, bool tls = false) : port (free_port()), secure (tls)
    {
        log = vurtest::makeTempDir ("plant-view-log") + "/serve.log";
        args.insert (args.begin(), "serve");
        args.push_back ("--listen");
        args.push_back ("127.0.0.1:" + std::to_string (port));
        pid = start_vur_plant (args, log);
        for (int i = 0; i < 200 && pid > 0; ++i)
        {
            // Any answer ends the wait, whatever its status, so a server that asks for a login
            // (401) still counts as up.
            if (client().Get ("/style.css"))
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
    }
    ~ViewServer() { stop(); }

    // Sends SIGTERM and keeps the exit code. Because pid is then set to -1, a second call, such as
    // the destructor after a test's own stop(), returns the same code without signalling again.
    int stop()
    {
        if (pid <= 0)
            return exit_code;
        kill (pid, SIGTERM);
        exit_code = wait_exit (pid);
        pid = -1;
        return exit_code;
    }

    // Each call makes a new client, so a test can set a login on it without touching the shared
    // one. Certificate checks are off because the HTTPS test serves a self-signed certificate.
    std::unique_ptr<httplib::Client> client_ptr() const
    {
        auto c = std::make_unique<httplib::Client> ((secure ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string (port));
        c->enable_server_certificate_verification (false);
        c->set_read_timeout (30);
        return c;
    }
    // Made on first use and kept, so the suite's requests to the shared view reuse one client.
    httplib::Client& client()
    {
        if (! own)
            own = client_ptr();
        return *own;
    }
    std::string log_text() const { return vurtest::readFile (log); }

    // Public so that the browser test can build the page's URL.
    int port;

private:
    bool secure;
    pid_t pid = -1;
    int exit_code = -1;
    std::string log;
    std::unique_ptr<httplib::Client> own;
};

// The number after "key": at or after `from` in a JSON text (NaN when there is none).
double number_after (const std::string& json, const std::string& key, std::size_t from = 0)
{
    // Only the first occurrence at or after `from` is taken. A "key": pattern needs the colon, so
    // "sd" never matches "sd_over_baseline".
    const auto at = json.find ("\"" + key + "\":", from);
    if (at == std::string::npos)
        return std::nan ("");
    // The 3 skips the two quotes and the colon. For example, in {"mean":12.5} the key is found at
    // 1, and 1 + 4 + 3 = 8 is where 12.5 starts. When no number follows, strtod gives 0.
    return std::strtod (json.c_str() + at + key.size() + 3, nullptr);
}

// What vur-report computes for the newest charge of (kiln, run) in one history file: the same reader, the
// same summary and the same baseline as run_report.
struct ReportFigures
{
    QualitySummary figures;
    std::optional<double> baseline;
    std::vector<double> values;
};

// Reads the station's own history file as vur-report would and takes the last group the reader
// returns for (kiln, run). An empty result fails the expectation and returns figures with no
// baseline, so a caller's ASSERT on baseline stops the test.
ReportFigures report_of (const std::string& path, int kiln, int run)
{
    HistoryReader reader (path);
    BoardQuery query;
    query.kiln = kiln;
    query.run = run;
    auto groups = reader.groups (query);
    EXPECT_FALSE (groups.empty());
    ReportFigures r;
    if (groups.empty())
        return r;
    const auto& g = groups.back();
    r.values = g.values;
    r.figures = summarize (g.values, MoistureLimits {});
    r.baseline = kiln_baseline (reader.previous_deviations (g, std::nullopt, 20), 20);
    return r;
}

// Every key is searched from `at`, so `at` must point into the row or total being checked. Shares
// in the summary are fractions, while the JSON gives percentages, hence the factor of 100.
void expect_same_figures (const std::string& json, std::size_t at, const QualitySummary& f, const std::string& what)
{
    EXPECT_EQ (number_after (json, "boards", at), static_cast<double> (f.count)) << what;
    EXPECT_NEAR (number_after (json, "mean", at), f.mean, 1e-6) << what;
    EXPECT_NEAR (number_after (json, "sd", at), f.deviation, 1e-6) << what;
    EXPECT_NEAR (number_after (json, "p5", at), f.p5, 1e-6) << what;
    EXPECT_NEAR (number_after (json, "p50", at), f.p50, 1e-6) << what;
    EXPECT_NEAR (number_after (json, "p95", at), f.p95, 1e-6) << what;
    EXPECT_NEAR (number_after (json, "wet_pct", at), f.wet_share * 100.0, 1e-6) << what;
    EXPECT_NEAR (number_after (json, "dry_pct", at), f.dry_share * 100.0, 1e-6) << what;
}

// Checked on every kind of answer the tests meet, including 400, 401, 404 and 503, not only on
// pages. Scripts must come from the site itself, and no inline allowance may appear.
void expect_security_headers (const httplib::Result& r, const std::string& what)
{
    ASSERT_TRUE (r) << what;
    const auto policy = r->get_header_value ("Content-Security-Policy");
    EXPECT_NE (policy.find ("default-src 'self'"), std::string::npos) << what << ": " << policy;
    EXPECT_EQ (policy.find ("unsafe-inline"), std::string::npos) << what << ": " << policy;
    EXPECT_EQ (r->get_header_value ("X-Content-Type-Options"), "nosniff") << what;
}

void expect_no_secret (const std::string& text, const std::string& what)
{
    // Each string must be absent from the text; the failure message shows which one was found and
    // the whole text.
    for (const char* secret : { reader_password, web_password, "pl4nt", "adm\\in" })
        EXPECT_EQ (text.find (secret), std::string::npos) << what << " holds " << secret << ":\n" << text;
}

std::string fixed (double v, int decimals = 2)
{
    char text[48];
    // The same printf rounding a CSV writer with %.*f gives: fixed (14.6) is "14.60", and fixed
    // (13.3, 1) is "13.3".
    std::snprintf (text, sizeof (text), "%.*f", decimals, v);
    return text;
}
} // namespace

// One PostgreSQL server, one database and one running view are built once for the whole suite and
// shared through the statics below. Tests that need another configuration start their own
// ViewServer.
class PlantView : public testing::Test
{
protected:
    // Station planer-hall-1 (device "a"): kiln 3 run 118 two months ago, run 119 a month ago, run 118 again
    // now (a new charge) up to a few seconds ago. Station planer-hall-2: its clock 20 minutes behind, device
    // "b" counting boards of that same charge, and a device whose name is markup.
    static void SetUpTestSuite()
    {
        server = std::make_unique<PlantServer>();
        // With no server the setup stops here and view stays empty; SetUp's first ASSERT then
        // fails with the server's log before view is used.
        if (! server->is_ready())
            return;
        {
            // Kept in its own scope so that the administrative connection to "postgres" is closed
            // before the new database is opened.
            pg::Connection admin;
            admin.open (server->conninfo ("postgres"));
            admin.exec ("CREATE DATABASE plant_view");
        }
        pg::Connection db;
        db.open (server->conninfo ("plant_view"));
        plant_schema::create_or_upgrade (db);
        db.run_script (plant_schema::role_sql());
        // The view and vur-report connect as this role, which has only vur_reader's rights.
        db.exec ("CREATE ROLE view_office LOGIN PASSWORD '" + std::string (reader_password) + "' IN ROLE vur_reader");
        reader = "host=127.0.0.1 port=" + std::to_string (server->port_number()) + " user=view_office password=" + reader_password
                 + " dbname=plant_view";

        now = now_ms();
        // Each station gets its own temporary history file, tagged with its station name; the
        // flush must succeed before the file is forwarded.
        const auto make = [] (const std::string& station, const std::vector<BoardRecord>& boards) {
            const auto path = vurtest::makeTempDir ("plant-view-history") + "/boards.sqlite";
            auto options = options_for (path);
            options.station = station;
            BoardHistory history (options);
            for (const auto& b : boards)
                history.add (b);
            EXPECT_TRUE (history.flush (generous));
            return path;
        };
        // A board of device "a" (Planer A) in kiln 3. The value v is given with v - 0.5 and v +
        // 0.5 on either side.
        const auto a = [] (std::int64_t t, int run, int package, double v) { return BoardRecord { t, "a", "Planer A", v - 0.5, v + 0.5, v, 3, run, package }; };
        std::vector<BoardRecord> one;
        // The old charge of run 118, 60 days back: 10 boards one minute apart, valued 10.0 up to
        // 16.3 in steps of 0.7, all in package 1.
        for (int i = 0; i < 10; ++i)
            one.push_back (a (now - 60 * day + i * minute, 118, 1, 10.0 + i * 0.7));
        // Run 119, 30 days back: 12 boards, i / 6 puts them in packages 1 and 2. The values 12.0,
        // 13.3, 14.6, 15.9, 17.2 repeat, which is the series the device test expects.
        for (int i = 0; i < 12; ++i)
            one.push_back (a (now - 30 * day + i * minute, 119, 1 + i / 6, 12.0 + (i % 5) * 1.3));
        // The new charge of run 118: 20 boards 50 s apart. The last, i = 19, is at now - 5000, and
        // the first about 16 minutes earlier. Boards 0–9 are package 1 and 10–19 package 2. Where
        // i % 7 == 6 (i = 6, 13) the value is 9.0; otherwise it is 14.0 + 1.5 per step.
        for (int i = 0; i < 20; ++i)
            one.push_back (a (now - 5000 - (19 - i) * 50000, 118, 1 + i / 10, i % 7 == 6 ? 9.0 : 14.0 + (i % 7) * 1.5));
        std::vector<BoardRecord> two;
        // Device b counts boards of the same kiln 3 run 118 from 30 minutes back, one a minute.
        // The last is 23 minutes old, well past the 5 silent minutes the view is started with.
        // Values cycle through 15.5, 16.5 and 17.5.
        for (int i = 0; i < 8; ++i)
            two.push_back (BoardRecord { now - 30 * minute + i * minute, "b", "Planer B", 15.0, 16.0, 15.5 + (i % 3), 3, 118, 1 });
        for (int i = 0; i < 3; ++i)
            two.push_back (BoardRecord { now - 30 * minute + i * minute, "x", hostile_name, 11.0, 12.0, 11.5, 5, 1, 1 });
        station_one = make ("planer-hall-1", one);
        station_two = make ("planer-hall-2", two);
        for (const auto& path : { station_one, station_two })
        {
            // Both files go into the same plant database, so one charge of run 118 can hold boards
            // of both stations.
            const auto forwarded = run_vur_plant ({ "forward", path, server->conninfo ("plant_view") });
            EXPECT_EQ (forwarded.exit_code, 0) << forwarded.output;
        }
        // Started last, once the database holds every board, with a 5-minute silence limit that
        // device b and the markup-named device exceed.
        view = std::make_unique<ViewServer> (std::vector<std::string> { reader, "--silence-minutes", "5" });
    }

    static void TearDownTestSuite()
    {
        // The view goes first, so it stops while its database server still runs.
        view.reset();
        server.reset();
    }

    void SetUp() override
    {
        // Both checks run before any test body, so a suite whose setup failed reports that failure
        // in every test rather than crashing on an empty pointer.
        ASSERT_TRUE (server->is_ready()) << server->log_text();
        ASSERT_TRUE (view->client().Get ("/")) << view->log_text();
    }

    // An answer that never came returns an empty body, so a caller's find fails as an expectation
    // instead of crashing.
    static std::string get_ok (const std::string& path)
    {
        const auto r = view->client().Get (path.c_str());
        EXPECT_TRUE (r) << path;
        if (! r)
            return {};
        EXPECT_EQ (r->status, 200) << path << ": " << r->body;
        expect_security_headers (r, path);
        return r->body;
    }

    // The kiln's charges as the view lists them: run, first_ms, last_ms, boards; newest first.
    static std::vector<std::array<std::int64_t, 4>> charges_of (int kiln)
    {
        const auto body = get_ok ("/api/charges?kiln=" + std::to_string (kiln));
        std::vector<std::array<std::int64_t, 4>> charges;
        const std::regex item (R"(\{"run":(-?\d+),"first_ms":(-?\d+),"last_ms":(-?\d+),"boards":(\d+)\})");
        for (auto it = std::sregex_iterator (body.begin(), body.end(), item); it != std::sregex_iterator(); ++it)
            charges.push_back ({ std::stoll ((*it)[1]), std::stoll ((*it)[2]), std::stoll ((*it)[3]), std::stoll ((*it)[4]) });
        return charges;
    }

    // Filled in SetUpTestSuite and shared by every test of the suite; defined just below the
    // class.
    static std::unique_ptr<PlantServer> server;
    static std::unique_ptr<ViewServer> view;
    static std::string reader, station_one, station_two;
    static std::int64_t now;
};

std::unique_ptr<PlantServer> PlantView::server;
std::unique_ptr<ViewServer> PlantView::view;
std::string PlantView::reader;
std::string PlantView::station_one;
std::string PlantView::station_two;
std::int64_t PlantView::now = 0;

TEST_F (PlantView, TheServedFilesAreThePageScriptStyleAndChartLibrary)
{
    // Every <script in the page must name a file on the site, and no absolute http or https
    // address may appear, so the page loads nothing from elsewhere.
    const auto page = get_ok ("/");
    EXPECT_NE (page.find ("<script src=\"/app.js\""), std::string::npos);
    // No inline script: every <script> names its file.
    EXPECT_EQ (vurtest::count_of (page, "<script"), vurtest::count_of (page, "<script src=\"/"));
    EXPECT_EQ (page.find ("http://"), std::string::npos);
    EXPECT_EQ (page.find ("https://"), std::string::npos);
    for (const char* path : { "/app.js", "/style.css", "/uPlot.iife.min.js", "/uPlot.min.css" })
        EXPECT_GT (get_ok (path).size(), 100u) << path;
    const auto script = get_ok ("/app.js");
    // Scripts that do not use innerHTML cannot turn a device name into markup.
    EXPECT_EQ (script.find ("innerHTML"), std::string::npos);
    EXPECT_EQ (view->client().Get ("/app.js")->get_header_value ("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F (PlantView, TheOverviewShowsEveryStationAndDeviceWithItsTroubles)
{
    // The overview lists the stations in name order. Splitting the body at station two's name
    // gives each station's own part, so number_after on part_one finds station one's device.
    const auto body = get_ok ("/api/overview");
    const auto one = body.find ("\"name\":\"planer-hall-1\"");
    const auto two = body.find ("\"name\":\"planer-hall-2\"");
    ASSERT_NE (one, std::string::npos) << body;
    ASSERT_NE (two, std::string::npos) << body;
    ASSERT_LT (one, two) << body;
    const auto part_one = body.substr (one, two - one);
    const auto part_two = body.substr (two);
    // Station one: the charge in force, its boards, figures and no trouble.
    EXPECT_NE (part_one.find ("\"name\":\"Planer A\",\"kiln\":3,\"run\":118,\"package\":2"), std::string::npos) << part_one;
    EXPECT_EQ (number_after (part_one, "package_boards"), 10);
    EXPECT_EQ (number_after (part_one, "run_boards"), 20);
    std::vector<double> values;
    // The same 20 values as the new run 118 in SetUpTestSuite, summarized with the same default
    // limits.
    for (int i = 0; i < 20; ++i)
        values.push_back (i % 7 == 6 ? 9.0 : 14.0 + (i % 7) * 1.5);
    const auto f = summarize (values, MoistureLimits {});
    EXPECT_NEAR (number_after (part_one, "mean"), f.mean, 1e-6);
    EXPECT_NEAR (number_after (part_one, "sd"), f.deviation, 1e-6);
    EXPECT_NEAR (number_after (part_one, "wet_pct"), f.wet_share * 100, 1e-6);
    EXPECT_NEAR (number_after (part_one, "dry_pct"), f.dry_share * 100, 1e-6);
    EXPECT_EQ (number_after (part_one, "last_ms"), static_cast<double> (now - 5000));
    // Station one's part must hold exactly two empty problem lists, so neither station one nor its
    // device reports a trouble.
    EXPECT_EQ (vurtest::count_of (part_one, "\"problems\":[]"), 2u) << part_one;
    // Station two: its clock is off, its device silent, the markup a text (escaped in JSON too).
    EXPECT_NE (part_two.find ("clock off: board times behind the server by"), std::string::npos) << part_two;
    EXPECT_NE (part_two.find ("\"name\":\"Planer B\""), std::string::npos) << part_two;
    // Both devices of station two sent their last board more than 20 minutes ago, past the 5
    // minutes given at start.
    EXPECT_NE (part_two.find ("silent for 2"), std::string::npos) << part_two;
    EXPECT_NE (part_two.find ("\\u003cimg src=x onerror=alert(1)\\u003e"), std::string::npos) << part_two;
    EXPECT_EQ (body.find ("<img"), std::string::npos);
    // The limits: the report's defaults, and it says so.
    EXPECT_NE (body.find ("\"wet\":19.0,\"dry\":10.0,\"note\":\"the plant database keeps no device's limits"), std::string::npos) << body;
}

TEST_F (PlantView, AKilnsChargesAreSplitByTheRunGapAcrossStations)
{
    // Kiln 5 comes only from the markup-named device. A kiln with no boards (4) gives an empty
    // list, not an error.
    EXPECT_EQ (get_ok ("/api/kilns"), "[3,5]");
    const auto charges = charges_of (3);
    ASSERT_EQ (charges.size(), 3u);
    // Newest first; the new run 118 is one charge of both stations, the old one another.
    EXPECT_EQ (charges[0], (std::array<std::int64_t, 4> { 118, now - 30 * minute, now - 5000, 28 }));
    EXPECT_EQ (charges[1], (std::array<std::int64_t, 4> { 119, now - 30 * day, now - 30 * day + 11 * minute, 12 }));
    EXPECT_EQ (charges[2], (std::array<std::int64_t, 4> { 118, now - 60 * day, now - 60 * day + 9 * minute, 10 }));
    EXPECT_EQ (get_ok ("/api/charges?kiln=4"), "[]");
}

TEST_F (PlantView, AChargeOfOneStationHasTheReportsFiguresAndBaseline)
{
    const auto report = report_of (station_one, 3, 119);
    ASSERT_TRUE (report.baseline.has_value());
    // start is the charge's first board time (i = 0 of run 119), the key the view needs to pick
    // one charge of a run number used more than once.
    const auto query = "kiln=3&run=119&start=" + std::to_string (now - 30 * day);
    const auto body = get_ok ("/api/charge?" + query);
    const auto total = body.find ("\"total\":");
    ASSERT_NE (total, std::string::npos) << body;
    expect_same_figures (body, total, report.figures, "total");
    // With one station, the station's row and the total must both equal the one file's report.
    expect_same_figures (body, body.find ("\"station\":\"planer-hall-1\""), report.figures, "the station's row");
    EXPECT_NEAR (number_after (body, "baseline", total), *report.baseline, 1e-6);
    EXPECT_NEAR (number_after (body, "sd_over_baseline", total), report.figures.deviation / *report.baseline, 1e-6);
    // The histogram in the monitor's bins and the trend of every board.
    std::array<long long, 17> bins {};
    // The monitor's 17 bins: the truncated value minus 8, clamped to 0–16. For example, 13.3 goes
    // to bin 5 and 17.2 to bin 9; anything below 9 lands in bin 0 and anything from 24 up in bin
    // 16.
    for (const double v : report.values)
        ++bins[static_cast<std::size_t> (std::clamp (static_cast<int> (v) - 8, 0, 16))];
    std::string histogram = "\"histogram\":[";
    for (std::size_t i = 0; i < bins.size(); ++i)
        histogram += (i > 0 ? "," : "") + std::to_string (bins[i]);
    EXPECT_NE (body.find (histogram + "]"), std::string::npos) << body;
    EXPECT_NE (body.find ("\"trend\":{\"t\":[" + std::to_string (now - 30 * day) + ","), std::string::npos) << body;

    // The CSV: the report's columns and decimals.
    const auto csv = view->client().Get (("/api/charge.csv?" + query).c_str());
    ASSERT_TRUE (csv);
    EXPECT_EQ (csv->status, 200);
    expect_security_headers (csv, "csv");
    EXPECT_NE (csv->get_header_value ("Content-Disposition").find ("attachment"), std::string::npos);
    const auto& f = report.figures;
    // Two decimals for the moisture figures and one for the wet and dry percentages, as the CSV
    // header lists them.
    const auto figures = std::to_string (f.count) + "," + fixed (f.mean) + "," + fixed (f.deviation) + "," + fixed (f.p5) + "," + fixed (f.p50)
                         + "," + fixed (f.p95) + "," + fixed (f.wet_share * 100, 1) + "," + fixed (f.dry_share * 100, 1);
    // Rows end in CRLF. A station's row has "-" for baseline and ratio, and only the "all" row
    // carries them.
    EXPECT_EQ (csv->body, "kiln,run,station,device,boards,mean,sd,p5,p50,p95,wet %,dry %,baseline sd,sd / baseline\r\n"
                          "3,119,planer-hall-1,Planer A," + figures + ",-,-\r\n"
                          "3,119,all,all," + figures + "," + fixed (*report.baseline) + "," + fixed (f.deviation / *report.baseline) + "\r\n");
}

TEST_F (PlantView, AChargeAcrossStationsSumsBothAndKeepsEachStationsRow)
{
    const auto one = report_of (station_one, 3, 118);
    const auto two = report_of (station_two, 3, 118);
    // The total of a charge across stations is the summary of both stations' boards together, not
    // a mix of their summaries.
    auto both = one.values;
    both.insert (both.end(), two.values.begin(), two.values.end());
    const auto body = get_ok ("/api/charge?kiln=3&run=118&start=" + std::to_string (now - 30 * minute));
    expect_same_figures (body, body.find ("\"station\":\"planer-hall-1\""), one.figures, "station one");
    expect_same_figures (body, body.find ("\"station\":\"planer-hall-2\""), two.figures, "station two");
    const auto total = body.find ("\"total\":");
    expect_same_figures (body, total, summarize (both, MoistureLimits {}), "total");
    // The baseline: the kiln's two earlier charges, all at station one, as its own report takes them.
    ASSERT_TRUE (one.baseline.has_value());
    // Station two has no earlier charge of kiln 3, so the page's baseline must equal station one's
    // own report's.
    EXPECT_NEAR (number_after (body, "baseline", total), *one.baseline, 1e-6);
}

TEST_F (PlantView, ADevicesSpanDefaultsToTheLastEightHours)
{
    const auto devices = get_ok ("/api/devices");
    const std::regex planer_a (R"(\{"id":(\d+),"station":"planer-hall-1","name":"Planer A")");
    std::smatch m;
    ASSERT_TRUE (std::regex_search (devices, m, planer_a)) << devices;
    const auto id = m[1].str();
    // Without from and to the view gives the last eight hours. That holds all 20 boards of the new
    // charge (19 commas in "v") and none of the older ones, whose first value is 10.00.
    const auto recent = get_ok ("/api/device?id=" + id);
    const auto values = recent.substr (recent.find ("\"v\":["));
    EXPECT_EQ (vurtest::count_of (values.substr (0, values.find (']')), ","), 19u) << recent;
    EXPECT_EQ (recent.find ("\"v\":[10.00"), std::string::npos);
    // From a minute before run 119's first board to 12 minutes after it, which covers all 12 of
    // its boards; the last is at 11 minutes.
    const auto month = get_ok ("/api/device?id=" + id + "&from=" + std::to_string (now - 30 * day - minute) + "&to="
                               + std::to_string (now - 30 * day + 12 * minute));
    EXPECT_NE (month.find ("\"v\":[12.00,13.30,14.60,15.90,17.20,12.00,"), std::string::npos) << month;
    // Hours: the twelve boards fall into one or two of them, their counts add up.
    double boards = 0;
    // From each "hour_ms" the next "boards" is that hour's count. The 12 boards fall into one or
    // two hours, depending on where the hour boundary lies.
    for (auto at = month.find ("\"hour_ms\""); at != std::string::npos; at = month.find ("\"hour_ms\"", at + 1))
        boards += number_after (month, "boards", at);
    EXPECT_EQ (boards, 12);
}

TEST_F (PlantView, WrongRequestsAreRefusedWithAClearTextAndTheHeaders)
{
    struct Case
    {
        std::string path;
        int status;
        std::string text;
    };
    // Each case gives its path, the status it must get and a text its body must hold. Bad numbers,
    // missing or out-of-range parameters and unknown paths all get a plain sentence, never a body
    // with "ERROR" in it.
    for (const auto& c : std::vector<Case> {
             { "/api/charges?kiln=abc", 400, "the parameter kiln must be a whole number" },
             { "/api/charges?kiln=3%27%3B%20DROP%20TABLE%20boards", 400, "the parameter kiln must be a whole number" },
             { "/api/charges", 400, "the parameter kiln is missing" },
             { "/api/charges?kiln=99999999999", 400, "the parameter kiln must be from" },
             { "/api/charge?kiln=3&run=118", 400, "the parameter start is missing" },
             { "/api/charge?kiln=3&run=118&start=12", 404, "kiln 3 has no charge of run 118 starting at 12" },
             { "/api/charge.csv?kiln=3&run=x&start=12", 400, "the parameter run must be a whole number" },
             { "/api/device?id=0", 400, "the parameter id must be from 1" },
             { "/api/device?id=99999", 404, "no device 99999" },
             { "/api/device?id=1&from=20&to=10", 400, "from must come before to" },
             { "/api/device?id=1&from=0&to=4000000000000", 400, "at most 31 days" },
             { "/etc/passwd", 404, "not found" },
             { "/index.html", 404, "not found" },
             { "/api", 404, "not found" },
         })
    {
        const auto r = view->client().Get (c.path.c_str());
        ASSERT_TRUE (r) << c.path;
        EXPECT_EQ (r->status, c.status) << c.path << ": " << r->body;
        EXPECT_NE (r->body.find (c.text), std::string::npos) << c.path << ": " << r->body;
        EXPECT_EQ (r->body.find ("ERROR"), std::string::npos) << c.path << ": " << r->body;
        expect_security_headers (r, c.path);
    }
    // A path that climbs out of the served files, as a raw request line (a client would tidy it).
    httplib::Client& client = view->client();
    // A path that climbs above the served files must get 404 or 400, and no file content may come
    // back.
    const auto climb = client.Get ("/../../../../etc/passwd");
    ASSERT_TRUE (climb);
    EXPECT_TRUE (climb->status == 404 || climb->status == 400) << climb->status;
    EXPECT_EQ (climb->body.find ("root:"), std::string::npos);
    const auto post = client.Post ("/api/overview", "x", "text/plain");
    ASSERT_TRUE (post);
    EXPECT_EQ (post->status, 405);
    // Bounded requests: a header or a path past the library's limits is refused, the server goes on.
    const auto huge_header = client.Get ("/", { { "X-Filler", std::string (20000, 'x') } });
    EXPECT_TRUE (! huge_header || huge_header->status >= 400);
    const auto huge_path = client.Get (("/api/charges?kiln=" + std::string (20000, '1')).c_str());
    EXPECT_TRUE (! huge_path || huge_path->status >= 400);
    const auto big_body = client.Post ("/api/overview", std::string (100000, 'x'), "text/plain");
    EXPECT_TRUE (! big_body || big_body->status >= 400);
    EXPECT_EQ (view->client_ptr()->Get ("/api/kilns")->status, 200);
}

TEST_F (PlantView, TheLogHasALinePerRequestAndNoSecret)
{
    // One refused and one answered request give the log a 400 line and a 200 line. The token in
    // the query must not reach the log.
    view->client().Get ("/api/charges?kiln=x");
    get_ok ("/api/kilns?token=query-s3cret");
    // The line is written after the answer: give the worker a moment.
    std::string log;
    // Polled up to 100 times, 20 ms apart, since the line can appear after the client has its
    // answer.
    for (int i = 0; i < 100 && log.find ("GET /api/kilns 200 ") == std::string::npos; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        log = view->log_text();
    }
    // A line holds method, path without its query, status and time in ms, so nothing from the
    // query string is logged.
    EXPECT_TRUE (std::regex_search (log, std::regex (R"(GET /api/kilns 200 \d+ ms\n)"))) << log;
    EXPECT_NE (log.find ("GET /api/charges 400 "), std::string::npos) << log;
    // The connection string appears in the log only with its password masked.
    EXPECT_NE (log.find ("password=***"), std::string::npos) << log;
    EXPECT_EQ (log.find ("query-s3cret"), std::string::npos) << log;
    expect_no_secret (log, "the log");
    for (const char* path : { "/", "/app.js", "/api/overview", "/api/devices", "/api/charges?kiln=3" })
        expect_no_secret (get_ok (path), path);
}

TEST_F (PlantView, TheDatabaseGoneIsA503WithoutItsText)
{
    // A reader whose password is wrong: the server's refusal is logged masked, the client gets no text of it.
    auto wrong = reader;
    // A copy of the reader's connection string with only its password replaced. The view must
    // still start, answer and stop cleanly with exit code 0.
    wrong.replace (wrong.find (reader_password), std::string (reader_password).size(), "wr0ng-s3cret");
    ViewServer lost ({ wrong });
    const auto r = lost.client().Get ("/api/overview");
    ASSERT_TRUE (r) << lost.log_text();
    EXPECT_EQ (r->status, 503);
    // The client gets one fixed sentence. The database's own refusal text goes only to the log,
    // where the wrong password must not appear.
    EXPECT_EQ (r->body, "the plant database cannot be read just now\n");
    expect_security_headers (r, "503");
    EXPECT_EQ (lost.stop(), 0);
    const auto log = lost.log_text();
    EXPECT_NE (log.find ("password authentication failed"), std::string::npos) << log;
    EXPECT_EQ (log.find ("wr0ng-s3cret"), std::string::npos) << log;
    EXPECT_NE (log.find ("vur-plant: stopped"), std::string::npos) << log;
}

TEST_F (PlantView, UsersNeedTheirPasswordAndHttpsOffLoopback)
{
    const auto folder = vurtest::makeTempDir ("plant-view-users");
    // The password is written to a file and passed to add-user through run_vur_plant's second
    // argument, not on the command line. The users file must not hold it in clear.
    vurtest::writeFile (folder + "/password", std::string (web_password) + "\n");
    const auto added = run_vur_plant ({ "add-user", folder + "/users", "office" }, folder + "/password");
    ASSERT_EQ (added.exit_code, 0) << added.output;
    EXPECT_EQ (vurtest::readFile (folder + "/users").find (web_password), std::string::npos);

    ViewServer guarded ({ reader, "--users", folder + "/users" });
    struct Case
    {
        std::optional<std::pair<std::string, std::string>> login;
        int status;
    };
    // No login, a wrong password, an unknown user with a right password, and the right login. Each
    // case uses a new client, so one case's login does not carry into the next.
    for (const auto& c : std::vector<Case> { { std::nullopt, 401 }, { std::pair { "office", "wrong" }, 401 },
                                             { std::pair { "nobody", web_password }, 401 }, { std::pair { "office", web_password }, 200 } })
    {
        auto client = guarded.client_ptr();
        if (c.login)
            client->set_basic_auth (c.login->first.c_str(), c.login->second.c_str());
        for (const char* path : { "/", "/api/overview" })
        {
            const auto r = client->Get (path);
            ASSERT_TRUE (r) << guarded.log_text();
            EXPECT_EQ (r->status, c.status) << path << (c.login ? " as " + c.login->first + ":" + c.login->second : " without a login");
            expect_security_headers (r, path);
            // A 401 must say Basic in WWW-Authenticate so that a browser asks for a login.
            if (c.status == 401)
            {
                EXPECT_NE (r->get_header_value ("WWW-Authenticate").find ("Basic"), std::string::npos);
            }
            expect_no_secret (r->body, path);
        }
    }
    guarded.stop();
    expect_no_secret (guarded.log_text(), "the guarded server's log");

    // Off loopback without HTTPS, a password would cross the network in the clear.
    const auto refused = run_vur_plant ({ "serve", reader, "--listen", "0.0.0.0:1", "--users", folder + "/users" });
    EXPECT_EQ (refused.exit_code, 2) << refused.output;
    EXPECT_NE (refused.output.find ("--users needs --tls-cert and --tls-key"), std::string::npos) << refused.output;
    expect_no_secret (refused.output, "the refusal");
    // Usage errors that must all exit with 2: no connection string, a listen address without a
    // port, port 70000, a certificate without a key, a silence of 0 minutes, and add-user without
    // a name.
    for (const auto& args : std::vector<std::vector<std::string>> {
             { "serve" }, { "serve", reader, "--listen", "127.0.0.1" }, { "serve", reader, "--listen", "127.0.0.1:70000" },
             { "serve", reader, "--tls-cert", "c.pem" }, { "serve", reader, "--silence-minutes", "0" }, { "add-user", folder + "/users" } })
    {
        const auto run = run_vur_plant (args);
        EXPECT_EQ (run.exit_code, 2) << run.output;
        expect_no_secret (run.output, "a usage error");
    }
}

TEST_F (PlantView, HttpsWithUsersServesThePage)
{
    const auto folder = vurtest::makeTempDir ("plant-view-tls");
    // A self-signed certificate valid for one day, with an unencrypted key; openssl's output goes
    // to a file that is shown only on failure.
    ASSERT_EQ (std::system (("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout " + folder + "/key.pem -out " + folder
                             + "/cert.pem > " + folder + "/openssl.log 2>&1")
                                .c_str()),
               0)
        << vurtest::readFile (folder + "/openssl.log");
    vurtest::writeFile (folder + "/password", std::string (web_password) + "\n");
    ASSERT_EQ (run_vur_plant ({ "add-user", folder + "/users", "office" }, folder + "/password").exit_code, 0);
    ViewServer tls ({ reader, "--users", folder + "/users", "--tls-cert", folder + "/cert.pem", "--tls-key", folder + "/key.pem" }, true);
    auto client = tls.client_ptr();
    // Even over HTTPS, a request without a login gets 401 before the same client, now logged in,
    // gets the kiln list.
    EXPECT_EQ (client->Get ("/")->status, 401) << tls.log_text();
    client->set_basic_auth ("office", web_password);
    const auto r = client->Get ("/api/kilns");
    ASSERT_TRUE (r) << tls.log_text();
    EXPECT_EQ (r->status, 200);
    EXPECT_EQ (r->body, "[3,5]");
    expect_security_headers (r, "https");
}

TEST_F (PlantView, ABrowserShowsTheStationsTheChargeAndTheDeviceAsText)
{
    // The browser check needs chromium and playwright-core installed. The node script opens the
    // view's pages, prints what it saw as JSON to seen.json and writes screenshots to the
    // artifacts folder.
    const std::string browser_dir = std::string (VUR_SOURCE_DIR) + "/tests/plant-view/browser";
    ASSERT_TRUE (std::filesystem::exists ("/usr/bin/chromium")) << "chromium is missing: run tools/install-deps.sh";
    ASSERT_TRUE (std::filesystem::exists (browser_dir + "/node_modules/playwright-core")) << "playwright-core is missing: run tools/install-deps.sh";
    const char* artifacts_env = std::getenv ("VUR_ARTIFACT_DIR");
    const std::string artifacts = artifacts_env != nullptr ? artifacts_env : std::string (VUR_BINARY_DIR) + "/artifacts";
    const auto out = vurtest::makeTempDir ("plant-view-browser") + "/seen.json";
    const auto command = "node " + browser_dir + "/check_page.mjs http://127.0.0.1:" + std::to_string (view->port) + " " + artifacts + " > " + out
                         + " 2> " + out + ".err";
    ASSERT_EQ (std::system (command.c_str()), 0) << vurtest::readFile (out + ".err") << vurtest::readFile (out);
    const auto seen = vurtest::readFile (out);

    // Both stations and their devices; the markup a device was named with is its text, and it ran nothing.
    EXPECT_NE (seen.find ("\"stations\":[\"planer-hall-1\",\"planer-hall-2\"]"), std::string::npos) << seen;
    // Devices in the order the page lists them; with "images":0, the markup name created no image.
    EXPECT_NE (seen.find ("\"devices\":[\"Planer A\",\"" + hostile_name + "\",\"Planer B\"]"), std::string::npos) << seen;
    EXPECT_NE (seen.find ("\"images\":0"), std::string::npos) << seen;
    // No dialog, script error, failed response or request to another host while the pages were
    // shown.
    for (const char* quiet : { "\"dialogs\":[]", "\"console_errors\":[]", "\"page_errors\":[]", "\"outside_requests\":[]",
                               "\"failed_responses\":[]" })
        EXPECT_NE (seen.find (quiet), std::string::npos) << quiet << " in " << seen;
    // Station two's devices are red (silent), and so is its clock.
    EXPECT_NE (seen.find ("\"red_rows\":[\"" + hostile_name + "\",\"Planer B\"]"), std::string::npos) << seen;
    EXPECT_NE (seen.find ("\"station_problems\":[\"clock off: board times behind the server by"), std::string::npos) << seen;
    EXPECT_NE (seen.find ("\"refreshed\":true"), std::string::npos) << seen;
    EXPECT_NE (seen.find ("\"phone_cell_display\":\"flex\""), std::string::npos) << seen;

    // The kiln charge page: the newest charge of kiln 3, its total row with the report's figures.
    const auto one = report_of (station_one, 3, 118);
    const auto two = report_of (station_two, 3, 118);
    auto both = one.values;
    both.insert (both.end(), two.values.begin(), two.values.end());
    const auto f = summarize (both, MoistureLimits {});
    ASSERT_TRUE (one.baseline.has_value());
    // The total row as the page shows it: cells as text with the same decimals as the CSV, the
    // baseline being station one's.
    std::string total = "\"charge_total\":[\"all\",\"all\",\"" + std::to_string (f.count) + "\"";
    for (const auto& cell : { fixed (f.mean), fixed (f.deviation), fixed (f.p5), fixed (f.p50), fixed (f.p95), fixed (f.wet_share * 100, 1),
                              fixed (f.dry_share * 100, 1), fixed (*one.baseline), fixed (f.deviation / *one.baseline) })
        total += ",\"" + cell + "\"";
    EXPECT_NE (seen.find (total + "]"), std::string::npos) << total << "\n" << seen;
    EXPECT_NE (seen.find ("\"charge_rows\":3"), std::string::npos) << seen;
    const auto query = "kiln=3&run=118&start=" + std::to_string (now - 30 * minute);
    EXPECT_NE (seen.find ("\"csv_href\":\"/api/charge.csv?" + query + "\""), std::string::npos) << seen;
    EXPECT_NE (seen.find ("3,118,all,all," + std::to_string (f.count) + "," + fixed (f.mean) + "," + fixed (f.deviation) + ","), std::string::npos) << seen;

    // The device page: the last 8 hours of Planer A.
    EXPECT_NE (seen.find ("\"device_title\":\"planer-hall-1: Planer A (20 boards)\""), std::string::npos) << seen;
    // Each screenshot must exist and be larger than 1000 bytes.
    for (const char* shot : { "plant-view-glance.png", "plant-view-glance-phone.png", "plant-view-charge.png", "plant-view-device.png" })
        EXPECT_GT (std::filesystem::file_size (artifacts + "/" + shot), 1000u) << shot;
}

// The view's CSV rows against vur-report's own CSV of the same station file: the figures (boards to dry share,
// and for a charge of one station the baseline and the ratio) are the same text.
TEST_F (PlantView, TheCsvFiguresAreTheTextVurReportWrites)
{
    // Runs vur-report on one station file and takes the last CSV line, its newest charge. It skips
    // past the first three commas and returns the fields from the board count on.
    const auto report_csv = [] (const std::string& history, int run) {
        const auto folder = vurtest::makeTempDir ("plant-view-report");
        const auto command = std::string (VUR_REPORT_BIN) + " " + history + " --kiln 3 --run " + std::to_string (run) + " --utc --csv " + folder
                             + "/out.csv > " + folder + "/out.txt 2>&1";
        EXPECT_EQ (std::system (command.c_str()), 0) << vurtest::readFile (folder + "/out.txt");
        // The newest charge is the last line; its fields from the board count on.
        auto text = vurtest::readFile (folder + "/out.csv");
        // Trailing CR and LF are removed first, so rfind finds the newline before the last line
        // rather than the one ending it.
        while (! text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const auto line = text.substr (text.rfind ('\n') + 1);
        std::size_t at = 0;
        for (int field = 0; field < 3; ++field)
            at = line.find (',', at) + 1;
        return line.substr (at);
    };
    const auto view_csv = [] (const std::string& query) {
        const auto r = view->client().Get (("/api/charge.csv?" + query).c_str());
        EXPECT_TRUE (r && r->status == 200);
        return r ? r->body : std::string();
    };
    // Run 119: one station's charge, baseline and all.
    const auto alone = report_csv (station_one, 119);
    EXPECT_NE (view_csv ("kiln=3&run=119&start=" + std::to_string (now - 30 * day)).find ("3,119,all,all," + alone + "\r\n"), std::string::npos)
        << alone;
    // The new run 118 across both stations: each station's row is its own file's charge.
    const auto both = view_csv ("kiln=3&run=118&start=" + std::to_string (now - 30 * minute));
    // Drops the last two fields. For example, "20,…,1.23,0.91" loses ",1.23,0.91", since a
    // per-station row of the view carries "-,-" there in their place.
    const auto without_baseline = [] (const std::string& fields) { return fields.substr (0, fields.rfind (',', fields.rfind (',') - 1)); };
    EXPECT_NE (both.find ("3,118,planer-hall-1,Planer A," + without_baseline (report_csv (station_one, 118)) + ",-,-\r\n"), std::string::npos) << both;
    EXPECT_NE (both.find ("3,118,planer-hall-2,Planer B," + without_baseline (report_csv (station_two, 118)) + ",-,-\r\n"), std::string::npos) << both;
}

TEST_F (PlantView, VurReportOverThePlantDatabaseHasEachStationsChargeAndTheirTotal)
{
    // The source is put in single quotes because a connection string holds spaces. The exit code
    // is read with WIFEXITED/WEXITSTATUS, so a crash counts as -1.
    const auto report = [] (const std::string& source, const std::string& options, int expected_exit = 0) {
        const auto folder = vurtest::makeTempDir ("plant-view-report");
        const auto command = std::string (VUR_REPORT_BIN) + " '" + source + "' " + options + " --utc --csv " + folder + "/out.csv > " + folder
                             + "/out.txt 2>&1";
        const int status = std::system (command.c_str());
        EXPECT_EQ (WIFEXITED (status) ? WEXITSTATUS (status) : -1, expected_exit) << command << "\n" << vurtest::readFile (folder + "/out.txt");
        return std::pair { vurtest::readFile (folder + "/out.csv"), vurtest::readFile (folder + "/out.txt") };
    };
    // The line of the CSV that starts so, without its start; empty when there is none.
    const auto line_after = [] (const std::string& csv, const std::string& start) {
        const auto at = csv.rfind ("\n" + start);
        if (at == std::string::npos)
            return std::string();
        const auto from = at + 1 + start.size();
        return csv.substr (from, csv.find ('\r', from) - from);
    };
    const auto [plant, plant_text] = report (reader, "--kiln 3 --run 118");
    // Each station's row is what vur-report says from that station's own file: figures, first board, baseline.
    const auto one = report (station_one, "--kiln 3 --run 118").first;
    const auto two = report (station_two, "--kiln 3 --run 118").first;
    EXPECT_EQ (line_after (plant, "3,118,planer-hall-1,"), line_after (one, "3,118,")) << plant;
    EXPECT_NE (line_after (plant, "3,118,planer-hall-1,"), "") << plant;
    EXPECT_EQ (line_after (plant, "3,118,planer-hall-2,"), line_after (two, "3,118,")) << plant;
    // The row of both stations is the page's total of the same charge, baseline and all.
    const auto total = line_after (plant, "3,118,all,");
    const auto page = view->client().Get (("/api/charge.csv?kiln=3&run=118&start=" + std::to_string (now - 30 * minute)).c_str());
    ASSERT_TRUE (page && page->status == 200);
    // The first field of the plant report's "all" row is dropped before comparing, since the
    // page's row has "all" there.
    EXPECT_EQ (total.substr (total.find (',') + 1), line_after (page->body, "3,118,all,all,")) << plant << page->body;
    EXPECT_NE (plant_text.find ("station"), std::string::npos) << plant_text;

    // One station: its rows only, against its own earlier charges.
    const auto [alone, alone_text] = report (reader, "--station planer-hall-2 --kiln 3");
    EXPECT_EQ (line_after (alone, "3,118,planer-hall-2,"), line_after (two, "3,118,")) << alone;
    EXPECT_EQ (alone.find ("planer-hall-1"), std::string::npos) << alone;
    EXPECT_EQ (alone.find (",all,"), std::string::npos) << alone;

    // What cannot be read says why in one line, with the password masked.
    const auto wrong = report ("host=127.0.0.1 port=" + std::to_string (server->port_number())
                                   + " user=view_office password=not-the-r34d3r dbname=plant_view",
                               "--kiln 3", 1);
    EXPECT_NE (wrong.second.find ("password=***"), std::string::npos) << wrong.second;
    EXPECT_EQ (wrong.second.find ("not-the-r34d3r"), std::string::npos) << wrong.second;
    // An unknown station gives exit code 1, while --station with a station file in place of a
    // database is a usage error with exit code 2.
    EXPECT_NE (report (reader, "--station planer-hall-9", 1).second.find ("no station named \"planer-hall-9\""), std::string::npos);
    EXPECT_NE (report (station_one, "--station planer-hall-1", 2).second.find ("--station needs a plant database"), std::string::npos);
}
