// The monitor's boards into the board history: what a counted board becomes in the database, and a store
// that cannot be written, shown on the charts while it lasts.

#include "app_fixture.h"
#include "meter.h"
#include "src-wnd/board_history_link.h"
#include "src-wnd/notebook.h"
#include "src-wnd/tabcanvas.h"

#include "sqlite_rows.h"

#include <sqlite3.h>

#include <filesystem>

namespace
{
// What is committed, read as the report would: NULL when the file cannot be read yet.
std::string query (const std::string& path, const std::string& sql)
{
    // The handle starts null and is closed on every path below, because sqlite3_open_v2 can hand
    // back a handle even when the open fails, and closing a null handle does nothing.
    sqlite3* db = nullptr;
    // The text "NULL" comes back both when the file cannot be opened read-only and when the
    // statement does not prepare, for instance before the boards table exists, so the pump_until
    // loops below simply keep waiting on it.
    std::string out = "NULL";
    if (sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
        bool prepared = false;
        std::string rows = vurtest::sqlite_rows (db, sql, &prepared);
        // Rows count only when the statement prepared; otherwise the "NULL" set above stands.
        if (prepared)
            out = std::move (rows);
    }
    sqlite3_close_v2 (db);
    return out;
}

// The fixture has one notebook with a single channel "m" on a meter, and its history link is made
// before that channel and reset after it.
class BoardHistoryWiring : public vurtest::AppFixture
{
protected:
    // A notebook with the link made first, as the main window has them, and one channel on the meter.
    void open_channel (const std::string& port)
    {
        add_device ("m", port);
        // Every board stored by these tests is expected to carry these last kiln, run and package
        // numbers, 4, 5 and 6, in its kiln, run and package columns.
        app->cfg->set_str ("m_last_kiln", "4");
        app->cfg->set_str ("m_last_run", "5");
        app->cfg->set_str ("m_last_pkg", "6");
        link = std::make_unique<BoardHistoryLink>();
        // The fixture never deletes this raw pointer; it is only used while the notebook lives,
        // and TearDown resets the notebook first.
        canvas = new TabCanvas ("m");
        notebook->addTab ("m", juce::Colours::grey, canvas, true, -1);
    }

    // Gives the chart's standing error filed under the link's key, or an empty string when none
    // stands, so a test can wait for it to appear and to clear.
    std::string standing_error()
    {
        const auto standing = canvas->figures().standing_errors;
        const auto found = standing.find (BoardHistoryLink::standing_error_key);
        return found == standing.end() ? std::string() : found->second;
    }

    void TearDown() override
    {
        // The channels end before the link, as in the main window.
        notebook.reset();
        link.reset();
        AppFixture::TearDown();
    }

    std::unique_ptr<Notebook> notebook = std::make_unique<Notebook>();
    std::unique_ptr<BoardHistoryLink> link;
    TabCanvas* canvas = nullptr;
};
} // namespace

TEST_F (BoardHistoryWiring, EveryCountedBoardIsStoredWithItsReadingsNumbersAndDevice)
{
    const auto path = folder + "/history/boards.sqlite";
    app->cfg->set_str ("board_history_file", path);
    vurtest::Meter meter;
    ASSERT_TRUE (meter.is_open()) << vurtest::meter_problem (meter);
    open_channel (meter.path);

    // The time is taken in milliseconds since the epoch, the unit the time_ms column is compared
    // in below.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds> (
                            std::chrono::system_clock::now().time_since_epoch()).count();
    // The second line is no board (no positive value): it is not stored either.
    meter.send ("14.8\t14.2\r\n00.0\t00.0\r\n12.0\t11.5\r\n");
    // The test waits for exactly two rows: the middle line is dropped and the other two are
    // stored.
    ASSERT_TRUE (pump_until ([&] { return query (path, "SELECT count(*) FROM boards") == "2\n"; }))
        << query (path, "SELECT count(*) FROM boards");
    EXPECT_EQ (query (path, "SELECT prefix, device, reading1, reading2, value, kiln, run, package FROM boards ORDER BY id"),
               "m|Test meter|14.8|14.2|14.2|4|5|6\n"
               "m|Test meter|12.0|11.5|11.5|4|5|6\n");
    // The earliest stored time must fall within a minute after the send.
    const auto stored = std::stoll (query (path, "SELECT min(time_ms) FROM boards"));
    EXPECT_GE (stored, before);
    EXPECT_LT (stored, before + 60000);
    EXPECT_EQ (standing_error(), "");
}

TEST_F (BoardHistoryWiring, AStoreThatCannotBeWrittenIsOnTheChartUntilItIsBackAndNoBoardIsLost)
{
    // A regular file where the database's folder should be.
    const auto blocker = folder + "/history";
    const auto path = blocker + "/boards.sqlite";
    vurtest::writeFile (blocker, "in the way");
    app->cfg->set_str ("board_history_file", path);
    vurtest::Meter meter;
    ASSERT_TRUE (meter.is_open()) << vurtest::meter_problem (meter);
    open_channel (meter.path);

    meter.send ("14.8\t14.2\r\n");
    // The standing error shows once the first board has failed to be stored.
    ASSERT_TRUE (pump_until ([&] { return ! standing_error().empty(); }));
    EXPECT_NE (standing_error().find ("the board history cannot be written"), std::string::npos) << standing_error();
    EXPECT_NE (standing_error().find ("unable to open"), std::string::npos) << standing_error();
    // The chart draws it in the error lines.
    EXPECT_EQ (canvas->figures().standing_errors.size(), 1u);
    meter.send ("12.0\t11.5\r\n");
    // The second board is still counted while the store fails, and the failure is logged once, not
    // once for each board.
    ASSERT_TRUE (pump_until ([&] { return canvas->figures().run_count == 2; }));
    EXPECT_EQ (vurtest::count_of (log_text(), "cannot be written"), 1u) << log_text();

    // With the file gone the store can be written. The error clears, both boards that waited
    // arrive in order as "14.2,11.5", and the recovery is logged once.
    std::filesystem::remove (blocker);
    ASSERT_TRUE (pump_until ([&] { return standing_error().empty(); }));
    ASSERT_TRUE (pump_until ([&] { return query (path, "SELECT group_concat(value) FROM boards") == "14.2,11.5\n"; }))
        << query (path, "SELECT group_concat(value) FROM boards");
    EXPECT_EQ (vurtest::count_of (log_text(), "is written again"), 1u) << log_text();
}

TEST_F (BoardHistoryWiring, AnEmptySettingSwitchesItOffAndTheBoardsAreStillCounted)
{
    // An empty path switches the history off: boards are still counted, no database appears in the
    // records folder and no error stands.
    app->cfg->set_str ("board_history_file", "");
    vurtest::Meter meter;
    ASSERT_TRUE (meter.is_open()) << vurtest::meter_problem (meter);
    open_channel (meter.path);
    meter.send ("14.8\t14.2\r\n");
    ASSERT_TRUE (pump_until ([&] { return canvas->figures().run_count == 1; }));
    EXPECT_NE (log_text().find ("board history is switched off"), std::string::npos);
    EXPECT_FALSE (std::filesystem::exists (records_dir + "/boards.sqlite"));
    EXPECT_EQ (standing_error(), "");
}

TEST_F (BoardHistoryWiring, TheStationIsNamedAndAWrongNumberOfDaysKeepsTheDefault)
{
    const auto path = folder + "/history/boards.sqlite";
    app->cfg->set_str ("board_history_file", path);
    // "2y" was once read as 2 days, and two years of boards went.
    app->cfg->set_str ("board_history_days", "2y");
    // The value 14.5 is not a whole number, so the default of 14 is kept, just as "2y" keeps 730
    // days.
    app->cfg->set_str ("board_history_run_gap_days", "14.5");
    app->cfg->set_str ("plant_station", "Planer hall 2");
    vurtest::Meter meter;
    ASSERT_TRUE (meter.is_open()) << vurtest::meter_problem (meter);
    open_channel (meter.path);
    meter.send ("14.8\t14.2\r\n");
    ASSERT_TRUE (pump_until ([&] { return query (path, "SELECT count(*) FROM boards") == "1\n"; }));
    EXPECT_EQ (query (path, "SELECT station FROM identity"), "Planer hall 2\n");
    const auto log = log_text();
    EXPECT_NE (log.find ("board_history_days \"2y\" is not a whole number of days, 730 is kept"), std::string::npos) << log;
    EXPECT_NE (log.find ("board_history_run_gap_days \"14.5\" is not a whole number of days, 14 is kept"), std::string::npos) << log;
    EXPECT_NE (log.find ("kept 730 days, station \"Planer hall 2\""), std::string::npos) << log;
}

// The text is empty when nothing fails and nothing was dropped. Otherwise it gives the waiting
// count, adds the dropped count when it is not zero, and ends with the reason while the store
// fails.
TEST (BoardHistoryChartText, SaysWhatWaitsAndHowManyBoardsWereDropped)
{
    // The reason is set only for a failing status, so a status that is not failing shows no
    // reason.
    const auto status = [] (bool failing, std::size_t waiting, std::uint64_t dropped) {
        BoardHistoryStatus s;
        s.failing = failing;
        s.reason = failing ? "write: disk I/O error" : "";
        s.waiting = waiting;
        s.dropped = dropped;
        return s;
    };
    const struct
    {
        BoardHistoryStatus status;
        const char* text;
    } cases[] = {
        { status (false, 12, 0), "" },
        { status (true, 5, 0), "the board history cannot be written (boards wait in memory: 5): write: disk I/O error" },
        // Past the bound the oldest boards go: the chart says how many, while it fails and after.
        { status (true, 200000, 1234),
          "the board history cannot be written (boards wait in memory: 200000, 1234 boards dropped past the bound of waiting boards): "
          "write: disk I/O error" },
        { status (false, 0, 1234), "the board history lacks boards: 1234 boards dropped past the bound of waiting boards" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BoardHistoryLink::failure_text_of (c.status), c.text);
}
