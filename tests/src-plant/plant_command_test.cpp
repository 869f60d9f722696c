// vur-plant as a user runs it: init-db, forward twice, prune, and a command line it does not understand. The
// password of the connection string is never in what it prints.

#include "src-plant/pg_connection.h"
#include "src-plant/plant_schema.h"
#include "src-hist/history_reader.h"

#include "plant_server.h"
#include "plant_summaries.h"
#include "vur_plant_run.h"
#include "tests/src-hist/history_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace historytest;
using namespace planttest;

namespace
{
std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}
} // namespace

class PlantCommand : public testing::Test
{
protected:
    static void SetUpTestSuite() { server = std::make_unique<PlantServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (server->is_ready()) << server->log_text();
        database = "plant_cmd_" + std::to_string (++databases);
        pg::Connection admin;
        admin.open (server->conninfo ("postgres"));
        admin.exec ("CREATE DATABASE " + database);
    }

    void expect_no_password (const CommandRun& run)
    {
        for (const char* part : { "pl4nt", "adm\\in", "adm\\\\in" })
            EXPECT_EQ (run.output.find (part), std::string::npos) << run.output;
    }

    static std::unique_ptr<PlantServer> server;
    static int databases;
    std::string database;
};

std::unique_ptr<PlantServer> PlantCommand::server;
int PlantCommand::databases = 0;

TEST_F (PlantCommand, InitDbThenForwardTwiceSendsEachBoardOnce)
{
    const auto conninfo = server->conninfo (database);
    const auto init = run_vur_plant ({ "init-db", conninfo });
    EXPECT_EQ (init.exit_code, 0) << init.output;
    EXPECT_NE (init.output.find ("plant database schema version " + std::to_string (plant_schema::current_version) + " created"),
               std::string::npos) << init.output;
    EXPECT_NE (init.output.find ("password=***"), std::string::npos) << init.output;
    EXPECT_NE (init.output.find ("CREATE ROLE vur_station NOLOGIN;"), std::string::npos) << init.output;
    expect_no_password (init);
    const auto again = run_vur_plant ({ "init-db", conninfo });
    EXPECT_EQ (again.exit_code, 0) << again.output;
    EXPECT_NE (again.output.find ("plant database schema version " + std::to_string (plant_schema::current_version) + " is current"),
               std::string::npos) << again.output;

    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    {
        BoardHistory history (options_for (path));
        for (int i = 0; i < 25; ++i)
            history.add (board (now_ms() - 3600000 + i, 1, 12.0));
        ASSERT_TRUE (history.flush (generous));
    }
    const auto first = run_vur_plant ({ "forward", path, conninfo });
    EXPECT_EQ (first.exit_code, 0) << first.output;
    EXPECT_EQ (first.output, "25 boards sent (25 new to the plant database), 0 set aside\n");
    const auto second = run_vur_plant ({ "forward", path, conninfo });
    EXPECT_EQ (second.exit_code, 0) << second.output;
    EXPECT_EQ (second.output, "0 boards sent (0 new to the plant database), 0 set aside\n");

    pg::Connection db;
    db.open (conninfo);
    EXPECT_EQ (db.exec ("SELECT count (*), count (DISTINCT local_id) FROM boards").text (0, 0), "25");
    EXPECT_EQ (db.exec ("SELECT count (DISTINCT local_id) FROM boards").integer (0, 0), 25);
}

TEST_F (PlantCommand, FailuresExitWithOneAndAMaskedLine)
{
    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    {
        BoardHistory history (options_for (path));
        history.add (board (now_ms(), 1, 12.0));
        ASSERT_TRUE (history.flush (generous));
    }
    // No schema yet.
    const auto no_schema = run_vur_plant ({ "forward", path, server->conninfo (database) });
    EXPECT_EQ (no_schema.exit_code, 1) << no_schema.output;
    EXPECT_NE (no_schema.output.find ("the plant database has no schema (run vur-plant init-db)"), std::string::npos) << no_schema.output;
    // A wrong password: the server's refusal, without what was given.
    auto wrong = server->conninfo (database);
    wrong.replace (wrong.find ("password="), std::string ("password='pl4nt \\'adm\\\\in'").size(), "password=pl4nt-wrong");
    const auto refused = run_vur_plant ({ "init-db", wrong });
    EXPECT_EQ (refused.exit_code, 1) << refused.output;
    EXPECT_NE (refused.output.find ("password authentication failed"), std::string::npos) << refused.output;
    expect_no_password (refused);
    // A string libpq cannot read, with the password in the part it quotes.
    const auto broken = run_vur_plant ({ "init-db", "postgresql://u:pl4nt%zz@127.0.0.1/x" });
    EXPECT_EQ (broken.exit_code, 1) << broken.output;
    expect_no_password (broken);
    const auto missing = run_vur_plant ({ "forward", path + ".none", server->conninfo (database) });
    EXPECT_EQ (missing.exit_code, 1) << missing.output;
    EXPECT_NE (missing.output.find ("no such file"), std::string::npos) << missing.output;
}

TEST_F (PlantCommand, ACommandLineItDoesNotUnderstandExitsWithTwoAndTheUsage)
{
    for (const auto& args : std::vector<std::vector<std::string>> {
             {}, { "send" }, { "init-db" }, { "forward", "file.sqlite" }, { "prune", "host=h" }, { "prune", "host=h", "--keep-months", "0" },
             { "prune", "host=h", "--keep-months", "x" }, { "prune", "host=h", "--keep", "3" } })
    {
        const auto run = run_vur_plant (args);
        EXPECT_EQ (run.exit_code, 2) << run.output;
        EXPECT_NE (run.output.find ("usage: vur-plant init-db CONNINFO"), std::string::npos) << run.output;
    }
    const auto help = run_vur_plant ({ "--help" });
    EXPECT_EQ (help.exit_code, 0);
    EXPECT_NE (help.output.find ("vur-plant prune CONNINFO --keep-months N"), std::string::npos);
}

TEST_F (PlantCommand, PruneDropsOnlyWholeMonthsOlderThanAsked)
{
    const auto conninfo = server->conninfo (database);
    pg::Connection db;
    db.open (conninfo);
    plant_schema::create_or_upgrade (db);
    // A board in each month of the past year and one dated 20 years back, handed over as forwarding does.
    const auto boards = db.exec ("SELECT m, (extract (epoch FROM now () - make_interval (months => m)) * 1000)::bigint"
                                 " FROM generate_series (0, 12) m");
    plant_schema::Batch batch;
    batch.history_uuid = "0b5c3a52-54a8-4d6e-9a57-16c2a1f0c0de";
    batch.station_name = "planer-hall-1";
    const auto add = [&batch] (long long id, long long time_ms) {
        batch.ids.push_back (id);
        batch.times_ms.push_back (time_ms);
        batch.prefixes.push_back ("a");
        batch.devices.push_back ("Planer 1");
        batch.kilns.push_back (1);
        batch.runs.push_back (1);
        batch.packages.push_back (1);
        batch.values.push_back (12.0);
        batch.readings1.push_back (12.0);
        batch.readings2.push_back (12.0);
    };
    for (int row = 0; row < boards.rows(); ++row)
        add (boards.integer (row, 0), boards.integer (row, 1));
    add (100, now_ms() - 20LL * 365 * 86400000);
    batch.up_to = 100;
    db.exec ("BEGIN");
    EXPECT_EQ (plant_schema::receive (db, batch).inserted, 14);
    db.exec ("COMMIT");
    const auto months = [&] { return db.exec ("SELECT count (*) FROM pg_inherits WHERE inhparent = 'boards'::regclass").integer (0, 0); };
    const auto before = months();
    const auto run = run_vur_plant ({ "prune", conninfo, "--keep-months", "6" });
    EXPECT_EQ (run.exit_code, 0) << run.output;
    expect_no_password (run);
    // Kept: next month (made ahead), this month and the six whole months before it; the default partition stays,
    // boards dated far off and all.
    EXPECT_EQ (months(), 1 + 1 + 6 + 1) << run.output;
    EXPECT_EQ (before - months(), 6) << run.output;
    EXPECT_NE (run.output.find ("6 monthly partitions dropped"), std::string::npos) << run.output;
    EXPECT_EQ (db.exec ("SELECT count (*) FROM boards WHERE local_id = 100").integer (0, 0), 1);
    EXPECT_EQ (db.exec ("SELECT min (local_id) FROM boards WHERE local_id < 100").integer (0, 0), 0);
    EXPECT_EQ (db.exec ("SELECT max (local_id) FROM boards WHERE local_id < 100").integer (0, 0), 6);
    // The dropped months' day sums went with them; the rest stayed.
    expect_summaries_match_boards (db);
}

TEST_F (PlantCommand, InitDbUpgradesAVersionOneDatabaseWithItsBoardsSummed)
{
    const auto conninfo = server->conninfo (database);
    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    {
        BoardHistory history (options_for (path));
        for (int i = 0; i < 30; ++i)
            history.add (board (now_ms() - 3 * 86400000 + i * 7200000, 1 + i / 10, 9.0 + i * 0.5));
        ASSERT_TRUE (history.flush (generous));
    }
    pg::Connection db;
    db.open (conninfo);
    plant_schema::create_or_upgrade (db, 1);
    db.run_script (plant_schema::role_sql().substr (0, plant_schema::role_sql().find ("GRANT SELECT ON plant_schema, stations")));
    // What a version-1 forwarder handed over: the same function, without the sums.
    {
        HistoryReader reader (path);
        plant_schema::Batch batch;
        batch.history_uuid = reader.identity().uuid;
        batch.station_name = "planer-hall-1";
        for (const auto& row : reader.next_rows (0, 20))
        {
            batch.ids.push_back (row.id);
            batch.times_ms.push_back (row.board.time_ms);
            batch.prefixes.push_back (row.board.prefix);
            batch.devices.push_back (row.board.device);
            batch.kilns.push_back (row.board.kiln);
            batch.runs.push_back (row.board.run);
            batch.packages.push_back (row.board.package);
            batch.values.push_back (row.board.value);
            batch.readings1.push_back (row.board.reading1);
            batch.readings2.push_back (row.board.reading2);
            batch.up_to = row.id;
        }
        db.exec ("BEGIN");
        plant_schema::receive (db, batch);
        db.exec ("COMMIT");
    }
    db.run_script ("GRANT SELECT ON plant_schema, stations, devices, boards TO vur_reader");

    const auto upgrade = run_vur_plant ({ "init-db", conninfo });
    EXPECT_EQ (upgrade.exit_code, 0) << upgrade.output;
    EXPECT_NE (upgrade.output.find ("plant database schema version 1 upgraded to version " + std::to_string (plant_schema::current_version)),
               std::string::npos) << upgrade.output;
    EXPECT_EQ (db.exec ("SELECT sum (boards) FROM board_days").integer (0, 0), 20);
    EXPECT_EQ (db.exec ("SELECT has_table_privilege ('vur_reader', 'board_days', 'SELECT')").text (0, 0), "t")
        << "the readers of a version-1 database cannot read the sums";
    expect_summaries_match_boards (db);

    // The rest through today's forwarder, the first 20 sent again on the way: counted once.
    const auto forward = run_vur_plant ({ "forward", path, conninfo });
    EXPECT_EQ (forward.exit_code, 0) << forward.output;
    EXPECT_EQ (forward.output, "10 boards sent (10 new to the plant database), 0 set aside\n");
    db.exec ("UPDATE stations SET acknowledged_id = 0");
    run_sql (path, "UPDATE forwarding SET cursor = 0");
    const auto again = run_vur_plant ({ "forward", path, conninfo });
    EXPECT_EQ (again.exit_code, 0) << again.output;
    EXPECT_EQ (again.output, "30 boards sent (0 new to the plant database), 0 set aside\n");
    EXPECT_EQ (db.exec ("SELECT sum (boards) FROM board_days").integer (0, 0), 30);
    expect_summaries_match_boards (db);
    EXPECT_EQ (db.exec ("SELECT last_package FROM devices").integer (0, 0), 3);
}

TEST_F (PlantCommand, TwoStationsMakingTheSameMonthAtOnceBothGoOn)
{
    const auto conninfo = server->conninfo (database);
    pg::Connection first, second, watch;
    first.open (conninfo);
    second.open (conninfo);
    watch.open (conninfo);
    plant_schema::create_or_upgrade (first);
    // The first holds the month's lock, with its partition made but not committed; the second waits for it.
    first.exec ("BEGIN");
    first.exec ("SELECT plant_add_month ('2001-01-01')");
    std::string failed = "did not return";
    std::thread other ([&] {
        try
        {
            second.exec ("SELECT plant_add_month ('2001-01-01')");
            failed.clear();
        }
        catch (const pg::Error& e)
        {
            failed = e.sqlstate() + " " + e.what();
        }
    });
    bool waiting = false;
    for (int i = 0; i < 200 && ! waiting; ++i)
    {
        waiting = watch.exec ("SELECT count (*) FROM pg_stat_activity WHERE wait_event = 'advisory' AND pid <> pg_backend_pid()").integer (0, 0) > 0;
        if (! waiting)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    EXPECT_TRUE (waiting) << "the second never waited for the first";
    first.exec ("COMMIT");
    other.join();
    EXPECT_EQ (failed, "") << "the second station's batch failed on the partition the first made";
    EXPECT_EQ (watch.exec ("SELECT count (*) FROM pg_inherits WHERE inhrelid = 'boards_y2001m01'::regclass").integer (0, 0), 1);
}
