#!/bin/sh
# Runs a test against the sanitized build and fails it when a sanitizer
# reported anything, even where the test itself passed: a program the test
# ends with a signal, or one run by another account in a session rig, has
# no exit code the test looks at. Every report goes to a file in a fresh
# folder that any account may write to; undefined behaviour also ends the
# program there (the build makes it fatal).
# Usage: run.sh <sanitized-program> <command> [<argument>...]
# Fails when the sanitized program was not built (no clang).
set -u
[ -x "$1" ] || { echo "no sanitized build at $1 (build the sanitize preset)"; exit 1; }
shift
reports=$(mktemp -d "${TMPDIR:-/tmp}/sveglo-sanitize.XXXXXX")
trap 'rm -rf "$reports"' EXIT
chmod 1777 "$reports"
# verify_asan_link_order=0: the held clock is preloaded ahead of ASan's runtime.
export ASAN_OPTIONS="log_path=$reports/asan:verify_asan_link_order=0"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
# Suppressed leaks (fontconfig's, see linux_main.cpp) are no report.
export LSAN_OPTIONS="print_suppressions=0"
status=0
"$@" || status=$?
found=0
for report in "$reports"/*; do
    [ -e "$report" ] || continue
    found=1
    echo "--- sanitizer report $(basename "$report"):"
    cat "$report"
done
if [ "$found" = 1 ]; then
    echo "FAILED: a sanitizer reported the faults above"
    exit 1
fi
exit "$status"
