// The board history's writer:
//
// - BM_HistoryWriter: how many boards a second it commits into a fresh database file, from the moment the
//   first board is handed over until the last is committed. The line needs 8 meters at full rate, about 700
//   boards a second; the writer should keep up with 50 times that (35,000 boards a second).
// - BM_HistoryBytesPerBoard: what a workstation's disk is asked to write per board at a planer's usual pace,
//   8 meters at 5 boards a second each, in real time: the bytes the process writes (the log, its checkpoints
//   into the database, the database itself) per board, with the commits gathered (at most 2 KB a board) and,
//   for comparison, with one commit per board.
//
// Only an optimised build (CMAKE_BUILD_TYPE=Release) gives meaningful figures.

#include "src-hist/board_history.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
fs::path bench_folder()
{
    const char* tmp = std::getenv ("TMPDIR");
    auto dir = fs::path (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / ("vur-history-bench-" + std::to_string (::getpid()));
    fs::create_directories (dir);
    return dir;
}

void BM_HistoryWriter (benchmark::State& state)
{
    const auto boards = static_cast<int> (state.range (0));
    const auto dir = bench_folder();
    const std::string devices[] = { "planer1", "planer2", "planer3", "planer4", "moulder", "spare1", "spare2", "spare3" };
    for (auto _ : state)
    {
        state.PauseTiming();
        fs::remove_all (dir / "boards.sqlite");
        fs::remove_all (dir / "boards.sqlite-wal");
        fs::remove_all (dir / "boards.sqlite-shm");
        BoardHistoryOptions options;
        options.path = (dir / "boards.sqlite").string();
        options.queue_bound = static_cast<std::size_t> (boards) + 1;
        auto history = std::make_unique<BoardHistory> (options);
        // The database is created before the clock starts: the figure is the steady writing rate.
        history->flush (std::chrono::seconds (60));
        const std::int64_t t0 = 1765000000000;
        state.ResumeTiming();

        for (int i = 0; i < boards; ++i)
        {
            const auto& prefix = devices[i % 8];
            const double v = 8.0 + (i % 170) / 10.0;
            history->add (BoardRecord { t0 + i, prefix, prefix, v - 0.3, v + 0.3, v, 7, 100 + i / 20000, 1 + (i / 400) % 50 });
        }
        if (! history->flush (std::chrono::seconds (600)))
            state.SkipWithError (("not all boards were written: " + history->status().reason).c_str());

        state.PauseTiming();
        history.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed (state.iterations() * boards);
    fs::remove_all (dir);
}
// Bytes the process has handed to write() so far (Linux); 0 where it cannot be read.
std::uint64_t bytes_written()
{
    std::ifstream io ("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

void BM_HistoryBytesPerBoard (benchmark::State& state)
{
    const auto commit_ms = state.range (0);
    constexpr int meters = 8;
    constexpr int boards_per_second = 5;
    constexpr int seconds = 20;
    const auto dir = bench_folder();
    for (auto _ : state)
    {
        fs::remove_all (dir / "boards.sqlite");
        fs::remove_all (dir / "boards.sqlite-wal");
        fs::remove_all (dir / "boards.sqlite-shm");
        BoardHistoryOptions options;
        options.path = (dir / "boards.sqlite").string();
        options.commit_interval = std::chrono::milliseconds (commit_ms);
        auto history = std::make_unique<BoardHistory> (options);
        history->flush (std::chrono::seconds (60));
        // A day's worth of boards already there, so that the indexes are as deep as on a workstation.
        const std::int64_t t0 = 1765000000000;
        int i = 0;
        for (; i < 200000; ++i)
            history->add (BoardRecord { t0 + i * 25, "planer" + std::to_string (i % meters), "Planer", 14.7, 15.3, 15.0, 7, 100, 1 + i / 400 });
        history->flush (std::chrono::seconds (600));
        // Closed (the last connection checkpoints everything) and opened again, so that the checkpoint of the
        // day's boards is not counted below.
        history.reset();
        history = std::make_unique<BoardHistory> (options);
        history->flush (std::chrono::seconds (60));
        const auto commits_before = history->status().commits;
        const auto before = bytes_written();

        // Each meter's boards evenly spaced, the meters out of step with one another, as on a line.
        const auto start = std::chrono::steady_clock::now();
        const int total = meters * boards_per_second * seconds;
        for (int k = 0; k < total; ++k)
        {
            std::this_thread::sleep_until (start + std::chrono::microseconds (1000000LL * k / (meters * boards_per_second)));
            const double v = 8.0 + (k % 170) / 10.0;
            history->add (BoardRecord { t0 + (i + k) * 25, "planer" + std::to_string (k % meters), "Planer", v - 0.3, v + 0.3, v, 7, 100, 600 + k / 400 });
        }
        history->flush (std::chrono::seconds (60));
        const auto commits = history->status().commits - commits_before;
        const auto before_close = bytes_written() - before;
        history.reset();
        state.counters["open_bytes_per_board"] = static_cast<double> (before_close) / total;
        const auto written = bytes_written() - before;
        state.counters["bytes_per_board"] = static_cast<double> (written) / total;
        state.counters["boards_per_commit"] = static_cast<double> (total) / static_cast<double> (std::max<std::uint64_t> (commits, 1));
    }
    fs::remove_all (dir);
}
} // namespace

BENCHMARK (BM_HistoryBytesPerBoard)->ArgName ("commit_ms")->Arg (500)->Arg (0)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
BENCHMARK (BM_HistoryWriter)->Arg (200000)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

BENCHMARK_MAIN();
