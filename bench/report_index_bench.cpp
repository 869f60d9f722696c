// Reports from a history of 10 million boards (two meters) against the same reports from a database that
// holds only the one run they look at: with the indexes and the totals kept per charge and device, the large
// one may take at most 3 times as long. Three reports: a run of a kiln; one device's run, measured against
// that device's earlier runs; a kiln over the hours of that run. Prints the times and the ratios at the end
// (best of several repetitions each, since the machine is shared).
//
// The large database is built once with the monitor's own store (about 1.5 GB, a few minutes) into
// $VUR_BENCH_DIR or the temporary folder, and kept there for the next run. Only an optimised build
// (CMAKE_BUILD_TYPE=Release) gives meaningful figures.

#include "src-hist/board_history.h"
#include "tools/report/report.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
constexpr std::int64_t total_boards = 10000000;
constexpr int kilns = 10;
constexpr int boards_per_run = 5000;   // 10 packages of 500
constexpr int target_kiln = 4;
constexpr int target_run = 150;        // in the middle of the history
constexpr std::int64_t start_ms = 1700000000000;

fs::path folder()
{
    const char* dir = std::getenv ("VUR_BENCH_DIR");
    const char* tmp = std::getenv ("TMPDIR");
    return fs::path (dir != nullptr && *dir != '\0' ? dir : (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp")) / "vur-report-index-bench";
}

// The boards arrive as a line would count them: one run after the other, round the kilns, 1.2 s apart.
void build (const fs::path& path, bool only_target)
{
    fs::remove (path);
    fs::remove (path.string() + "-wal");
    fs::remove (path.string() + "-shm");
    BoardHistoryOptions options;
    options.path = path.string();
    options.retention_days = 0;
    options.queue_bound = 1000000;
    BoardHistory history (options);
    for (std::int64_t i = 0; i < total_boards; ++i)
    {
        const auto run_index = i / boards_per_run;
        const int kiln = static_cast<int> (run_index % kilns) + 1;
        const int run = static_cast<int> (run_index / kilns) + 1;
        if (only_target && (kiln != target_kiln || run != target_run))
            continue;
        const double value = 9.0 + static_cast<double> ((i * 7919) % 130) / 10.0;
        const char* prefix = i % 2 == 0 ? "a" : "b";
        history.add (BoardRecord { start_ms + i * 1200, prefix, prefix, value, value, value, kiln, run,
                                   static_cast<int> ((i % boards_per_run) / 500) + 1 });
        if (i % 500000 == 0 && ! only_target)
        {
            history.flush (std::chrono::minutes (10));
            std::cerr << "\r" << i / 100000 << "% of the large database written" << std::flush;
        }
    }
    if (! history.flush (std::chrono::minutes (10)))
        std::cerr << "the database could not be written: " << history.status().reason << "\n";
}

fs::path database (bool large)
{
    const auto dir = folder();
    fs::create_directories (dir);
    // Named by the schema's version, so that a database of an older one is never taken for it.
    const auto path = dir / (large ? "large-v2.sqlite" : "one-run-v2.sqlite");
    const auto done = dir / (large ? "large-v2.done" : "one-run-v2.done");
    if (! fs::exists (done))
    {
        build (path, ! large);
        std::ofstream (done) << "complete\n";
    }
    return path;
}

// The run's hours: from its first board to just after its last.
std::int64_t target_start()
{
    const std::int64_t first = (static_cast<std::int64_t> (target_run - 1) * kilns + (target_kiln - 1)) * boards_per_run;
    return start_ms + first * 1200;
}

std::vector<std::string> report_args (int which, const std::string& path)
{
    std::vector<std::string> args { path, "--kiln", std::to_string (target_kiln) };
    if (which == 0)
        args.insert (args.end(), { "--run", std::to_string (target_run) });
    else if (which == 1)
        args.insert (args.end(), { "--run", std::to_string (target_run), "--device", "b" });
    else
        args.insert (args.end(), { "--from", std::to_string (target_start()), "--to",
                                   std::to_string (target_start() + boards_per_run * 1200LL + 60000) });
    return args;
}

void report_of (benchmark::State& state, bool large)
{
    const auto path = database (large).string();
    const auto args = report_args (static_cast<int> (state.range (0)), path);
    for (auto _ : state)
    {
        std::ostringstream out, err;
        const int status = run_report (args, out, err);
        if (status != 0)
        {
            state.SkipWithError (err.str().c_str());
            break;
        }
        benchmark::DoNotOptimize (out.str());
    }
}

void BM_ReportOneRunDatabase (benchmark::State& state) { report_of (state, false); }
void BM_ReportTenMillionBoards (benchmark::State& state) { report_of (state, true); }

const char* const report_names[] = { "--kiln --run", "--kiln --run --device", "--kiln --from --to" };
} // namespace

BENCHMARK (BM_ReportOneRunDatabase)->ArgName ("report")->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (false);
BENCHMARK (BM_ReportTenMillionBoards)->ArgName ("report")->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (false);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    vurbench::BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    bool within = true;
    for (int which = 0; which < 3; ++which)
    {
        const auto arg = "/report:" + std::to_string (which);
        const auto small = reporter.best["BM_ReportOneRunDatabase" + arg];
        const auto large = reporter.best["BM_ReportTenMillionBoards" + arg];
        within = within && small > 0.0 && large / small <= 3.0;
        if (small > 0.0)
            std::printf ("%-22s one-run database %.3f ms, 10 million boards %.3f ms, ratio %.2f (at most 3)\n", report_names[which], small,
                         large, large / small);
    }
    benchmark::Shutdown();
    return within ? 0 : 1;
}
