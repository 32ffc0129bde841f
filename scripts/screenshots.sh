#!/usr/bin/env bash
# Screenshots of every screen and state of the main window, at 100 % and 200 %, under Xvfb
# against an in-process reference server. Output: build/screenshots/{100,200}/*.png
#   scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target brenvox-screenshots
out="$build/screenshots"
rm -rf "$out"
export QTWEBENGINE_DISABLE_SANDBOX=1 QT_QPA_PLATFORM=xcb
scratch=$(mktemp -d /tmp/brenvox-shots.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
xvfb-run -a -s "-screen 0 1280x820x24" "$build/tests/e2e/brenvox-screenshots" "$out/100"
QT_SCALE_FACTOR=2 xvfb-run -a -s "-screen 0 2560x1640x24" "$build/tests/e2e/brenvox-screenshots" "$out/200"
echo "screenshots in $out"
