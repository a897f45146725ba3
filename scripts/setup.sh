#!/usr/bin/env bash
# Installs what Sveglo needs on a Debian 12 machine (as root), then configures
# and builds it. Usage: scripts/setup.sh [--windows]
#   --windows  also install the MinGW cross tools and Wine for the Windows build
set -euo pipefail
cd "$(dirname "$0")/.."

lists=(scripts/packages.txt)
if [[ "${1:-}" == "--windows" && -f scripts/packages-windows.txt ]]; then
    lists+=(scripts/packages-windows.txt)
fi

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
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake --preset default >/dev/null
cmake --build --preset default
