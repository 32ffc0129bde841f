#!/usr/bin/env bash
# The demo: builds the app and the reference server, starts the server on a free loopback port
# and runs the app against it; the server stops when the app exits. Extra arguments go to the app.
# BRENVOX_DEMO_DATA_DIR overrides the server's data folder (its CA and certificate).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build -j "$(nproc)" --target brenvox brenvox-devserver

scratch=$(mktemp -d /tmp/brenvox-demo.XXXXXX)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

server_args=(--port 0)
[ -n "${BRENVOX_DEMO_DATA_DIR:-}" ] && server_args+=(--data-dir "$BRENVOX_DEMO_DATA_DIR")
build/devserver/brenvox-devserver "${server_args[@]}" >"$scratch/server.out" &
server_pid=$!

# The server prints key=value lines and then "ready".
for _ in $(seq 1 300); do
    grep -qx ready "$scratch/server.out" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { echo "demo: brenvox-devserver did not start" >&2; exit 1; }
    sleep 0.1
done
grep -qx ready "$scratch/server.out" || { echo "demo: brenvox-devserver is not ready" >&2; exit 1; }
value() { sed -n "s/^$1=//p" "$scratch/server.out"; }
port=$(value port)
ca_file=$(value ca-file)

echo "demo: reference server on https://127.0.0.1:$port (CA $ca_file)"
echo "demo: sign in with 0911000111 / demo-one-store, or 0922000222 / demo-three-stores (see README)"
status=0
BRENVOX_API_HOST="127.0.0.1:$port" BRENVOX_CA_FILE="$ca_file" build/Sources/app/brenvox "$@" || status=$?
exit $status
