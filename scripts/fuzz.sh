#!/usr/bin/env bash
# Runs every built fuzzer for the given seconds on a copy of its seed corpus; any crash, leak
# or sanitizer report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${BRENVOX_FUZZ_BUILD:-build-fuzz}
for bin in "$build"/fuzz/fuzz_*; do
    [ -f "$bin" ] && [ -x "$bin" ] || continue
    name=$(basename "$bin"); area=${name#fuzz_}
    work=$(mktemp -d)
    [ -d "fuzz/corpus/$area" ] && cp -r "fuzz/corpus/$area/." "$work/"
    echo "-- $name (${seconds}s)"
    "$bin" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$work/" "$work" 2>"$work.log" \
        || { tail -n 40 "$work.log"; exit 1; }
    rm -rf "$work" "$work.log"
done
