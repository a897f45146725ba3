#!/usr/bin/env bash
# Sets Sveglo up (packages for Linux and the Windows cross build, build) and
# runs the whole test suite: unit tests, end-to-end runs under Xvfb, and the
# Windows build's checks under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
SVEGLO_APT_UNSAFE_IO=1 scripts/setup.sh --windows
ctest --preset default "$@"
