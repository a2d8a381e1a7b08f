#!/usr/bin/env bash
# What CI runs: every fuzz target replays its whole seed corpus (each input once), then fuzzes
# for a short fixed time (FUZZ_SECONDS, default 5) from it. A crash, a failed check, a leak
# of memory limits or a hang fails the run. Called by test.sh.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build.sh"
SECONDS_EACH="${FUZZ_SECONDS:-5}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
for target in "${FUZZ_TARGETS[@]}"; do
    corpus="$ROOT/fuzz/corpus/${target#fuzz_}"
    exe="$FUZZ_BUILD/bin/$target"
    echo "== $target: replaying $(ls "$corpus" | wc -l) seeds, then ${SECONDS_EACH} s"
    "$exe" -rss_limit_mb=4096 -timeout=20 "$corpus"/* >"$WORK/$target.replay" 2>&1 \
        || { cat "$WORK/$target.replay"; exit 1; }
    mkdir -p "$WORK/$target"
    "$exe" -rss_limit_mb=4096 -timeout=20 -max_total_time="$SECONDS_EACH" \
        -artifact_prefix="$WORK/" "$WORK/$target" "$corpus" >"$WORK/$target.log" 2>&1 \
        || { tail -40 "$WORK/$target.log"; echo "Finding: input kept as $(ls "$WORK"/crash-* \
             "$WORK"/timeout-* "$WORK"/oom-* 2>/dev/null | head -1)"; exit 1; }
    grep -E "^Done|#[0-9]+.*DONE" "$WORK/$target.log" | tail -1 || true
done
