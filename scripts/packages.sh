# Sourced by the build and test scripts: ensure_packages WHAT PACKAGE...
# Installs the Debian packages given that are not installed yet (as root, with apt-get). Returns
# 1, having named them on stderr, when some are still missing: not root, or the install failed.
ensure_packages() {
    local what=$1
    shift
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    if [[ $(id -u) -ne 0 ]]; then
        echo "Missing $what: ${missing[*]}" >&2
        echo "Run as root, or install them with: sudo apt-get install ${missing[*]}" >&2
        return 1
    fi
    echo "Installing $what: ${missing[*]}"
    if ! { DEBIAN_FRONTEND=noninteractive apt-get update -qq \
        && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" >/dev/null; }; then
        echo "Could not install ${missing[*]}." >&2
        return 1
    fi
}
