#!/usr/bin/env bash
# Builds everything and runs every test; then builds again with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/) and runs every test there, leak detection on; then
# runs the tests that run threads under ThreadSanitizer (build-tsan/, scripts/tsan.sh); then
# replays every fuzz target's corpus and fuzzes each for a few seconds (build-fuzz/, clang,
# fuzz/replay.sh). GRANDLOOM_SANITIZE=0 skips these three passes for a quick local run.
set -euo pipefail
cd "$(dirname "$0")"

# --- Outside checkers and CI mode ------------------------------------------------------------
# Test-only consumers of what we write: admesh checks the STLs, PrusaSlicer slices the 3MF
# packages and Debian's lib3mf reads them back. In CI mode (`./test.sh --ci`, or CI set in the
# environment as CI services do) every one of them must be there: a failed install or a
# missing tool fails the run, and GRANDLOOM_CI makes each test that needs one fail instead of
# skipping. Elsewhere they are optional, and the checks that could not run are named loudly.
CI_MODE=0
if [[ "${1:-}" == --ci ]]; then
    CI_MODE=1
    shift
elif [[ -n "${CI:-}" && "${CI:-}" != 0 && "${CI:-}" != false ]]; then
    CI_MODE=1
fi
TEST_PACKAGES=(admesh prusa-slicer lib3mf-dev)
source scripts/packages.sh
if ! ensure_packages "test tools" "${TEST_PACKAGES[@]}" && ((CI_MODE)); then
    exit 1
fi
# Which checks cannot run here, by the tool they need.
skipped_checks() {
    command -v admesh >/dev/null || echo "admesh: the STL repair checks (tst_cli, tst_mesh)"
    command -v prusa-slicer >/dev/null \
        || echo "prusa-slicer: slicing the 3MF packages (tst_cli, tst_threemf)"
    pkg-config --exists lib3MF 2>/dev/null \
        || echo "lib3mf: reading the 3MF packages back (tst_threemf)"
}
report_skipped() {
    local lines
    lines="$(skipped_checks)"
    [[ -z "$lines" ]] && return 0
    if ((CI_MODE)); then
        echo "CI needs every checker; missing:" >&2
        echo "$lines" | sed 's/^/  /' >&2
        return 1
    fi
    echo "" >&2
    echo "!!! CHECKS SKIPPED: these tools are not installed, so their checks did not run:" >&2
    echo "$lines" | sed 's/^/!!!   /' >&2
    echo "!!! Run ./test.sh as root to install them." >&2
}
report_skipped
if ((CI_MODE)); then
    export GRANDLOOM_CI=1
fi
# --- end of outside checkers and CI mode ------------------------------------------------------

# --- Packaging checks ------------------------------------------------------------------------
# lintian and desktop-file-validate check the Debian package and its desktop entry, and
# update-mime-database the projects' MIME type; debootstrap makes the clean Debian 12 system
# that the package is installed into (made once per machine, kept in
# /var/cache/grandloom/clean-root; GRANDLOOM_CLEAN_ROOT=0 leaves that check out). As root they
# are installed here and must be there; as another user their checks are skipped when missing.
PACKAGING_TOOLS=(lintian desktop-file-utils shared-mime-info debootstrap)
ensure_packages "packaging checks" "${PACKAGING_TOOLS[@]}" \
    || echo "Their checks are skipped." >&2
# --- end of packaging checks -------------------------------------------------------------------

bash scripts/build.sh
JOBS="$(nproc 2>/dev/null || echo 2)"
# lib3mf installed after the tree was configured: configure again so the tests link it.
if pkg-config --exists lib3MF 2>/dev/null \
    && ! grep -q '^LIB3MF_FOUND:INTERNAL=1' build/CMakeCache.txt 2>/dev/null; then
    cmake build >/dev/null && cmake --build build -j "$JOBS"
fi
ctest --test-dir build --output-on-failure -j "$JOBS"
if [[ "${GRANDLOOM_SANITIZE:-1}" != 0 ]]; then
    echo "== AddressSanitizer and UndefinedBehaviorSanitizer: every test"
    bash scripts/sanitize.sh
    echo "== ThreadSanitizer: the tests that run threads"
    bash scripts/tsan.sh
    echo "== Fuzz targets: every corpus replayed, then ${FUZZ_SECONDS:-5} s of fuzzing each"
    bash fuzz/replay.sh
fi
# --- outside checkers: said again at the end, where a local run's reader looks -----------------
report_skipped || true
