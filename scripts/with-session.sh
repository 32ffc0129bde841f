#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring (a real Secret
# Service) and a virtual X display. Used by the test command; nothing touches the user's own
# keyring or bus.
set -euo pipefail

if [ -z "${BRENVOX_IN_SESSION:-}" ]; then
    export BRENVOX_IN_SESSION=1
    scratch=$(mktemp -d /tmp/brenvox-session.XXXXXX)
    export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
        XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    status=0
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@" || status=$?
    rm -rf "$scratch"
    exit $status
fi

# A throwaway password: this keyring lives only as long as this session.
echo -n "brenvox-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
exec "$@"
