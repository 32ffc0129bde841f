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
    # The bus starts on demand only the services linked here: every one the system has except a
    # notification daemon (dunst's would start without a display and crash). Tests that want a
    # notification service start their own, e.g. through scripts/with-dunst.sh. Buses that tests
    # start themselves use the same configuration (BRENVOX_DBUS_CONFIG).
    mkdir -p "$scratch/dbus/services"
    for file in /usr/share/dbus-1/services/*.service; do
        [ -e "$file" ] || continue
        grep -q '^Name=org\.freedesktop\.Notifications$' "$file" || ln -s "$file" "$scratch/dbus/services/"
    done
    export BRENVOX_DBUS_CONFIG="$scratch/dbus/session.conf"
    cat >"$BRENVOX_DBUS_CONFIG" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$scratch/dbus/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <!-- A desktop session bus's limits (dbus-daemon's built-in ones are the system bus's, such as
       128 pending replies per connection, which a burst of notifications exceeds). -->
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_incoming_unix_fds">250000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_outgoing_unix_fds">250000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="pending_fd_timeout">150000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
CONF
    status=0
    dbus-run-session --config-file="$BRENVOX_DBUS_CONFIG" -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@" || status=$?
    rm -rf "$scratch"
    exit $status
fi

# A throwaway password: this keyring lives only as long as this session.
echo -n "brenvox-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
exec "$@"
