#!/usr/bin/env bash
# Runs every built fuzzer for the given seconds on a copy of its seed corpus; any crash, leak
# or sanitizer report fails, and so does a build folder without a fuzzer for every fuzz/ source.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${BRENVOX_FUZZ_BUILD:-build-fuzz}
bins=()
for bin in "$build"/fuzz/fuzz_*; do
    [ -f "$bin" ] && [ -x "$bin" ] && bins+=("$bin")
done
expected=$(find fuzz -maxdepth 1 -name 'fuzz_*.cpp' | wc -l)
if [ "${#bins[@]}" -eq 0 ] || [ "${#bins[@]}" -lt "$expected" ]; then
    echo "fuzz.sh: ${#bins[@]} fuzzers built in $build/fuzz, $expected in fuzz/ (build the fuzzers target)" >&2
    exit 1
fi
for bin in "${bins[@]}"; do
    name=$(basename "$bin"); area=${name#fuzz_}
    work=$(mktemp -d)
    [ -d "fuzz/corpus/$area" ] && cp -r "fuzz/corpus/$area/." "$work/"
    echo "-- $name (${seconds}s)"
    "$bin" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$work/" "$work" 2>"$work.log" \
        || { tail -n 40 "$work.log"; exit 1; }
    rm -rf "$work" "$work.log"
done
