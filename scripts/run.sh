#!/usr/bin/env bash
# Builds Sveglo and runs it in the desktop session it is started from (its
# Wayland compositor, or its X display), or on a private Xvfb when there is
# neither. Only the build's packages (scripts/packages-build.txt) are needed:
# where they are all there it needs no root; a missing one is installed when
# run as root, and named otherwise. The build is the "run" preset's, without
# the tests (build/run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --run
bin=build/run/app/sveglo

# A Wayland session's compositor listens at $WAYLAND_DISPLAY, a name under
# $XDG_RUNTIME_DIR or a path of its own.
wayland="${WAYLAND_DISPLAY:-}"
[[ -z "$wayland" || "$wayland" == /* ]] || wayland="${XDG_RUNTIME_DIR:-}/$wayland"
if [[ -n "$wayland" && -S "$wayland" ]]; then
    exec "$bin"
fi
if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
    exec "$bin"
fi

echo "run: no Wayland compositor or X display answers (WAYLAND_DISPLAY='${WAYLAND_DISPLAY:-}'," \
     "DISPLAY='${DISPLAY:-}'); starting a private Xvfb for Sveglo" >&2
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r display <"$fifo"
rm -f "$fifo"
trap 'kill $xvfb 2>/dev/null || true' EXIT
WAYLAND_DISPLAY= DISPLAY=":$display" "$bin"
