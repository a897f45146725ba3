#!/bin/sh
# Cross-builds the program for Windows with the project's toolchain file, as
# the "windows" preset does but into WORK_DIR, and the smoke test's own
# Windows helpers beside it (tray_quit.exe links the backend's libraries).
# Fails when the MinGW-w64 tools are not installed.
#
# Usage: build_exe.sh SOURCE_DIR WORK_DIR GENERATOR
set -eu
src=$1
work=$2
generator=$3

for tool in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-windres; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool not found"; exit 1; }
done
cxx=x86_64-w64-mingw32-g++
command -v x86_64-w64-mingw32-g++-win32 >/dev/null 2>&1 && cxx=x86_64-w64-mingw32-g++-win32

cmake -S "$src" -B "$work/build" -G "$generator" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DSVEGLO_TESTS=OFF -DSVEGLO_WERROR=ON
cmake --build "$work/build"
for helper in mouse_watch poke; do
    "$cxx" -std=c++20 -Os -Wall -Wextra -Werror -static -s \
        -o "$work/$helper.exe" "$src/tests/win/$helper.cpp"
done
# tray_quit drives the backend itself, from the libraries just built.
lib=$work/build/kit
"$cxx" -std=c++20 -Os -Wall -Wextra -Werror -static -s \
    -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601 -DWINVER=0x0601 \
    -I"$work/build/kit-include/win32" -I"$work/build/kit-include/platform" \
    -o "$work/tray_quit.exe" "$src/tests/win/tray_quit.cpp" \
    "$lib/platform/win32/libkit_win32.a" "$lib/platform/win32/libkit_win32_rules.a" "$lib/libkit_platform.a" \
    -luser32 -lgdi32 -lmsimg32 -lshell32
