#!/bin/sh
# Cross-builds the unit tests for Windows and runs them under a release's Wine
# (run_unit.py: the host's, or that in a release's root file system), in a
# fresh prefix that is removed afterwards. GoogleTest is built from the
# sources Debian ships, with the posix thread flavour of MinGW-w64 (the win32
# flavour has no std::mutex). Fails when a tool is missing.
#
# Usage: unit_wine.sh SOURCE_DIR WORK_DIR GENERATOR [RELEASE]
set -eu
src=$1
work=$2
generator=$3
release=${4:-bookworm}

for tool in x86_64-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool not found"; exit 1; }
done
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "missing: no GoogleTest sources"; exit 1; }

cmake -S "$src" -B "$work" -G "$generator" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-mingw-w64.cmake" -DSVEGLO_MINGW_THREADS=posix \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DSVEGLO_TESTS=ON -DSVEGLO_WERROR=ON >/dev/null
cmake --build "$work" --target unit_tests

exec /usr/bin/python3 "$src/tests/win/run_unit.py" "$release" "$work/tests/unit_tests.exe" "$src"
