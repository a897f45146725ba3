#!/bin/sh
# Builds the fuzz preset (clang 14 with ASan and UBSan) from the source tree.
# Usage: build.sh <source-dir>
set -eu
cd "$1"
command -v clang++-14 >/dev/null || { echo "clang++-14 is not installed"; exit 77; }
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
