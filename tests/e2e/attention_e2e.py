#!/usr/bin/env python3
"""A till that starts at login and must not sleep through an order: the real brenvox executable on
an X display of its own with the xfwm4 window manager, a private system bus with the logind
stand-in, the reference server and the stand-in notification service.

- Started as the autostart entry starts it (--hidden): no window is mapped while the workspace
  page loads and becomes ready, and the computer is kept awake (a sleep:idle lock is held).
- The launcher (a second start) shows the window.
- A new order while another window is in front marks the brenvox window as demanding attention
  (_NET_WM_STATE_DEMANDS_ATTENTION, read with xprop); bringing it to the front clears it.
- The end of the sign-in lets go of the lock, and so does Ctrl+Q.

Environment as for app_e2e.py, plus BRENVOX_TEST_LOGIND. Needs Xvfb, xfwm4, xprop and xmessage
(scripts/deps.sh installs them)."""

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_e2e as rig  # noqa: E402  (the shared helpers of the end-to-end scripts)
from app_e2e import fail, step, wait_for, spawn, read_line  # noqa: E402

ACCOUNT = "0911000111"
STORE = "shilin"
ATTENTION = "_NET_WM_STATE_DEMANDS_ATTENTION"


def quit_and_wait(app):
    try:
        status = app.wait(15)
    except subprocess.TimeoutExpired:
        fail("brenvox still runs 15 s after Ctrl+Q")
    if status != 0:
        fail("brenvox ended with status %d after Ctrl+Q" % status)


def main():
    for name in ("BRENVOX_APP", "BRENVOX_DEVSERVER", "BRENVOX_TEST_NOTIFICATIONS", "BRENVOX_TEST_LOGIND"):
        if not os.environ.get(name):
            fail("%s is not set (run under scripts/with-session.sh)" % name)
    for tool in ("Xvfb", "xfwm4", "xprop", "xmessage", "xdotool", "secret-tool", "dbus-daemon"):
        if not shutil.which(tool):
            fail("%s is missing (scripts/deps.sh installs it)" % tool)
    rig.in_scratch("brenvox-attention.", run)


def run(env, scratch):
    # A display of our own: a window manager on the rig's shared display would change what the
    # tests beside this one see.
    xvfb = spawn(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], env,
                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    env["DISPLAY"] = ":" + read_line(xvfb, "Xvfb")

    def x(*args):
        result = subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=10)
        return result.stdout.strip() if result.returncode == 0 else ""

    bus = spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env, stdout=subprocess.PIPE)
    env["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus, "dbus-daemon")
    system_bus = spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env, stdout=subprocess.PIPE)
    env["DBUS_SYSTEM_BUS_ADDRESS"] = read_line(system_bus, "dbus-daemon (system)")

    step("a window manager, the keyring, notifications, logind and the server")
    spawn(["xfwm4", "--compositor=off"], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("xfwm4 to manage the display",
             lambda: "window id" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), 20)
    keyring = spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                    env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keyring.stdin.write(b"brenvox-test")
    keyring.stdin.close()
    notifications = rig.Notifications(env)
    logind = spawn([os.environ["BRENVOX_TEST_LOGIND"], "--report-locks"], env, stdin=subprocess.PIPE,
                   stdout=subprocess.PIPE)
    if read_line(logind, "brenvox-test-logind") != "ready":
        fail("the logind stand-in did not start")
    server = rig.Server(env, scratch)
    env["BRENVOX_API_HOST"] = "127.0.0.1:" + server.port
    env["BRENVOX_CA_FILE"] = server.values["ca-file"]
    tokens = server.control("signin", {"account": ACCOUNT, "store": STORE})
    rig.store_refresh_token(env, tokens["refresh_token"])

    step("started as at login: the page becomes ready, no window is mapped")
    app_log = open(os.path.join(scratch, "app.log"), "wb")
    app = spawn([os.environ["BRENVOX_APP"], "--hidden"], env, stdout=app_log, stderr=subprocess.STDOUT)
    rig.diagnostics.append(lambda: sys.stderr.write(open(app_log.name, "rb").read().decode(errors="replace")[-4000:]))

    def alive():
        if app.poll() is not None:
            fail("brenvox ended early with status %s" % app.returncode)
        return True

    def visible_window():
        alive()
        return x("xdotool", "search", "--onlyvisible", "--pid", str(app.pid), "--class", "brenvox").split("\n")[0]

    def ready():
        return [e for e in server.control("log?path=*") if re.match(r"/s/[^/]+/api/ready$", e["path"])]

    deadline = time.monotonic() + 60
    while not ready():
        if visible_window():
            fail("a window was mapped at a start with --hidden")
        if time.monotonic() > deadline:
            fail("the workspace page did not become ready within 60 s")
        time.sleep(0.3)
    time.sleep(1)
    if visible_window():
        fail("a window was mapped at a start with --hidden")
    if read_line(logind, "brenvox-test-logind", 15) != "locked sleep:idle block":
        fail("no sleep:idle lock was taken while signed in")

    step("the launcher shows the window")
    second = subprocess.run([os.environ["BRENVOX_APP"]], env=env, capture_output=True, timeout=20)
    if second.returncode != 0:
        fail("the second start ended with status %d" % second.returncode)
    window = wait_for("the brenvox window", visible_window, 15)

    def state():
        return x("xprop", "-id", window, "_NET_WM_STATE")

    step("a new order while another window is in front asks for attention")
    spawn(["xmessage", "-name", "other-window", "another window"], env,
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    other = wait_for("the other window", lambda: x("xdotool", "search", "--onlyvisible", "--name", "other-window")
                     .split("\n")[0], 10)
    x("xdotool", "windowactivate", "--sync", other)
    wait_for("the other window in front", lambda: x("xdotool", "getactivewindow") == other, 10)
    if ATTENTION in state():
        fail("the window asked for attention before any order: %s" % state())
    notifications.call("Reset")
    server.control("order", {"store": STORE})
    wait_for("Notify of the order", lambda: alive() and notifications.notify_calls(), 20)
    wait_for("%s on the brenvox window" % ATTENTION, lambda: ATTENTION in state(), 10)

    step("bringing the window to the front clears it")
    x("xdotool", "windowactivate", "--sync", window)
    wait_for("%s to be cleared (%s)" % (ATTENTION, state()), lambda: ATTENTION not in state(), 10)

    step("an order while the window is in front asks for nothing")
    wait_for("the brenvox window in front", lambda: x("xdotool", "getactivewindow") == window, 10)
    server.control("order", {"store": STORE})
    time.sleep(3)
    if ATTENTION in state():
        fail("the window asked for attention while in front: %s" % state())

    step("the sign-in ends: the lock is let go")
    server.control("expire", {"what": "signin", "account": ACCOUNT})
    if read_line(logind, "brenvox-test-logind", 30) != "released":
        fail("the sleep lock was not let go at the end of the sign-in")
    x("xdotool", "key", "--window", window, "ctrl+q")
    quit_and_wait(app)

    step("signed in again and started at login once more: Ctrl+Q lets go of the lock")
    tokens = server.control("signin", {"account": ACCOUNT, "store": STORE})
    rig.store_refresh_token(env, tokens["refresh_token"])
    app = spawn([os.environ["BRENVOX_APP"], "--hidden"], env, stdout=app_log, stderr=subprocess.STDOUT)
    if read_line(logind, "brenvox-test-logind", 60) != "locked sleep:idle block":
        fail("no sleep:idle lock was taken at the second start")
    if visible_window():
        fail("a window was mapped at a start with --hidden")
    # Ctrl+Q needs a window to type into: the launcher shows it.
    subprocess.run([os.environ["BRENVOX_APP"]], env=env, capture_output=True, timeout=20)
    window = wait_for("the brenvox window", visible_window, 15)
    # The window manager may not manage a window it has just mapped yet (an activation then
    # fails) and refuses the focus to a window shown without a user's action: asked again, as a
    # person clicks again, until the X focus is there.
    activations = []

    def focused():
        if x("xdotool", "getwindowfocus") == window:
            return True
        if not activations or time.monotonic() - activations[-1][0] > 2:
            tried = subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env, capture_output=True,
                                   text=True, timeout=10)
            activations.append((time.monotonic(), tried.returncode, tried.stderr.strip()))
        return x("xdotool", "getwindowfocus") == window

    rig.diagnostics.append(lambda: sys.stderr.write(
        "brenvox %s, X focus %s, active %s, its windows %s; activations: %s\n" % (
            window, x("xdotool", "getwindowfocus"), x("xdotool", "getactivewindow"),
            x("xdotool", "search", "--pid", str(app.pid)).split(), activations)))
    # The app learns of the focus from the focus event a moment later, and a shortcut typed before
    # it finds no active window: typed once the X focus is there, and once more if it came too early.
    wait_for("the X focus on the brenvox window", focused, 10)
    x("xdotool", "key", "ctrl+q")
    try:
        app.wait(5)
    except subprocess.TimeoutExpired:
        x("xdotool", "key", "ctrl+q")
    quit_and_wait(app)
    if read_line(logind, "brenvox-test-logind", 10) != "released":
        fail("the sleep lock was not let go at quit")
    step("done")


if __name__ == "__main__":
    main()
