#!/usr/bin/env bash
# brenvox on a real X11 desktop: xfwm4 with xfce4-panel on a display of its own (Xvfb) inside a
# private session bus. Checks, with the pointer and the launcher's ways of starting a program:
#   - dragging the top strip of the login screen moves the window;
#   - dragging the bottom-right corner resizes it, and the left edge does over the web page;
#   - the tray item is in the panel's status area, and a left click on it shows the hidden window;
#   - a second launch with a link and a launcher's DESKTOP_STARTUP_ID, while another program has
#     the focus, makes brenvox the active window (_NET_ACTIVE_WINDOW);
#   - the window's WM_CLASS instance is the desktop ID;
#   - signed in (over AT-SPI, against the reference server), the settings' "使用系統標題列與邊框"
#     gives the window xfwm4's title bar and borders at once, and takes them away again.
# Usage: scripts/real-desktop-xfwm4.sh [path/to/brenvox [path/to/brenvox-devserver]]
# (screenshots in $BRENVOX_SCREENSHOTS, default build/real-desktop)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "${1:-$root/build/Sources/app/brenvox}")
server=$(realpath "${2:-$(dirname "$exe")/../../devserver/brenvox-devserver}")
shots=$(realpath -m "${BRENVOX_SCREENSHOTS:-$root/build/real-desktop}")
desktop_id=app.brenvox.Brenvox
for tool in xfwm4 xfce4-panel xdotool xprop import xcalc gdbus python3 curl; do
    command -v "$tool" >/dev/null || { echo "real-desktop-xfwm4: $tool is missing: bash scripts/deps.sh installs it" >&2; exit 1; }
done

if [ -z "${BRENVOX_REAL_DESKTOP_INSIDE:-}" ]; then
    # A display and bus of our own: a window manager must not take over a display other tests use.
    export BRENVOX_REAL_DESKTOP_INSIDE=1
    BRENVOX_IN_SESSION='' exec bash "$root/scripts/with-session.sh" bash "$0" "$exe" "$server"
fi

mkdir -p "$shots"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
fail() {
    echo "real-desktop-xfwm4: FAIL: $*" >&2
    import -window root "$shots/xfwm4-failure.png" 2>/dev/null || true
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
geometry() { # window → "x y w h" of its frame on screen
    xdotool getwindowgeometry --shell "$1" | awk -F= '/^X=/{x=$2}/^Y=/{y=$2}/^WIDTH=/{w=$2}/^HEIGHT=/{h=$2}END{print x, y, w, h}'
}
position() { geometry "$1" | cut -d' ' -f1-2; }
size() { geometry "$1" | cut -d' ' -f3-4; }
visible() { xdotool search --onlyvisible --classname "^$desktop_id\$" >/dev/null; }
watcher() { # a property of the StatusNotifierWatcher
    gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher "$1" 2>/dev/null
}
active_window() { xdotool getactivewindow 2>/dev/null || echo 0; }
# X server time: Xvfb's clock is the monotonic clock in milliseconds.
server_time() { python3 -c 'import time; print(int(time.clock_gettime(time.CLOCK_MONOTONIC) * 1000) & 0xffffffff)'; }

# The panel with only its status area (the notification area and StatusNotifier host), so that
# its first start asks nothing.
panel_config="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
mkdir -p "$panel_config"
cat >"$panel_config/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=640;y=785"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
XML

# Focus stealing prevention on, as GNOME and KDE have it: a window that asks for the focus must
# show a user action newer than the user's last one.
cat >"$panel_config/xfwm4.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="prevent_focus_stealing" type="bool" value="true"/>
  </property>
</channel>
XML

xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &
pids+=($!)
until_true 10 'xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1' || fail "xfwm4 did not start"
xfce4-panel --disable-wm-check >/dev/null 2>&1 &
pids+=($!)
until_true 20 'watcher IsStatusNotifierHostRegistered | grep -q true' || fail "the panel's status area did not start"

"$server" --port 0 --data-dir "$HOME/server" >"$HOME/server.out" 2>"$shots/xfwm4-server.log" &
pids+=($!)
until_true 30 'grep -qx ready "$HOME/server.out"' || fail "brenvox-devserver did not start"
value() { sed -n "s/^$1=//p" "$HOME/server.out"; }
ca_file=$(value ca-file)
# How often the workspace page has said it is ready.
readies() {
    curl -sf --cacert "$ca_file" -H "X-Devserver-Token: $(value control-token)" \
        "https://127.0.0.1:$(value port)/devserver/control/log?path=*" | grep -o '/api/ready' | wc -l
}
# The window manager's frame around a window: "left, right, top, bottom".
frame() { xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.* = //p'; }

export BRENVOX_API_HOST="127.0.0.1:$(value port)" BRENVOX_CA_FILE="$ca_file" QT_QPA_PLATFORM=xcb \
    QTWEBENGINE_DISABLE_SANDBOX=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$exe" >"$shots/xfwm4-brenvox.log" 2>&1 &
pids+=($!)
window=$(timeout 30 xdotool search --sync --onlyvisible --classname "^$desktop_id\$" | head -1) \
    || fail "no window with WM_CLASS instance $desktop_id"
until_true 10 '[ "$(active_window)" = "$window" ]' \
    || fail "the first window did not get the focus (active $(active_window), brenvox $window)"
# Room around the window for the moves below.
xdotool windowsize "$window" 1000 640 windowmove "$window" 60 40
until_true 5 '[ "$(geometry "$window")" = "60 40 1000 640" ]' || fail "the window manager did not place the window"
sleep 1
import -window root "$shots/xfwm4-login.png"

# Move: press on the strip's background (right of the drawn buttons, above the form) and drag.
# The window manager follows the pointer from where it is when it takes the grab, so the
# window moves by about the distance dragged after the press.
read -r x y w h <<<"$(geometry "$window")"
xdotool mousemove $((x + w - 200)) $((y + 20)) mousedown 1
sleep 0.3
for step in 1 2 3 4 5 6; do xdotool mousemove $((x + w - 200 + step * 20)) $((y + 20 + step * 10)); sleep 0.05; done
sleep 0.2
xdotool mouseup 1
moved() { read -r nx ny _ _ <<<"$(geometry "$window")"; [ "$nx" -ge $((x + 60)) ] && [ "$ny" -ge $((y + 30)) ]; }
until_true 5 moved || fail "dragging the top strip did not move the window: $(geometry "$window"), was $x $y"

# Resize: the bottom-right corner, 2 px in from the edges.
read -r x y w h <<<"$(geometry "$window")"
xdotool mousemove $((x + w - 2)) $((y + h - 2)) mousedown 1
sleep 0.3
for step in 1 2 3 4 5; do xdotool mousemove $((x + w - 2 - step * 12)) $((y + h - 2 - step * 6)); sleep 0.05; done
sleep 0.2
xdotool mouseup 1
resized() { read -r nx ny nw nh <<<"$(geometry "$window")"; [ "$nx $ny" = "$x $y" ] && [ "$nw" -le $((w - 30)) ] && [ "$nh" -le $((h - 15)) ]; }
until_true 5 resized || fail "dragging the corner did not resize the window: $(geometry "$window"), was $x $y $w $h"
import -window root "$shots/xfwm4-moved-resized.png"

# The tray item is registered with the panel's host and drawn in the panel.
items=$(watcher RegisteredStatusNotifierItems)
item=$(grep -o "':[0-9.]*/StatusNotifierItem'" <<<"$items" | head -1 | tr -d "'")
[ -n "$item" ] || fail "no tray item in the panel: $items"
import -window root "$shots/xfwm4-tray.png"

# Closing hides the window; a left click on the tray item shows it.
xdotool key ctrl+w
until_true 5 '! visible' \
    || fail "Ctrl+W did not hide the window"
# The panel holds only its status area, so our item is its first icon, at the panel's left end.
xdotool mousemove 12 785 click 1

until_true 5 visible \
    || fail "a click on the tray item did not show the window"
sleep 0.5
import -window root "$shots/xfwm4-tray-activated.png"

# Another program takes the focus; a launcher starts brenvox again with a link and its id.
xcalc >/dev/null 2>&1 &
pids+=($!)
calc=$(timeout 10 xdotool search --sync --onlyvisible --class '^XCalc$' | head -1) || fail "xcalc did not start"
until_true 10 '[ "$(active_window)" = "$calc" ]' || fail "xcalc did not take the focus"
# The user works in it (a click on its display): the window manager's last user action.
read -r cx cy _ _ <<<"$(geometry "$calc")"
xdotool mousemove $((cx + 100)) $((cy + 40)) click 1
sleep 0.3
DESKTOP_STARTUP_ID="xfce4-panel-$$-brenvox-0_TIME$(server_time)" "$exe" 'brenvox://open?path=/chats' \
    || fail "the second launch failed"
until_true 10 '[ "$(active_window)" = "$window" ]' \
    || fail "the relaunch did not focus brenvox (active $(active_window), brenvox $window)"
sleep 0.5
import -window root "$shots/xfwm4-relaunch.png"

# A desktop action of our entry is a launch too.
xdotool windowactivate --sync "$calc"
until_true 10 '[ "$(active_window)" = "$calc" ]' || fail "xcalc did not take the focus back"
DESKTOP_STARTUP_ID="xfce4-panel-$$-brenvox-1_TIME$(server_time)" "$exe" 'brenvox-desktop://action/show' \
    || fail "the action's launch failed"
until_true 10 '[ "$(active_window)" = "$window" ]' || fail "the desktop action did not focus brenvox"

# The window manager's title bar and borders, switched on and off in the settings.
/usr/bin/python3 "$root/tests/support/atspi-drive.py" sign-in 0911000111 demo-one-store \
    || fail "could not sign in over AT-SPI"
until_true 60 '[ "$(readies)" -ge 1 ]' || fail "the workspace page did not come up"
[ "$(frame "$window")" = "0, 0, 0, 0" ] || fail "the frameless window has a frame: $(frame "$window")"
# The edges resize over the web page too: the left edge, 2 px in, dragged outwards.
read -r x y w h <<<"$(geometry "$window")"
xdotool mousemove $((x + 1)) $((y + h / 2)) mousedown 1
sleep 0.3
for step in 1 2 3 4 5; do xdotool mousemove $((x + 1 - step * 8)) $((y + h / 2)); sleep 0.05; done
sleep 0.2
xdotool mouseup 1
widened() { read -r nx _ nw _ <<<"$(geometry "$window")"; [ "$nx" -le $((x - 20)) ] && [ "$nw" -ge $((w + 20)) ]; }
until_true 5 widened || fail "dragging the left edge over the page did not resize: $(geometry "$window"), was $x $y $w $h"
DESKTOP_STARTUP_ID="xfce4-panel-$$-brenvox-2_TIME$(server_time)" "$exe" 'brenvox-desktop://action/settings' \
    || fail "the settings action's launch failed"
/usr/bin/python3 "$root/tests/support/atspi-drive.py" toggle 使用系統標題列與邊框 || fail "no title bar switch"
framed() { read -r _ _ top _ <<<"$(frame "$window" | tr -d ,)"; [ "${top:-0}" -gt 0 ]; }
until_true 10 framed || fail "the switch did not give the window a title bar: $(frame "$window")"
[ "$(xdotool search --onlyvisible --classname "^$desktop_id\$" | head -1)" = "$window" ] \
    || fail "the window was replaced"
sleep 0.5
import -window root "$shots/xfwm4-system-title-bar.png"
/usr/bin/python3 "$root/tests/support/atspi-drive.py" toggle 使用系統標題列與邊框 || fail "no title bar switch"
until_true 10 '! framed' || fail "the switch did not take the title bar away: $(frame "$window")"
echo "real-desktop-xfwm4: ok"
