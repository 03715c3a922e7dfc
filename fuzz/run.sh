#!/bin/sh
# Runs a fuzz target over its seeds: run.sh TARGET SEEDS [libFuzzer options...]. What the run
# finds goes to a fresh folder (removed after), never into the seeds.
set -u
target=$1
seeds=$2
shift 2
found=$(mktemp -d)
"$target" -max_len=4096 -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 "$@" "$found" "$seeds"
status=$?
rm -rf "$found"
exit $status
