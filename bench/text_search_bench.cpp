// The searches over text from outside (the meter reading search, the CSV line search, the download listing's
// version search), fed 10 KB and 1 MB of blanks, of digits and of line ends, in which none of them finds
// anything: the cost of a search must grow with the text, not faster. Prints, for each search and text, the
// time per byte at both sizes and their ratio, and ends with status
// 1 when a ratio reaches 2. Only an optimised build (CMAKE_BUILD_TYPE=Release) gives meaningful figures.

#include "src-vur/core/version_check.h"
#include "src-wnd/core/kiln_sources.h"
#include "src-wnd/core/meter_reading.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr std::size_t small_text = 10 * 1024;
constexpr std::size_t large_text = 1024 * 1024;

const char* const fillers[] = { "blanks", "digits", "line ends" };
const char filler_bytes[] = { ' ', '7', '\n' };

std::string text_of (std::int64_t filler, std::int64_t size)
{
    return std::string (static_cast<std::size_t> (size), filler_bytes[filler]);
}

// The file's lines as Ziz::readTextFile gives them: a text of line ends is as many empty lines.
std::vector<std::string> lines_of (const std::string& text)
{
    std::vector<std::string> lines (1);
    for (const char c : text)
    {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

void finish (benchmark::State& state)
{
    state.SetBytesProcessed (state.iterations() * state.range (1));
    state.counters["bytes"] = static_cast<double> (state.range (1));
}

// The shipped meter pattern over pending text that holds no reading.
void BM_MeterSearch (benchmark::State& state)
{
    const std::regex pattern (R"(\s*([\d.]{4})\s+([\d.]{4})\s*)");
    const std::string text = text_of (state.range (0), state.range (1));
    for (auto _ : state)
    {
        std::string pending = text;
        benchmark::DoNotOptimize (take_readings (pending, pattern));
    }
    finish (state);
}

// The shipped CSV pattern over the lines of the file.
void BM_CsvSearch (benchmark::State& state)
{
    const std::regex pattern (R"re(^\s*"(.+)",([0-9]+)$)re");
    const std::vector<std::string> lines = lines_of (text_of (state.range (0), state.range (1)));
    for (auto _ : state)
        benchmark::DoNotOptimize (read_csv_lines (lines, pattern));
    finish (state);
}

void BM_ListingSearch (benchmark::State& state)
{
    const std::string text = text_of (state.range (0), state.range (1));
    for (auto _ : state)
        benchmark::DoNotOptimize (find_listed_version (text));
    finish (state);
}

void sizes (benchmark::internal::Benchmark* b)
{
    for (std::int64_t filler = 0; filler < 3; ++filler)
        for (const std::size_t size : { small_text, large_text })
            b->Args ({ filler, static_cast<std::int64_t> (size) });
    b->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (0.3);
}
BENCHMARK (BM_MeterSearch)->Apply (sizes);
BENCHMARK (BM_CsvSearch)->Apply (sizes);
BENCHMARK (BM_ListingSearch)->Apply (sizes);

// The console report, plus every run's time per byte in nanoseconds by its function and arguments
// ("BM_CsvSearch/2/1048576").
class PerByteReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && ! r.error_occurred)
            {
                const auto bytes = r.counters.find ("bytes");
                if (bytes != r.counters.end() && bytes->second.value > 0)
                    per_byte[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier (r.time_unit)
                                                   / bytes->second.value;
            }
        ConsoleReporter::ReportRuns (runs);
    }

    std::map<std::string, double> per_byte;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    PerByteReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    bool grows_too_fast = false;
    std::printf ("\n%-16s %-10s %14s %14s %7s\n", "search", "text", "ns/byte 10 KB", "ns/byte 1 MB", "ratio");
    for (const auto& [search, name] : { std::pair { "meter reading", "BM_MeterSearch" }, std::pair { "CSV line", "BM_CsvSearch" },
                                        std::pair { "download listing", "BM_ListingSearch" } })
        for (int filler = 0; filler < 3; ++filler)
        {
            const std::string base = std::string (name) + "/" + std::to_string (filler) + "/";
            const auto small = reporter.per_byte.find (base + std::to_string (small_text));
            const auto large = reporter.per_byte.find (base + std::to_string (large_text));
            if (small == reporter.per_byte.end() || large == reporter.per_byte.end() || small->second <= 0)
                continue;
            const double ratio = large->second / small->second;
            grows_too_fast = grows_too_fast || ratio >= 2.0;
            std::printf ("%-16s %-10s %14.3f %14.3f %7.2f%s\n", search, fillers[filler], small->second, large->second, ratio,
                         ratio >= 2.0 ? "  grows faster than the text" : "");
        }
#ifndef NDEBUG
    std::printf ("built without NDEBUG: an unoptimised build, the figures above are not meaningful\n");
#endif
    return grows_too_fast ? 1 : 0;
}
