#pragma once

// The link to one PLC (one host:port): a bounded queue of board results and the one thread that owns the
// Modbus TCP connection and writes them. Every device whose results go to that PLC shares it.
//
// submit() only queues: a reading thread never waits on the network. A full queue drops its oldest result and
// counts it. The thread writes each result's three registers in one request (function 16), then pulses the
// wet or dry coil (function 5; the clear is its own timer, and a new pulse only moves the clear later). A
// result that has waited longer than its max age is not sent: a late mark is worse than none. When the PLC
// cannot be reached or answers with an exception, status() says so for the chart, the log hears each new
// reason once and the recovery once, and the thread reconnects after 250 ms, doubling to 10 s.
//
// A result that was sent but whose answer was lost is sent again after the reconnect: the PLC sees the same
// counter twice, which its handshake treats as one board.

#include "src-plc/board_result.h"
#include "src-plc/plc_address.h"
#include "src-plc/plc_settings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The kiln, run and package numbers read from the PLC (function 3): the registers asked for, or why not.
struct PlcNumbers
{
    std::optional<int> kiln;
    std::optional<int> run;
    std::optional<int> pkg;
    std::string error;   // empty when the read worked
};

class PlcLink
{
public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void (const std::string&)>;

    struct Options
    {
        std::size_t queue_capacity = 256;
        std::chrono::milliseconds response_timeout { 500 };
        std::chrono::milliseconds first_backoff { 250 };
        std::chrono::milliseconds max_backoff { 10000 };
    };

    struct Counts
    {
        std::uint64_t written = 0;      // results whose registers the PLC took
        std::uint64_t not_marked = 0;   // results never written: too old, refused, or dropped from a full queue
        std::uint64_t dropped = 0;      // of those, dropped from a full queue
    };

    // log is called from the link's thread, never with a lock of the link held.
    PlcLink (PlcAddress address, Log log, Options options);
    PlcLink (PlcAddress address, Log log);
    // Stops the thread; a coil still set is cleared first if the PLC is there.
    ~PlcLink();
    PlcLink (const PlcLink&) = delete;
    PlcLink& operator= (const PlcLink&) = delete;

    // Queues one board's registers for target; counted is when the board was counted (its age runs from there).
    // Returns at once.
    void submit (const PlcTarget& target, BoardRegisters registers, Clock::time_point counted = Clock::now());

    // Empty while the PLC takes the results; otherwise the red line for the chart:
    // "the PLC at host:port has not taken N board results: <reason>".
    std::string status() const;
    Counts counts() const;
    const PlcAddress& address() const { return where; }

    // Reads the registers of `registers` that are not -1 on the link's connection, through its thread; waits
    // at most `wait` (for the window's poll thread, never a reading thread).
    PlcNumbers read_numbers (const PlcNumberRegisters& registers, std::chrono::milliseconds wait);

private:
    struct State;
    const PlcAddress where;
    std::unique_ptr<State> state;
};
