#!/usr/bin/env bash
# The test command: installs what is missing, builds (the benchmarks too, without running them),
# and runs every test; then the core tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzzer for a short time. Ends with the number of skipped
# tests, which must be 0 in CI (the CI variable set).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/deps.sh

# A compiler cache speeds up repeated builds when the machine has one; nothing depends on it.
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# QtTest's own count of skipped functions and rows in CTest's log of the last run in a build
# folder; each test that skipped something is named on standard error.
skipped_in() {
    local log="$1/Testing/Temporary/LastTest.log"
    [ -f "$log" ] || { echo 0; return; }
    awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
         /^Totals: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped/ {
             if ($6 > 0) { print "   skipped in " name ": " $6 > "/dev/stderr"; n += $6 } }
         END { print n + 0 }' "$log"
}

echo "== format"
# Every C++ file as .clang-format lays it out; the check names the files that differ.
unformatted=$(git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning:.*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
    echo "not formatted (clang-format -i FILE):" >&2
    echo "$unformatted" >&2
    exit 1
fi

echo "== build"
# The benchmarks are built with the tree (explicitly on: a cached OFF would drop them unseen).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRENVOX_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build build -j "$jobs"
# The app benchmark's window watcher is compiled by its script when it runs: compile it here too.
cc -O2 -Wall -Werror -o build/bench/xwatch bench/app/xwatch.c -lX11 -lXdamage

echo "== tests"
bash scripts/with-session.sh ctest --test-dir "$root/build" --output-on-failure -j "$jobs" ${BRENVOX_CTEST_ARGS:-}

echo "== core tests with ASan and UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRENVOX_CORE_ONLY=ON -DBRENVOX_SANITIZE=ON "${launcher[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    bash scripts/with-session.sh ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -L core

if [ -d fuzz ] && ls fuzz/fuzz_*.cpp >/dev/null 2>&1; then
    echo "== fuzzers"
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBRENVOX_CORE_ONLY=ON -DBRENVOX_FUZZ=ON "${launcher[@]}" >/dev/null
    cmake --build build-fuzz -j "$jobs" --target fuzzers
    bash scripts/fuzz.sh "${BRENVOX_FUZZ_SECONDS:-20}"
fi
skipped=$(( $(skipped_in build) + $(skipped_in build-asan) ))
echo "== skipped tests: $skipped"
if [ -n "${CI:-}" ] && [ "$skipped" -ne 0 ]; then
    echo "skipped tests in CI: every test must run here" >&2
    exit 1
fi
echo "== all tests passed"
