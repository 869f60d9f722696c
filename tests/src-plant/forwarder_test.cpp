// Forwarding board history files to a real PostgreSQL server this suite starts: every case ends with the
// server holding exactly the boards the files hold (none twice, none from another station), apart from those
// set aside.

#include "src-plant/forwarder.h"
#include "src-plant/plant_schema.h"

#include "loopback_relay.h"
#include "plant_server.h"
#include "plant_summaries.h"
#include "tests/src-hist/history_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>

using namespace historytest;
using namespace planttest;

namespace
{
std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

constexpr std::int64_t day_ms = 86400000;

std::string row_text (const std::string& uuid, long long id, long long time_ms, const std::string& prefix, const std::string& device,
                      double r1, double r2, double value, long long kiln, long long run, long long package)
{
    char text[512];
    std::snprintf (text, sizeof (text), "%s|%lld|%lld|%s|%s|%.17g|%.17g|%.17g|%lld|%lld|%lld", uuid.c_str(), id, time_ms, prefix.c_str(),
                   device.c_str(), r1, r2, value, kiln, run, package);
    return text;
}
} // namespace

class Forwarding : public testing::Test
{
protected:
    static void SetUpTestSuite() { server = std::make_unique<PlantServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (server->is_ready()) << server->log_text();
        // A database of its own for every case.
        database = "plant_" + std::to_string (++databases);
        pg::Connection admin;
        admin.open (server->conninfo ("postgres"));
        admin.exec ("CREATE DATABASE " + database);
        db.open (server->conninfo (database));
        plant_schema::create_or_upgrade (db);
    }

    // A board history file with `count` boards from `first_ms` on, a minute apart, written by the store.
    std::string history_file (const std::string& station, int count, std::int64_t first_ms, const std::string& prefix = "planer1")
    {
        const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
        add_boards (path, station, count, first_ms, prefix);
        return path;
    }

    static void add_boards (const std::string& path, const std::string& station, int count, std::int64_t first_ms,
                            const std::string& prefix = "planer1")
    {
        auto options = options_for (path);
        options.station = station;
        BoardHistory history (options);
        for (int i = 0; i < count; ++i)
            history.add (BoardRecord { first_ms + i * 60000, prefix, "Planer #1", 11.25 + i, 12.5, 11.875 + i * 0.1, 7, 42, 1 + i / 4 });
        ASSERT_TRUE (history.flush (generous));
    }

    ForwarderOptions options_of (const std::string& path, std::size_t batch = 4096)
    {
        ForwarderOptions options;
        options.history_path = path;
        options.conninfo = server->conninfo (database);
        options.batch_size = batch;
        options.log = log.sink();
        return options;
    }

    // Passes until one sends nothing; their sum, and how the last ended.
    static PassResult forward_all (Forwarder& forwarder)
    {
        PassResult total;
        for (int i = 0; i < 1000; ++i)
        {
            const auto pass = forwarder.pass();
            total.sent += pass.sent;
            total.inserted += pass.inserted;
            total.set_aside += pass.set_aside;
            total.outcome = pass.outcome;
            total.text = pass.text;
            if (pass.outcome != PassOutcome::sent)
                break;
        }
        return total;
    }

    // Every board of the files (except those set aside) once on the server, with all its fields, and nothing
    // else there.
    void expect_server_holds (const std::vector<std::string>& paths)
    {
        std::vector<std::string> local;
        for (const auto& path : paths)
        {
            HistoryReader reader (path);
            std::set<long long> aside;
            Reader r (path);
            const auto ids = r.text ("SELECT board FROM forwarding_set_aside");
            for (std::size_t at = 0; at < ids.size();)
            {
                const auto end = ids.find ('\n', at);
                aside.insert (std::stoll (ids.substr (at, end - at)));
                at = end + 1;
            }
            for (const auto& row : reader.next_rows (0, 1000000))
            {
                if (aside.count (row.id) != 0)
                    continue;
                const auto& b = row.board;
                local.push_back (row_text (reader.identity().uuid, row.id, b.time_ms, b.prefix, b.device, b.reading1, b.reading2, b.value,
                                           b.kiln, b.run, b.package));
            }
        }
        const auto rows = db.exec ("SELECT s.history_uuid, b.local_id, (extract (epoch FROM b.board_time) * 1000)::bigint, d.prefix, d.name,"
                                   " b.reading1, b.reading2, b.value, b.kiln, b.run, b.package"
                                   " FROM boards b JOIN stations s ON s.id = b.station_id JOIN devices d ON d.id = b.device_id"
                                   " ORDER BY s.history_uuid, b.local_id");
        std::vector<std::string> remote;
        for (int i = 0; i < rows.rows(); ++i)
            remote.push_back (row_text (rows.text (i, 0), rows.integer (i, 1), rows.integer (i, 2), rows.text (i, 3), rows.text (i, 4),
                                        std::strtod (rows.text (i, 5).c_str(), nullptr), std::strtod (rows.text (i, 6).c_str(), nullptr),
                                        std::strtod (rows.text (i, 7).c_str(), nullptr), rows.integer (i, 8), rows.integer (i, 9),
                                        rows.integer (i, 10)));
        std::sort (local.begin(), local.end());
        std::sort (remote.begin(), remote.end());
        EXPECT_EQ (remote, local);
        EXPECT_EQ (db.exec ("SELECT count (*) - count (DISTINCT (station_id, local_id)) FROM boards").integer (0, 0), 0);
        expect_summaries_match_boards (db);
    }

    std::int64_t local_cursor (const std::string& path)
    {
        return ForwardingState (path).cursor (db.exec ("SELECT database_id FROM plant_schema").text (0, 0));
    }

    static std::unique_ptr<PlantServer> server;
    static int databases;
    std::string database;
    pg::Connection db;
    LogLines log;
};

std::unique_ptr<PlantServer> Forwarding::server;
int Forwarding::databases = 0;

TEST_F (Forwarding, FromEmptyEveryBoardGoesInBatchesAndTheNextPassHasNothing)
{
    const auto path = history_file ("planer-hall-2", 10, now_ms() - 3600000);
    Forwarder forwarder (options_of (path, 4));
    const auto first = forwarder.pass();
    EXPECT_EQ (first.outcome, PassOutcome::sent) << first.text;
    EXPECT_EQ (first.sent, 4u);
    const auto rest = forward_all (forwarder);
    EXPECT_EQ (rest.outcome, PassOutcome::idle) << rest.text;
    EXPECT_EQ (rest.sent, 6u);
    EXPECT_EQ (rest.inserted, 6u);
    EXPECT_EQ (local_cursor (path), 10);
    EXPECT_EQ (db.exec ("SELECT name, acknowledged_id, login FROM stations").text (0, 0), "planer-hall-2");
    EXPECT_EQ (db.exec ("SELECT acknowledged_id FROM stations").integer (0, 0), 10);
    expect_server_holds ({ path });
}

TEST_F (Forwarding, ABatchSentAgainAfterACrashMakesNoDuplicates)
{
    const auto path = history_file ("planer-hall-2", 6, now_ms() - 3600000);
    {
        Forwarder forwarder (options_of (path));
        ASSERT_EQ (forward_all (forwarder).sent, 6u);
    }
    // The server committed, the file never heard: the cursor is where it was before the batch. The server's
    // acknowledged id is found and nothing goes again.
    run_sql (path, "UPDATE forwarding SET cursor = 0");
    {
        Forwarder forwarder (options_of (path));
        const auto again = forward_all (forwarder);
        EXPECT_EQ (again.outcome, PassOutcome::idle) << again.text;
        EXPECT_EQ (again.sent, 0u);
    }
    // And with the server's acknowledged id lost as well, the whole batch goes again and the key ignores it.
    run_sql (path, "UPDATE forwarding SET cursor = 0");
    db.exec ("UPDATE stations SET acknowledged_id = 0");
    Forwarder forwarder (options_of (path));
    const auto resent = forward_all (forwarder);
    EXPECT_EQ (resent.outcome, PassOutcome::idle) << resent.text;
    EXPECT_EQ (resent.sent, 6u);
    EXPECT_EQ (resent.inserted, 0u);
    EXPECT_EQ (db.exec ("SELECT acknowledged_id FROM stations").integer (0, 0), 6);
    expect_server_holds ({ path });
}

TEST_F (Forwarding, ARestoredFileTakesItsCursorFromTheServer)
{
    const auto path = history_file ("planer-hall-2", 5, now_ms() - 3600000);
    // A copy of the file from before anything was forwarded, as a backup would hold it.
    const auto restored = vurtest::makeTempDir ("restored") + "/boards.sqlite";
    std::filesystem::copy_file (path, restored);
    {
        Forwarder forwarder (options_of (path));
        ASSERT_EQ (forward_all (forwarder).sent, 5u);
    }
    add_boards (restored, "planer-hall-2", 3, now_ms() - 60000);
    Forwarder forwarder (options_of (restored));
    const auto after = forward_all (forwarder);
    EXPECT_EQ (after.outcome, PassOutcome::idle) << after.text;
    EXPECT_EQ (after.sent, 3u) << "only the boards after the server's acknowledged id";
    EXPECT_EQ (local_cursor (restored), 8);
    expect_server_holds ({ restored });
}

TEST_F (Forwarding, BoardsDatedFarAwayGoToTheDefaultPartitionAndMoveWhenTheirMonthComes)
{
    const auto now = now_ms();
    const auto path = history_file ("planer-hall-2", 2, now - 60000);
    add_boards (path, "planer-hall-2", 1, now + 366 * day_ms);      // a clock a year ahead
    add_boards (path, "planer-hall-2", 1, now - 10 * 365 * day_ms); // and one ten years behind
    add_boards (path, "planer-hall-2", 1, now + 95 * day_ms);       // a few months ahead
    Forwarder forwarder (options_of (path));
    const auto sent = forward_all (forwarder);
    EXPECT_EQ (sent.outcome, PassOutcome::idle) << sent.text;
    EXPECT_EQ (sent.sent, 5u);
    EXPECT_EQ (db.exec ("SELECT string_agg (local_id::text, ',' ORDER BY local_id) FROM boards_default").text (0, 0), "3,4,5");
    EXPECT_EQ (db.exec ("SELECT count (DISTINCT tableoid) FROM boards WHERE local_id IN (1, 2)").integer (0, 0), 1);
    expect_server_holds ({ path });

    // The month of board 5 gets its partition (as it would once it comes near): the board moves into it, and
    // sent again it still meets its first copy.
    db.exec ("SELECT plant_add_month (date_trunc ('month', board_time AT TIME ZONE 'UTC')::date) FROM boards WHERE local_id = 5");
    EXPECT_NE (db.exec ("SELECT tableoid::regclass::text FROM boards WHERE local_id = 5").text (0, 0), "boards_default");
    run_sql (path, "UPDATE forwarding SET cursor = 0");
    db.exec ("UPDATE stations SET acknowledged_id = 0");
    Forwarder again (options_of (path));
    const auto resent = forward_all (again);
    EXPECT_EQ (resent.sent, 5u) << resent.text;
    EXPECT_EQ (resent.inserted, 0u);
    expect_server_holds ({ path });
}

TEST_F (Forwarding, TwoStationsWithTheSamePrefixesAndKilnsStayApart)
{
    const auto t = now_ms() - 3600000;
    const auto hall2 = history_file ("planer-hall-2", 4, t);
    const auto hall3 = history_file ("planer-hall-3", 3, t);
    Forwarder one (options_of (hall2));
    Forwarder two (options_of (hall3));
    EXPECT_EQ (forward_all (one).sent, 4u);
    EXPECT_EQ (forward_all (two).sent, 3u);
    EXPECT_EQ (db.exec ("SELECT string_agg (name, ',' ORDER BY name) FROM stations").text (0, 0), "planer-hall-2,planer-hall-3");
    EXPECT_EQ (db.exec ("SELECT count (*) FROM devices WHERE prefix = 'planer1'").integer (0, 0), 2);
    EXPECT_EQ (db.exec ("SELECT string_agg (n::text, ',' ORDER BY n) FROM (SELECT count (*) AS n FROM boards GROUP BY station_id) c").text (0, 0), "3,4");
    expect_server_holds ({ hall2, hall3 });
}

TEST_F (Forwarding, ABoardTheServerRefusesIsSetAsideAndTheBoardsBehindItGo)
{
    const auto path = history_file ("planer-hall-2", 9, now_ms() - 3600000);
    // SQLite keeps no NaN (it stores a null); an infinite value is what a broken meter leaves, and the
    // server's check refuses it as it would a NaN.
    run_sql (path, "UPDATE boards SET value = 9e999 WHERE id = 5; UPDATE boards SET reading1 = -9e999 WHERE id = 8");
    Forwarder forwarder (options_of (path));
    const auto first = forwarder.pass();
    EXPECT_EQ (first.outcome, PassOutcome::sent) << first.text;
    EXPECT_EQ (first.sent, 7u);
    EXPECT_EQ (first.set_aside, 2u);
    EXPECT_EQ (forwarder.pass().outcome, PassOutcome::idle);
    EXPECT_EQ (local_cursor (path), 9);
    EXPECT_EQ (Reader (path).text ("SELECT board, reason LIKE '%check constraint%' FROM forwarding_set_aside ORDER BY board"), "5|1\n8|1\n");
    EXPECT_EQ (Reader (path).text ("SELECT set_aside FROM forwarding"), "2\n");
    const auto lines = log.copy();
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_NE (lines[0].find ("set aside: plant database refused board 5 (prefix=planer1 device=Planer #1"), std::string::npos) << lines[0];
    EXPECT_NE (lines[0].find ("value=inf"), std::string::npos) << lines[0];
    expect_server_holds ({ path });
}

TEST_F (Forwarding, ADatabaseOfAnotherSchemaVersionStopsForwardingAndTheQueueIsKept)
{
    const auto path = history_file ("planer-hall-2", 3, now_ms() - 3600000);
    Forwarder forwarder (options_of (path));
    ASSERT_EQ (forward_all (forwarder).sent, 3u);
    add_boards (path, "planer-hall-2", 2, now_ms() - 60000);
    const auto newer = std::to_string (plant_schema::current_version + 1);
    const auto expected = "the plant database has schema version " + newer + "; this program knows version "
                          + std::to_string (plant_schema::current_version);
    db.exec ("UPDATE plant_schema SET version = $1::integer", { newer });
    const auto stopped = forwarder.pass();
    EXPECT_EQ (stopped.outcome, PassOutcome::stopped);
    EXPECT_EQ (stopped.text, expected);
    EXPECT_EQ (stopped.sent, 0u);
    EXPECT_EQ (local_cursor (path), 3);
    try
    {
        plant_schema::create_or_upgrade (db);
        ADD_FAILURE() << "init-db took a database of another version";
    }
    catch (const plant_schema::SchemaError& e)
    {
        EXPECT_EQ (e.what(), expected);
    }

    db.exec ("UPDATE plant_schema SET version = $1::integer", { std::to_string (plant_schema::current_version) });
    const auto rest = forward_all (forwarder);
    EXPECT_EQ (rest.outcome, PassOutcome::idle) << rest.text;
    EXPECT_EQ (rest.sent, 2u);
    expect_server_holds ({ path });
}

TEST_F (Forwarding, AServerThatGoesAwayMidWayIsRetriedLaterAndTheRestGoes)
{
    const auto path = history_file ("planer-hall-2", 12, now_ms() - 3600000);
    Forwarder forwarder (options_of (path, 5));
    ASSERT_EQ (forwarder.pass().sent, 5u);
    db.close();
    ASSERT_TRUE (server->stop ("immediate"));
    const auto away = forwarder.pass();
    EXPECT_EQ (away.outcome, PassOutcome::retry_later) << away.text;
    EXPECT_EQ (away.sent, 0u);
    EXPECT_EQ (Reader (path).text ("SELECT cursor FROM forwarding"), "5\n");
    // Down, the next connection is refused: still "later".
    EXPECT_EQ (forwarder.pass().outcome, PassOutcome::retry_later);
    ASSERT_TRUE (server->start()) << server->log_text();
    const auto rest = forward_all (forwarder);
    EXPECT_EQ (rest.outcome, PassOutcome::idle) << rest.text;
    EXPECT_EQ (rest.sent, 7u);
    db.open (server->conninfo (database));
    expect_server_holds ({ path });
}

TEST_F (Forwarding, AConnectionCutSilentlyIsTakenForDeadAndTheBoardsGoOnceItPassesAgain)
{
    const auto path = history_file ("planer-hall-2", 12, now_ms() - 3600000);
    LoopbackRelay relay (server->port_number());
    auto options = options_of (path, 5);
    options.conninfo = PlantServer::conninfo_at ("host=127.0.0.1 port=" + std::to_string (relay.port_number()), database);
    options.reply_timeout = std::chrono::seconds (2);
    Forwarder forwarder (options);
    ASSERT_EQ (forwarder.pass().sent, 5u);

    // The path goes quiet with the connection open: nothing answers, nothing is refused.
    relay.freeze();
    const auto before = std::chrono::steady_clock::now();
    const auto cut = forwarder.pass();
    EXPECT_EQ (cut.outcome, PassOutcome::retry_later) << cut.text;
    EXPECT_NE (cut.text.find ("no answer from the server within 2 s"), std::string::npos) << cut.text;
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (30));
    EXPECT_EQ (local_cursor (path), 5);

    relay.thaw();
    const auto rest = forward_all (forwarder);
    EXPECT_EQ (rest.outcome, PassOutcome::idle) << rest.text;
    EXPECT_EQ (rest.sent, 7u);
    expect_server_holds ({ path });
}

TEST_F (Forwarding, OverTlsOnlyAServerTheAuthorityVouchesForUnderItsOwnNameTakesTheBoards)
{
    const auto path = history_file ("planer-hall-2", 6, now_ms() - 3600000);
    const auto settings = [&] (const std::string& host, const std::string& authority) {
        return PlantServer::conninfo_at ("host=" + host + " hostaddr=127.0.0.1 port=" + std::to_string (server->port_number()), database)
               + " sslmode=verify-full sslrootcert=" + server->tls_file (authority);
    };
    struct Refused
    {
        const char* what;
        std::string conninfo;
        const char* reason;
    };
    const Refused refused[] = {
        { "a certificate another authority signed", settings ("localhost", "other-ca.pem"), "certificate verify failed" },
        { "a name the certificate does not hold", settings ("127.0.0.1", "ca.pem"), "does not match host name" },
    };
    for (const auto& r : refused)
    {
        auto options = options_of (path);
        options.conninfo = r.conninfo;
        Forwarder forwarder (options);
        const auto pass = forwarder.pass();
        EXPECT_EQ (pass.outcome, PassOutcome::retry_later) << r.what << ": " << pass.text;
        EXPECT_NE (pass.text.find (r.reason), std::string::npos) << r.what << ": " << pass.text;
        EXPECT_EQ (pass.text.find ("adm"), std::string::npos) << r.what << ": " << pass.text;
        EXPECT_EQ (pass.sent, 0u) << r.what;
    }
    EXPECT_EQ (db.exec ("SELECT count (*) FROM boards").integer (0, 0), 0);

    // The setting put right, the boards kept meanwhile go, over TLS.
    auto options = options_of (path);
    options.conninfo = settings ("localhost", "ca.pem");
    Forwarder forwarder (options);
    const auto all = forward_all (forwarder);
    EXPECT_EQ (all.outcome, PassOutcome::idle) << all.text;
    EXPECT_EQ (all.sent, 6u);
    expect_server_holds ({ path });
    EXPECT_GE (db.exec ("SELECT count (*) FROM pg_stat_ssl s JOIN pg_stat_activity a USING (pid)"
                        " WHERE s.ssl AND a.datname = current_database () AND a.pid <> pg_backend_pid ()")
                   .integer (0, 0),
               1);
}

TEST_F (Forwarding, AStationLoginHandsOverItsOwnBoardsOnlyAndAReaderOnlyReads)
{
    db.run_script (plant_schema::role_sql());
    db.run_script ("CREATE ROLE hall2 LOGIN PASSWORD 'hall2-pw' IN ROLE vur_station;"
                   "CREATE ROLE hall3 LOGIN PASSWORD 'hall3-pw' IN ROLE vur_station;"
                   "CREATE ROLE office LOGIN PASSWORD 'office-pw' IN ROLE vur_reader;");
    const auto as = [&] (const std::string& login) {
        return "host=127.0.0.1 port=" + std::to_string (server->port_number()) + " dbname=" + database + " user=" + login + " password="
               + login + "-pw";
    };
    const auto path = history_file ("planer-hall-2", 4, now_ms() - 3600000);
    auto options = options_of (path);
    options.conninfo = as ("hall2");
    Forwarder hall2 (options);
    const auto sent = forward_all (hall2);
    EXPECT_EQ (sent.outcome, PassOutcome::idle) << sent.text;
    EXPECT_EQ (sent.sent, 4u);

    // Another station's login may not hand over boards, or raise progress, under this file's identity.
    options.conninfo = as ("hall3");
    run_sql (path, "UPDATE forwarding SET cursor = 0");
    Forwarder hall3 (options);
    const auto refused = hall3.pass();
    EXPECT_EQ (refused.outcome, PassOutcome::stopped);
    EXPECT_NE (refused.text.find ("is forwarded by another login"), std::string::npos) << refused.text;

    const auto denied = [] (pg::Connection& c, const std::string& sql) {
        try
        {
            c.exec (sql);
            return std::string ("allowed");
        }
        catch (const pg::Error& e)
        {
            return e.sqlstate();
        }
    };
    pg::Connection station;
    station.open (as ("hall2"));
    EXPECT_EQ (denied (station, "INSERT INTO boards (station_id, local_id, device_id, kiln, run, package, value, reading1, reading2, board_time)"
                                " VALUES (1, 99, 1, 1, 1, 1, 1, 1, 1, now ())"),
               "42501");
    EXPECT_EQ (denied (station, "UPDATE stations SET acknowledged_id = 0"), "42501");
    EXPECT_EQ (denied (station, "SELECT count (*) FROM boards"), "42501");
    EXPECT_EQ (denied (station, "SELECT plant_add_month ('2020-01-01')"), "42501");
    pg::Connection reader;
    reader.open (as ("office"));
    EXPECT_EQ (reader.exec ("SELECT count (*) FROM boards").integer (0, 0), 4);
    EXPECT_EQ (denied (reader, "DELETE FROM boards"), "42501");
    EXPECT_EQ (denied (reader, "SELECT plant_receive (gen_random_uuid (), 'x', 0, 0, '{}', '{}', '{}', '{}', '{}', '{}', '{}', '{}', '{}', '{}')"),
               "42501");
    expect_server_holds ({ path });
}

TEST_F (Forwarding, AnOlderFileIsBroughtUpToDateAndForwardedWithItsIds)
{
    const auto path = version_1_file();
    Forwarder forwarder (options_of (path));
    const auto sent = forward_all (forwarder);
    EXPECT_EQ (sent.outcome, PassOutcome::idle) << sent.text;
    EXPECT_EQ (sent.sent, 7u);
    EXPECT_EQ (Reader (path).text ("PRAGMA user_version"), std::to_string (history_schema::current_version) + "\n");
    EXPECT_EQ (db.exec ("SELECT string_agg (local_id::text, ',' ORDER BY local_id) FROM boards").text (0, 0), "1,2,3,5,6,7,8");
    expect_server_holds ({ path });
}

// The boards the local store dropped past its bound reach the station's row once each: what a committed batch
// carried is not sent again, and a count that grew meanwhile goes with the next batch.
TEST_F (Forwarding, TheStoreDroppedBoardsAreCountedOnTheServerOnce)
{
    const auto path = history_file ("line-1", 3, now_ms() - 10 * 60000);
    std::uint64_t dropped = 5;
    auto options = options_of (path, 2);
    options.dropped_boards = [&dropped] { return dropped; };
    Forwarder forwarder (options);
    EXPECT_EQ (forward_all (forwarder).outcome, PassOutcome::idle);
    EXPECT_EQ (db.exec ("SELECT dropped_boards FROM stations").text (0, 0), "5");

    dropped = 7;
    add_boards (path, "line-1", 1, now_ms());
    EXPECT_EQ (forward_all (forwarder).sent, 1u);
    EXPECT_EQ (db.exec ("SELECT dropped_boards FROM stations").text (0, 0), "7");
    expect_server_holds ({ path });
}
