#!/usr/bin/env bash
# brenvox on a real Wayland desktop: sway, headless (pixman renderer), brenvox on Qt's Wayland
# plugin with the web engine's sandbox on, run as an unprivileged user (sway refuses root; the
# sandbox is what users get), against the reference server. Checks:
#   - the window's app_id is the desktop ID;
#   - the login screen signs in, driven over AT-SPI, and the workspace page comes up;
#   - with foot focused, a relaunch without a token leaves the focus alone;
#   - a second `brenvox brenvox://open?path=/chats` started the way a launcher starts it (an
#     xdg-activation token from the compositor in XDG_ACTIVATION_TOKEN) focuses brenvox (sway's
#     focus_on_window_activation is "focus", as GNOME honours a valid token), and the page
#     requests its chats.
# Usage: scripts/real-desktop-sway.sh [path/to/brenvox [path/to/brenvox-devserver]]
# (screenshots in $BRENVOX_SCREENSHOTS, default build/real-desktop). As root it runs itself as
# the user brenvox-rd, created if missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "${1:-$root/build/Sources/app/brenvox}")
server=$(realpath "${2:-$(dirname "$exe")/../../devserver/brenvox-devserver}")
shots=$(realpath -m "${BRENVOX_SCREENSHOTS:-$root/build/real-desktop}")
desktop_id=app.brenvox.Brenvox
user=brenvox-rd
for tool in sway swaymsg grim foot wayland-scanner cc dbus-run-session curl; do
    command -v "$tool" >/dev/null || { echo "real-desktop-sway: $tool is missing: bash scripts/deps.sh installs it" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null \
    || { echo "real-desktop-sway: pyatspi is missing: bash scripts/deps.sh installs it" >&2; exit 1; }

if [ "$(id -u)" = 0 ]; then
    id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    work=$(mktemp -d /tmp/brenvox-sway.XXXXXX)
    chown "$user" "$work"
    status=0
    runuser -u "$user" -- env -i PATH="$PATH" LANG=C.UTF-8 BRENVOX_SWAY_WORK="$work" \
        bash "$0" "$exe" "$server" || status=$?
    mkdir -p "$shots"
    cp "$work"/shots/* "$shots"/ 2>/dev/null || true
    rm -rf "$work"
    exit $status
fi

work=${BRENVOX_SWAY_WORK:-$(mktemp -d /tmp/brenvox-sway.XXXXXX)}
if [ -z "${BRENVOX_REAL_DESKTOP_INSIDE:-}" ]; then
    export BRENVOX_REAL_DESKTOP_INSIDE=1 HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
        XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$work/shots"
    chmod 700 "$XDG_RUNTIME_DIR"
    exec dbus-run-session -- bash "$0" "$exe" "$server"
fi
shots_here="$work/shots"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
fail() {
    echo "real-desktop-sway: FAIL: $*" >&2
    grim "$shots_here/sway-failure.png" 2>/dev/null || true
    swaymsg -t get_tree >"$shots_here/sway-failure-tree.json" 2>/dev/null || true
    exit 1
}
# Evaluates a condition (one string, so that it is expanded afresh) every 0.1 s for up to $1 seconds.
until_true() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        if eval "$*"; then return 0; fi
        sleep 0.1
    done
    return 1
}
# The focused window's app_id, or nothing.
focused() {
    swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("focused") and n.get("app_id"): print(n["app_id"])
    for c in n.get("nodes", []) + n.get("floating_nodes", []): walk(c)
walk(json.load(sys.stdin))'
}
has_window() {
    swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    found = n.get("app_id") == sys.argv[1]
    return found or any(walk(c) for c in n.get("nodes", []) + n.get("floating_nodes", []))
sys.exit(0 if walk(json.load(sys.stdin)) else 1)' "$1"
}

# The launcher stand-in, built against the compositor protocol Debian ships.
protocol=/usr/share/wayland-protocols/staging/xdg-activation/xdg-activation-v1.xml
mkdir -p "$work/launcher"
wayland-scanner client-header "$protocol" "$work/launcher/xdg-activation-v1-client-protocol.h"
wayland-scanner private-code "$protocol" "$work/launcher/xdg-activation-v1-protocol.c"
cc -I"$work/launcher" -o "$work/launcher/launch" "$root/tests/support/launcher/xdg-activation-launch.c" \
    "$work/launcher/xdg-activation-v1-protocol.c" -lwayland-client

cat >"$work/sway.conf" <<'CONF'
output HEADLESS-1 resolution 1280x800
xwayland disable
focus_on_window_activation focus
default_border pixel 1
CONF
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c "$work/sway.conf" \
    >"$shots_here/sway.log" 2>&1 &
pids+=($!)
until_true 20 'ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock "$XDG_RUNTIME_DIR"/wayland-? >/dev/null 2>&1' \
    || fail "sway did not start"
SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -1)
WAYLAND_DISPLAY=$(basename "$(ls "$XDG_RUNTIME_DIR"/wayland-* | grep -v lock | head -1)")
export SWAYSOCK WAYLAND_DISPLAY
unset DISPLAY

"$server" --port 0 --data-dir "$work/server" >"$work/server.out" 2>"$shots_here/sway-server.log" &
pids+=($!)
until_true 30 'grep -qx ready "$work/server.out"' || fail "brenvox-devserver did not start"
value() { sed -n "s/^$1=//p" "$work/server.out"; }
port=$(value port)
ca_file=$(value ca-file)
control_token=$(value control-token)
# The server's log of the workspace's requests to a path.
requests() {
    curl -sf --cacert "$ca_file" -H "X-Devserver-Token: $control_token" \
        "https://127.0.0.1:$port/devserver/control/log?path=*" | /usr/bin/python3 -c '
import json, sys
print(sum(1 for e in json.load(sys.stdin) if e["path"].endswith(sys.argv[1])))' "$1"
}

# A desktop session has its keyring: the sign-in is stored there, as on a real one.
echo -n "brenvox-sway" | gnome-keyring-daemon --unlock --components=secrets >/dev/null \
    || fail "gnome-keyring-daemon did not start"

# The shipped configuration: Qt's Wayland plugin and the web engine's sandbox.
export QT_QPA_PLATFORM=wayland BRENVOX_API_HOST="127.0.0.1:$port" BRENVOX_CA_FILE="$ca_file" \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset QTWEBENGINE_DISABLE_SANDBOX
"$exe" >"$shots_here/sway-brenvox.log" 2>&1 &
pids+=($!)
until_true 30 'has_window "$desktop_id"' || fail "no window with app_id $desktop_id"
until_true 10 '[ "$(focused)" = "$desktop_id" ]' || fail "the first window is not focused"
sleep 1
grim "$shots_here/sway-login.png"

/usr/bin/python3 "$root/tests/support/atspi-drive.py" sign-in 0911000111 demo-one-store \
    || fail "could not sign in over AT-SPI"
until_true 60 '[ "$(requests /api/ready)" -ge 1 ]' || fail "the workspace page did not come up"
sleep 1
grim "$shots_here/sway-workspace.png"

foot sleep 600 >"$shots_here/sway-foot.log" 2>&1 &
pids+=($!)
until_true 10 '[ "$(focused)" = "foot" ]' || fail "foot did not take the focus"

# Without a token sway leaves the focus where it is: the relaunch alone does not do it.
"$exe" || fail "the second launch failed"
sleep 1
[ "$(focused)" = "foot" ] || fail "a relaunch without a token took the focus"

# A desktop action of our entry ("設定…") is a launch too.
"$work/launcher/launch" "$exe" 'brenvox-desktop://action/settings' || fail "the action's launch failed"
until_true 10 '[ "$(focused)" = "$desktop_id" ]' || fail "the desktop action did not focus brenvox ($(focused))"
swaymsg '[app_id="foot"] focus' >/dev/null
until_true 10 '[ "$(focused)" = "foot" ]' || fail "foot did not take the focus back"

chats=$(requests /api/chats)
"$work/launcher/launch" "$exe" 'brenvox://open?path=/chats' || fail "the launch with a token failed"
until_true 10 '[ "$(focused)" = "$desktop_id" ]' || fail "the relaunch with a token did not focus brenvox ($(focused))"
until_true 20 '[ "$(requests /api/chats)" -gt "$chats" ]' || fail "the page did not open its chats"
sleep 0.5
grim "$shots_here/sway-relaunch.png"
echo "real-desktop-sway: ok"
