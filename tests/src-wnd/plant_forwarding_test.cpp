// The monitor forwarding its board history to a real PostgreSQL server this suite starts: the boards reach it
// once each, the charts and the log say when they cannot, and no password ever shows.

#if VUR_WITH_PLANT

#include "app_fixture.h"
#include "meter.h"
#include "src-plant/pg_connection.h"
#include "src-plant/plant_schema.h"
#include "src-wnd/board_history_link.h"
#include "src-wnd/notebook.h"
#include "src-wnd/plant_forwarding_link.h"
#include "src-wnd/tabcanvas.h"

#include "sqlite_rows.h"
#include "tests/src-plant/plant_server.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

namespace
{
std::string local_rows (const std::string& path)
{
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        out = vurtest::sqlite_rows (db, "SELECT id, time_ms, prefix, value FROM boards ORDER BY id");
    sqlite3_close_v2 (db);
    return out;
}

class PlantForwardingWiring : public vurtest::AppFixture
{
protected:
    static void SetUpTestSuite() { server = std::make_unique<planttest::PlantServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_TRUE (server->is_ready()) << server->log_text();
        database = "monitor_" + std::to_string (++databases);
        pg::Connection admin;
        admin.open (server->conninfo ("postgres"));
        admin.exec ("CREATE DATABASE " + database);
        db.open (server->conninfo (database));
        plant_schema::create_or_upgrade (db);
        history_path = folder + "/history/boards.sqlite";
        app->cfg->set_str ("board_history_file", history_path);
    }

    void TearDown() override
    {
        notebook.reset();
        link.reset();
        db.close();
        AppFixture::TearDown();
    }

    void open_channels (const std::vector<std::pair<std::string, std::string>>& devices)
    {
        for (const auto& [prefix, port] : devices)
            add_device (prefix, port);
        link = std::make_unique<BoardHistoryLink>();
        for (const auto& [prefix, port] : devices)
        {
            canvases.push_back (new TabCanvas (prefix));
            notebook->addTab (prefix, juce::Colours::grey, canvases.back(), true, -1);
        }
    }

    std::string standing_error (TabCanvas* canvas)
    {
        const auto standing = canvas->figures().standing_errors;
        const auto found = standing.find (PlantForwardingLink::standing_error_key);
        return found == standing.end() ? std::string() : found->second;
    }

    std::string server_rows()
    {
        const auto r = db.exec ("SELECT b.local_id, (extract (epoch FROM b.board_time) * 1000)::bigint, d.prefix, b.value"
                                " FROM boards b JOIN devices d ON d.id = b.device_id ORDER BY b.local_id");
        std::string out;
        for (int i = 0; i < r.rows(); ++i)
            out += r.text (i, 0) + "|" + r.text (i, 1) + "|" + r.text (i, 2) + "|" + r.text (i, 3) + "\n";
        return out;
    }

    static inline std::unique_ptr<planttest::PlantServer> server;
    static inline int databases = 0;
    std::string database;
    std::string history_path;
    pg::Connection db;
    std::unique_ptr<Notebook> notebook = std::make_unique<Notebook>();
    std::unique_ptr<BoardHistoryLink> link;
    std::vector<TabCanvas*> canvases;
};
} // namespace

TEST_F (PlantForwardingWiring, EveryBoardReachesThePlantOnceAndTheExitIsPrompt)
{
    app->cfg->set_str ("plant_database", server->conninfo (database));
    vurtest::Meter meter;
    ASSERT_TRUE (meter.is_open()) << vurtest::meter_problem (meter);
    open_channels ({ { "m", meter.path } });
    meter.send ("14.8\t14.2\r\n12.0\t11.5\r\n13.0\t12.5\r\n");
    // The three boards may reach the history in more than one commit (a slow machine reads them in more than
    // one pass): wait for all three there, then for the server to hold the same.
    const auto all_three = [&] {
        const std::string local = local_rows (history_path);
        return std::count (local.begin(), local.end(), '\n') == 3 && server_rows() == local;
    };
    ASSERT_TRUE (pump_until (all_three, 20000))
        << server_rows() << "\nlocal:\n" << local_rows (history_path);
    EXPECT_EQ (db.exec ("SELECT count (*) FROM boards").text (0, 0), "3");
    EXPECT_EQ (standing_error (canvases[0]), "");

    notebook.reset();
    const auto before = std::chrono::steady_clock::now();
    link.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (3));
}

// A device prefix of one or two letters logs plant_database among its keys at the start of its thread: the
// password stays masked there, in the failure's line and on every chart.
TEST_F (PlantForwardingWiring, AWrongPasswordIsOnEveryChartAndNoPasswordShowsAnywhere)
{
    const std::string secret = "Wr0ngS3cret";
    app->cfg->set_str ("plant_database", "host=127.0.0.1 port=" + std::to_string (server->port_number())
                                             + " user=vur_admin password=" + secret + " dbname=" + database);
    open_channels ({ { "p", "/dev/vur-no-such-port-p" }, { "pl", "/dev/vur-no-such-port-pl" } });
    ASSERT_TRUE (pump_until ([&] { return ! standing_error (canvases[0]).empty() && ! standing_error (canvases[1]).empty(); }, 20000))
        << log_text();
    // Several tries (1 s, then 2 s apart) are one line in the log.
    pump_for (3500);
    for (auto* canvas : canvases)
    {
        EXPECT_NE (standing_error (canvas).find ("the plant database takes no boards: cannot connect"), std::string::npos)
            << standing_error (canvas);
        for (const auto& [key, text] : canvas->figures().standing_errors)
            EXPECT_EQ (text.find (secret), std::string::npos) << text;
    }
    const auto log = log_text();
    EXPECT_EQ (log.find (secret), std::string::npos) << log;
    EXPECT_NE (log.find ("p_device"), std::string::npos) << log;
    EXPECT_NE (log.find ("plant_database=\"host=127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ (vurtest::count_of (log, "the plant database takes no boards"), 1u) << log;
}

#endif
