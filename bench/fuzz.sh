#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, clang with AddressSanitizer and UndefinedBehaviorSanitizer) into their own
# build folder and runs every target on its corpus for the time given, then prints per target the executions,
# the inputs it added and its findings.
#
#   bench/fuzz.sh MINUTES                  every target MINUTES minutes, one after the other
#   bench/fuzz.sh --seconds N [--jobs J]   every target N seconds, J at a time (tools/run-tests.sh: 20 s, 2)
#   bench/fuzz.sh ... TARGET...            only the targets named (meter_reading, cfg_check, ...)
#
# The corpus in the tree (fuzz/corpus/<target>/) is only read: what a run adds goes to
# build-fuzz/runs/<target>/corpus/, which the next run reads too. A finding (an input that crashed, broke a
# property, hung or took too much memory) lands in build-fuzz/runs/<target>/findings/; the script then exits
# 1. Put the input into fuzz/corpus/<target>/ as a regression case once the fault is mended.
# VUR_FUZZ_BUILD_DIR chooses the build folder (default build-fuzz/), VUR_FUZZ_BUILD_JOBS the build's jobs (2).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VUR_FUZZ_BUILD_DIR:-$top/build-fuzz}

usage() { echo "usage: $0 MINUTES | --seconds N [--jobs J] [TARGET...]" >&2; exit 2; }

seconds=
jobs=1
targets=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --seconds) [[ $# -ge 2 ]] || usage; seconds=$2; shift 2 ;;
        --jobs) [[ $# -ge 2 ]] || usage; jobs=$2; shift 2 ;;
        -*) usage ;;
        *)
            if [[ -z "$seconds" && "$1" =~ ^[0-9]+([.][0-9]+)?$ ]]; then
                seconds=$(awk -v m="$1" 'BEGIN { printf "%d", m * 60 }')
            else
                targets+=("$1")
            fi
            shift ;;
    esac
done
[[ -n "$seconds" && "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 && "$jobs" =~ ^[0-9]+$ && "$jobs" -gt 0 ]] || usage

# Every target of fuzz/CMakeLists.txt has its corpus: the corpus folders name them.
if [[ ${#targets[@]} -eq 0 ]]; then
    for dir in "$top"/fuzz/corpus/*/; do
        targets+=("$(basename "$dir")")
    done
fi
for t in "${targets[@]}"; do
    [[ -d "$top/fuzz/corpus/$t" ]] || { echo "no fuzz target $t (no fuzz/corpus/$t/)" >&2; exit 2; }
done

echo "== fuzz build ($build)"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVUR_BUILD_FUZZERS=ON -DVUR_BUILD_TESTS=OFF -DVUR_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$build" -j"${VUR_FUZZ_BUILD_JOBS:-2}" --target vur_fuzzers

# The targets run in a sandbox of their own: temporary folder, home, configuration folder and working folder
# (the report's targets pass over any input that names an existing file; an empty folder leaves them the most).
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/vur-fuzz.XXXXXX")
trap 'rm -rf "$sandbox"' EXIT

run_one() {
    local t=$1
    local work="$build/runs/$t"
    mkdir -p "$work/corpus" "$work/findings" "$sandbox/$t/tmp" "$sandbox/$t/home" "$sandbox/$t/cfg" "$sandbox/$t/cwd"
    # The words of the target's format: fuzz/<target>.dict, or one shared by the targets of one format
    # (fuzz/cfg.dict for cfg_check and cfg_sort).
    local dict=()
    if [[ -f "$top/fuzz/$t.dict" ]]; then
        dict=(-dict="$top/fuzz/$t.dict")
    elif [[ -f "$top/fuzz/${t%%_*}.dict" ]]; then
        dict=(-dict="$top/fuzz/${t%%_*}.dict")
    fi
    local status=0
    (cd "$sandbox/$t/cwd" && TMPDIR="$sandbox/$t/tmp" HOME="$sandbox/$t/home" VUR_CONFIG_DIR="$sandbox/$t/cfg" \
        "$build/bin/vur_fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/findings/" "${dict[@]}" "$work/corpus" "$top/fuzz/corpus/$t") \
        > "$work/last-run.log" 2>&1 || status=$?
    echo "$status" > "$work/last-run.status"
}

echo "== running ${#targets[@]} targets, $seconds s each, $jobs at a time"
started=$(date +%s)
# Findings of earlier runs stay where they are; this run's are told apart by their time.
touch -d "@$started" "$sandbox/started"
running=0
for t in "${targets[@]}"; do
    rm -f "$build/runs/$t/last-run.status"
    run_one "$t" &
    running=$((running + 1))
    if [[ $running -ge $jobs ]]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait || true

failed=0
printf '%-16s %12s %10s %9s %9s  %s\n' target executions "exec/s" "new units" findings result
for t in "${targets[@]}"; do
    work="$build/runs/$t"
    log="$work/last-run.log"
    status=$(cat "$work/last-run.status" 2>/dev/null || echo 1)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    added=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -1)
    findings=$(find "$work/findings" -type f -newer "$sandbox/started" | wc -l)
    result=ok
    if [[ "$status" != 0 || "$findings" != 0 ]]; then
        result="FAILED (status $status; log $log)"
        failed=1
    fi
    printf '%-16s %12s %10s %9s %9s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${added:-?}" "$findings" "$result"
done
echo "== fuzzing took $(( $(date +%s) - started )) s"
if [[ $failed -ne 0 ]]; then
    for t in "${targets[@]}"; do
        log="$build/runs/$t/last-run.log"
        if [[ "$(cat "$build/runs/$t/last-run.status" 2>/dev/null || echo 1)" != 0 ]]; then
            echo "== $t:"
            grep -E "ERROR|property broken|SUMMARY|^Test unit written|^artifact_prefix" -A3 "$log" | head -40 || tail -40 "$log"
        fi
    done
    exit 1
fi
