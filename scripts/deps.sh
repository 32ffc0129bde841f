#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need. Idempotent:
# does nothing when every package is already installed.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang libclang-rt-14-dev clang-format
    qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
    qt6-multimedia-dev qt6-svg-dev qt6-declarative-dev qt6-httpserver-dev qt6-websockets-dev qt6-qpa-plugins
    qcoro-qt6-dev libsecret-1-dev libgl-dev libxkbcommon-dev libssl-dev openssl libbenchmark-dev
    gnome-keyring dbus dbus-x11 libglib2.0-bin xvfb xauth fonts-noto-cjk poppler-utils dunst
    desktop-file-utils appstream xdg-utils dpkg-dev file xdotool python3 libsecret-tools iproute2 util-linux
    # Wayland next to X11: the window system plugin the package recommends, and the X11 calls of
    # window activation.
    qt6-wayland libxcb1-dev
    # The real-desktop tests: xfwm4 with its panel under Xvfb, sway headless with a launcher
    # stand-in built against wayland-client.
    xfwm4 xfce4-panel x11-utils x11-apps imagemagick sway grim foot libwayland-dev libwayland-bin wayland-protocols
    curl python3-pyatspi
    # The app benchmark's window watcher, compiled by the test command.
    libx11-dev libxdamage-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
