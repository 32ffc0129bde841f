#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test; then the core tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzzer for a short time.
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

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" >/dev/null
cmake --build build -j "$jobs"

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
echo "== all tests passed"
