#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/ (incremental). Sourced by run.sh and replay.sh. Installs clang and its
# sanitizer runtimes (libFuzzer among them) as root when they are missing.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FUZZ_PACKAGES=(clang libclang-rt-dev)
source "$ROOT/scripts/packages.sh"
ensure_packages "the fuzzing tools" "${FUZZ_PACKAGES[@]}" || exit 1
FUZZ_BUILD="$ROOT/build-fuzz"
FUZZ_TARGETS=(fuzz_settings fuzz_project fuzz_filaments fuzz_options fuzz_splitlists
              fuzz_writers)
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
    LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
SAN="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
SAN+=" -fno-sanitize-recover=undefined -fsanitize-recover=nonnull-attribute"
cmake -S "$ROOT" -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DGRANDLOOM_FUZZ=ON \
    -DBUILD_TESTING=OFF -DGRANDLOOM_INSTALL=OFF \
    -DCMAKE_CXX_FLAGS="$SAN" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" "${LAUNCHER[@]}" >/dev/null
cmake --build "$FUZZ_BUILD" -j "$(nproc 2>/dev/null || echo 2)" --target "${FUZZ_TARGETS[@]}"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/scripts/ubsan.supp"
export QT_QPA_PLATFORM=offscreen
