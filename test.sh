#!/usr/bin/env bash
# Builds everything and runs every test; then builds again with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/) and runs every test there, leak detection on.
# GRANDLOOM_SANITIZE=0 skips the second pass for a quick local run.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/build.sh
JOBS="$(nproc 2>/dev/null || echo 2)"
ctest --test-dir build --output-on-failure -j "$JOBS"
if [[ "${GRANDLOOM_SANITIZE:-1}" != 0 ]]; then
    bash scripts/sanitize.sh
fi
