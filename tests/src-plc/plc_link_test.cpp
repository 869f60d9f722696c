// The PLC link against a real Modbus TCP server (pymodbus, a process of its own on loopback): what reaches the
// registers and coils, in what order and when, and what the link says while the PLC is away or refuses.

#include <gtest/gtest.h>

#include "modbus_plc_server.h"
#include "src-plc/plc_output.h"

#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace plctest;
using std::chrono::milliseconds;

namespace
{
// Modbus function codes as the server records them: 16 writes multiple holding registers, 5 writes
// a single coil.
constexpr int register_write = 16;
constexpr int coil_write = 5;
// Every board here is judged against these limits: above 20 is wet (flag 1), below 8 is dry (flag
// 2).
constexpr double wet_limit = 20.0;
constexpr double dry_limit = 8.0;

// The log lines of a link, as the window's log would get them.
struct LogLines
{
    // The sink runs on the link's thread while the test reads the lines, so both sides take this
    // lock.
    std::mutex mutex;
    std::vector<std::string> lines;

    // The sink captures this, so each test declares its LogLines before the PlcLinks that holds
    // the sink, and the lines outlive the link.
    PlcLink::Log sink()
    {
        return [this] (const std::string& line) {
            std::lock_guard<std::mutex> lock (mutex);
            lines.push_back (line);
        };
    }
    // Counts lines that contain part, not how often part occurs.
    std::size_t count_of (const std::string& part)
    {
        std::lock_guard<std::mutex> lock (mutex);
        std::size_t n = 0;
        for (const auto& line : lines)
            n += line.find (part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::string all()
    {
        std::lock_guard<std::mutex> lock (mutex);
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        return text;
    }
};

// Only the address is set; every other setting keeps its default, which puts a device's results at
// register 0.
PlcSettings settings_for (int port)
{
    PlcSettings s;
    s.address = "127.0.0.1:" + std::to_string (port);
    return s;
}

// Every result either written or counted as not marked: the link has nothing left to do.
bool settled (const PlcLink& link, std::uint64_t submitted)
{
    // Dropped results end up counted as not marked. In the full-queue test, 5 written + 5 not
    // marked = 10 submitted.
    const auto c = link.counts();
    return c.written + c.not_marked == submitted;
}
}

TEST (PlcLink, BoardsReachTheRegistersInOrderWithCounterValueAndFlags)
{
    // Result registers at 40, so each write must show address 40 and not the default.
    ModbusPlcServer plc;
    LogLines log;
    PlcLinks links (log.sink());
    auto settings = settings_for (plc.port());
    settings.result_register = 40;
    auto output = links.open (settings);
    ASSERT_NE (output, nullptr);

    struct Case
    {
        double value;
        std::vector<int> registers;   // counter, value x 10, flags
    };
    std::vector<Case> cases = {
        { 12.3, { 0, 123, 0 } },    // between the limits
        { 25.04, { 1, 250, 1 } },   // wet
        { 7.96, { 2, 80, 2 } },     // dry
        { 20.0, { 3, 200, 0 } },    // on the wet limit
        { 8.0, { 4, 80, 0 } },      // on the dry limit
        { 7000, { 5, 65535, 1 } },  // past the register's range
    };
    // Then a thousand boards at three times a mill's full rate (about 87 boards/s a meter).
    for (int i = 0; i < 1000; ++i)
    {
        // Values run from 5.0 to 24.9 in steps of 0.1, so wet, dry and in-between boards all
        // recur. For example, i = 199 gives 24.9, which is wet, flag 1, and 249 tenths.
        const double value = 5.0 + (i % 200) * 0.1;
        const int flags = value > wet_limit ? 1 : value < dry_limit ? 2 : 0;
        // The expected counter is the board's place in cases, continuing from 6 after the fixed
        // cases, since the link numbers a device's boards from 0.
        cases.push_back ({ value, { static_cast<int> (cases.size()), static_cast<int> (std::lround (value * 10)), flags } });
    }
    for (const auto& c : cases)
    {
        output->submit (c.value, wet_limit, dry_limit);
        // About 250 boards a second, so results are still queued while earlier ones are on the
        // wire.
        std::this_thread::sleep_for (milliseconds (4));
    }
    // Waits up to 20 s for all 1006 results to be written or given up.
    ASSERT_TRUE (eventually ([&] { return settled (output->plc(), cases.size()); }, milliseconds (20000)));

    const auto counts = output->plc().counts();
    EXPECT_EQ (counts.written, cases.size());
    EXPECT_EQ (counts.not_marked, 0u);
    // One register write per board, in the order submitted: none merged, none reordered.
    const auto writes = plc.writes_of (register_write);
    ASSERT_EQ (writes.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE ("board " + std::to_string (i));
        EXPECT_EQ (writes[i].address, 40);
        EXPECT_EQ (writes[i].values, cases[i].registers);
    }
    // With nothing failing, the status is empty and nothing is logged.
    EXPECT_EQ (output->status(), "");
    EXPECT_EQ (log.all(), "");
}

TEST (PlcLink, CoilsPulseForWetAndDryBoardsAndANewPulseExtendsTheOld)
{
    constexpr int wet_coil = 10;
    constexpr int dry_coil = 11;
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, double>> boards;   // ms after the first, value
        std::vector<std::pair<int, int>> pulses;       // coil, length in ms
    };
    // With 200 ms pulses, a second wet board at 100 ms keeps the coil set to 100 + 200 = 300 ms
    // rather than clearing it at 200. A wet board after a dry one pulses the other coil
    // separately.
    const Case cases[] = {
        { "a wet board", { { 0, 25 } }, { { wet_coil, 200 } } },
        { "a dry board", { { 0, 5 } }, { { dry_coil, 200 } } },
        { "a board between the limits", { { 0, 12 } }, {} },
        { "a second wet board while the coil is set", { { 0, 25 }, { 100, 26 } }, { { wet_coil, 300 } } },
        { "a wet board after a dry one", { { 0, 5 }, { 50, 25 } }, { { dry_coil, 200 }, { wet_coil, 200 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ModbusPlcServer plc;
        PlcLinks links (nullptr);
        auto settings = settings_for (plc.port());
        settings.wet_coil = wet_coil;
        settings.dry_coil = dry_coil;
        settings.pulse_ms = 200;
        auto output = links.open (settings);
        const auto start = Clock::now();
        for (const auto& [at, value] : c.boards)
        {
            std::this_thread::sleep_until (start + milliseconds (at));
            output->submit (value, wet_limit, dry_limit);
        }
        ASSERT_TRUE (eventually ([&] { return settled (output->plc(), c.boards.size()); }));
        // Leaves time for the last clear, at most 300 ms after a set, to reach the server.
        std::this_thread::sleep_for (milliseconds (600));

        const auto writes = plc.writes();
        std::map<int, double> set_at;
        std::vector<std::pair<int, int>> pulses;
        // Server times are in seconds, so pulse lengths are converted to milliseconds below. -1
        // marks that no register write has been seen yet.
        double first_register_write = -1;
        for (const auto& w : writes)
        {
            if (w.function == register_write && first_register_write < 0)
                first_register_write = w.t;
            if (w.function != coil_write)
                continue;
            ASSERT_EQ (w.values.size(), 1u);
            if (w.values[0] == 1)
            {
                // A second set while the coil is on would mean two pulses, where an extension is
                // expected.
                EXPECT_EQ (set_at.count (w.address), 0u) << "coil " << w.address << " set twice";
                EXPECT_GE (w.t, first_register_write) << "the coil came before the board's registers";
                set_at[w.address] = w.t;
            }
            else
            {
                ASSERT_EQ (set_at.count (w.address), 1u) << "coil " << w.address << " cleared but never set";
                // Pulse length in ms: the clear's time minus the set's time.
                pulses.emplace_back (w.address, static_cast<int> ((w.t - set_at[w.address]) * 1000));
                set_at.erase (w.address);
            }
        }
        EXPECT_TRUE (set_at.empty()) << "a coil was left set";
        ASSERT_EQ (pulses.size(), c.pulses.size());
        for (std::size_t i = 0; i < pulses.size(); ++i)
        {
            EXPECT_EQ (pulses[i].first, c.pulses[i].first);
            // 50 ms covers the scheduling of the set and the clear.
            EXPECT_NEAR (pulses[i].second, c.pulses[i].second, 50) << "coil " << pulses[i].first;
        }
    }
}

// Submits a board every `pace` until `end`, noting when each was counted; returns how many.
static void submit_until (PlcOutput& output, Clock::time_point end, std::vector<Clock::time_point>& counted,
                          milliseconds pace = milliseconds (10))
{
    while (Clock::now() < end)
    {
        // The time is noted before the submit, so board n's time sits at counted[n], matching the
        // counter the link gives it.
        counted.push_back (Clock::now());
        output.submit (12.0, wet_limit, dry_limit);
        std::this_thread::sleep_for (pace);
    }
}

// No register write carries a board that was older than its max age when it was sent.
static void expect_none_sent_too_old (const std::vector<Write>& writes, const std::vector<Clock::time_point>& counted,
                                      int max_age_ms)
{
    std::size_t too_old = 0;
    std::string first;
    for (const auto& w : writes)
    {
        // The first register is the board's counter, which here is also its index in counted.
        const auto board = static_cast<std::size_t> (w.values.at (0));
        ASSERT_LT (board, counted.size());
        // 50 ms for the request itself, from the check before it to the server's record.
        const double age_ms = (w.t - seconds_of (counted[board])) * 1000;
        // too_old++ == 0 keeps the text of the first late board only, while every late one is
        // counted.
        if (age_ms > max_age_ms + 50 && too_old++ == 0)
            first = "board " + std::to_string (board) + " was sent " + std::to_string (age_ms) + " ms after it was counted";
    }
    EXPECT_EQ (too_old, 0u) << first;
}

TEST (PlcLink, APlcDownAtTheStartIsReportedAndOldResultsAreNeverSent)
{
    // A port with no server on it yet, so every attempt during the first second is refused.
    const int port = free_port();
    LogLines log;
    PlcLinks links (log.sink());
    auto settings = settings_for (port);
    settings.max_age_ms = 300;
    auto output = links.open (settings);
    std::vector<Clock::time_point> counted;

    submit_until (*output, Clock::now() + milliseconds (1000), counted);
    // At 10 ms a board, about 100 boards are submitted in that second, so more than 50 should be
    // reported as not taken.
    const auto away = output->status();
    const std::string prefix = "the PLC at 127.0.0.1:" + std::to_string (port) + " has not taken ";
    ASSERT_EQ (away.rfind (prefix, 0), 0u) << away;
    EXPECT_NE (away.find (" board results: Connection refused"), std::string::npos) << away;
    // The number of boards not taken starts right after the prefix; stoi stops at the space after
    // it.
    EXPECT_GT (std::stoi (away.substr (prefix.size())), 50) << away;
    EXPECT_EQ (output->plc().counts().written, 0u);

    // The server starts on the same port the link has been trying.
    ModbusPlcServer plc ({}, port);
    submit_until (*output, Clock::now() + milliseconds (1500), counted);
    ASSERT_TRUE (eventually ([&] { return settled (output->plc(), counted.size()); }));

    const auto counts = output->plc().counts();
    const auto writes = plc.writes_of (register_write);
    EXPECT_EQ (writes.size(), counts.written);
    EXPECT_GT (counts.written, 50u);
    // The last write carries the last board's counter, so sending went on after the PLC came up.
    EXPECT_EQ (writes.back().values.at (0), static_cast<int> (counted.size() - 1)) << "sending did not resume";
    expect_none_sent_too_old (writes, counted, settings.max_age_ms);
    EXPECT_EQ (output->status(), "");
    // The refusal is logged once, however many attempts failed. The line that reports recovery
    // names the not-marked count.
    EXPECT_EQ (log.count_of ("does not take board results: Connection refused"), 1u) << log.all();
    EXPECT_EQ (log.count_of ("the PLC at 127.0.0.1:" + std::to_string (port) + " takes board results again; "
                             + std::to_string (counts.not_marked) + " were not marked"),
               1u)
        << log.all();
}

TEST (PlcLink, APlcKilledInTheMiddleAndStartedAgainTakesResultsAgain)
{
    ModbusPlcServer plc;
    LogLines log;
    PlcLinks links (log.sink());
    auto settings = settings_for (plc.port());
    settings.max_age_ms = 300;
    auto output = links.open (settings);
    std::vector<Clock::time_point> counted;

    submit_until (*output, Clock::now() + milliseconds (500), counted);
    // Killed with requests in flight, so a board may have reached the server without its answer
    // reaching the link.
    plc.kill_now();
    submit_until (*output, Clock::now() + milliseconds (700), counted);
    const auto away = output->status();
    EXPECT_EQ (away.rfind ("the PLC at 127.0.0.1:" + std::to_string (plc.port()) + " has not taken ", 0), 0u) << away;
    plc.restart();
    submit_until (*output, Clock::now() + milliseconds (1500), counted);
    ASSERT_TRUE (eventually ([&] { return settled (output->plc(), counted.size()); }));

    const auto counts = output->plc().counts();
    EXPECT_GT (counts.not_marked, 0u);
    const auto writes = plc.writes_of (register_write);
    // A board whose answer the killed server never gave is sent once more: the same counter, one board.
    int last = -1;
    std::size_t repeats = 0;
    for (const auto& w : writes)
    {
        EXPECT_GE (w.values.at (0), last);
        repeats += w.values.at (0) == last ? 1 : 0;
        last = w.values.at (0);
    }
    EXPECT_LE (repeats, 1u);
    // Not counting the one repeat, each write is one written result.
    EXPECT_EQ (writes.size() - repeats, counts.written);
    EXPECT_EQ (last, static_cast<int> (counted.size() - 1)) << "sending did not resume";
    expect_none_sent_too_old (writes, counted, settings.max_age_ms);
    EXPECT_EQ (output->status(), "");
    EXPECT_EQ (log.count_of ("takes board results again; " + std::to_string (counts.not_marked) + " were not marked"), 1u)
        << log.all();
}

TEST (PlcLink, AnExceptionAnswerIsNamedInTheStatusAndLoggedOnce)
{
    // Two holding registers: the board's three do not fit.
    ModbusPlcServer plc ({ "--registers", "2" });
    LogLines log;
    PlcLinks links (log.sink());
    auto output = links.open (settings_for (plc.port()));
    for (int i = 0; i < 3; ++i)
        output->submit (12.0, wet_limit, dry_limit);
    ASSERT_TRUE (eventually ([&] { return settled (output->plc(), 3); }));

    // All three are given up, none written, and the server is expected to record no refused write.
    EXPECT_EQ (output->plc().counts().not_marked, 3u);
    EXPECT_EQ (output->status(), "the PLC at 127.0.0.1:" + std::to_string (plc.port())
                                     + " has not taken 3 board results: Illegal data address");
    // Three refusals with the same reason give one log line.
    EXPECT_EQ (log.all(), "the PLC at 127.0.0.1:" + std::to_string (plc.port())
                              + " does not take board results: Illegal data address\n");
    EXPECT_TRUE (plc.writes().empty());
}

TEST (PlcLink, KilnRunAndPackageNumbersAreReadFromTheirRegisters)
{
    ModbusPlcServer plc ({ "--registers", "200", "--hold", "100=7", "--hold", "101=4242", "--hold", "150=65535" });
    PlcLinks links (nullptr);
    struct Case
    {
        const char* what;
        int kiln, run, pkg;
        std::optional<int> kiln_read, run_read, pkg_read;
        std::string error;
    };
    // A register of -1 is not read and gives no value and no error. One missing register, 500 of
    // 200, fails the whole read, so even kiln register 100, which exists, comes back empty.
    const Case cases[] = {
        { "all three", 100, 101, 150, 7, 4242, 65535, "" },
        { "only the run", -1, 101, -1, std::nullopt, 4242, std::nullopt, "" },
        { "none", -1, -1, -1, std::nullopt, std::nullopt, std::nullopt, "" },
        { "a register the PLC does not have", 100, 500, -1, std::nullopt, std::nullopt, std::nullopt,
          "did not give register 500: Illegal data address" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto settings = settings_for (plc.port());
        settings.kiln_register = c.kiln;
        settings.run_register = c.run;
        settings.pkg_register = c.pkg;
        auto output = links.open (settings);
        const auto numbers = output->read_numbers (milliseconds (3000));
        EXPECT_EQ (numbers.kiln, c.kiln_read);
        EXPECT_EQ (numbers.run, c.run_read);
        EXPECT_EQ (numbers.pkg, c.pkg_read);
        if (c.error.empty())
            EXPECT_EQ (numbers.error, "");
        else
            EXPECT_NE (numbers.error.find (c.error), std::string::npos) << numbers.error;
    }

    auto settings = settings_for (plc.port());
    settings.kiln_register = 100;
    auto output = links.open (settings);
    // A PLC that takes the connection but answers nothing: the poll thread waits no longer than it said.
    plc.pause();
    const auto asked = Clock::now();
    const auto late = output->read_numbers (milliseconds (200));
    // Up to 1 s is allowed for a 200 ms time-out, to cover scheduling.
    EXPECT_LT (Clock::now() - asked, milliseconds (1000));
    EXPECT_NE (late.error.find ("did not answer within 200 ms"), std::string::npos) << late.error;
    plc.resume();
    // Resumed and then killed, so the next read finds the server gone rather than silent.
    plc.kill_now();
    const auto down = output->read_numbers (milliseconds (3000));
    EXPECT_FALSE (down.kiln.has_value());
    EXPECT_NE (down.error, "");
}

TEST (PlcLink, DevicesOnOnePlcShareItsLinkAndAnEmptySettingIsNoLink)
{
    ModbusPlcServer plc;
    PlcLinks links (nullptr);
    auto first = settings_for (plc.port());
    auto second = first;
    second.result_register = 10;
    auto a = links.open (first);
    auto b = links.open (second);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    // Two devices at one address get the same PlcLink object.
    EXPECT_EQ (&a->plc(), &b->plc());
    a->submit (12.0, wet_limit, dry_limit);
    b->submit (30.0, wet_limit, dry_limit);
    b->submit (5.0, wet_limit, dry_limit);
    ASSERT_TRUE (eventually ([&] { return settled (a->plc(), 3); }));
    const auto writes = plc.writes_of (register_write);
    ASSERT_EQ (writes.size(), 3u);
    // Each device counts its own boards into its own registers.
    EXPECT_EQ (writes[0].address, 0);
    // Device a's first board is counter 0 at register 0, and device b's first is also counter 0,
    // at register 10. Its second board gets counter 1: the counters are kept per device.
    EXPECT_EQ (writes[0].values, (std::vector<int> { 0, 120, 0 }));
    EXPECT_EQ (writes[1].address, 10);
    EXPECT_EQ (writes[1].values, (std::vector<int> { 0, 300, 1 }));
    EXPECT_EQ (writes[2].values, (std::vector<int> { 1, 50, 2 }));

    std::string why = "stale";
    PlcSettings off;
    // No address means no link and no reason. An address without a port is refused with a reason.
    EXPECT_EQ (links.open (off, &why), nullptr);
    EXPECT_EQ (why, "");
    off.address = "127.0.0.1";
    EXPECT_EQ (links.open (off, &why), nullptr);
    EXPECT_NE (why, "");
}

TEST (PlcLink, AFullQueueDropsItsOldestResultsAndCountsThem)
{
    ModbusPlcServer plc;
    PlcLink::Options options;
    // Room for 4 queued results, so of boards 1 to 9 (nine), the 5 oldest are dropped.
    options.queue_capacity = 4;
    PlcLinks links (nullptr, options);
    auto settings = settings_for (plc.port());
    // A 10 s max age keeps any result from expiring, so each loss here comes from the queue.
    settings.max_age_ms = 10000;
    auto output = links.open (settings);

    // A PLC that takes the connection and then answers nothing: board 0 waits for its answer in the link's
    // thread while the reading thread goes on counting.
    plc.pause();
    output->submit (12.0, wet_limit, dry_limit);
    // Gives the link time to take board 0 off the queue and send it before the others come.
    std::this_thread::sleep_for (milliseconds (100));
    for (int i = 1; i < 10; ++i)
        output->submit (12.0, wet_limit, dry_limit);
    // Dropping happens at submit time, before the PLC answers anything.
    EXPECT_EQ (output->plc().counts().dropped, 5u);
    plc.resume();
    ASSERT_TRUE (eventually ([&] { return settled (output->plc(), 10); }));

    const auto counts = output->plc().counts();
    EXPECT_EQ (counts.dropped, 5u);
    EXPECT_EQ (counts.not_marked, 5u);
    // Boards 0 and 6 to 9 are written; the 5 dropped are what is not marked.
    EXPECT_EQ (counts.written, 5u);
    std::set<int> written;
    for (const auto& w : plc.writes_of (register_write))
        written.insert (w.values.at (0));
    // Board 0 was on the wire when the queue filled; boards 1 to 5 were the oldest in the queue.
    EXPECT_EQ (written, (std::set<int> { 0, 6, 7, 8, 9 }));
    EXPECT_EQ (output->status(), "");
}

TEST (PlcLink, ACoilSetWhenThePlcWentIsClearedWhenItIsBack)
{
    ModbusPlcServer plc;
    LogLines log;
    PlcLinks links (log.sink());
    auto settings = settings_for (plc.port());
    settings.wet_coil = 3;
    settings.pulse_ms = 300;
    auto output = links.open (settings);
    output->submit (25.0, wet_limit, dry_limit);
    ASSERT_TRUE (eventually ([&] { return ! plc.writes_of (coil_write).empty(); }));
    plc.kill_now();
    // The clear falls due while the PLC is away; the marker must not stay on once it is back.
    std::this_thread::sleep_for (milliseconds (600));
    plc.restart();
    // Up to 15 s for the link to reconnect and send the clear.
    ASSERT_TRUE (eventually ([&] { return plc.writes_of (coil_write).size() >= 2; }, milliseconds (15000)));
    const auto coils = plc.writes_of (coil_write);
    EXPECT_EQ (coils[0].address, 3);
    EXPECT_EQ (coils[0].values, std::vector<int> { 1 });
    EXPECT_EQ (coils[1].address, 3);
    EXPECT_EQ (coils[1].values, std::vector<int> { 0 });
    // Exactly one set and one clear: the board is not marked again after the reconnection.
    EXPECT_EQ (coils.size(), 2u);
}
