// The channel's boards into the workstation's board history.

#include "src-wnd/tabcanvas.h"

#include "src-wnd/board_history_link.h"
#include "src-wnd/plant_forwarding_link.h"
#include "src-wnd/thread_contract.h"

#include <chrono>

// Builds one board record from a counted reading, stamped with wall-clock milliseconds and the
// channel's current kiln, run and package numbers, and hands it to the board history link.
// show_history_failure, on the message thread, copies the history and plant-forwarding links'
// failure texts into the channel's standing errors.
void TabCanvas::keep_in_history (double value, double reading1, double reading2)
{
    BoardRecord board;
    // Wall time since the system clock's epoch, not the monotonic clock that paces reads.
    board.time_ms = std::chrono::duration_cast<std::chrono::milliseconds> (
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    board.prefix = prefix;
    board.device = shown_device_name;
    board.reading1 = reading1;
    board.reading2 = reading2;
    board.value = value;
    // Called under the channel's lock, with the numbers the board is counted under.
    board.kiln = state.current_kiln;
    board.run = state.current_run;
    board.package = state.current_pkg;
    BoardHistoryLink::keep (std::move (board));
}

void TabCanvas::show_history_failure()
{
    VUR_ON_MESSAGE_THREAD();
    const std::pair<const char*, std::string> failures[] = {
        { BoardHistoryLink::standing_error_key, BoardHistoryLink::failure_text() },
        { PlantForwardingLink::standing_error_key, PlantForwardingLink::failure_text() },
    };
    // Both failure texts are fetched before the lock is taken, so the links are never queried
    // under it.
    const juce::ScopedLock guard (lock);
    // An empty text removes its key, so a failure that has cleared stops showing.
    for (const auto& [key, text] : failures)
        if (text.empty())
            state.standing_errors.erase (key);
        else
            state.standing_errors[key] = text;
}
