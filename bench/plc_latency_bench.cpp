// How long a board takes from submit() to its registers in the PLC, on a loopback Modbus TCP server (pymodbus,
// tests/support/modbus_plc.py): the server stamps each write on the same monotonic clock the submit is read
// on. Two loads: one board at a time on an idle link, and four meters at a mill's full rate (87 boards/s each)
// on one PLC. The 99th percentile is printed as a share of one meter's board interval (11.5 ms), the time
// the PLC has before the next board's registers replace these.

#include "modbus_plc_server.h"
#include "src-plc/plc_output.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr double boards_per_second = 87.0;
constexpr int meters = 4;

struct Percentiles
{
    double p50_ms = 0, p99_ms = 0, max_ms = 0;
    std::size_t boards = 0;
};
std::map<std::string, Percentiles> measured;

// Latency of every board the server recorded, from the time its device submitted it: register address ->
// submit times by board counter.
Percentiles latency_of (const plctest::ModbusPlcServer& plc, const std::map<int, std::vector<Clock::time_point>>& submitted)
{
    std::vector<double> ms;
    for (const auto& w : plc.writes_of (16))
    {
        const auto device = submitted.find (w.address);
        const auto board = static_cast<std::size_t> (w.values.at (0));
        if (device == submitted.end() || board >= device->second.size())
            continue;
        ms.push_back ((w.t - plctest::seconds_of (device->second[board])) * 1000.0);
    }
    Percentiles p;
    p.boards = ms.size();
    if (ms.empty())
        return p;
    std::sort (ms.begin(), ms.end());
    p.p50_ms = ms[ms.size() / 2];
    p.p99_ms = ms[std::min (ms.size() - 1, ms.size() * 99 / 100)];
    p.max_ms = ms.back();
    return p;
}

void report (benchmark::State& state, const std::string& name, const Percentiles& p)
{
    state.counters["p50_ms"] = p.p50_ms;
    state.counters["p99_ms"] = p.p99_ms;
    state.counters["max_ms"] = p.max_ms;
    state.counters["boards"] = static_cast<double> (p.boards);
    measured[name] = p;
}

void BM_OneBoardAtATime (benchmark::State& state)
{
    plctest::ModbusPlcServer plc;
    PlcLinks links (nullptr);
    PlcSettings settings;
    settings.address = "127.0.0.1:" + std::to_string (plc.port());
    auto output = links.open (settings);
    std::map<int, std::vector<Clock::time_point>> submitted;
    auto& times = submitted[settings.result_register];
    for (auto _ : state)
    {
        const auto before = output->plc().counts().written;
        const auto start = Clock::now();
        times.push_back (start);
        output->submit (12.0, 20.0, 8.0);
        while (output->plc().counts().written == before)
            std::this_thread::yield();
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
    }
    report (state, "one board at a time", latency_of (plc, submitted));
}
BENCHMARK (BM_OneBoardAtATime)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1000);

void BM_FourMetersAtMillRate (benchmark::State& state)
{
    plctest::ModbusPlcServer plc;
    PlcLinks links (nullptr);
    std::vector<std::unique_ptr<PlcOutput>> outputs;
    std::map<int, std::vector<Clock::time_point>> submitted;
    for (int m = 0; m < meters; ++m)
    {
        PlcSettings settings;
        settings.address = "127.0.0.1:" + std::to_string (plc.port());
        settings.result_register = 10 * m;
        outputs.push_back (links.open (settings));
        submitted[settings.result_register];
    }
    const auto interval = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (1.0 / boards_per_second));
    for (auto _ : state)
    {
        // Each meter's reading thread on its own pace, started a quarter interval apart.
        std::vector<std::thread> readers;
        const auto start = Clock::now();
        for (int m = 0; m < meters; ++m)
            readers.emplace_back ([&, m, &times = submitted.at (10 * m)] {
                auto next = start + interval * m / meters;
                for (int board = 0; board < 3 * static_cast<int> (boards_per_second); ++board, next += interval)
                {
                    std::this_thread::sleep_until (next);
                    times.push_back (Clock::now());
                    outputs[static_cast<std::size_t> (m)]->submit (12.0, 20.0, 8.0);
                }
            });
        for (auto& r : readers)
            r.join();
        std::this_thread::sleep_for (milliseconds (200));
    }
    report (state, "four meters at a mill's full rate", latency_of (plc, submitted));
}
BENCHMARK (BM_FourMetersAtMillRate)->Unit (benchmark::kMillisecond)->Iterations (1);
}

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double interval_ms = 1000.0 / boards_per_second;
    for (const auto& [name, p] : measured)
        std::printf ("%s: %zu boards, submit to registers p50 %.2f ms, p99 %.2f ms (%.2f of a board's interval of "
                     "%.1f ms; goal <= 0.5), max %.2f ms\n",
                     name.c_str(), p.boards, p.p50_ms, p.p99_ms, p.p99_ms / interval_ms, interval_ms, p.max_ms);
#ifndef NDEBUG
    std::printf ("built without NDEBUG: an unoptimised build, the figures above are not meaningful\n");
#endif
    return 0;
}
