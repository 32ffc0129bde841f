#!/usr/bin/env python3
"""The real brenvox executable with the real notification daemon: dunst on the rig's X display and
on a bus of this test's own. After a sign-in through the login screen the window is closed, the
reference server makes an order, dunst shows it, and `dunstctl action 0` (a click on it) brings the
window back on that order's page.

Environment: BRENVOX_APP, BRENVOX_DEVSERVER (executables), DISPLAY; BRENVOX_DBUS_CONFIG (the rig's
bus configuration) when set."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import (ACCOUNT, in_scratch, PASSWORD, STORE, Server, children, diagnostics, fail, quit_with_ctrl_q,  # noqa: E402
                     read_line, spawn, step, wait_for, xdotool)


def main():
    for name in ("BRENVOX_APP", "BRENVOX_DEVSERVER", "DISPLAY"):
        if not os.environ.get(name):
            fail("%s is not set (run under scripts/with-session.sh)" % name)
    for tool in ("xdotool", "dunst", "dunstctl"):
        if not shutil.which(tool):
            fail("%s is missing (scripts/deps.sh installs it)" % tool)

    in_scratch("brenvox-e2e-dunst.", run)


def dunstctl(env, *args):
    result = subprocess.run(["dunstctl", *args], env=env, capture_output=True, text=True, timeout=10)
    if result.returncode != 0:
        fail("dunstctl %s: %s" % (" ".join(args), result.stderr.strip()))
    return result.stdout.strip()


def dunst_history(env):
    """Every notification dunst has shown or shows, newest first: [{summary, body, appname, id}]."""
    # `dunstctl history` lists only those already closed; the displayed ones are in `count`.
    data = json.loads(dunstctl(env, "history") or "{}")
    entries = data.get("data", [[]])[0] if data.get("data") else []
    return [{key: entry.get(key, {}).get("data") for key in ("summary", "body", "appname", "id")}
            for entry in entries]


def run(env, scratch):
    # A bus of our own, where dunst is the only notification service.
    config = os.environ.get("BRENVOX_DBUS_CONFIG")
    bus = spawn(["dbus-daemon", "--config-file=" + config if config else "--session", "--nofork",
                 "--print-address=1"], env, stdout=subprocess.PIPE)
    env["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus, "dbus-daemon")
    keyring = spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                    env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keyring.stdin.write(b"brenvox-test")
    keyring.stdin.close()

    def names():
        return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                              env=env, capture_output=True, text=True).stdout
    wait_for("gnome-keyring to own org.freedesktop.secrets", lambda: '"org.freedesktop.secrets"' in names())

    # The packaged configuration (it renders markup in the body), not one of a user's.
    dunst_log = open(os.path.join(scratch, "dunst.log"), "wb")
    dunst = spawn(["dunst", "-config", "/etc/xdg/dunst/dunstrc"], env, stdout=dunst_log, stderr=subprocess.STDOUT)
    wait_for("dunst to own org.freedesktop.Notifications",
             lambda: dunst.poll() is None and '"org.freedesktop.Notifications"' in names())

    server = Server(env, scratch)
    diagnostics.append(lambda: print("server counters: %s" % json.dumps(server.control("counters"), indent=1),
                                     file=sys.stderr))
    env["BRENVOX_API_HOST"] = "127.0.0.1:" + server.port
    env["BRENVOX_CA_FILE"] = server.values["ca-file"]
    app_log = open(os.path.join(scratch, "app.log"), "wb")
    app = spawn([os.environ["BRENVOX_APP"]], env, stdout=app_log, stderr=subprocess.STDOUT)

    def show_logs():
        for name, log in (("brenvox", app_log), ("dunst", dunst_log)):
            log.flush()
            with open(log.name, "rb") as f:
                sys.stderr.write("%s output (end):\n%s\n" % (name, f.read().decode(errors="replace")[-3000:]))
        print("dunst: displayed %s, history %s" % (dunstctl(env, "count", "displayed"), dunst_history(env)),
              file=sys.stderr)
    diagnostics.append(show_logs)

    def app_alive():
        if app.poll() is not None:
            fail("brenvox ended early with status %s" % app.returncode)
        if dunst.poll() is not None:
            fail("dunst ended early with status %s" % dunst.returncode)
        return True

    def checked(check):
        return lambda: app_alive() and check()

    def visible_window():
        return xdotool("search", "--onlyvisible", "--pid", str(app.pid), "--class", "brenvox").split("\n")[0]

    step("the login screen appears")
    started = time.monotonic()
    window = wait_for("the brenvox window to be mapped", checked(visible_window), 20, interval=0.02)
    print("   mapped %.0f ms after the start" % ((time.monotonic() - started) * 1000), flush=True)
    login_window = window
    # No window manager on the rig's display: give the window the keyboard focus ourselves.
    xdotool("windowfocus", "--sync", window)
    time.sleep(0.5)

    step("the demo account signs in")
    xdotool("type", "--delay", "20", ACCOUNT)
    xdotool("key", "Tab")
    xdotool("type", "--delay", "20", PASSWORD)
    xdotool("key", "Return")
    wait_for("the web handoff to be redeemed", checked(lambda: server.count("POST /web/handoff")), 30)
    wait_for("the workspace page to ask for its session",
             checked(lambda: server.count_matching("GET", "/api/session")), 30)

    step("closing the window keeps the process running")
    window = visible_window()
    # The login screen's window is replaced by one for the web view (Qt's choice of surface).
    print("   window at the login screen %s, in the workspace %s" % (login_window, window), flush=True)
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "ctrl+w")
    wait_for("the window to be hidden", checked(lambda: not visible_window()), 10)
    time.sleep(1)
    app_alive()

    step("a new order shows in dunst")
    server.control("order", {"store": STORE})
    wait_for("dunst to display a notification", checked(lambda: dunstctl(env, "count", "displayed") == "1"), 15)

    step("a click on it brings the window forward on the order's page")

    def order_requests():
        return {key: n for key, n in server.control("counters").items()
                if key.startswith("GET ") and re.search(r"/api/orders/\d+$", key)}
    before = order_requests()
    dunstctl(env, "action", "0")
    window = wait_for("the window to be shown again", checked(visible_window), 10)
    # Clicked, it is closed and goes to dunst's history, where its text can be read.
    shown = wait_for("the notification in dunst's history", checked(lambda: dunst_history(env)), 10)[0]
    if shown["appname"] != "brenvox":
        fail("the notification came from %r, not brenvox" % shown["appname"])
    number = re.fullmatch(r"新訂單 #(\d+)", shown["summary"] or "")
    if not number:
        fail("the notification's summary is %r, not a new order's" % shown["summary"])
    order_path = "/api/orders/" + number.group(1)
    wait_for("the page to load %s" % order_path,
             checked(lambda: any(key.endswith(order_path) and n > before.get(key, 0)
                                 for key, n in order_requests().items())), 15)
    # Without a window manager, "forward" is the keyboard focus the app asks the X server for.
    wait_for("the window to take the keyboard focus", checked(lambda: xdotool("getwindowfocus") == window), 10)
    if dunstctl(env, "count", "displayed") != "0":
        fail("the clicked notification still shows")

    step("Ctrl+Q ends the process")
    quit_with_ctrl_q(app)

    step("a start with the stored sign-in keeps one window up to the workspace")
    handoffs = server.count("POST /web/handoff")
    sessions = server.count_matching("GET", "/api/session")
    children.remove(app)
    app = spawn([os.environ["BRENVOX_APP"]], env, stdout=app_log, stderr=subprocess.STDOUT)
    started = time.monotonic()
    window = wait_for("the brenvox window to be mapped", checked(visible_window), 20, interval=0.02)
    print("   mapped %.0f ms after the start" % ((time.monotonic() - started) * 1000), flush=True)
    wait_for("the web handoff to be redeemed", checked(lambda: server.count("POST /web/handoff") > handoffs), 30)
    wait_for("the workspace page to ask for its session",
             checked(lambda: server.count_matching("GET", "/api/session") > sessions), 30)
    time.sleep(0.5)
    if visible_window() != window:
        fail("the window was replaced on the way to the workspace: %s, then %s" % (window, visible_window()))
    xdotool("windowfocus", "--sync", window)
    quit_with_ctrl_q(app)
    step("done")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
