#!/usr/bin/env bash
# Builds Sveglo and runs it on $DISPLAY, or on a private Xvfb when there is no
# display. Only the build's packages (scripts/packages-build.txt) are needed:
# where they are all there it needs no root; a missing one is installed when
# run as root, and named otherwise. The build is the "run" preset's, without
# the tests (build/run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --run
bin=build/run/app/sveglo

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
    exec "$bin"
fi

echo "run: no usable display (DISPLAY='${DISPLAY:-}'); starting a private Xvfb for Sveglo" >&2
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r display <"$fifo"
rm -f "$fifo"
trap 'kill $xvfb 2>/dev/null || true' EXIT
DISPLAY=":$display" "$bin"
