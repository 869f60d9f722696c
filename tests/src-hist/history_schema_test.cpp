// The board history's versions: a file of the first version is brought up to date with every row, a later
// version is refused, and readers see every version they know through one interface.

#include "src-hist/board_history.h"
#include "src-hist/history_reader.h"
#include "src-hist/history_schema.h"

#include "history_fixture.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

using namespace historytest;


TEST (HistorySchema, AVersionOneFileIsMigratedInPlaceWithEveryRow)
{
    // The fixture's file holds seven boards with ids 1, 2, 3, 5, 6, 7 and 8, with no id 4. Run 118
    // appears at day 0 and again at day 40, and run 119 falls in between at day 5.
    const auto path = version_1_file();
    // Times are read as offsets from v1_t0, so the snapshot taken before migrating can be compared
    // word for word with the rows after it.
    const std::string columns = "id, time_ms - " + std::to_string (v1_t0) + ", prefix, device, reading1, reading2, value, kiln, run, package";
    const auto rows_before = Reader (path).text ("SELECT " + columns + " FROM boards ORDER BY id");
    ASSERT_EQ (std::count (rows_before.begin(), rows_before.end(), '\n'), 7);

    LogLines log;
    auto options = options_for (path);
    options.log = log.sink();
    {
        // The store is closed at the end of this scope, so the reader below sees only what it
        // committed.
        BoardHistory history (options);
        // Board id 9 belongs to run 118 and comes on day 41, one day after the later group of run
        // 118, so it should join that later charge and not the first one.
        history.add (BoardRecord { v1_t0 + 41 * v1_day, "b", "B", 15.5, 16.5, 16.0, 3, 118, 2 });
        ASSERT_TRUE (history.flush (generous));
        EXPECT_FALSE (history.status().failing) << history.status().reason;
    }
    Reader r (path);
    EXPECT_EQ (r.text ("PRAGMA user_version"), "3\n");
    EXPECT_EQ (r.text ("PRAGMA integrity_check"), "ok\n");
    // Every row with its id; the new board after them, never in the hole.
    EXPECT_EQ (r.text ("SELECT " + columns + " FROM boards WHERE id <= 8 ORDER BY id"), rows_before);
    EXPECT_EQ (r.text ("SELECT id, run FROM boards WHERE id > 8"), "9|118\n");
    // Run 118 came back after 40 days: a charge of its own, with its totals apart, and the new board joins it.
    EXPECT_EQ (r.text ("SELECT run, boards, sum FROM charges ORDER BY first_ms"), "118|3|42.0\n119|2|21.0\n118|3|54.0\n");
    EXPECT_EQ (r.text ("SELECT count (DISTINCT charge) FROM boards WHERE run = 118"), "2\n");
    // These are per-device totals inside each charge, in time order. In the first charge of 118,
    // device a has 12 + 16 = 28 and device b has 14. Run 119 gives a 21. In the later charge of
    // 118, a has 18 + 20 = 38 and the new board gives b 16.
    EXPECT_EQ (r.text ("SELECT prefix, boards, sum FROM charge_devices ORDER BY first_ms, prefix"), "a|2|28.0\nb|1|14.0\na|2|21.0\na|2|38.0\nb|1|16.0\n");
    // After the migration, the version-1 runs table and its kiln/run index no longer exist, and no
    // boards_v1 table is left behind.
    EXPECT_EQ (r.text ("SELECT name FROM sqlite_schema WHERE name IN ('runs', 'boards_v1', 'boards_by_kiln_run')"), "");
    EXPECT_EQ (r.text ("SELECT station, length (uuid) FROM identity"), "planer-hall-2|36\n");
    const auto lines = log.copy();
    EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [] (const std::string& l) {
        return l.find ("version 1 brought to version 3, 7 boards kept") != std::string::npos;
    }));
}

TEST (HistorySchema, IdsAreNeverGivenTwiceAfterTheNewestRowsOrAllRowsAreDeleted)
{
    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    // Each call opens its own store on the same file, so every write goes through a fresh open.
    const auto write = [&] (std::int64_t time) {
        BoardHistory history (options_for (path));
        history.add (board (time, 1, 12.0));
        history.add (board (time + 1, 1, 12.0));
        ASSERT_TRUE (history.flush (generous));
    };
    // The first write gives ids 1 and 2. Deleting id 2 takes away the newest row, yet the next
    // write still gets 3 and 4. Emptying the table then leads to 5 and 6, so no id is ever handed
    // out twice.
    write (1000);
    run_sql (path, "DELETE FROM boards WHERE id = 2");
    write (2000);
    run_sql (path, "DELETE FROM boards");
    write (3000);
    EXPECT_EQ (Reader (path).text ("SELECT group_concat (id) FROM boards"), "5,6\n");
}

TEST (HistorySchema, ALaterVersionIsRefusedAndLeftAsItIs)
{
    const auto path = vurtest::makeTempDir ("history") + "/boards.sqlite";
    // The file claims the store's application id but declares version 4, one beyond the highest
    // version this code knows.
    run_sql (path, "CREATE TABLE boards (id INTEGER PRIMARY KEY, shape TEXT); PRAGMA application_id="
                       + std::to_string (history_schema::application_id) + "; PRAGMA user_version=4;");
    const std::string expected = "written by a newer version of the monitor (board history version 4; this one knows versions 1 to 3)";
    {
        BoardHistory history (options_for (path));
        history.add (board (1000, 1, 12.0));
        // Opening fails on the writer's side, so the test waits until the status reports failing
        // instead of expecting add or flush to throw.
        const auto status = history.wait_until ([] (const BoardHistoryStatus& s) { return s.failing; }, generous);
        EXPECT_EQ (status.reason, "open: " + expected);
    }
    // The refused file must stay as it was: it keeps version 4 and its one foreign table.
    EXPECT_EQ (Reader (path).text ("PRAGMA user_version"), "4\n");
    EXPECT_EQ (Reader (path).text ("SELECT sql FROM sqlite_schema"), "CREATE TABLE boards (id INTEGER PRIMARY KEY, shape TEXT)\n");
    try
    {
        // The reader refuses the same file with the same explanation, with the path put in front.
        HistoryReader reader (path);
        ADD_FAILURE() << "a later version was read";
    }
    catch (const HistoryReadError& e)
    {
        EXPECT_EQ (e.text, path + " was " + expected);
    }
}

// A version-2 file as the monitor left it: the current schema without the forwarding tables.
std::string version_2_copy_of (const std::string& v1, const std::string& name)
{
    const auto path = vurtest::makeTempDir (name) + "/boards.sqlite";
    // The copy leaves the version-1 file untouched, so other tests can still read it as version 1.
    std::filesystem::copy_file (std::filesystem::u8path (v1), std::filesystem::u8path (path));
    {
        // Opening the store migrates the copy to version 3 and closes it again. Dropping the
        // forwarding tables and setting user_version back to 2 then gives a file laid out as
        // version 2 was.
        BoardHistory migrate (options_for (path));
    }
    run_sql (path, "DROP TABLE forwarding; DROP TABLE forwarding_set_aside; PRAGMA user_version=2;");
    return path;
}

TEST (HistorySchema, AVersionTwoFileGainsTheForwardingTablesAndKeepsEveryRow)
{
    const auto path = version_2_copy_of (version_1_file(), "history-v2");
    // This snapshot covers each board's id and value, each charge's sum and the identity uuid. The
    // migration must leave all of them as they were.
    const auto before = Reader (path).text ("SELECT group_concat (id || value) FROM boards UNION ALL SELECT group_concat (id || sum) FROM charges"
                                            " UNION ALL SELECT uuid FROM identity");
    LogLines log;
    auto options = options_for (path);
    options.station = "planer-hall-3";
    options.log = log.sink();
    {
        BoardHistory history (options);
        ASSERT_FALSE (history.status().failing) << history.status().reason;
    }
    Reader r (path);
    EXPECT_EQ (r.text ("PRAGMA user_version"), "3\n");
    EXPECT_EQ (r.text ("SELECT group_concat (id || value) FROM boards UNION ALL SELECT group_concat (id || sum) FROM charges"
                       " UNION ALL SELECT uuid FROM identity"), before);
    // The uuid stays the same, but the station name is replaced by the one in the options the
    // store was opened with.
    EXPECT_EQ (r.text ("SELECT station FROM identity"), "planer-hall-3\n");
    EXPECT_EQ (r.text ("SELECT count (*) FROM forwarding UNION ALL SELECT count (*) FROM forwarding_set_aside"), "0\n0\n");
    const auto lines = log.copy();
    EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [] (const std::string& l) {
        return l.find ("version 2 brought to version 3, 7 boards kept") != std::string::npos;
    })) << (lines.empty() ? "" : lines.front());
}

TEST (HistorySchema, TheReaderSeesVersionsOneTwoAndThreeAlike)
{
    const auto v1 = version_1_file();
    const auto v2 = version_2_copy_of (v1, "history-v2");
    const auto v3_folder = vurtest::makeTempDir ("history-v3");
    const auto v3 = v3_folder + "/boards.sqlite";
    std::filesystem::copy_file (std::filesystem::u8path (v1), std::filesystem::u8path (v3));
    {
        // Opening is enough: the store brings the file up to date before its first board.
        BoardHistory migrate (options_for (v3));
    }
    // Every version is read from a file that differs only in its schema. The version-1 file is
    // read without being migrated.
    for (const auto& [path, version] : { std::pair { v1, 1 }, std::pair { v2, 2 }, std::pair { v3, 3 } })
    {
        SCOPED_TRACE (path);
        // The constructor can throw, so the reader is built inside the try and kept in a pointer.
        // FAIL ends the loop body before the pointer is used.
        std::unique_ptr<HistoryReader> opened;
        try
        {
            opened = std::make_unique<HistoryReader> (path);
        }
        catch (const HistoryReadError& e)
        {
            FAIL() << e.text;
        }
        auto& reader = *opened;
        EXPECT_EQ (reader.identity().version, version);
        // Version 1 had no identity uuid, so it reads back as empty. From version 2 on, the uuid
        // has the 36-character form.
        EXPECT_EQ (reader.identity().uuid.size(), version == 1 ? 0u : 36u);

        BoardQuery query;
        query.kiln = 3;
        query.run = 119;
        const auto groups = reader.groups (query);
        ASSERT_EQ (groups.size(), 1u);
        EXPECT_EQ (groups[0].values, (std::vector<double> { 10.0, 11.0 }));
        EXPECT_EQ (groups[0].first_ms, v1_t0 + 5 * v1_day);

        query.run.reset();
        query.device = "a";
        // Asking for device "a" without a run gives run 119 plus run 118. In version 1, run 118 is
        // a single merged group; in later versions it is split into two charges.
        EXPECT_EQ (reader.groups (query).size(), version == 1 ? 2u : 3u) << "run 118 is one charge in version 1, two from version 2";

        // The cursor a forwarder walks: ids in order, from where it stopped, a batch at a time.
        const auto rows = reader.next_rows (3, 2);
        // Starting after id 3 with a batch of 2 skips the hole at 4 and returns ids 5 and 6, both
        // from run 119.
        ASSERT_EQ (rows.size(), 2u);
        EXPECT_EQ (rows[0].id, 5);
        EXPECT_EQ (rows[1].id, 6);
        EXPECT_EQ (rows[1].board.value, 11.0);
        EXPECT_EQ (rows[1].board.device, "A");
        EXPECT_EQ (rows[1].board.run, 119);
        // Id 8 is the newest row in every one of these files, since none of them had a board
        // added, so asking for rows after it returns nothing.
        EXPECT_TRUE (reader.next_rows (8, 10).empty());
    }
}
