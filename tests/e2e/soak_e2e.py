#!/usr/bin/env python3
"""Never miss an order: the real brenvox executable, its window hidden, while the reference server
creates an order every BRENVOX_SOAK_INTERVAL seconds (1) and the test injects, BRENVOX_SOAK_GAP
seconds (20) apart: the network lost and back, a server that hangs for 10 s, the renderer killed, a wake from sleep, the access
token expired, a click on an order of another store. Every order the server created must have
reached the notification service exactly once (a Notify carrying its number as a new
notification), or be listed by the number on a page that loaded again after it was created (the
page's own report when it became ready). Prints, per order, those counts and the page loads until
it was delivered, and the worst delay from order to Notify per fault; the page loads are bounded. An order created
while the server hung waits at most 15 s after the hang ended.

When run as root with `unshare` at hand, the test runs in a network namespace of its own, where
the loss is real: the loopback link goes down. Elsewhere the server drops every connection instead.

By hand, for fifteen minutes: BRENVOX_SOAK_INTERVAL=10 BRENVOX_SOAK_GAP=150. BRENVOX_SOAK_KEEP_LOG=FILE
keeps a copy of the app's log (its load cycle and notifications).
The order sound rings until seen, as a till would run it.
Environment as for app_e2e.py, plus BRENVOX_TEST_LOGIND (logind's sleep signal)."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_e2e as rig  # noqa: E402  (the shared helpers of the end-to-end scripts)
from app_e2e import fail, step, wait_for, spawn, read_line, xdotool  # noqa: E402

ACCOUNT = "0922000222"
HOME_STORE = "daan"  # 101, where the sign-in starts and the orders arrive
OTHER_STORE = "xinyi"  # 102, whose order the user clicks
NETNS_MARK = "BRENVOX_SOAK_NETNS"
# When a fault that holds every order back ended (ms), by its phase: an order created during it
# may wait until then, but no more than MAX_WAIT_AFTER_FAULT_MS beyond.
FAULT_ENDS = {}
MAX_WAIT_AFTER_FAULT_MS = 15000


def in_own_network_namespace():
    """Runs this script again in a fresh network namespace when that is possible here."""
    if os.environ.get(NETNS_MARK):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return True
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        return False
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        return False
    env = dict(os.environ, **{NETNS_MARK: "1"})
    sys.stdout.flush()
    os.execvpe("unshare", ["unshare", "-n", sys.executable, os.path.abspath(__file__)], env)


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def main():
    netns = in_own_network_namespace()
    for name in ("BRENVOX_APP", "BRENVOX_DEVSERVER", "BRENVOX_TEST_NOTIFICATIONS", "BRENVOX_TEST_LOGIND", "DISPLAY"):
        if not os.environ.get(name):
            fail("%s is not set (run under scripts/with-session.sh)" % name)
    for tool in ("xdotool", "secret-tool"):
        if not shutil.which(tool):
            fail("%s is missing (scripts/deps.sh installs it)" % tool)
    interval = float(os.environ.get("BRENVOX_SOAK_INTERVAL", "1"))
    gap = float(os.environ.get("BRENVOX_SOAK_GAP", "20"))

    rig.in_scratch("brenvox-soak.", lambda env, scratch: run(env, scratch, netns, interval, gap))


def private_bus(env, what):
    bus = spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env, stdout=subprocess.PIPE)
    return read_line(bus, what)


def run(env, scratch, netns, interval, gap):
    step("a session bus, a system bus, the keyring, notifications, logind and the server"
         + (" in a network namespace of our own" if netns else ""))
    env["DBUS_SESSION_BUS_ADDRESS"] = private_bus(env, "the session bus")
    env["DBUS_SYSTEM_BUS_ADDRESS"] = private_bus(env, "the system bus")
    keyring = spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                    env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keyring.stdin.write(b"brenvox-test")
    keyring.stdin.close()
    notifications = rig.Notifications(env)
    logind = spawn([os.environ["BRENVOX_TEST_LOGIND"]], env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    if read_line(logind, "brenvox-test-logind") != "ready":
        fail("the logind stand-in did not start")
    server = rig.Server(env, scratch)
    rig.diagnostics.append(lambda: print("server counters: %s" % json.dumps(server.control("counters"), indent=1),
                                         file=sys.stderr))
    env["BRENVOX_API_HOST"] = "127.0.0.1:" + server.port
    env["BRENVOX_CA_FILE"] = server.values["ca-file"]

    # A stored sign-in: the app starts straight into the workspace.
    tokens = server.control("signin", {"account": ACCOUNT, "store": HOME_STORE})

    rig.store_refresh_token(env, tokens["refresh_token"])
    # As a till would run it: the order sound repeats until somebody looks.
    settings = os.path.join(env["XDG_CONFIG_HOME"], "brenvox")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "brenvox.conf"), "a") as f:
        f.write("[General]\nringUntilSeen=true\n")

    # The controller's load cycle and what became of each notification, for a failure's report.
    env["QT_LOGGING_RULES"] = "brenvox.workspace.debug=true\nbrenvox.notifier.debug=true"
    env["QT_MESSAGE_PATTERN"] = "%{time HH:mm:ss.zzz} %{category}: %{message}"
    app, app_log = rig.start_app(env, scratch)

    def checked(check):
        def call():
            if app.poll() is not None:
                fail("brenvox ended early with status %s" % app.returncode)
            return check()
        return call

    def visible_window():
        return xdotool("search", "--onlyvisible", "--pid", str(app.pid), "--class", "brenvox").split("\n")[0]

    def ready_marks():
        return [e for e in server.control("log?path=*") if re.match(r"/s/[^/]+/api/ready$", e["path"])]

    step("the workspace becomes ready, then the window is closed")
    wait_for("the workspace page to be ready", checked(ready_marks), 60, 0.3)
    window = wait_for("the brenvox window", checked(visible_window), 20)
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "ctrl+w")
    wait_for("the window to be hidden", checked(lambda: not visible_window()), 10)

    notifications.call("Reset")
    started = time.time() * 1000
    server.control("config", {"orderStore": HOME_STORE, "orderInterval": max(1, int(round(interval)))})
    phases = []  # (name, start ms)

    def phase(name):
        step(name)
        phases.append((name, time.time() * 1000))

    def settle(seconds=gap):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            checked(lambda: True)()
            time.sleep(0.5)

    phase("orders arrive while the window is hidden")
    settle()

    phase("the network is lost and comes back")
    lost_for = min(10.0, max(3.0, gap / 2))
    if netns:
        subprocess.run(["ip", "link", "set", "lo", "down"], check=True)
        time.sleep(lost_for)
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    else:
        server.control("faults", {"path": "*", "kind": "drop", "count": -1})
        time.sleep(lost_for)
        server.control("faults", method="DELETE")
    settle()

    phase("the server hangs for 10 s")
    server.control("faults", {"path": "*", "kind": "hang", "count": -1})
    time.sleep(10)
    server.control("faults", method="DELETE")
    FAULT_ENDS["the server hangs for 10 s"] = time.time() * 1000
    settle()

    phase("the renderer is killed")
    renderers = [p for p in rig.descendants(app.pid) if "--type=renderer" in cmdline(p)]
    if not renderers:
        fail("no renderer process below brenvox")
    marks = len(ready_marks())
    for pid in renderers:
        os.kill(pid, signal.SIGKILL)
    wait_for("the workspace to be ready again", checked(lambda: len(ready_marks()) > marks), 60, 0.5)
    settle()

    phase("the computer wakes from sleep")
    for command in (b"sleep\n", b"wake\n"):
        logind.stdin.write(command)
        logind.stdin.flush()
        if read_line(logind, "brenvox-test-logind") != "sent":
            fail("the logind stand-in did not send PrepareForSleep")
    settle()

    phase("the access token expires")
    server.control("expire", {"what": "access", "account": ACCOUNT})
    settle()

    phase("a click on an order of another store")
    other = server.control("order", {"store": OTHER_STORE})["notificationId"]
    other_title = next(n["title"] for n in server.control("notifications") if n["id"] == other)
    notify = wait_for("Notify of the other store's order",
                      checked(lambda: [c for c in notifications.notify_calls() if c["summary"] == other_title]),
                      30, 0.3)[0]
    switches = server.count("POST /restaurant/app-api/store/switch")
    notifications.call("InvokeAction", "uint32:%d" % notify["id"], "string:default", "string:")
    wait_for("the store switch", checked(lambda: server.count("POST /restaurant/app-api/store/switch") > switches),
             30, 0.3)
    # The click shows the window; hide it again, so that the rest runs hidden as before.
    window = wait_for("the window shown by the click", checked(visible_window), 15)
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "ctrl+w")
    wait_for("the window to be hidden", checked(lambda: not visible_window()), 10)
    settle()

    step("the orders stop; the last ones arrive")
    server.control("config", {"orderInterval": 0})
    stopped = time.time() * 1000
    settle(8)
    if os.environ.get("BRENVOX_SOAK_KEEP_LOG"):
        shutil.copy(app_log.name, os.environ["BRENVOX_SOAK_KEEP_LOG"])
    check(server, notifications, started, stopped, phases, app_log.name)
    if app.poll() is not None:
        fail("brenvox ended with status %s" % app.returncode)
    step("done")


# Document loads of the workspace (a first load, a reload, a store switch, a retry under the error
# overlay): each is a request for a page under /s/<store>/app.
DOCUMENT = re.compile(r"^/s/[^/]+/app(/.*)?$")
READY = re.compile(r"^/s/[^/]+/api/ready$")
SOCKET = re.compile(r"^/s/[^/]+/api/socket$")
POLL = re.compile(r"^/s/[^/]+/api/events$")
# A page that keeps loading again can list what it never notified: the loads are bounded, over the
# whole run (a few per fault) and while any one order waits to be delivered.
MAX_RELOADS = 10
MAX_RELOADS_PER_ORDER = 2


def order_number(n):
    found = re.search(r"#(\d+)", n["title"])
    return found.group(1) if found else None


def delivery_report(app_log, lost):
    """The controller's steps, and each lost order's trace through the shell."""
    with open(app_log, "rb") as f:
        lines = f.read().decode(errors="replace").splitlines()
    ids = {"n-%d" % n["id"] for n in lost} | {"notification:show %d" % n["id"] for n in lost}
    wanted = [line for line in lines if "brenvox.workspace:" in line and "notification:show" not in line
              or any(line.endswith(i) or (i + " ") in line or (i + '"') in line for i in ids)]
    return "app log (load cycle, and the lost orders):\n" + "\n".join(wanted[-200:])


def shown_in_view(app_log):
    """Ids the notifier left out because the workspace was in view: the user saw them in the page."""
    with open(app_log, "rb") as f:
        text = f.read().decode(errors="replace")
    return {int(m) for m in re.findall(r"brenvox\.notifier: not shown: (\d+) workspace in view", text)}


def check(server, notifications, started, stopped, phases, app_log):
    created = [n for n in server.control("notifications")
               if n["kind"] == "order" and started <= n["t"] <= stopped]
    # Each Notify by the order numbers its text carries. One that replaces an open notification
    # updates it in place (the page may post the last batch again after a crash): not a new one.
    new, updated = {}, {}
    for call in notifications.notify_calls():
        text = "%s\n%s" % (call.get("summary", ""), call.get("body", ""))
        for number in set(re.findall(r"#(\d+)", text)):
            (updated if call.get("replaces_id", 0) else new).setdefault(number, []).append(call)
    log = server.control("log?since=%d&path=*" % int(started))
    loads = [e["t"] for e in log if e["method"] == "GET" and DOCUMENT.match(e["path"])]
    # What each page that became ready listed, in its own words ("#1001").
    listings = [(e["t"], set(e.get("listed", []))) for e in log
                if e["method"] == "POST" and READY.match(e["path"])]

    def phase_of(t):
        name = phases[0][0]
        for candidate, since in phases:
            if since <= t:
                name = candidate
        return name

    print("per order: number, phase, new notifications, updates, listed by a page once ready, page loads "
          "until delivered, delay", flush=True)
    problems, delays, undelivered = [], [], []
    counts = {"notified": 0, "listed": 0, "seen": 0, "lost": 0, "twice": 0}
    in_view = shown_in_view(app_log)
    for n in created:
        number = order_number(n)
        if number is None:
            problems.append("an order without a number: %s" % n["title"])
            continue
        notified, updates = new.get(number, []), updated.get(number, [])
        listed = [t for t, shown in listings if t >= n["t"] and "#" + number in shown]
        delivered = notified[0]["t"] if notified else (listed[0] if listed else None)
        reloads = sum(1 for t in loads if n["t"] <= t <= (delivered if delivered is not None else float("inf")))
        if len(notified) > 1:
            outcome = "twice"
            undelivered.append(n)
            problems.append("notified %d times: #%s (%s)" % (len(notified), number, phase_of(n["t"])))
        elif notified:
            outcome = "notified"
            delays.append((notified[0]["t"] - n["t"], n))
        elif listed:
            outcome = "listed"
        elif n["id"] in in_view:
            # Pushed at once, it can arrive in the moment the window is shown (the click): the
            # notifier leaves it out and the person sees it in the page.
            outcome = "seen"
        else:
            outcome = "lost"
            undelivered.append(n)
            problems.append("lost: #%s (%s)" % (number, phase_of(n["t"])))
        counts[outcome] += 1
        if reloads > MAX_RELOADS_PER_ORDER:
            problems.append("#%s waited through %d page loads (at most %d)" % (number, reloads, MAX_RELOADS_PER_ORDER))
        print("  #%s  %-42s notified %d, updated %d, listed %d, loads %d%s" % (
            number, phase_of(n["t"]), len(notified), len(updates), len(listed), reloads,
            ", %.0f ms" % (notified[0]["t"] - n["t"]) if notified else ""))
    print("orders created: %d; notified once: %d; listed by a reloaded page: %d; lost: %d; twice: %d; "
          "page loads: %d" % (len(created), counts["notified"], counts["listed"], counts["lost"], counts["twice"],
                              len(loads)), flush=True)
    worst_by_phase = {}
    for delay, n in delays:
        name = phase_of(n["t"])
        worst_by_phase[name] = max(worst_by_phase.get(name, 0), delay)
    for name, _ in phases:
        if name in worst_by_phase:
            print("  worst delay (%s): %.0f ms" % (name, worst_by_phase[name]))
    late = []
    for name, ended in FAULT_ENDS.items():
        waits = [n["t"] + delay - max(ended, n["t"]) for delay, n in delays if phase_of(n["t"]) == name]
        if waits:
            print("  worst wait after the fault ended (%s): %.0f ms" % (name, max(waits)))
            if max(waits) > MAX_WAIT_AFTER_FAULT_MS:
                late.append("an order waited %.0f ms after the fault ended (%s)" % (max(waits), name))
    if delays:
        worst = max(delays, key=lambda d: d[0])
        print("worst delay: %.0f ms (%s, %s)" % (worst[0], worst[1]["title"], phase_of(worst[1]["t"])), flush=True)
    if len(loads) > MAX_RELOADS:
        by_phase = {}
        for t in loads:
            by_phase[phase_of(t)] = by_phase.get(phase_of(t), 0) + 1
        problems.append("the page was loaded %d times (at most %d): %s" % (
            len(loads), MAX_RELOADS, "; ".join("%s: %d" % item for item in by_phase.items())))
    if counts["seen"]:
        print("  shown in the page in view, not notified: %d" % counts["seen"])
    # The page's push channel carries the orders; polls only bridge its outages.
    sockets = sum(1 for e in log if e["method"] == "GET" and SOCKET.match(e["path"]))
    polls = sum(1 for e in log if e["method"] == "GET" and POLL.match(e["path"]))
    print("push channel: %d socket handshakes, %d polls" % (sockets, polls), flush=True)
    if not sockets:
        problems.append("the page never opened its push channel")
    problems += late
    if not created:
        problems.append("the server created no orders")
    elif not counts["notified"]:
        problems.append("no order was notified")
    if undelivered:
        print(delivery_report(app_log, undelivered), file=sys.stderr)
        for n in undelivered:
            print("  order %s created at %s" % (n["title"], time.strftime("%H:%M:%S", time.gmtime(n["t"] / 1000))),
                  file=sys.stderr)
    if problems:
        fail("\n".join(problems))


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
