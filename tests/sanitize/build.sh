#!/bin/sh
# Builds the sanitize preset (clang 14 with ASan and UBSan) from the source
# tree: every target, as the default build makes them with g++.
# Usage: build.sh <source-dir>
set -eu
cd "$1"
command -v clang++-14 >/dev/null || { echo "clang++-14 is not installed"; exit 1; }
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
