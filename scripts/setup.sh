#!/usr/bin/env bash
# Installs the Debian 12 packages Sveglo needs for one purpose, then
# configures and builds it. Each purpose has its own list in scripts/:
#   packages-build.txt    to build and run (compiler, CMake, the -dev
#                         libraries, the font, Xvfb)
#   packages-test.txt     what the test suite needs besides (desktops, panels,
#                         Wine, clang, lintian, ...)
#   packages-windows.txt  the MinGW-w64 cross build
#   packages-package.txt  packaging (dpkg-dev, wixl, msitools)
# The test suite's purpose also builds the root file system of Debian 13's
# desktops (scripts/rootfs.sh trixie, its list scripts/packages-trixie.txt),
# or reuses it while that list is unchanged; as root only.
#
# Usage: scripts/setup.sh [--run | --package] [--no-build]
#   (no purpose)  every list, and the "default" preset's build (the tests')
#   --run         the build's list alone, and the "run" preset's build
#                 (scripts/run.sh)
#   --package     the build's, the Windows cross build's and the packaging's
#                 lists; no build (scripts/package.sh builds its own)
#   --windows     accepted for old command lines: every list has it already
#   --no-build    only the packages
#
# Nothing here needs root while every package is there: only a missing one is
# installed, and that only as root; anyone else is told which are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

lists=(scripts/packages-build.txt scripts/packages-test.txt scripts/packages-windows.txt
       scripts/packages-package.txt)
preset=default
build=1
rootfs=1
for arg in "$@"; do
    case $arg in
        --run) lists=(scripts/packages-build.txt); preset=run; rootfs=0 ;;
        --package) lists=(scripts/packages-build.txt scripts/packages-windows.txt scripts/packages-package.txt)
                   build=0; rootfs=0 ;;
        --windows) ;;
        --no-build) build=0 ;;
        *) echo "usage: scripts/setup.sh [--run | --package] [--no-build]" >&2; exit 2 ;;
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
        echo "setup: missing packages: ${missing[*]}" >&2
        echo "setup: install them as root (sudo apt-get install --no-install-recommends ${missing[*]}), or run this again as root" >&2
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

if ((rootfs)); then
    if [[ $EUID -eq 0 ]]; then
        scripts/rootfs.sh trixie
    else
        echo "setup: the root file system of Debian 13's desktops is built as root only (scripts/rootfs.sh trixie)" >&2
    fi
fi

((build)) || exit 0
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
