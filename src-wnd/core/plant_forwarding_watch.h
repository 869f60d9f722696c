#pragma once

// What the monitor makes of its forwarding passes to the plant database: how long to wait before the next one
// (at once while boards wait, a short pause when idle, a back-off from 1 s doubling to 60 s while the server
// cannot be reached), the log's lines (each reason of a trouble once, and on recovery how many waiting boards
// went through), and the chart's red line while the plant lacks boards. Plain numbers in, texts out: the
// forwarding thread asks, nothing here waits or locks.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace plant_watch
{
enum class Outcome
{
    idle,        // every board is on the server
    sent,        // a batch went; more may wait
    retry_later, // the server could not be reached or went away
    stopped,     // the server cannot take boards without someone's help (another schema version)
};

// What the local store holds that the plant database has not taken.
struct Backlog
{
    std::int64_t boards = 0;
    std::int64_t oldest_ms = 0; // the first waiting board's time (UTC ms); 0 when none wait
};

constexpr std::int64_t idle_wait_ms = 500;
constexpr std::int64_t first_retry_ms = 1000;
constexpr std::int64_t longest_retry_ms = 60000;
// A board waiting longer than this puts the red line on the charts even while the server answers.
constexpr std::int64_t late_ms = 60000;

class Watch
{
public:
    // After each pass: its outcome, the boards it handed over, its failure text (masked), and what waits now.
    // Returns the lines for the log.
    std::vector<std::string> after_pass (Outcome outcome, std::size_t sent, const std::string& text, const Backlog& waiting);

    // How long to wait before the next pass.
    std::int64_t wait_ms() const { return wait; }

    // The charts' red line at `now_ms`, empty while the plant has every board (or none is late). `since` is
    // the caller's clock text of backlog().oldest_ms ("14:03").
    std::string chart_text (std::int64_t now_ms, const std::string& since) const;
    const Backlog& backlog() const { return waiting_now; }
    // Between passes (a long back-off): the boards that came meanwhile.
    void update_backlog (const Backlog& waiting) { waiting_now = waiting; }

private:
    Backlog waiting_now;
    std::int64_t wait = 0;
    std::int64_t retry = first_retry_ms;
    bool in_trouble = false;
    std::string reason;             // the last failure's text while in trouble
    std::set<std::string> told;     // the reasons the log heard in this trouble
    std::uint64_t sent_in_trouble = 0;
};
} // namespace plant_watch
