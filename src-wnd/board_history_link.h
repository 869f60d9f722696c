#pragma once

// The monitor's side of the board history: opens the workstation's store from the settings, takes the
// channels' boards to it, forwards them to the plant database when plant_database names one, and tells the
// charts of the store's failure while it lasts.

#include "src-hist/board_history.h"
#include "src-wnd/plant_forwarding_link.h"

#include <memory>
#include <string>

class BoardHistoryLink
{
public:
    // Opens the store that board_history_file names (nothing when it is empty) and makes it the one every
    // channel's boards go to. Made before the channels and destroyed after them.
    BoardHistoryLink();
    // Commits what it can of the waiting boards; the channels' reading threads must have ended.
    ~BoardHistoryLink();

    // Any thread; never waits on the database. Does nothing while no store is open.
    static void keep (BoardRecord board);

    // Before a record file is written: commits at once every board handed over so far and waits for it (up to
    // a second, and not at all while the store is failing), so that every board of a file that reached the
    // disk is in the history. False when the file goes ahead of its boards.
    static bool commit_waiting();

    // What a chart shows while the store cannot be written, or once it dropped boards; empty while all is
    // well (or no store is open).
    // Each channel asks at its status refresh, so the failure and its end reach the chart at the next
    // redraw without a poll of its own.
    static std::string failure_text();
    // The same for a given status of the store.
    static std::string failure_text_of (const BoardHistoryStatus& status);

    // The chart text of a failing store, by the standing-error key it is kept under.
    static constexpr const char* standing_error_key = "board history";

private:
    std::unique_ptr<BoardHistory> history;
    // Made after the store and ended before it; none while plant_database is empty.
    std::unique_ptr<PlantForwardingLink> forwarding;
};
