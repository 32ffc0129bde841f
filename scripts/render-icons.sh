#!/usr/bin/env bash
# Renders the app icon's PNG sizes for the hicolor theme from its SVG source. Run it after
# changing the SVG and commit the result: the build itself only copies the files.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
source=Sources/BrenvoxDesktop/resources/icons/app.svg
for size in 16 22 24 32 48 64 128 256 512; do
    folder=data/icons/hicolor/${size}x${size}/apps
    mkdir -p "$folder"
    rsvg-convert --width "$size" --height "$size" "$source" --output "$folder/app.brenvox.Brenvox.png"
done
