#include "src-plant/forwarder.h"

#include "src-plant/conninfo_mask.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace
{
// The stop of a pass for a reason of ours (not the server's): the schema, the local file.
struct Stop
{
    std::string text;
};

std::string board_text (const StoredBoard& row)
{
    const auto& b = row.board;
    char numbers[256];
    std::snprintf (numbers, sizeof (numbers), "time_ms=%lld reading1=%.17g reading2=%.17g value=%.17g kiln=%d run=%d package=%d",
                   static_cast<long long> (b.time_ms), b.reading1, b.reading2, b.value, b.kiln, b.run, b.package);
    return "board " + std::to_string (row.id) + " (prefix=" + b.prefix + " device=" + b.device + " " + numbers + ")";
}

void roll_back (pg::Connection& server)
{
    if (! server.alive())
        return;
    try
    {
        server.exec ("ROLLBACK");
    }
    catch (const pg::Error&)
    {
        // The connection goes with the next failure; the server rolls back what it lost.
    }
}
} // namespace

Forwarder::Forwarder (ForwarderOptions opts) : options (std::move (opts))
{
    options.batch_size = std::max<std::size_t> (options.batch_size, 1);
}

Forwarder::~Forwarder() = default;

void Forwarder::log (const std::string& line) const
{
    if (options.log)
        options.log (line);
}

std::int64_t Forwarder::now_ms() const
{
    if (options.now_ms)
        return options.now_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

void Forwarder::connect_and_register()
{
    if (! state)
    {
        // The writer first: it brings an older file up to date before the reader looks at it.
        state = std::make_unique<ForwardingState> (options.history_path);
        reader = std::make_unique<HistoryReader> (options.history_path);
        if (reader->identity().uuid.empty())
            throw Stop { options.history_path + " has no identity to forward under" };
    }
    if (! server.alive())
        server.open (options.conninfo, options.reply_timeout);
    // Every pass: a database upgraded (or replaced) under a running forwarder must stop it, not take rows.
    const auto info = plant_schema::read_info (server);
    if (info.version != plant_schema::current_version)
        throw Stop { info.version == 0 ? "the plant database has no schema (run vur-plant init-db)"
                                       : plant_schema::other_version_text (info.version) };
    if (info.database_id == target)
        return;
    // A database seen for the first time (or another one at the same address): where does it stand?
    plant_schema::Batch hello;
    hello.history_uuid = reader->identity().uuid;
    hello.station_name = reader->identity().station;
    server.exec ("BEGIN");
    plant_schema::Received answer;
    try
    {
        answer = plant_schema::receive (server, hello);
        server.exec ("COMMIT");
    }
    catch (...)
    {
        roll_back (server);
        throw;
    }
    target = info.database_id;
    next_after = state->cursor (target);
    // The server has more than this file remembers sending (a restored file, another forwarder): take it up
    // from there. The file keeps it, so that the retention may go that far.
    if (answer.acknowledged > next_after)
    {
        state->advance (target, answer.acknowledged);
        next_after = answer.acknowledged;
    }
}

plant_schema::Batch Forwarder::batch_of (const std::vector<StoredBoard>& rows, std::size_t from, std::size_t to) const
{
    plant_schema::Batch b;
    b.history_uuid = reader->identity().uuid;
    b.station_name = reader->identity().station;
    b.up_to = rows[to - 1].id;
    for (std::size_t i = from; i < to; ++i)
    {
        const auto& board = rows[i].board;
        b.ids.push_back (rows[i].id);
        b.times_ms.push_back (board.time_ms);
        b.prefixes.push_back (board.prefix);
        b.devices.push_back (board.device);
        b.kilns.push_back (board.kiln);
        b.runs.push_back (board.run);
        b.packages.push_back (board.package);
        b.values.push_back (board.value);
        b.readings1.push_back (board.reading1);
        b.readings2.push_back (board.reading2);
    }
    return b;
}

void Forwarder::send (const std::vector<StoredBoard>& rows, std::size_t from, std::size_t to, PassResult& result)
{
    try
    {
        auto batch = batch_of (rows, from, to);
        const std::uint64_t dropped = options.dropped_boards ? options.dropped_boards() : 0;
        batch.dropped = static_cast<long long> (dropped > told_dropped ? dropped - told_dropped : 0);
        server.exec ("BEGIN");
        const auto answer = plant_schema::receive (server, batch);
        server.exec ("COMMIT");
        told_dropped = std::max (told_dropped, dropped);
        // Only now: a crash before this line sends the batch again, and the server ignores the repeats.
        state->advance (target, rows[to - 1].id);
        next_after = rows[to - 1].id;
        result.sent += to - from;
        result.inserted += static_cast<std::size_t> (answer.inserted);
        return;
    }
    catch (const pg::Error& e)
    {
        roll_back (server);
        if (pg::classify (e) != pg::Failure::refused_content)
            throw;
        if (to - from == 1)
        {
            const std::string line = "plant database refused " + board_text (rows[from]) + ": " + e.what();
            state->set_aside (target, rows[from].id, e.what(), now_ms());
            next_after = rows[from].id;
            ++result.set_aside;
            log ("set aside: " + line);
            return;
        }
    }
    // Halves, in id order: the cursor only ever moves over what went or was set aside.
    const std::size_t middle = from + (to - from) / 2;
    send (rows, from, middle, result);
    send (rows, middle, to, result);
}

PassResult Forwarder::pass()
{
    PassResult result;
    try
    {
        connect_and_register();
        const auto rows = reader->next_rows (next_after, options.batch_size);
        if (rows.empty())
            return result;
        send (rows, 0, rows.size(), result);
        result.outcome = PassOutcome::sent;
    }
    catch (const pg::Error& e)
    {
        const bool later = pg::classify (e) == pg::Failure::retry_later;
        result.outcome = later ? PassOutcome::retry_later : PassOutcome::stopped;
        result.text = e.what();
        // Whatever state the connection is in, the next pass starts on a fresh one.
        server.close();
        target.clear();
    }
    catch (const HistoryReadError& e)
    {
        result.outcome = PassOutcome::stopped;
        result.text = e.text;
        state.reset();
        reader.reset();
    }
    catch (const Stop& e)
    {
        result.outcome = PassOutcome::stopped;
        result.text = e.text;
        server.close();
        target.clear();
    }
    if (result.outcome == PassOutcome::retry_later || result.outcome == PassOutcome::stopped)
        log ("forwarding: " + result.text);
    return result;
}
