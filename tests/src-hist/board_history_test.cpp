#include "src-hist/board_history.h"
#include "src-hist/history_schema.h"

#include "history_fixture.h"
#include "test_env.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <regex>

using namespace historytest;
using namespace std::chrono_literals;

TEST (BoardHistory, StoresEveryFieldOfEveryBoardInOrderWithItsSchema)
{
    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    {
        BoardHistory history (options_for (path));
        history.add (BoardRecord { 1765000000123, "planer1", "Planer #1", 14.5, 15.5, 15.0, 3, 12, 4 });
        history.add (BoardRecord { 1765000000456, "moulder", "Moulder", 8.25, 9.75, 9.0, 5, 1, 2 });
        ASSERT_TRUE (history.flush (generous));
        EXPECT_EQ (history.status().written, 2u);
        EXPECT_FALSE (history.status().failing);
    }
    Reader r (path);
    EXPECT_EQ (r.text ("SELECT time_ms, prefix, device, reading1, reading2, value, kiln, run, package FROM boards ORDER BY id"),
               "1765000000123|planer1|Planer #1|14.5|15.5|15.0|3|12|4\n"
               "1765000000456|moulder|Moulder|8.25|9.75|9.0|5|1|2\n");
    EXPECT_EQ (r.text ("PRAGMA journal_mode"), "wal\n");
    EXPECT_EQ (r.text ("PRAGMA application_id"), std::to_string (history_schema::application_id) + "\n");
    EXPECT_EQ (r.text ("PRAGMA user_version"), "3\n");
    // The reports find a charge's boards, a kiln over a time span and a time span through these. Each index
    // costs a page of the log at every commit, so there are no more of them than the reports need.
    EXPECT_EQ (r.text ("SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
               "boards_by_charge\nboards_by_kiln_time\nboards_by_time\ncharges_by_run\ncharges_by_start\n");
    EXPECT_EQ (r.text ("PRAGMA page_size"), "2048\n");
    EXPECT_NE (r.text ("EXPLAIN QUERY PLAN SELECT value FROM boards WHERE kiln = 7 AND time_ms > 5").find ("boards_by_kiln_time"),
               std::string::npos);
    // The database knows itself: a random identity, and the station it was told.
    const auto identity = r.text ("SELECT uuid, station FROM identity");
    EXPECT_TRUE (std::regex_match (identity, std::regex ("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\|planer-hall-2\n")))
        << identity;
}

TEST (BoardHistory, EachRunsTotalsFollowItsBoardsAcrossBatches)
{
    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    {
        auto options = options_for (path);
        options.batch_size = 3; // one run's boards span several transactions
        BoardHistory history (options);
        const double values[] = { 12.0, 14.0, 16.0, 9.0, 11.0 };
        for (int i = 0; i < 5; ++i)
            history.add (BoardRecord { 5000 - i * 10, "a", "A", 0, 0, values[i], 2, 8, 1 + i / 2 });
        history.add (BoardRecord { 7000, "a", "A", 0, 0, 20.0, 2, 9, 1 });
        history.add (BoardRecord { 6000, "a", "A", 0, 0, 18.0, 3, 8, 1 });
        ASSERT_TRUE (history.flush (generous));
    }
    EXPECT_EQ (Reader (path).text ("SELECT kiln, run, first_ms, last_ms, boards, sum, sum_squares FROM charges ORDER BY kiln, run"),
               "2|8|4960|5000|5|62.0|798.0\n"
               "2|9|7000|7000|1|20.0|400.0\n"
               "3|8|6000|6000|1|18.0|324.0\n");
}

TEST (BoardHistory, ClosingCommitsWhatIsStillWaiting)
{
    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    {
        BoardHistory history (options_for (path));
        for (int i = 0; i < 10000; ++i)
            history.add (board (1000 + i, 1, 12.0));
    }
    EXPECT_EQ (Reader (path).text ("SELECT count(*), min(time_ms), max(time_ms) FROM boards"), "10000|1000|10999\n");
}

TEST (BoardHistory, UnwritableFolderIsLoggedOnceAndTheBoardsWaitUntilTheDatabaseComesBack)
{
    const auto dir = vurtest::makeTempDir ("history");
    // A regular file where the database's folder should be: nothing can be created until it is gone.
    const auto folder = dir + "/data";
    const auto path = folder + "/boards.sqlite";
    vurtest::writeFile (folder, "in the way");
    LogLines log;
    auto options = options_for (path);
    options.log = log.sink();
    options.retry_interval = 20ms;
    BoardHistory history (options);

    for (int i = 0; i < 5; ++i)
        history.add (board (1000 + i, 1, 12.0 + i));
    auto status = history.wait_until ([] (const BoardHistoryStatus& s) { return s.failing; }, generous);
    ASSERT_TRUE (status.failing);
    EXPECT_NE (status.reason.find ("unable to open"), std::string::npos) << status.reason;
    EXPECT_EQ (vurtest::readFile (folder), "in the way");
    EXPECT_EQ (status.waiting, 5u);
    EXPECT_FALSE (history.flush (1ms));

    // Several retries fail while the folder is missing; the log has heard of it once.
    for (int i = 5; i < 8; ++i)
        history.add (board (1000 + i, 1, 12.0 + i));
    EXPECT_TRUE (history.wait_until ([] (const BoardHistoryStatus& s) { return s.waiting == 8; }, generous).failing);
    ASSERT_EQ (log.copy().size(), 1u);
    EXPECT_NE (log.copy()[0].find (path), std::string::npos) << log.copy()[0];
    EXPECT_NE (log.copy()[0].find ("unable to open"), std::string::npos) << log.copy()[0];

    std::filesystem::remove (folder);
    status = history.wait_until ([] (const BoardHistoryStatus& s) { return s.written == 8; }, generous);
    EXPECT_EQ (status.written, 8u);
    EXPECT_FALSE (status.failing);
    EXPECT_TRUE (status.reason.empty());
    EXPECT_EQ (status.waiting, 0u);
    const auto lines = log.copy();
    ASSERT_EQ (lines.size(), 3u);
    EXPECT_NE (lines[1].find ("open, journal mode wal"), std::string::npos) << lines[1];
    EXPECT_NE (lines[2].find ("written again"), std::string::npos) << lines[2];
    EXPECT_EQ (Reader (path).text ("SELECT count(*) FROM boards"), "8\n");
    EXPECT_EQ (Reader (path).text ("SELECT group_concat(time_ms) FROM (SELECT time_ms FROM boards ORDER BY id)"),
               "1000,1001,1002,1003,1004,1005,1006,1007\n");
}

TEST (BoardHistory, PastTheBoundTheOldestWaitingBoardsAreDroppedAndCounted)
{
    const auto dir = vurtest::makeTempDir ("history");
    // A regular file where the folder should be: never writable.
    vurtest::writeFile (dir + "/data", "not a folder");
    LogLines log;
    auto options = options_for (dir + "/data/boards.sqlite");
    options.queue_bound = 5;
    options.log = log.sink();
    auto history = std::make_unique<BoardHistory> (options);
    for (int i = 0; i < 8; ++i)
        history->add (board (1000 + i, 1, 12.0));

    const auto status = history->wait_until ([] (const BoardHistoryStatus& s) { return s.failing; }, generous);
    EXPECT_EQ (status.waiting, 5u);
    EXPECT_EQ (status.dropped, 3u);
    auto lines = log.copy();
    EXPECT_EQ (std::count_if (lines.begin(), lines.end(), [] (const std::string& l) { return l.find ("dropped") != std::string::npos; }), 1);

    // Closing tries once more, and says what it could not write.
    history.reset();
    lines = log.copy();
    EXPECT_NE (lines.back().find ("5 boards could not be written before closing"), std::string::npos) << lines.back();
}

TEST (BoardHistory, RetentionRemovesOldRowsInSmallSteps)
{
    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    const std::int64_t day = 86400000;
    const std::int64_t now = 1765000000000;
    {
        BoardHistory history (options_for (path));
        for (int i = 0; i < 7; ++i)
            history.add (board (now - 20 * day + i, 1, 12.0)); // past a 10-day retention
        history.add (BoardRecord { now - 30 * day, "a", "A", 0, 0, 12.0, 7, 41, 1 }); // a run wholly past it
        history.add (board (now - 10 * day + 1, 2, 12.0));     // just inside it
        history.add (board (now - 1, 2, 12.0));
        ASSERT_TRUE (history.flush (generous));
    }

    auto options = options_for (path);
    options.retention_days = 10;
    options.prune_rows = 2;
    options.now_ms = [now] { return now; };
    BoardHistory history (options);
    const auto status = history.wait_until ([] (const BoardHistoryStatus& s) { return s.pruned >= 8; }, generous);
    EXPECT_EQ (status.pruned, 8u);
    EXPECT_EQ (Reader (path).text ("SELECT count(*), min(package) FROM boards"), "2|2\n");
    // Run 42 still has boards inside the retention and keeps its totals; run 41's go with its boards.
    EXPECT_EQ (Reader (path).text ("SELECT run FROM charges"), "42\n");
    EXPECT_EQ (Reader (path).text ("SELECT DISTINCT c.run FROM charge_devices d JOIN charges c ON c.id = d.charge"), "42\n");
}

TEST (BoardHistory, RetentionKeepsEveryBoardNotYetForwardedToEachPlantDatabase)
{
    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    const std::int64_t day = 86400000;
    const std::int64_t now = 1765000000000;
    {
        BoardHistory history (options_for (path));
        for (int i = 0; i < 6; ++i)
            history.add (board (now - 20 * day + i, 1, 12.0)); // ids 1-6, all past a 10-day retention
        history.add (board (now - 1, 2, 12.0));
        ASSERT_TRUE (history.flush (generous));
    }
    // One plant database has taken boards up to 4, another only up to 2: the slower one decides.
    run_sql (path, "INSERT INTO forwarding (target, cursor) VALUES ('plant-a', 4), ('plant-b', 2)");

    auto options = options_for (path);
    options.retention_days = 10;
    options.now_ms = [now] { return now; };
    {
        BoardHistory history (options);
        history.wait_until ([] (const BoardHistoryStatus& s) { return s.pruned >= 2; }, generous);
        history.flush (generous);
    }
    EXPECT_EQ (Reader (path).text ("SELECT group_concat (id) FROM boards"), "3,4,5,6,7\n");
}

// With a plant database configured, no board goes before one took it, even before any forwarder recorded a
// cursor (a monitor whose server was never reached); without one, only a recorded cursor holds boards back.
TEST (BoardHistory, RetentionWithAPlantDatabaseConfiguredKeepsWhatNoneTookYet)
{
    struct Case
    {
        const char* name;
        bool keep_unforwarded;
        const char* cursors; // rows of the forwarding table, or none
        const char* kept;
    };
    const Case cases[] = {
        { "no plant database, no cursor: the old boards go", false, "", "7" },
        { "plant database configured, never reached: every board stays", true, "", "1,2,3,4,5,6,7" },
        { "plant database configured, boards up to 4 taken", true, "('plant-a', 4)", "5,6,7" },
        { "no plant database configured, an old cursor still holds", false, "('plant-a', 4)", "5,6,7" },
    };
    const std::int64_t day = 86400000;
    const std::int64_t now = 1765000000000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
        {
            BoardHistory history (options_for (path));
            for (int i = 0; i < 6; ++i)
                history.add (board (now - 20 * day + i, 1, 12.0)); // ids 1-6, all past a 10-day retention
            history.add (board (now - 1, 2, 12.0));
            ASSERT_TRUE (history.flush (generous));
        }
        if (*c.cursors != '\0')
            run_sql (path, std::string ("INSERT INTO forwarding (target, cursor) VALUES ") + c.cursors);
        auto options = options_for (path);
        options.retention_days = 10;
        options.keep_unforwarded = c.keep_unforwarded;
        options.now_ms = [now] { return now; };
        const std::size_t expect_pruned = 7 - (std::string (c.kept).size() + 1) / 2;
        {
            BoardHistory history (options);
            // Nothing to prune gives nothing to wait for: a while long enough for a prune that should not come.
            history.wait_until ([&] (const BoardHistoryStatus& s) { return s.pruned >= std::max<std::size_t> (expect_pruned, 1); },
                                expect_pruned > 0 ? generous : std::chrono::milliseconds (1500));
            history.flush (generous);
        }
        EXPECT_EQ (Reader (path).text ("SELECT group_concat (id) FROM boards"), std::string (c.kept) + "\n");
    }
}

TEST (BoardHistory, ADatabaseOfAnotherProgramIsNeverWritten)
{
    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ (sqlite3_open (path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ (sqlite3_exec (db, "CREATE TABLE recipes (name TEXT); INSERT INTO recipes VALUES ('bread');", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close (db);
    }
    BoardHistory history (options_for (path));
    history.add (board (1000, 1, 12.0));
    const auto status = history.wait_until ([] (const BoardHistoryStatus& s) { return s.failing; }, generous);
    EXPECT_NE (status.reason.find ("not a board history database"), std::string::npos) << status.reason;
    EXPECT_EQ (Reader (path).text ("SELECT name FROM sqlite_schema"), "recipes\n");
}

TEST (BoardHistory, BoardsGatherIntoFewCommitsAndAFlushCommitsAtOnce)
{
    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    auto options = options_for (path);
    // Longer than any test waits: only a flush or a full batch may commit before it.
    options.commit_interval = std::chrono::hours (1);
    options.batch_size = 4096;
    BoardHistory history (options);
    history.add (board (1000, 1, 12.0));
    // The first board after a quiet spell goes at once; the next ones gather.
    ASSERT_EQ (history.wait_until ([] (const BoardHistoryStatus& s) { return s.written == 1; }, generous).written, 1u);
    for (int i = 1; i < 1000; ++i)
        history.add (board (1000 + i, 1, 12.0));
    EXPECT_EQ (history.status().written, 1u);
    EXPECT_EQ (history.status().waiting, 999u);

    // A record file about to be written asks for its boards now, and gets them in one transaction.
    ASSERT_TRUE (history.flush (generous));
    auto status = history.status();
    EXPECT_EQ (status.written, 1000u);
    EXPECT_EQ (status.commits, 2u);

    // A full batch does not wait for the interval either.
    for (int i = 0; i < 4096; ++i)
        history.add (board (5000 + i, 2, 12.0));
    status = history.wait_until ([] (const BoardHistoryStatus& s) { return s.written == 5096; }, generous);
    EXPECT_EQ (status.written, 5096u);
    EXPECT_EQ (status.commits, 3u);
    EXPECT_EQ (Reader (path).text ("SELECT count(*) FROM boards"), "5096\n");
}

TEST (BoardHistory, ABoardTheDatabaseRefusesIsSetAsideAndTheOthersGoOn)
{
    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    {
        BoardHistory history (options_for (path));
        history.add (board (1, 1, 12.0));
        ASSERT_TRUE (history.flush (generous));
    }
    // Something the database refuses for one row's content (here a rule of its own on package 13).
    run_sql (path, "CREATE TRIGGER unlucky BEFORE INSERT ON boards WHEN NEW.package = 13 BEGIN SELECT RAISE (ABORT, 'unlucky package'); END;");

    LogLines log;
    auto options = options_for (path);
    options.log = log.sink();
    BoardHistory history (options);
    history.add (board (2, 1, 12.0));
    history.add (board (3, 1, std::nan ("")));
    history.add (board (4, 13, 14.0));
    history.add (board (5, 1, std::numeric_limits<double>::infinity()));
    history.add (board (6, 2, 16.0));
    ASSERT_TRUE (history.flush (generous));
    const auto status = history.status();
    EXPECT_FALSE (status.failing) << status.reason;
    EXPECT_EQ (status.written, 2u);
    EXPECT_EQ (status.set_aside, 3u);
    EXPECT_EQ (status.waiting, 0u);
    EXPECT_EQ (Reader (path).text ("SELECT group_concat (time_ms) FROM boards"), "1,2,6\n");
    // The totals hold only what was stored: one bad value would have made them useless for good.
    EXPECT_EQ (Reader (path).text ("SELECT boards, sum FROM charges"), "3|40.0\n");

    const auto lines = log.copy();
    const auto aside = std::count_if (lines.begin(), lines.end(), [] (const std::string& l) { return l.find ("set aside") != std::string::npos; });
    EXPECT_EQ (aside, 3);
    const auto trigger_line = std::find_if (lines.begin(), lines.end(), [] (const std::string& l) { return l.find ("unlucky package") != std::string::npos; });
    ASSERT_NE (trigger_line, lines.end());
    // Logged whole, so that the board can be put back by hand.
    for (const char* part : { "time_ms=4", "prefix=planer1", "device=Planer #1", "reading1=13.5", "reading2=14.5", "value=14", "kiln=7", "run=42", "package=13" })
        EXPECT_NE (trigger_line->find (part), std::string::npos) << part << " in " << *trigger_line;
}

TEST (BoardHistory, AFlushNeverWaitsForAStoreThatIsFailing)
{
    const auto dir = vurtest::makeTempDir ("history");
    vurtest::writeFile (dir + "/data", "not a folder");
    auto options = options_for (dir + "/data/boards.sqlite");
    options.retry_interval = std::chrono::hours (1);
    BoardHistory history (options);
    history.add (board (1000, 1, 12.0));
    ASSERT_TRUE (history.wait_until ([] (const BoardHistoryStatus& s) { return s.failing; }, generous).failing);
    history.add (board (1001, 1, 12.0));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE (history.flush (std::chrono::hours (1)));
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (10));
}

TEST (BoardHistory, RetentionFollowsTheNewestBoardNotAClockSetAhead)
{
    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    const std::int64_t day = 86400000;
    const std::int64_t newest = 1765000000000;
    {
        BoardHistory history (options_for (path));
        history.add (board (newest - 40 * day, 1, 12.0)); // past a 30-day retention
        history.add (board (newest - 20 * day, 1, 12.0));
        history.add (board (newest, 1, 12.0));
        ASSERT_TRUE (history.flush (generous));
    }
    auto options = options_for (path);
    options.retention_days = 30;
    // The workstation's clock jumped three years ahead.
    options.now_ms = [newest] { return newest + 3 * 365 * day; };
    BoardHistory history (options);
    const auto status = history.wait_until ([] (const BoardHistoryStatus& s) { return s.pruned >= 1; }, generous);
    EXPECT_EQ (status.pruned, 1u);
    history.add (board (newest + 1, 1, 12.0));
    ASSERT_TRUE (history.flush (generous));
    EXPECT_EQ (Reader (path).text ("SELECT count(*), min(time_ms) FROM boards"), "3|" + std::to_string (newest - 20 * day) + "\n");
}

TEST (BoardHistory, ARunNumberSeenAgainAfterTheGapIsAChargeOfItsOwnWithTotalsPerDevice)
{
    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    const std::int64_t day = 86400000;
    const std::int64_t t0 = 1765000000000;
    {
        auto options = options_for (path);
        options.run_gap_days = 14;
        options.batch_size = 2; // a charge's boards span transactions
        BoardHistory history (options);
        const auto at = [&] (std::int64_t time, const char* prefix, double value) {
            history.add (BoardRecord { time, prefix, prefix, value, value, value, 3, 118, 1 });
        };
        at (t0, "a", 12.0);
        at (t0 + 1, "b", 14.0);
        at (t0 + 13 * day, "a", 16.0); // within the gap of the last board: the same charge
        at (t0 + 13 * day + 1, "b", 18.0);
        at (t0 + 40 * day, "a", 10.0); // the register started again: another charge
        at (t0 + 40 * day + 1, "a", 11.0);
        ASSERT_TRUE (history.flush (generous));
    }
    Reader r (path);
    EXPECT_EQ (r.text ("SELECT kiln, run, boards, sum FROM charges ORDER BY id"), "3|118|4|60.0\n3|118|2|21.0\n");
    EXPECT_EQ (r.text ("SELECT c.id = (SELECT min (id) FROM charges), d.prefix, d.boards, d.sum, d.sum_squares FROM charge_devices d"
                       " JOIN charges c ON c.id = d.charge ORDER BY c.id, d.prefix"),
               "1|a|2|28.0|400.0\n1|b|2|32.0|520.0\n0|a|2|21.0|221.0\n");
    EXPECT_EQ (r.text ("SELECT count (DISTINCT charge) FROM boards"), "2\n");
}
