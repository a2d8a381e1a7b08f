#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

# Test-only consumers of what we write: PrusaSlicer slices the 3MF packages and Debian's lib3mf
# reads them back. Optional: without them those checks are skipped, so a failed install only
# warns.
TEST_PACKAGES=(prusa-slicer lib3mf-dev)
missing=()
for p in "${TEST_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})) && [[ $(id -u) -eq 0 ]]; then
    echo "Installing test tools: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" \
        >/dev/null; } || echo "Could not install ${missing[*]}; their checks will be skipped." >&2
fi

bash scripts/build.sh
JOBS="$(nproc 2>/dev/null || echo 2)"
ctest --test-dir build --output-on-failure -j "$JOBS"
