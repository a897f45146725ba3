#!/bin/sh
# Runs one libFuzzer harness for a bounded time on a fresh corpus grown from
# its seeds, and prints libFuzzer's final figures (executions, speed).
# Usage: run.sh <harness> <seed-folder> <seconds>
set -eu
harness=$1 seeds=$2 seconds=$3
[ -x "$harness" ] || { echo "no harness at $harness (build the fuzz preset)"; exit 77; }
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# -timeout: one input taking this long is a hang; -rss_limit_mb: a leak.
"$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="${TMPDIR:-/tmp}/$(basename "$harness")-" "$corpus" "$seeds"
