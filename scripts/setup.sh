#!/usr/bin/env bash
# Installs what Sveglo needs on a Debian 12 machine (as root), then configures
# and builds it. Usage: scripts/setup.sh [--windows] [--no-build]
#   --windows   also install the MinGW cross tools and Wine for the Windows build
#   --no-build  only install the packages (scripts/package.sh builds its own)
set -euo pipefail
cd "$(dirname "$0")/.."

lists=(scripts/packages.txt)
build=1
for arg in "$@"; do
    case $arg in
        --windows) [[ -f scripts/packages-windows.txt ]] && lists+=(scripts/packages-windows.txt) ;;
        --no-build) build=0 ;;
        *) echo "usage: scripts/setup.sh [--windows] [--no-build]" >&2; exit 2 ;;
    esac
done

# Another package manager (unattended upgrades on a fresh machine, a second
# setup) may hold apt's locks. dpkg's lock is waited for by apt itself; the
# package lists' and the archive's locks are not, so the command is tried
# again while one of them is busy. Up to ten minutes in all.
apt_waiting() {
    local deadline=$((SECONDS + 600)) out status
    while :; do
        status=0
        out=$(apt-get -o DPkg::Lock::Timeout=600 "$@" 2>&1) || status=$?
        if ((status == 0)); then
            [[ -z "$out" ]] || printf '%s\n' "$out"
            return 0
        fi
        if grep -q 'Could not get lock\|Unable to lock' <<<"$out" && ((SECONDS < deadline)); then
            echo "setup: apt is busy (another package manager holds its lock); waiting" >&2
            sleep 5
            continue
        fi
        printf '%s\n' "$out" >&2
        return "$status"
    done
}

wanted=$(grep -hv '^\s*#' "${lists[@]}" | sed 's/\s.*//' | grep -v '^$' | sort -u)
missing=()
for pkg in $wanted; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
    if [[ $EUID -ne 0 ]]; then
        echo "setup: missing packages: ${missing[*]}; run as root to install them" >&2
        exit 1
    fi
    echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # A throw-away test machine need not sync every unpacked file to disk:
    # the test command asks for that (it halves the desktops' install).
    unsafe=()
    [[ "${SVEGLO_APT_UNSAFE_IO:-}" == 1 ]] && unsafe=(-o Dpkg::Options::=--force-unsafe-io)
    apt_waiting update -qq
    apt_waiting install -y -qq --no-install-recommends "${unsafe[@]}" "${missing[@]}" >/dev/null
fi

((build)) || exit 0
cmake --preset default >/dev/null
cmake --build --preset default
