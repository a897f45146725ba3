#!/bin/sh
# Runs a validator if it is installed; exits 77 (skipped) if it is not.
# Usage: run_if_present.sh TOOL ARGS...
command -v "$1" >/dev/null 2>&1 || { echo "skipped: $1 not found"; exit 77; }
exec "$@"
