#!/usr/bin/env python3
"""The real brenvox executable, driven from outside as a user would, under the X display of the
test rig: its own session bus (with gnome-keyring and the stand-in notification service), the
reference server, xdotool for keys.

Environment: BRENVOX_APP, BRENVOX_DEVSERVER, BRENVOX_TEST_NOTIFICATIONS (executables), DISPLAY.
Optional: BRENVOX_E2E_SCREENSHOT=FILE saves the screen once the workspace is ready (with `import`
from imagemagick, which the test itself does not need)."""

import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

ACCOUNT = "0911000111"
PASSWORD = "demo-one-store"
STORE = "shilin"

children = []
diagnostics = []  # callables that print what helps to see why a step failed


def fail(message):
    print("FAIL: " + message, file=sys.stderr, flush=True)
    for show in diagnostics:
        try:
            show()
        except Exception as error:  # a diagnostic must not hide the failure
            print("(diagnostic failed: %s)" % error, file=sys.stderr)
    raise SystemExit(1)


def step(message):
    print("-- " + message, flush=True)


def wait_for(what, check, timeout=15.0, interval=0.1):
    """Polls check() until it answers something true; fails with `what` after the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            fail("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def in_scratch(prefix, body):
    """Runs body(env, scratch) with HOME and the XDG folders in a scratch folder and a real window on
    the rig's X display; then stops every spawned process and removes the folder."""
    scratch = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    for var, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
        env[var] = os.path.join(scratch, sub)
        os.makedirs(env[var], mode=0o700)
    try:
        body(env, scratch)
    finally:
        for process in reversed(children):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(scratch, ignore_errors=True)


def quit_with_ctrl_q(app):
    """Ctrl+Q to the window that has the focus: the process must end, with status 0."""
    xdotool("key", "ctrl+q")
    try:
        status = app.wait(15)
    except subprocess.TimeoutExpired:
        fail("brenvox still runs 15 s after Ctrl+Q")
    if status != 0:
        fail("brenvox ended with status %d after Ctrl+Q" % status)


def store_refresh_token(env, token, timeout=15.0):
    """The token as the app's stored sign-in for env's API host, in the keyring of env (which may
    still be starting)."""
    wait_for("the keyring to take the stored sign-in", lambda: subprocess.run(
        ["secret-tool", "store", "--label=brenvox sign-in", "xdg:schema", "app.brenvox.desktop.Token",
         "service", "app.brenvox.desktop", "account", "refresh_token", "host", env["BRENVOX_API_HOST"].lower()],
        input=token.encode(), env=env, capture_output=True, timeout=10).returncode == 0, timeout, 0.2)


def start_app(env, scratch):
    """brenvox with its output in scratch/app.log, whose end is shown when a step fails."""
    app_log = open(os.path.join(scratch, "app.log"), "wb")
    app = spawn([os.environ["BRENVOX_APP"]], env, stdout=app_log, stderr=subprocess.STDOUT)

    def show_app_log():
        app_log.flush()
        with open(app_log.name, "rb") as f:
            sys.stderr.write("brenvox output (end):\n" + f.read().decode(errors="replace")[-4000:])
    diagnostics.append(show_app_log)
    return app, app_log


def descendants(pid):
    """Every process below pid, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def has_gpu_device():
    """The app's own test for a GPU: a DRI node or an NVIDIA device."""
    try:
        nodes = [n for n in os.listdir("/dev/dri") if n.startswith(("renderD", "card"))]
    except OSError:
        nodes = []
    return bool(nodes) or os.path.exists("/dev/nvidia0")


def spawn(args, env, **kwargs):
    # Unbuffered: read_line waits with select() on the pipe itself.
    process = subprocess.Popen(args, env=env, bufsize=0, **kwargs)
    children.append(process)
    return process


def read_line(process, what, timeout=15.0):
    """The next line of a child's standard output, within the timeout."""
    import selectors
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    if not selector.select(timeout):
        fail("no output from %s within %.0f s" % (what, timeout))
    line = process.stdout.readline()
    if not line:
        fail("%s ended (status %s)" % (what, process.poll()))
    return line.decode().rstrip("\n")


def xdotool(*args, timeout=10.0):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout)
    return result.stdout.strip() if result.returncode == 0 else ""


class Server:
    def __init__(self, env, scratch):
        self.process = spawn([os.environ["BRENVOX_DEVSERVER"], "--port", "0", "--order-interval", "0",
                              "--data-dir", os.path.join(scratch, "server")],
                             env, stdout=subprocess.PIPE)
        self.values = {}
        while True:
            line = read_line(self.process, "brenvox-devserver", 30.0)
            if line == "ready":
                break
            key, _, value = line.partition("=")
            self.values[key] = value
        self.port = self.values["port"]
        self.context = ssl.create_default_context(cafile=self.values["ca-file"])

    def control(self, name, body=None, method=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(
            "https://127.0.0.1:%s/devserver/control/%s" % (self.port, name), data=data,
            method=method or ("POST" if data is not None else "GET"),
            headers={"X-Devserver-Token": self.values["control-token"], "Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self.context, timeout=5) as response:
            return json.loads(response.read() or b"null")

    def count(self, method_path):
        return self.control("counters").get(method_path, 0)

    def count_matching(self, method, suffix):
        return sum(n for key, n in self.control("counters").items()
                   if key.startswith(method + " ") and key.endswith(suffix))


class Notifications:
    NAME = "org.freedesktop.Notifications"

    def __init__(self, env):
        self.env = env
        self.process = spawn([os.environ["BRENVOX_TEST_NOTIFICATIONS"], "--name", self.NAME],
                             env, stdout=subprocess.PIPE)
        if read_line(self.process, "brenvox-test-notifications") != "ready":
            fail("the stand-in notification service did not start")

    def call(self, method, *args):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=" + self.NAME,
             "/app/brenvox/TestNotifications", "app.brenvox.TestNotifications." + method, *args],
            env=self.env, capture_output=True, text=True, timeout=10)
        if result.returncode != 0:
            fail("%s on the notification service: %s" % (method, result.stderr.strip()))
        return result.stdout.strip()

    def notify_calls(self):
        return [c for c in json.loads(self.call("Calls")) if c.get("method") == "Notify"]


def main():
    for name in ("BRENVOX_APP", "BRENVOX_DEVSERVER", "BRENVOX_TEST_NOTIFICATIONS", "DISPLAY"):
        if not os.environ.get(name):
            fail("%s is not set (run under scripts/with-session.sh)" % name)
    if not shutil.which("xdotool"):
        fail("xdotool is missing (scripts/deps.sh installs it)")

    in_scratch("brenvox-e2e.", run)


def run(env, scratch):
    # A bus of our own: the name org.freedesktop.Notifications is free for the stand-in (no other
    # test's notification daemon holds it), and the keyring holds only this test's tokens.
    bus = spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env, stdout=subprocess.PIPE)
    env["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus, "dbus-daemon")
    keyring = spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                    env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keyring.stdin.write(b"brenvox-test")
    keyring.stdin.close()

    def secrets_on_bus():
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                             env=env, capture_output=True, text=True).stdout
        return '"org.freedesktop.secrets"' in out
    wait_for("gnome-keyring to own org.freedesktop.secrets", secrets_on_bus)

    notifications = Notifications(env)
    server = Server(env, scratch)
    diagnostics.append(lambda: print("server counters: %s" % json.dumps(server.control("counters"), indent=1),
                                     file=sys.stderr))
    env["BRENVOX_API_HOST"] = "127.0.0.1:" + server.port
    env["BRENVOX_CA_FILE"] = server.values["ca-file"]
    app, app_log = start_app(env, scratch)

    def show_windows():
        for w in xdotool("search", "--onlyvisible", "--pid", str(app.pid), "--class", "brenvox").split():
            print("visible window %s: %r %s" % (w, xdotool("getwindowname", w),
                                               xdotool("getwindowgeometry", w).replace("\n", " ")),
                  file=sys.stderr)
        focused = xdotool("getwindowfocus")
        print("focused window: %s %r pid %s" % (focused, xdotool("getwindowname", focused),
                                               xdotool("getwindowpid", focused)), file=sys.stderr)
        print(subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout[:3000],
              file=sys.stderr)
    diagnostics.append(show_windows)

    def app_alive():
        if app.poll() is not None:
            fail("brenvox ended early with status %s" % app.returncode)
        return True

    def checked(check):
        return lambda: app_alive() and check()

    def visible_window():
        return xdotool("search", "--onlyvisible", "--pid", str(app.pid), "--class", "brenvox").split("\n")[0]

    def focus(window):
        # No window manager on the rig's display: give the window the keyboard focus ourselves.
        if not window:
            fail("no visible brenvox window to give the focus to")
        xdotool("windowfocus", "--sync", window)

    step("the login screen appears")
    focus(wait_for("the brenvox window to be mapped", checked(visible_window), 20))
    # The login screen puts the focus in the account field.
    time.sleep(0.5)

    window_at_login = visible_window()
    step("the demo account signs in")
    xdotool("type", "--delay", "20", ACCOUNT)
    xdotool("key", "Tab")
    xdotool("type", "--delay", "20", PASSWORD)
    xdotool("key", "Return")
    wait_for("the password sign-in at the server",
             checked(lambda: server.count("POST /restaurant/app-api/auth/password")), 15)
    sent = server.control("requests?path=/restaurant/app-api/auth/password").get("body")
    if ACCOUNT not in json.dumps(sent):
        fail("the sign-in did not carry the typed account: %s" % json.dumps(sent))

    step("the workspace becomes ready")
    wait_for("the web handoff to be redeemed", checked(lambda: server.count("POST /web/handoff")), 30)
    # The page has loaded, with its cookie, once it asks for its session.
    wait_for("the workspace page to ask for its session",
             checked(lambda: server.count_matching("GET", "/api/session")), 30)
    shot = os.environ.get("BRENVOX_E2E_SCREENSHOT")
    if shot:
        time.sleep(2)
        subprocess.run(["import", "-window", "root", shot], env=env, check=False, timeout=20)

    if not has_gpu_device():
        # Without a GPU nothing switches the window to OpenGL, so the web view arrives in the same
        # X window (with a GPU, Qt replaces a raster window when its first OpenGL child comes).
        wait_for("the workspace window", checked(visible_window), 10)
        if visible_window() != window_at_login:
            fail("the sign-in replaced the X window (%s, then %s)" % (window_at_login, visible_window()))

    step("closing the window keeps the process running")
    # With a GPU the window is a new X window since the sign-in: look it up again.
    focus(visible_window())
    xdotool("key", "ctrl+w")
    wait_for("the window to be hidden",
             checked(lambda: not visible_window()), 10)
    time.sleep(1)
    app_alive()

    step("a new order reaches the notification service")
    notifications.call("Reset")
    notification_id = server.control("order", {"store": STORE})["notificationId"]
    calls = wait_for("Notify at org.freedesktop.Notifications",
                     checked(lambda: notifications.notify_calls()), 15)
    notify = calls[0]
    if "default" not in notify.get("actions", []):
        fail("the notification has no default action: %s" % notify.get("actions"))

    # The notification names its order; the click must open that order, not any.
    number = re.fullmatch(r"新訂單 #(\d+)", notify.get("summary", ""))
    if not number:
        fail("the notification's summary is %r, not a new order's" % notify.get("summary"))
    order_path = next(n["path"] for n in server.control("notifications") if n["id"] == notification_id)
    if order_path != "/orders/" + number.group(1):
        fail("the notification says #%s, the server's order is %s" % (number.group(1), order_path))

    step("its default action shows the window and opens the order")

    def order_loads():
        return sum(n for k, n in server.control("counters").items()
                   if k.startswith("GET ") and k.endswith("/api" + order_path))
    read_before = server.count_matching("POST", "/api/notifications/read")
    loads_before = order_loads()
    notifications.call("InvokeAction", "uint32:%d" % notify["id"], "string:default", "string:")
    wait_for("the window to be shown again",
             checked(visible_window), 10)
    wait_for("the page to mark notification %s read" % notification_id,
             checked(lambda: server.count_matching("POST", "/api/notifications/read") > read_before), 15)
    wait_for("the page to load %s" % order_path, checked(lambda: order_loads() > loads_before), 15)

    step("a renewal meets a stopped keyring: the page, orders and a second launch do not wait for it")
    # SIGSTOP: a Secret Service that answers nothing, as a hung one or one behind its unlock prompt.
    os.kill(keyring.pid, signal.SIGSTOP)
    try:
        server.control("expire", {"what": "access", "account": ACCOUNT})
        refreshes = server.count("POST /restaurant/app-api/auth/refresh")
        sessions = server.count_matching("GET", "/api/session")
        focus(visible_window())
        xdotool("key", "ctrl+r")
        # The reload's handoff renews the tokens; the new refresh token waits for the keyring.
        wait_for("the renewal at the server",
                 checked(lambda: server.count("POST /restaurant/app-api/auth/refresh") > refreshes), 15)
        wait_for("the reloaded page to ask for its session",
                 checked(lambda: server.count_matching("GET", "/api/session") > sessions), 15)
        xdotool("key", "ctrl+w")
        wait_for("the window to be hidden", checked(lambda: not visible_window()), 10)
        notifications.call("Reset")
        server.control("order", {"store": STORE})
        wait_for("Notify of an order while the keyring is stopped",
                 checked(lambda: notifications.notify_calls()), 15)
        second = subprocess.run([os.environ["BRENVOX_APP"]], env=env, capture_output=True, timeout=15)
        if second.returncode != 0:
            fail("the second launch ended with status %d while the keyring was stopped" % second.returncode)
        wait_for("the second launch to show the window", checked(visible_window), 10)
    finally:
        os.kill(keyring.pid, signal.SIGCONT)

    step("a deep link from a second process opens its page")
    chats_before = server.count_matching("GET", "/api/chats")
    second = subprocess.run([os.environ["BRENVOX_APP"], "brenvox://open?path=/chats"], env=env,
                            capture_output=True, timeout=20)
    if second.returncode != 0:
        fail("the second process ended with status %d" % second.returncode)
    wait_for("the page to load the chats",
             checked(lambda: server.count_matching("GET", "/api/chats") > chats_before), 15)

    step("Ctrl+Q ends the process")
    focus(visible_window())
    quit_with_ctrl_q(app)

    step("started again with the stored sign-in while the keyring is stopped: the window does not wait")
    chats_before = server.count_matching("GET", "/api/chats")
    handoffs_before = server.count("POST /web/handoff")
    os.kill(keyring.pid, signal.SIGSTOP)
    try:
        app = spawn([os.environ["BRENVOX_APP"]], env, stdout=app_log, stderr=subprocess.STDOUT)
        wait_for("the brenvox window while the keyring is stopped", checked(visible_window), 15)
        second = subprocess.run([os.environ["BRENVOX_APP"]], env=env, capture_output=True, timeout=15)
        if second.returncode != 0:
            fail("the second launch ended with status %d while the keyring was stopped" % second.returncode)
    finally:
        os.kill(keyring.pid, signal.SIGCONT)

    step("once the keyring answers, the stored sign-in (the renewed token) brings back the chats page")
    wait_for("the web handoff of the new run",
             checked(lambda: server.count("POST /web/handoff") > handoffs_before), 30)
    wait_for("the page to load the chats again",
             checked(lambda: server.count_matching("GET", "/api/chats") > chats_before), 30)
    focus(wait_for("the brenvox window", checked(visible_window), 10))
    quit_with_ctrl_q(app)
    step("done")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
