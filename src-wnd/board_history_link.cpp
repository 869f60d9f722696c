#include "src-wnd/board_history_link.h"

#include "src-cfg/cfg.h"
#include "src-log/log.h"
#include "src-cfg/core/history_location.h"
#include "src-cfg/core/setting_text.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>

namespace
{
// The open store, for the reading threads. Set and cleared on the message thread while no reading thread
// runs (the link is made before the channels and destroyed after them).
std::atomic<BoardHistory*> current_history { nullptr };

// How long a record file waits for its boards to be committed: a commit takes well under a millisecond, so
// only a stalled disk makes the file wait this long, and then it is written anyway.
constexpr std::chrono::milliseconds commit_wait { 1000 };

int whole_days_setting (const std::string& key, int fallback)
{
    const std::string text = cfg_store().get_str (key, std::to_string (fallback));
    if (const auto days = Ziz::readWholeNumberSetting (text))
        return *days;
    log_line_of (key, " \"", text, "\" is not a whole number of days, ", fallback, " is kept");
    return fallback;
}
} // namespace

BoardHistoryLink::BoardHistoryLink()
{
    auto& cfg = cfg_store();
    // Not written into the configuration when missing, so that a workstation that never names them keeps
    // its file as it was; a missing key means the default, an empty one switches the history off.
    const std::string path = cfg.get_str ("board_history_file", default_board_history_file (cfg.get_str ("output_directory", "")));
    if (path.empty())
    {
        log_line ("board history is switched off (board_history_file is empty)");
        return;
    }
    BoardHistoryOptions options;
    options.path = path;
    options.retention_days = whole_days_setting ("board_history_days", options.retention_days);
    options.run_gap_days = whole_days_setting ("board_history_run_gap_days", options.run_gap_days);
    options.station = cfg.get_str ("plant_station", juce::SystemStats::getComputerName().toStdString());
    options.log = [] (const std::string& line) { log_line (line); };
    // Empty switches forwarding off and changes nothing else.
    const std::string plant_database = cfg.get_str ("plant_database", "");
    const bool forwards = ! plant_database.empty() && PlantForwardingLink::available;
    if (! plant_database.empty() && ! PlantForwardingLink::available)
        log_line ("plant_database is set, but this build of the monitor does not forward to a plant database");
    options.keep_unforwarded = forwards;
    log_line_of ("board history: ", path, ", kept ", options.retention_days, " days, station \"", options.station, "\"");
    history = std::make_unique<BoardHistory> (options);
    current_history.store (history.get());
    if (forwards)
        forwarding = std::make_unique<PlantForwardingLink> (path, plant_database, [h = history.get()] { return h->status().dropped; });
}

BoardHistoryLink::~BoardHistoryLink()
{
    current_history.store (nullptr);
    forwarding.reset();
    history.reset();
}

void BoardHistoryLink::keep (BoardRecord board)
{
    if (auto* h = current_history.load())
        h->add (std::move (board));
}

bool BoardHistoryLink::commit_waiting()
{
    auto* h = current_history.load();
    if (h == nullptr || h->flush (commit_wait))
        return true;
    if (! h->status().failing)
        log_line_of ("board history: a record file is written before its boards are committed (the database took more than ",
                     commit_wait.count(), " ms)");
    return false;
}

std::string BoardHistoryLink::failure_text()
{
    auto* h = current_history.load();
    return h == nullptr ? std::string() : failure_text_of (h->status());
}

std::string BoardHistoryLink::failure_text_of (const BoardHistoryStatus& status)
{
    // Dropped boards are gone from the history for good, so the chart says so after the store recovers too.
    const std::string dropped = status.dropped > 0 ? std::to_string (status.dropped) + " boards dropped past the bound of waiting boards" : "";
    if (! status.failing)
        return dropped.empty() ? std::string() : "the board history lacks boards: " + dropped;
    return "the board history cannot be written (boards wait in memory: " + std::to_string (status.waiting)
           + (dropped.empty() ? "" : ", " + dropped) + "): " + status.reason;
}
