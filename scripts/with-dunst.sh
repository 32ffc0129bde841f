#!/usr/bin/env bash
# Runs a command with the real dunst as the notification service, on the current session bus and
# display: inside scripts/with-session.sh, e.g.
#   bash scripts/with-session.sh scripts/with-dunst.sh build/Sources/app/brenvox
# `dunstctl count displayed` and `dunstctl action 0` (a click on the newest) then act on it.
# It owns org.freedesktop.Notifications, so nothing else on that bus may claim the name.
set -euo pipefail

[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -n "${DISPLAY:-}" ] || {
    echo "with-dunst.sh: run it inside scripts/with-session.sh" >&2
    exit 2
}
# The packaged configuration (it renders markup in the body), not one of the user's.
conf=/etc/xdg/dunst/dunstrc
dunst ${conf:+-config "$conf"} &
dunst_pid=$!
trap 'kill "$dunst_pid" 2>/dev/null; wait "$dunst_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.Notifications 2>/dev/null | grep -q true; then
        break
    fi
    sleep 0.1
done
"$@"
