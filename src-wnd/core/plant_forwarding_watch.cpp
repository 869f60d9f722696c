/*
 * Turns each forwarding pass's outcome into the pause before the next pass, the log's lines and
 * the chart's text, keeping its trouble state between calls. after_pass updates the backlog, the
 * back-off, the reason and the set of reasons already logged. chart_text only reads what the last
 * after_pass or update_backlog left there.
 */
#include "src-wnd/core/plant_forwarding_watch.h"

#include <algorithm>

namespace plant_watch
{
namespace
{
// A server that keeps changing its words must not grow the set without end.
constexpr std::size_t most_reasons_told = 32;
} // namespace

std::vector<std::string> Watch::after_pass (Outcome outcome, std::size_t sent, const std::string& text, const Backlog& waiting)
{
    std::vector<std::string> lines;
    waiting_now = waiting;
    if (outcome == Outcome::retry_later || outcome == Outcome::stopped)
    {
        // The count restarts only on entering trouble, so boards sent across several failures of
        // one trouble add up.
        if (! in_trouble)
            sent_in_trouble = 0;
        in_trouble = true;
        reason = text;
        // Past the cap a new reason is no longer logged, yet it still becomes the chart's reason.
        if (told.count (text) == 0 && told.size() < most_reasons_told)
        {
            told.insert (text);
            lines.push_back (outcome == Outcome::stopped
                                 ? "forwarding to the plant database stopped, the boards wait in the board history: " + text
                                 : "the plant database takes no boards: " + text);
        }
        // Another schema version waits for an administrator: look again now and then, never hurry him.
        wait = outcome == Outcome::stopped ? longest_retry_ms : retry;
        // The wait just taken doubles for the next failure: 1000, 2000, 4000, ... 32000, then
        // 60000 ms.
        retry = std::min (retry * 2, longest_retry_ms);
        return lines;
    }
    retry = first_retry_ms;
    if (in_trouble)
    {
        // Trouble lasts until an idle pass, so every board of the backlog sent after a failure
        // counts. With the reason cleared, the chart no longer calls it failing.
        sent_in_trouble += sent;
        reason.clear();
    }
    if (outcome == Outcome::sent)
    {
        wait = 0;
        return lines;
    }
    wait = idle_wait_ms;
    if (in_trouble)
    {
        lines.push_back ("the plant database takes boards again: " + std::to_string (sent_in_trouble) + " waiting boards went through");
        in_trouble = false;
        told.clear();
    }
    return lines;
}

std::string Watch::chart_text (std::int64_t now_ms, const std::string& since) const
{
    const bool failing = in_trouble && ! reason.empty();
    const bool late = waiting_now.boards > 0 && now_ms - waiting_now.oldest_ms > late_ms;
    if (! failing && ! late)
        return {};
    const std::string why = failing ? reason : "the waiting boards are on their way";
    if (waiting_now.boards == 0)
        return "the plant database takes no boards: " + why;
    return "the plant database has not taken " + std::to_string (waiting_now.boards) + " boards since " + since + ": " + why;
}
} // namespace plant_watch
