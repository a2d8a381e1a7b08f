#!/usr/bin/env bash
# Builds the tests that run threads (the tile worker, the export routine, the host's jobs and
# progress, the STL, 3MF and plate package writers, the filament estimate, the dialog's
# background work) with ThreadSanitizer into build-tsan/ and runs them: a data race fails the
# test it happens in. Qt's own libraries are not instrumented: the tests of this build carry
# tests/TsanQtHandOffs.cpp, which tells ThreadSanitizer about the hand-overs between threads
# that Qt makes, and scripts/tsan.supp silences what happens inside other libraries only.
# Called by test.sh; safe to run again (incremental).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-tsan"
JOBS="$(nproc 2>/dev/null || echo 2)"
TESTS=(tst_worker tst_exportroutine tst_exportcommand tst_host tst_hostui tst_progress
       tst_platepackages tst_threemf tst_mesh tst_meshstep tst_filamentusage tst_dialog)

LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
    LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
SAN="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGRANDLOOM_TSAN=ON \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DCMAKE_CXX_FLAGS="$SAN" \
    -DCMAKE_EXE_LINKER_FLAGS="$SAN" -DCMAKE_SHARED_LINKER_FLAGS="$SAN" \
    -DCMAKE_MODULE_LINKER_FLAGS="$SAN" "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target "${TESTS[@]}"

# The first report stops the test; reports inside other libraries are suppressed (tsan.supp).
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan.supp"
regex="^($(IFS='|'; echo "${TESTS[*]}"))$"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -R "$regex"
