#!/usr/bin/env bash
# Builds everything and runs every test; then builds again with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/) and runs every test there, leak detection on.
# GRANDLOOM_SANITIZE=0 skips the second pass for a quick local run.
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

# --- Packaging checks ------------------------------------------------------------------------
# lintian and desktop-file-validate check the Debian package and its desktop entry, and
# update-mime-database the projects' MIME type; debootstrap makes the clean Debian 12 system
# that the package is installed into (made once per machine, kept in
# /var/cache/grandloom/clean-root; GRANDLOOM_CLEAN_ROOT=0 leaves that check out). As root they
# are installed here and must be there; as another user their checks are skipped when missing.
PACKAGING_TOOLS=(lintian desktop-file-utils shared-mime-info debootstrap)
missing=()
for p in "${PACKAGING_TOOLS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
        || missing+=("$p")
done
if ((${#missing[@]})); then
    if [[ $(id -u) -eq 0 ]]; then
        echo "Installing packaging checks: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
        echo "Not installed, their checks are skipped: ${missing[*]}" >&2
    fi
fi
# --- end of packaging checks -------------------------------------------------------------------

bash scripts/build.sh
JOBS="$(nproc 2>/dev/null || echo 2)"
ctest --test-dir build --output-on-failure -j "$JOBS"
if [[ "${GRANDLOOM_SANITIZE:-1}" != 0 ]]; then
    bash scripts/sanitize.sh
fi
