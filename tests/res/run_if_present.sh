#!/bin/sh
# Runs a validator if it is installed; fails if it is not.
# Usage: run_if_present.sh TOOL ARGS...
command -v "$1" >/dev/null 2>&1 || { echo "missing: $1 not found"; exit 1; }
exec "$@"
