#pragma once

// Forwarding the board history to the plant database, one pass at a time, so that the monitor's forwarding
// thread and `vur-plant forward` share it. A pass reads the next batch after the cursor, hands it to the
// server in one transaction (which ignores boards it holds already and raises the station's acknowledged
// id), and only after the commit moves the cursor kept in the history file. Delivery is at least once; the
// server's key makes it count once.
//
// A batch the server refuses for what it holds is halved until the refused boards stand alone; they are set
// aside in the history file (and logged whole) and the boards behind them go on. A lost connection or a
// server shutting down ends the pass as "retry later" with nothing lost; a plant database of another schema
// version, or any other failure, stops the pass with its text and the queue kept.
//
// Not thread-safe: one owner calls pass(). Every call may wait on the network (the connection's timeouts
// bound it to about a minute), so it never runs on a thread that reads meters.

#include "src-hist/forwarding_state.h"
#include "src-hist/history_reader.h"
#include "src-plant/pg_connection.h"
#include "src-plant/plant_schema.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct ForwarderOptions
{
    std::string history_path;
    std::string conninfo; // never shown: texts carry it masked
    std::size_t batch_size = 4096;
    // A statement unanswered this long takes the connection for dead (see pg::Connection::open).
    std::chrono::milliseconds reply_timeout { 45000 };
    // One line per board set aside (every field of it and the server's reason), and per failure.
    std::function<void (const std::string&)> log;
    std::function<std::int64_t()> now_ms; // UTC ms; the system clock when empty
    // Boards the local store dropped (never written) since it started: the server hears what it was not told
    // yet with the next batch. Any thread may count them; none when empty.
    std::function<std::uint64_t()> dropped_boards;
};

enum class PassOutcome
{
    idle,        // nothing waited: every board is on the server (or set aside)
    sent,        // a batch went (some of it may have been set aside)
    retry_later, // the server could not be reached or went away; nothing lost
    stopped,     // forwarding cannot go on without someone's help (text says why); the queue is kept
};

struct PassResult
{
    PassOutcome outcome = PassOutcome::idle;
    std::size_t sent = 0;      // boards the server committed in this pass (new to it or repeats)
    std::size_t inserted = 0;  // of them, new to the server
    std::size_t set_aside = 0; // boards refused for what they hold, set aside in this pass
    std::string text;          // why, when the pass did not end well; the password masked
};

class Forwarder
{
public:
    explicit Forwarder (ForwarderOptions options);
    ~Forwarder();
    Forwarder (const Forwarder&) = delete;
    Forwarder& operator= (const Forwarder&) = delete;

    PassResult pass();

    // Any thread: ends the statement a pass waits on (that pass ends as "retry later"), so that its owner
    // can stop without waiting for the server's time-outs.
    void cancel() const { server.cancel(); }

    // Where the next pass reads from, as of the last pass (0 before the first).
    std::int64_t cursor() const { return next_after; }

private:
    void connect_and_register();
    void send (const std::vector<StoredBoard>& rows, std::size_t from, std::size_t to, PassResult& result);
    plant_schema::Batch batch_of (const std::vector<StoredBoard>& rows, std::size_t from, std::size_t to) const;
    void log (const std::string& line) const;
    std::int64_t now_ms() const;

    ForwarderOptions options;
    pg::Connection server;
    std::unique_ptr<ForwardingState> state;
    std::unique_ptr<HistoryReader> reader;
    std::string target; // the plant database's id
    std::int64_t next_after = 0;
    std::uint64_t told_dropped = 0; // of options.dropped_boards(), what a committed batch carried
};
