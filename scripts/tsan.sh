#!/usr/bin/env bash
# Builds the tests that run threads (the tile worker, the export routine, the host's jobs and
# progress) with ThreadSanitizer into build-tsan/ and runs them: a data race fails the test it
# happens in. Called by test.sh; safe to run again (incremental).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-tsan"
JOBS="$(nproc 2>/dev/null || echo 2)"
TESTS=(tst_worker tst_exportroutine tst_exportcommand tst_host tst_hostui tst_progress)

LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
    LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
SAN="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DCMAKE_CXX_FLAGS="$SAN" \
    -DCMAKE_EXE_LINKER_FLAGS="$SAN" -DCMAKE_SHARED_LINKER_FLAGS="$SAN" \
    -DCMAKE_MODULE_LINKER_FLAGS="$SAN" "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target "${TESTS[@]}"

# Qt's own libraries are not instrumented: what they synchronise inside is invisible here, so
# reports whose every frame of ours is absent are suppressed (tsan.supp); ours stop the test.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan.supp"
regex="^($(IFS='|'; echo "${TESTS[*]}"))$"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -R "$regex"
