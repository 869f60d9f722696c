#include "src-plc/plc_link.h"

#include "src-base/platform/system_errors.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Clock = PlcLink::Clock;
using std::chrono::milliseconds;

// A reason as the status shows it: libmodbus's text for its own errors, the system's for the others (a
// socket's errors have no text in Windows' C library, which libmodbus asks), cut to a length a chart line can
// hold.
std::string reason_of (int error)
{
    std::string text = error >= MODBUS_ENOBASE ? std::string() : Ziz::sys::errnoDescription (error);
    if (text.empty())
        text = modbus_strerror (error);
    if (text.size() > 120)
        text.resize (120);
    return text;
}

// An exception answer (illegal address, device busy, ...) comes from a PLC that is there and in step with us:
// the connection stays. Any other failure (time-out, reset, a reply out of step) may leave stale bytes on the
// socket, so the connection is dropped and made again.
bool is_exception_answer (int error)
{
    return error >= EMBXILFUN && error <= EMBXGTAR;
}

struct Item
{
    PlcTarget target;
    BoardRegisters registers;
    Clock::time_point counted;

    Clock::time_point expires() const { return counted + milliseconds (target.max_age_ms); }
};

struct ReadRequest
{
    PlcNumberRegisters registers;
    std::promise<PlcNumbers> answer;
};
}

struct PlcLink::State
{
    State (PlcAddress address, Log log_, Options options_) : where (std::move (address)), log (std::move (log_)), options (options_) {}

    const PlcAddress where;
    const Log log;
    const Options options;

    // Shared with submit(), status() and read_numbers(): held only to move items, never across the network.
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    bool stopping = false;
    std::deque<Item> queue;
    std::deque<std::shared_ptr<ReadRequest>> reads;
    std::uint64_t dropped_unseen = 0;   // dropped by submit(), not yet in the trouble count
    Counts counts;
    bool in_trouble = false;
    std::uint64_t not_taken = 0;        // results not written since the trouble began
    std::string reason;

    // The sending thread's own.
    modbus_t* ctx = nullptr;
    Clock::time_point next_connect {};
    milliseconds backoff { 0 };
    std::map<std::pair<int, int>, Clock::time_point> pulses;   // (unit, coil) set -> when to clear it
    std::set<std::string> logged_reasons;   // said in the log since the trouble began (a few at most)
    std::vector<std::string> pending_log;
    std::thread thread;

    void run();
    void step (Clock::time_point now);
    Clock::time_point next_wake (Clock::time_point now) const;

    bool connected() const { return ctx != nullptr; }
    bool connect();
    void disconnect (int error);
    void answer_read (ReadRequest& request);
    void clear_due_pulses (Clock::time_point now);
    void send (Item item);
    void pulse (int unit, int coil, int pulse_ms);

    // With the mutex held.
    void fail_locked (const std::string& why, std::uint64_t results);
    void fold_drops_locked();
    // Without it: the log lines gathered under it.
    void flush_log();
};

PlcLink::PlcLink (PlcAddress address, Log log, Options options)
    : where (address), state (std::make_unique<State> (std::move (address), std::move (log), options))
{
    state->backoff = options.first_backoff;
    state->thread = std::thread ([s = state.get()] { s->run(); });
}

PlcLink::PlcLink (PlcAddress address, Log log) : PlcLink (std::move (address), std::move (log), Options {}) {}

PlcLink::~PlcLink()
{
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        state->stopping = true;
    }
    state->wake.notify_all();
    state->thread.join();
}

void PlcLink::submit (const PlcTarget& target, BoardRegisters registers, Clock::time_point counted)
{
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        if (state->queue.size() >= state->options.queue_capacity)
        {
            state->queue.pop_front();
            ++state->counts.dropped;
            ++state->counts.not_marked;
            ++state->dropped_unseen;
        }
        state->queue.push_back ({ target, registers, counted });
        state->woken = true;
    }
    state->wake.notify_one();
}

std::string PlcLink::status() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    if (! state->in_trouble)
        return {};
    return "the PLC at " + where.text() + " has not taken " + std::to_string (state->not_taken)
           + " board results: " + state->reason;
}

PlcLink::Counts PlcLink::counts() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->counts;
}

PlcNumbers PlcLink::read_numbers (const PlcNumberRegisters& registers, milliseconds wait)
{
    if (registers.kiln < 0 && registers.run < 0 && registers.pkg < 0)
        return {};
    auto request = std::make_shared<ReadRequest>();
    request->registers = registers;
    auto answer = request->answer.get_future();
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        state->reads.push_back (request);
        state->woken = true;
    }
    state->wake.notify_one();
    if (answer.wait_for (wait) != std::future_status::ready)
    {
        PlcNumbers late;
        late.error = "the PLC at " + where.text() + " did not answer within " + std::to_string (wait.count()) + " ms";
        return late;
    }
    return answer.get();
}

// --- the sending thread ----------------------------------------------------------------------------------

void PlcLink::State::run()
{
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock (mutex);
            const auto until = next_wake (Clock::now());
            wake.wait_until (lock, until, [this] { return stopping || woken; });
            woken = false;
            if (stopping)
                break;
        }
        step (Clock::now());
        flush_log();
    }

    // Leave no marker firing: clear what is set, once, if the PLC is there.
    if (connected())
    {
        for (const auto& [key, until] : pulses)
        {
            modbus_set_slave (ctx, key.first);
            modbus_write_bit (ctx, key.second, 0);
        }
        modbus_close (ctx);
        modbus_free (ctx);
        ctx = nullptr;
    }
    std::lock_guard<std::mutex> lock (mutex);
    for (auto& request : reads)
    {
        PlcNumbers none;
        none.error = "the link to the PLC at " + where.text() + " is closing";
        request->answer.set_value (none);
    }
    reads.clear();
}

Clock::time_point PlcLink::State::next_wake (Clock::time_point now) const
{
    // Called with the mutex held.
    if (connected() && ! queue.empty())
        return now;
    if (! reads.empty())
        return now;
    // Nothing due: sleep until woken (an hour is only a bound for the clock's arithmetic).
    auto until = now + std::chrono::hours (1);
    const bool work_waits = ! queue.empty() || ! pulses.empty();
    if (connected())
    {
        for (const auto& [key, when] : pulses)
            until = std::min (until, when);
    }
    else if (work_waits)
    {
        until = std::min (until, std::max (now, next_connect));
        // Results age out while the PLC is away, so the count in the status grows as they do.
        for (const auto& item : queue)
            until = std::min (until, item.expires());
    }
    return until;
}

void PlcLink::State::step (Clock::time_point now)
{
    std::optional<Item> item;
    std::deque<std::shared_ptr<ReadRequest>> asked;
    bool want_connection = false;
    {
        std::lock_guard<std::mutex> lock (mutex);
        fold_drops_locked();
        const auto old = std::stable_partition (queue.begin(), queue.end(), [now] (const Item& i) { return i.expires() < now; });
        const auto expired = static_cast<std::uint64_t> (old - queue.begin());
        if (expired > 0)
        {
            queue.erase (queue.begin(), old);
            counts.not_marked += expired;
            fail_locked (in_trouble ? reason : "results waited longer than their maximum age", expired);
        }
        asked.swap (reads);
        if (! queue.empty() && (connected() || now >= next_connect))
        {
            item = queue.front();
            queue.pop_front();
        }
        want_connection = item || ! asked.empty() || ! pulses.empty();
    }

    if (! connected() && want_connection && now >= next_connect)
        connect();

    for (auto& request : asked)
        answer_read (*request);

    if (connected())
        clear_due_pulses (now);

    if (item)
    {
        if (connected())
            send (*item);
        else
        {
            std::lock_guard<std::mutex> lock (mutex);
            queue.push_front (*item);
        }
    }
}

bool PlcLink::State::connect()
{
    const std::string port = std::to_string (where.port);
    ctx = modbus_new_tcp_pi (where.host.c_str(), port.c_str());
    if (ctx == nullptr)
    {
        disconnect (errno);
        return false;
    }
    const auto timeout_us = static_cast<std::uint32_t> (options.response_timeout.count() * 1000);
    modbus_set_response_timeout (ctx, timeout_us / 1000000, timeout_us % 1000000);
    modbus_set_byte_timeout (ctx, timeout_us / 1000000, timeout_us % 1000000);
    if (modbus_connect (ctx) == -1)
    {
        disconnect (errno);
        return false;
    }
    return true;
}

void PlcLink::State::disconnect (int error)
{
    // The back-off runs from the failure, which a request may have waited for most of its time-out.
    const auto now = Clock::now();
    if (ctx != nullptr)
    {
        modbus_close (ctx);
        modbus_free (ctx);
        ctx = nullptr;
    }
    next_connect = now + backoff;
    backoff = std::min (backoff * 2, options.max_backoff);
    std::lock_guard<std::mutex> lock (mutex);
    fail_locked (reason_of (error), 0);
}

void PlcLink::State::answer_read (ReadRequest& request)
{
    PlcNumbers numbers;
    if (! connected())
    {
        std::lock_guard<std::mutex> lock (mutex);
        numbers.error = "the PLC at " + where.text() + " is not connected: " + (reason.empty() ? "not tried yet" : reason);
        request.answer.set_value (numbers);
        return;
    }
    modbus_set_slave (ctx, request.registers.unit);
    const std::pair<int, std::optional<int>*> wanted[] = {
        { request.registers.kiln, &numbers.kiln }, { request.registers.run, &numbers.run }, { request.registers.pkg, &numbers.pkg }
    };
    for (const auto& [address, out] : wanted)
    {
        if (address < 0)
            continue;
        std::uint16_t value = 0;
        if (modbus_read_registers (ctx, address, 1, &value) != 1)
        {
            const int error = errno;
            numbers = {};
            numbers.error = "the PLC at " + where.text() + " did not give register " + std::to_string (address) + ": "
                            + reason_of (error);
            if (! is_exception_answer (error))
                disconnect (error);
            break;
        }
        *out = value;
    }
    if (numbers.error.empty())
        backoff = options.first_backoff;
    request.answer.set_value (numbers);
}

void PlcLink::State::clear_due_pulses (Clock::time_point now)
{
    for (auto it = pulses.begin(); it != pulses.end() && connected();)
    {
        if (it->second > now)
        {
            ++it;
            continue;
        }
        modbus_set_slave (ctx, it->first.first);
        if (modbus_write_bit (ctx, it->first.second, 0) == 1)
        {
            it = pulses.erase (it);
            continue;
        }
        const int error = errno;
        if (is_exception_answer (error))
        {
            // A coil the PLC refuses to clear it refused to set as well: nothing is left firing.
            it = pulses.erase (it);
            std::lock_guard<std::mutex> lock (mutex);
            fail_locked (reason_of (error), 0);
            continue;
        }
        // Kept: cleared as soon as the connection is back, so a marker never stays on.
        disconnect (error);
    }
}

void PlcLink::State::send (Item item)
{
    modbus_set_slave (ctx, item.target.unit);
    const std::uint16_t values[3] = { item.registers.counter, item.registers.value, item.registers.flags };
    if (modbus_write_registers (ctx, item.target.result_register, 3, values) != 3)
    {
        const int error = errno;
        if (is_exception_answer (error))
        {
            std::lock_guard<std::mutex> lock (mutex);
            ++counts.not_marked;
            fail_locked (reason_of (error), 1);
            return;
        }
        {
            std::lock_guard<std::mutex> lock (mutex);
            queue.push_front (item);
        }
        disconnect (error);
        return;
    }
    backoff = options.first_backoff;
    {
        std::lock_guard<std::mutex> lock (mutex);
        ++counts.written;
        if (in_trouble)
        {
            pending_log.push_back ("the PLC at " + where.text() + " takes board results again; "
                                   + std::to_string (not_taken) + " were not marked");
            in_trouble = false;
            not_taken = 0;
            reason.clear();
            logged_reasons.clear();
        }
    }
    if ((item.registers.flags & board_flags::wet) != 0 && item.target.wet_coil >= 0)
        pulse (item.target.unit, item.target.wet_coil, item.target.pulse_ms);
    if ((item.registers.flags & board_flags::dry) != 0 && item.target.dry_coil >= 0 && connected())
        pulse (item.target.unit, item.target.dry_coil, item.target.pulse_ms);
}

void PlcLink::State::pulse (int unit, int coil, int pulse_ms)
{
    const auto key = std::make_pair (unit, coil);
    const auto set = pulses.find (key);
    if (set != pulses.end())
    {
        // Already set: the new board only moves the clear later.
        set->second = Clock::now() + milliseconds (pulse_ms);
        return;
    }
    if (modbus_write_bit (ctx, coil, 1) == 1)
    {
        pulses[key] = Clock::now() + milliseconds (pulse_ms);
        return;
    }
    const int error = errno;
    if (is_exception_answer (error))
    {
        std::lock_guard<std::mutex> lock (mutex);
        fail_locked (reason_of (error), 0);
        return;
    }
    // Whether the coil was set is not known: clear it once the connection is back.
    pulses[key] = Clock::now();
    disconnect (error);
}

void PlcLink::State::fail_locked (const std::string& why, std::uint64_t results)
{
    if (! in_trouble)
    {
        in_trouble = true;
        not_taken = 0;
    }
    not_taken += results;
    reason = why;
    // Once per reason while the trouble lasts, however often the link tries and whatever came between.
    if (logged_reasons.size() < 32 && logged_reasons.insert (why).second)
    {
        pending_log.push_back ("the PLC at " + where.text() + " does not take board results: " + why);
    }
}

void PlcLink::State::fold_drops_locked()
{
    if (dropped_unseen == 0)
        return;
    const auto dropped = dropped_unseen;
    dropped_unseen = 0;
    fail_locked (in_trouble ? reason : "the queue of results was full", dropped);
}

void PlcLink::State::flush_log()
{
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock (mutex);
        lines.swap (pending_log);
    }
    if (log)
        for (const auto& line : lines)
            log (line);
}
