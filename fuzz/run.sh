#!/usr/bin/env bash
# A long fuzz campaign: every target (or those named) runs FUZZ_RUNS inputs (default 10^6)
# from its seed corpus, on up to FUZZ_JOBS targets at once (default: half the cores), each for
# at most FUZZ_TIME seconds when that is set (the writers' target makes a 3MF package per
# input: a million of them take hours). Prints per target the runs, the coverage reached
# (edges) and the findings. New interesting inputs stay in build-fuzz/work/<target>/; a
# finding is kept as build-fuzz/findings/<target>/crash-...,
# to be added to fuzz/corpus/<target>/ and turned into a test once fixed.
#   fuzz/run.sh [target...]      e.g. FUZZ_RUNS=100000 fuzz/run.sh fuzz_filaments
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build.sh"
RUNS="${FUZZ_RUNS:-1000000}"
JOBS="${FUZZ_JOBS:-$(( ($(nproc 2>/dev/null || echo 2) + 1) / 2 ))}"
LIMIT="-max_total_time=${FUZZ_TIME:-0}"
targets=("$@")
((${#targets[@]})) || targets=("${FUZZ_TARGETS[@]}")

run_one() {
    local target="$1" corpus="$ROOT/fuzz/corpus/${1#fuzz_}"
    local work="$FUZZ_BUILD/work/$target" findings="$FUZZ_BUILD/findings/$target"
    mkdir -p "$work" "$findings"
    local started=$SECONDS
    "$FUZZ_BUILD/bin/$target" -runs="$RUNS" "$LIMIT" -rss_limit_mb=4096 -timeout=20 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$corpus" \
        >"$FUZZ_BUILD/$target.log" 2>&1 || true
    local runs cov found
    runs=$(grep -oE "stat::number_of_executed_units: *[0-9]+" "$FUZZ_BUILD/$target.log" \
        | grep -oE "[0-9]+$" || echo "?")
    cov=$(grep -oE "cov: [0-9]+" "$FUZZ_BUILD/$target.log" | tail -1 | grep -oE "[0-9]+" \
        || echo "?")
    found=$(ls "$findings" | wc -l)
    printf "%-18s runs %10s  coverage %6s edges  findings %d  (%d s)\n" "$target" "$runs" \
        "$cov" "$found" $((SECONDS - started))
}
export -f run_one
export ROOT FUZZ_BUILD RUNS LIMIT
printf "%s\n" "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one {}' | sort
total=$(find "$FUZZ_BUILD/findings" -type f 2>/dev/null | wc -l)
echo "Findings in all: $total"
((total == 0))
