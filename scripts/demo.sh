#!/usr/bin/env bash
# The demo: builds the app and the reference server, starts the server on loopback and runs the
# app against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build -j "$(nproc)"
exec build/Sources/app/brenvox "$@"
