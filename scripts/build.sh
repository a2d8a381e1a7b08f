#!/usr/bin/env bash
# Installs what the build needs (Debian packages, as root) and builds into build/.
# Sourced by run.sh and test.sh; safe to run again (incremental).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
    build-essential cmake ninja-build
    qt6-base-dev qt6-base-dev-tools libgl-dev libvulkan-dev
    fonts-dejavu-core libqt6svg6
    admesh ccache libzip-dev zlib1g-dev libisal-dev libssl-dev pkg-config libcgal-dev
    help2man
)

source "$ROOT/scripts/packages.sh"
ensure_packages "packages for the build" "${PACKAGES[@]}" || exit 1

JOBS="$(nproc 2>/dev/null || echo 2)"
# ccache makes rebuilds of a fresh clone cheap; paths are hashed relative to the checkout.
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
    LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [[ ! -f "$ROOT/build/CMakeCache.txt" ]]; then
    cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}"
fi
cmake --build "$ROOT/build" -j "$JOBS"
