#!/usr/bin/env bash
# Installs a grandloom package with apt into a clean Debian 12 system, runs its programs there
# as a user with no display, then purges it and checks that nothing is left.
#
#   packaging/clean-root.sh PACKAGE.deb [CACHE]
#
# The clean system is made once with debootstrap in CACHE/base and kept. What the package
# pulls in is installed once per list of dependencies: after a passing run from the bare
# system, what is left once the package is purged (the system and those dependencies) is kept
# too, and a package with the same dependencies starts from it. Each run works on a throw-away
# layer over one of the two (a copy where overlays cannot be mounted); apt's lists and
# downloads are kept beside them, so later runs need no network. CACHE is
# $GRANDLOOM_CLEAN_ROOT_CACHE, else /var/cache/grandloom/clean-root: outside the checkout, so
# that a fresh clone or a new build tree on this machine does not make the system again.
# Exit status: 0 passed, 1 failed, 77 no clean system here (not root, no debootstrap, no
# mirror reachable, or GRANDLOOM_CLEAN_ROOT=0).
set -euo pipefail

skip() { echo "$*" >&2; exit 77; }
fail() { echo "clean root: $*" >&2; exit 1; }

(($# == 1 || $# == 2)) || { echo "usage: $0 PACKAGE.deb [CACHE]" >&2; exit 2; }
deb="$(realpath "$1")"
cache="${2:-${GRANDLOOM_CLEAN_ROOT_CACHE:-/var/cache/grandloom/clean-root}}"
[[ "${GRANDLOOM_CLEAN_ROOT:-1}" != 0 ]] || skip "GRANDLOOM_CLEAN_ROOT=0"
[[ $(id -u) -eq 0 ]] || skip "making and entering a clean system needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"

suite=bookworm
mirror="${GRANDLOOM_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security="${GRANDLOOM_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"
version="$(dpkg-deb -f "$deb" Version)"

mkdir -p "$cache"
cache="$(realpath "$cache")"
base="$cache/base"
layer="$cache/layer"
work="$layer/root"
# One run at a time per cache.
exec 9>"$cache/lock"
flock 9

if [[ ! -f "$base/.complete" ]]; then
    rm -rf "$base" "$base.new"
    echo "Making a clean Debian 12 system in $base (once; kept for later runs)"
    if ! debootstrap --variant=minbase "$suite" "$base.new" "$mirror" \
        >"$cache/debootstrap.log" 2>&1; then
        tail -n 3 "$cache/debootstrap.log" >&2
        rm -rf "$base.new"
        skip "debootstrap failed (see $cache/debootstrap.log)"
    fi
    cat >"$base.new/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
SOURCES
    chroot "$base.new" apt-get clean
    touch "$base.new/.complete"
    mv "$base.new" "$base"
fi
mkdir -p "$cache/apt/archives/partial" "$cache/apt/lists/partial"

key="$(dpkg-deb -f "$deb" Pre-Depends Depends | sha256sum | cut -c1-16)"
prepared="$cache/with-deps-$key"
start="$base"
[[ -f "$prepared/.complete" ]] && start="$prepared"

# Everything mounted below the layer, deepest first, also what a killed run left behind, is
# unmounted before the layer goes: removing it must never reach into apt's kept files.
cleanup() {
    local target
    awk -v layer="$layer" '$2 == layer || index($2, layer "/") == 1 { print $2 }' \
        /proc/self/mounts | sort -r | while read -r target; do
        umount "$target" 2>/dev/null || umount -l "$target"
    done
    rm -rf --one-file-system "$layer"
}
mount_at() { # mount_at TARGET MOUNT-ARGUMENTS...
    local target="$1"
    shift
    mount "$@" "$target"
}
trap cleanup EXIT
cleanup
mkdir -p "$layer"
# A layer in memory over the kept system; a full copy where overlays are not allowed.
if mount_at "$layer" -t tmpfs tmpfs && mkdir -p "$layer/upper" "$layer/scratch" "$work" \
    && mount_at "$work" -t overlay overlay \
        -o "lowerdir=$start,upperdir=$layer/upper,workdir=$layer/scratch"; then
    :
else
    cleanup
    mkdir -p "$layer"
    cp -a "$start" "$work"
fi
mount_at "$work/proc" -t proc proc || fail "cannot mount /proc in $work"
mount_at "$work/var/cache/apt/archives" --bind "$cache/apt/archives" \
    || fail "cannot mount apt's download folder in $work"
mount_at "$work/var/lib/apt/lists" --bind "$cache/apt/lists" \
    || fail "cannot mount apt's lists in $work"
cp /etc/resolv.conf "$work/etc/resolv.conf" 2>/dev/null || true
package="/tmp/$(basename "$deb")"
cp "$deb" "$work$package"

in_root() {
    chroot "$work" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
apt_in_root() {
    in_root apt-get -qq -y -o Dpkg::Options::=--force-unsafe-io "$@"
}
# As a user, from a shell with no display and no platform named.
as_user() {
    chroot --userspec=tester:tester "$work" env -i PATH=/usr/bin:/bin HOME=/home/tester \
        LANG=C.UTF-8 "$@"
}

# The lists are refreshed once a day; without a mirror there is nothing to install from.
if [[ -z "$(find "$cache/apt/lists" -name '*Packages*' -mtime -1 2>/dev/null)" ]]; then
    apt_in_root update || skip "no Debian mirror reachable from $work"
fi
apt_in_root install --no-install-recommends --download-only "$package" >/dev/null \
    || skip "cannot download what the package needs"

if [[ "$start" == "$base" ]]; then
    echo "Installing $(basename "$deb") with apt into a bare Debian 12 system"
else
    echo "Installing $(basename "$deb") with apt; its dependencies come from $prepared"
fi
apt_in_root install --no-install-recommends "$package" >"$cache/install.log" 2>&1 \
    || { cat "$cache/install.log" >&2; fail "apt-get install failed"; }
in_root useradd --create-home tester

out="$(as_user grandloom --version)" || fail "grandloom --version: $out"
[[ "$out" == "grandloom $version" ]] || fail "grandloom --version said: $out"
echo "$out"

as_user grandloom /usr/share/grandloom/sample.png -o /home/tester/out --name S \
    --rows 2 --cols 3 --quiet || fail "the export of the sample failed"
stls="$(find "$work/home/tester/out/STLs" -name '*.stl' | wc -l)"
[[ "$stls" == 6 ]] || fail "the export wrote $stls STL files, not 6"
echo "grandloom exported the sample: $stls tiles"

out="$(as_user tintavor --version)" || fail "tintavor --version: $out"
[[ "$out" == "Tintavor $version" ]] || fail "tintavor --version said: $out"
out="$(as_user tintavor --list-plugins 2>&1)" || fail "tintavor --list-plugins: $out"
grep -q "^Grandloom: Grandloom (Tiled Prints)$" <<<"$out" \
    || fail "tintavor --list-plugins did not list Grandloom: $out"
echo "$out"

apt_in_root purge grandloom >>"$cache/install.log" 2>&1 \
    || { cat "$cache/install.log" >&2; fail "apt-get purge failed"; }
left="$(cd "$work" && ls -d usr/bin/grandloom usr/bin/tintavor usr/lib/*/tintavor \
    usr/share/grandloom usr/share/doc/grandloom 2>/dev/null || true)"
[[ -z "$left" ]] || fail "left after purge: $left"
echo "Installed, ran and purged in a clean Debian 12 system"

# Kept for the next package with these dependencies: the system as the purge left it.
if [[ "$start" == "$base" ]]; then
    in_root userdel --remove tester 2>/dev/null
    rm -f "$work$package"
    rm -rf "$cache"/with-deps-*
    mkdir -p "$prepared.new"
    tar -C "$work" --one-file-system -cf - . | tar -C "$prepared.new" -xf -
    touch "$prepared.new/.complete"
    mv "$prepared.new" "$prepared"
fi
