#include "src-wnd/plant_forwarding_link.h"

// The one place the window layer meets the plant database client, which a build may leave out.
#if VUR_WITH_PLANT
#include "src-hist/history_reader.h"
#include "src-log/log.h"
#include "src-plant/conninfo_mask.h"
#include "src-plant/forwarder.h"
#include "src-wnd/core/plant_forwarding_watch.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

const bool PlantForwardingLink::available = true;

namespace
{
std::string clock_text (std::int64_t ms)
{
    const juce::Time at (ms);
    // A backlog from another day names the day too.
    const bool today = juce::Time::getCurrentTime().toMilliseconds() - ms < 20LL * 3600 * 1000;
    return at.formatted (today ? "%H:%M" : "%Y-%m-%d %H:%M").toStdString();
}

std::int64_t now_ms()
{
    return juce::Time::currentTimeMillis();
}

// What the charts read: the forwarding thread's view after its last pass (one monitor, one forwarder).
std::mutex shown_mutex;
std::unique_ptr<plant_watch::Watch> shown_watch;

void show (const plant_watch::Watch* watch)
{
    const std::lock_guard<std::mutex> guard (shown_mutex);
    if (watch == nullptr)
        shown_watch.reset();
    else
        shown_watch = std::make_unique<plant_watch::Watch> (*watch);
}

plant_watch::Outcome outcome_of (PassOutcome outcome)
{
    switch (outcome)
    {
        case PassOutcome::idle: return plant_watch::Outcome::idle;
        case PassOutcome::sent: return plant_watch::Outcome::sent;
        case PassOutcome::retry_later: return plant_watch::Outcome::retry_later;
        case PassOutcome::stopped: break;
    }
    return plant_watch::Outcome::stopped;
}

// The backlog is counted again this often during a long back-off, so that the charts' number keeps up.
constexpr std::int64_t recount_ms = 2000;
constexpr std::chrono::seconds longest_exit_wait { 2 };
} // namespace

struct PlantForwardingLink::Worker
{
    std::string history_path;
    std::unique_ptr<Forwarder> forwarder;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool done = false;
    std::thread thread;

    // False when asked to stop before `ms` passed.
    bool pause (std::int64_t ms)
    {
        std::unique_lock<std::mutex> guard (mutex);
        return ! wake.wait_for (guard, std::chrono::milliseconds (ms), [this] { return stop; });
    }

    bool stopping()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return stop;
    }

    void count_backlog (std::unique_ptr<HistoryReader>& reader, plant_watch::Backlog& waiting)
    {
        try
        {
            if (! reader)
                reader = std::make_unique<HistoryReader> (history_path);
            // Before the database was reached, the file's own record of how far it went.
            const std::int64_t after = forwarder->cursor() > 0 ? forwarder->cursor() : reader->furthest_cursor();
            const auto [boards, oldest] = reader->waiting_after (after);
            waiting = { boards, oldest };
        }
        catch (const HistoryReadError&)
        {
            // The pass says what is wrong with the file; the count waits for the next one.
            reader.reset();
        }
    }

    void run()
    {
        plant_watch::Watch watch;
        std::unique_ptr<HistoryReader> reader;
        while (! stopping())
        {
            // The history's writer makes the file and its schema on its own thread, soon after the start: a
            // pass before that would find no board history there and stop.
            if (! reader)
            {
                try
                {
                    reader = std::make_unique<HistoryReader> (history_path);
                }
                catch (const HistoryReadError&)
                {
                    pause (plant_watch::idle_wait_ms);
                    continue;
                }
            }
            const auto result = forwarder->pass();
            // A pass cut short by the exit is no failure to report.
            if (stopping())
                break;
            auto waiting = watch.backlog();
            count_backlog (reader, waiting);
            for (const auto& line : watch.after_pass (outcome_of (result.outcome), result.sent, result.text, waiting))
                log_line (line);
            show (&watch);
            for (std::int64_t left = watch.wait_ms(); left > 0; left -= recount_ms)
            {
                if (! pause (std::min (left, recount_ms)))
                    break;
                if (left > recount_ms)
                {
                    count_backlog (reader, waiting);
                    watch.update_backlog (waiting);
                    show (&watch);
                }
            }
        }
        show (nullptr);
        const std::lock_guard<std::mutex> guard (mutex);
        done = true;
        wake.notify_all();
    }
};

PlantForwardingLink::PlantForwardingLink (const std::string& history_path, const std::string& conninfo,
                                          std::function<std::uint64_t()> dropped_boards)
    : worker (std::make_shared<Worker>())
{
    ForwarderOptions options;
    options.history_path = history_path;
    options.conninfo = conninfo;
    options.dropped_boards = std::move (dropped_boards);
    options.log = [] (const std::string& line)
    {
        // A failed pass's own line would come with every retry: plant_watch tells each reason once instead.
        if (line.rfind ("forwarding: ", 0) != 0)
            log_line (line);
    };
    worker->history_path = history_path;
    worker->forwarder = std::make_unique<Forwarder> (std::move (options));
    log_line ("board history forwarded to the plant database " + conninfo::mask (conninfo));
    worker->thread = std::thread ([w = worker] { w->run(); });
}

PlantForwardingLink::~PlantForwardingLink()
{
    {
        const std::lock_guard<std::mutex> guard (worker->mutex);
        worker->stop = true;
    }
    worker->wake.notify_all();
    // The cancel request opens a connection of its own, which a silent server may hold: never on this thread.
    std::thread ([w = worker] { w->forwarder->cancel(); }).detach();
    bool ended = false;
    {
        std::unique_lock<std::mutex> guard (worker->mutex);
        ended = worker->wake.wait_for (guard, longest_exit_wait, [this] { return worker->done; });
    }
    if (ended)
    {
        worker->thread.join();
        return;
    }
    log_line ("the plant database's forwarding thread did not end in time; the monitor closes without it");
    worker->thread.detach();
}

std::string PlantForwardingLink::shown_setting (const std::string& key, const std::string& value)
{
    return key == "plant_database" ? conninfo::mask (value) : value;
}

std::string PlantForwardingLink::failure_text()
{
    const std::lock_guard<std::mutex> guard (shown_mutex);
    if (! shown_watch)
        return {};
    const std::int64_t oldest = shown_watch->backlog().oldest_ms;
    return shown_watch->chart_text (now_ms(), oldest > 0 ? clock_text (oldest) : std::string());
}

#else

const bool PlantForwardingLink::available = false;

struct PlantForwardingLink::Worker
{
};

PlantForwardingLink::PlantForwardingLink (const std::string&, const std::string&, std::function<std::uint64_t()>) {}

PlantForwardingLink::~PlantForwardingLink() = default;

std::string PlantForwardingLink::shown_setting (const std::string& key, const std::string& value)
{
    // Without the client nothing here knows the string's parts: none of it is shown.
    return key == "plant_database" && ! value.empty() ? "***" : value;
}

std::string PlantForwardingLink::failure_text()
{
    return {};
}

#endif
