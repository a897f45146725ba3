#!/usr/bin/env bash
# Sets Sveglo up (every package list: the build's, the tests', the Windows
# cross build's and the packaging's; the "default" preset's build) and runs
# the whole test suite: unit tests, end-to-end runs under Xvfb, and the
# Windows build's checks under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
SVEGLO_APT_UNSAFE_IO=1 scripts/setup.sh
ctest --preset default "$@"
