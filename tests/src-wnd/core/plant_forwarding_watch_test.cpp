/*
 * Tests drive plant_watch::Watch through series of forwarding passes. Each pass gives an outcome,
 * a count sent, a reason text and the backlog left afterwards. The tests check the log lines
 * after_pass returns, the wait_ms before the next pass, and whether chart_text gives a red,
 * non-empty text. Each scenario uses a fresh Watch, so state such as back-off and the last logged
 * reason builds up only within it.
 */
#include "src-wnd/core/plant_forwarding_watch.h"

#include <gtest/gtest.h>

#include <vector>

using plant_watch::Outcome;

namespace
{
// One pass, followed by what the watch must answer after it.
struct Step
{
    Outcome outcome;
    std::size_t sent;
    const char* text;
    std::int64_t waiting;     // boards after the pass
    std::int64_t oldest_ago;  // ms before `now` of the first waiting board
    std::int64_t expect_wait; // ms until the next pass
    std::vector<std::string> expect_log;
    bool expect_red;
};

struct Scenario
{
    const char* name;
    std::vector<Step> steps;
};

// Two different reasons, so that switching between them logs a new line.
const std::string refused = "cannot connect: connection refused";
const std::string down = "server closed the connection unexpectedly";

// Back-off trace: 1000, 2000, 4000, 8000, 16000 and 32000 ms, then capped at 60000. A change of
// reason logs a line but does not restart the doubling. The recovery line sums 4096 + 4000 = 8096
// sent, and it waits for the idle pass after the backlog is empty. Red without failure depends on
// age: a board waiting 61000 ms is red, one waiting 59000 ms is not.
const Scenario scenarios[] = {
    { "idle and sending: no line, no red, a pause only when idle",
      { { Outcome::idle, 0, "", 0, 0, 500, {}, false },
        { Outcome::sent, 4096, "", 10, 1000, 0, {}, false },
        { Outcome::idle, 10, "", 0, 0, 500, {}, false } } },
    { "back-off doubles to a minute; one line per reason; recovery counts what went through",
      { { Outcome::retry_later, 0, refused.c_str(), 5, 2000, 1000, { "the plant database takes no boards: " + refused }, true },
        { Outcome::retry_later, 0, refused.c_str(), 6, 3000, 2000, {}, true },
        { Outcome::retry_later, 0, refused.c_str(), 7, 4000, 4000, {}, true },
        { Outcome::retry_later, 0, down.c_str(), 7, 4000, 8000, { "the plant database takes no boards: " + down }, true },
        { Outcome::retry_later, 0, refused.c_str(), 7, 4000, 16000, {}, true },
        { Outcome::retry_later, 0, refused.c_str(), 7, 4000, 32000, {}, true },
        { Outcome::retry_later, 0, refused.c_str(), 7, 4000, 60000, {}, true },
        { Outcome::retry_later, 0, refused.c_str(), 7, 4000, 60000, {}, true },
        // Reachable again, with a late backlog: red until it is gone, the recovery line at the end.
        { Outcome::sent, 4096, "", 4000, 90000, 0, {}, true },
        { Outcome::sent, 4000, "", 0, 0, 0, {}, false },
        { Outcome::idle, 0, "", 0, 0, 500, { "the plant database takes boards again: 8096 waiting boards went through" }, false },
        // A new trouble hears its reason again, and starts its back-off from a second.
        { Outcome::retry_later, 0, refused.c_str(), 1, 10, 1000, { "the plant database takes no boards: " + refused }, true } } },
    { "another schema version stops with its line and looks again each minute",
      { { Outcome::stopped, 0, "the plant database is of version 2", 3, 10, 60000,
          { "forwarding to the plant database stopped, the boards wait in the board history: the plant database is of version 2" }, true },
        { Outcome::stopped, 0, "the plant database is of version 2", 3, 10, 60000, {}, true } } },
    { "boards late while the server answers: red without a failure",
      { { Outcome::sent, 4096, "", 100, 61000, 0, {}, true }, { Outcome::sent, 4096, "", 100, 59000, 0, {}, false } } },
};

TEST (PlantForwardingWatch, Scenarios)
{
    // A fixed now gives each step an oldest waiting time of now minus oldest_ago, or 0 when
    // nothing waits.
    const std::int64_t now = 1'800'000'000'000;
    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        plant_watch::Watch watch;
        for (std::size_t i = 0; i < scenario.steps.size(); ++i)
        {
            SCOPED_TRACE ("step " + std::to_string (i));
            const auto& step = scenario.steps[i];
            const plant_watch::Backlog waiting { step.waiting, step.waiting > 0 ? now - step.oldest_ago : 0 };
            EXPECT_EQ (watch.after_pass (step.outcome, step.sent, step.text, waiting), step.expect_log);
            EXPECT_EQ (watch.wait_ms(), step.expect_wait);
            EXPECT_EQ (! watch.chart_text (now, "14:03").empty(), step.expect_red);
        }
    }
}

TEST (PlantForwardingWatch, ChartTextNamesBoardsTimeAndReason)
{
    plant_watch::Watch watch;
    // The 42 boards have waited only 1 s, yet the text is red because the pass failed. It names
    // the count, the time label passed in and the reason.
    watch.after_pass (Outcome::retry_later, 0, refused, { 42, 1000 });
    EXPECT_EQ (watch.chart_text (2000, "14:03"), "the plant database has not taken 42 boards since 14:03: " + refused);
    // With nothing waiting, the text falls back to the plain reason line.
    watch.after_pass (Outcome::retry_later, 0, refused, { 0, 0 });
    EXPECT_EQ (watch.chart_text (2000, ""), "the plant database takes no boards: " + refused);
}
} // namespace
