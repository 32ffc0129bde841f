#!/usr/bin/env python3
"""brenvox against `chromium --app` on the same workspace, side by side (A B A B ...).

    bash scripts/with-session.sh python3 bench/app/run.py [--build build-release] [--runs 5]

Per run of each side: a cold start to the first painted window (brenvox: the login screen, no
stored sign-in), a start with a stored sign-in to the page's "ready" mark at the reference server
(chromium: a local page posting the same one-time handoff form), the PSS of the whole process tree
ten seconds after ready, and the CPU time of that tree over --idle-seconds with its window hidden.
Per brenvox run, --orders-per-run orders (window hidden): order created at the server -> Notify on
the bus, and whether the page's push channel (a WebSocket) pushed it or a poll carried it (poll -> Notify then).
For the brenvox process, the largest mappings of its PSS. Medians and ratios as a table, everything
as JSON (--json, default bench/app/results.json).

Needs: Xvfb session (scripts/with-session.sh), a built tree (brenvox, brenvox-devserver,
brenvox-test-notifications; by default build-release, a Release build as the package ships),
Debian's chromium (installed with apt-get when missing), cc with libX11/libXdamage headers for the
window watcher (libxdamage-dev, also installed when missing)."""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import app_e2e as rig  # noqa: E402

ACCOUNT = "0911000111"
STORE = "shilin"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def now_ms():
    return time.time() * 1000.0


def ensure_tools(scratch):
    missing = [p for p, probe in (("chromium", "/usr/bin/chromium"),
                                  ("libxdamage-dev", "/usr/include/X11/extensions/Xdamage.h"),
                                  ("libsecret-tools", "/usr/bin/secret-tool")) if not os.path.exists(probe)]
    if missing:
        print("installing %s with apt-get" % " ".join(missing), flush=True)
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", *missing], check=True,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    watcher = os.path.join(scratch, "xwatch")
    subprocess.run(["cc", "-O2", "-o", watcher, os.path.join(HERE, "xwatch.c"), "-lX11", "-lXdamage"], check=True)
    return watcher


# ---- processes ---------------------------------------------------------------------------------

def tree(pid):
    """pid and every process below it."""
    return [pid] + rig.descendants(pid)


def process_name(pid):
    """The executable's name and, for helper processes, their --type."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().replace(b"\0", b" ").split()
    except OSError:
        return "?"
    if not args:
        return "?"
    kind = next((a.decode()[7:] for a in args if a.startswith(b"--type=")), "")
    return os.path.basename(args[0].decode(errors="replace")) + (" " + kind if kind else "")


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def pss_by_mapping_kib(pid, top=12):
    """Where one process's PSS goes: the largest mappings by file (anonymous memory as its kind)."""
    totals, name = {}, "?"
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                head = line.split()
                if head and "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                    name = os.path.basename(head[5]) if len(head) > 5 else "[anon]"
                elif line.startswith("Pss:"):
                    totals[name] = totals.get(name, 0) + int(head[1])
    except OSError:
        pass
    return dict(sorted(totals.items(), key=lambda kv: -kv[1])[:top])


def wakeups(pids):
    """Context switches per thread (process name, thread name): what wakes the tree while idle."""
    counts = {}
    for pid in pids:
        owner = process_name(pid)
        try:
            tids = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tids:
            try:
                with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                    fields = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
            except OSError:
                continue
            key = "%s / %s" % (owner, fields.get("Name", "?"))
            switches = int(fields.get("voluntary_ctxt_switches", 0)) + int(fields.get("nonvoluntary_ctxt_switches", 0))
            counts[key] = counts.get(key, 0) + switches
    return counts


def cpu_seconds(pids):
    """utime + stime of the processes, plus what their ended children left (cutime + cstime)."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += sum(int(x) for x in fields[11:15])
        except (OSError, IndexError, ValueError):
            pass
    return total / CLK_TCK


def busy_fraction(seconds):
    """The share of all CPUs' time that was not idle over `seconds`, from /proc/stat."""
    def sample():
        with open("/proc/stat") as f:
            values = [int(v) for v in f.readline().split()[1:]]
        return sum(values), values[3] + values[4]  # idle + iowait
    total0, idle0 = sample()
    time.sleep(seconds)
    total1, idle1 = sample()
    return 1.0 - (idle1 - idle0) / max(1, total1 - total0)


def settle(timeout=30.0):
    """Waits for a quiet machine before a start is timed: the previous run's processes may still be
    shutting down (Chromium writes its profile out), and a start would then be measured with them."""
    deadline = time.time() + timeout
    while time.time() < deadline and busy_fraction(0.5) > 0.1:
        pass


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Rig:
    """The bus, keyring, notification service and reference server shared by every run."""

    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        bus = rig.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env, stdout=subprocess.PIPE)
        env["DBUS_SESSION_BUS_ADDRESS"] = rig.read_line(bus, "dbus-daemon")
        self.env = env
        self.notifications = rig.Notifications(env)
        self.server = rig.Server(env, scratch)
        env["BRENVOX_API_HOST"] = "127.0.0.1:" + self.server.port
        env["BRENVOX_CA_FILE"] = self.server.values["ca-file"]
        # Loopback answers at once; a store's real connection does not. Delaying the API's answers
        # shows what overlaps the sign-in's round trips with the start (both sides pay it).
        for path in ("/auth/refresh", "/me", "/web-handoff") if args.api_delay_ms > 0 else ():
            self.server.control("faults", {"path": path, "kind": "delay", "delayMs": args.api_delay_ms, "count": -1})

    def home(self, name):
        """A fresh home and keyring for one run."""
        env = dict(self.env)
        base = tempfile.mkdtemp(prefix=name + ".", dir=self.scratch)
        for var, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
            env[var] = os.path.join(base, sub)
            os.makedirs(env[var], mode=0o700)
        return env, base

    def keyring(self, env):
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        keyring.stdin.write(b"brenvox-bench")
        keyring.stdin.close()
        return keyring

    def store_sign_in(self, env):
        tokens = self.server.control("signin", {"account": ACCOUNT, "store": STORE})
        rig.store_refresh_token(env, tokens["refresh_token"])
        return tokens

    def ready_marks(self, since):
        return [e["t"] for e in self.server.control("log?since=%d&path=*" % since)
                if e["method"] == "POST" and e["path"] == "/s/%s/api/ready" % STORE]

    def watch(self, window_class):
        watcher = subprocess.Popen([self.args.watcher, window_class, "30000"], env=self.env, stdout=subprocess.PIPE,
                                   text=True)
        if watcher.stdout.readline().strip() != "watching":
            # A busy display can refuse it now and then: this run then has no window figure.
            print("  (the window watcher did not start)", flush=True)
            stop(watcher)
            return None
        return watcher

    @staticmethod
    def painted(watcher):
        times = {}
        if watcher is None:
            return times
        for line in watcher.stdout:
            key, _, value = line.partition(" ")
            times[key] = float(value)
        watcher.wait()
        return times


# ---- the two sides ------------------------------------------------------------------------------

class Brenvox:
    name = "brenvox"
    window_class = "brenvox"

    def __init__(self, bench):
        self.bench = bench

    def start(self, env, log):
        # BRENVOX_BENCH_PERF=PREFIX: a perf profile of every start, PREFIX.N (a diagnostic; the figures
        # then include perf itself).
        command = [self.bench.args.app]
        profile = os.environ.get("BRENVOX_BENCH_PERF")
        if profile:
            self.profiles = getattr(self, "profiles", 0) + 1
            command = ["perf", "record", "-F", "2999", "-k", "CLOCK_REALTIME", "--call-graph", os.environ.get("BRENVOX_BENCH_PERF_CALLS", "fp"), "-o", "%s.%d" % (profile, self.profiles), "--"] + command
        return subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT)

    def hide(self, process):
        window = rig.xdotool("search", "--onlyvisible", "--pid", str(process.pid), "--class", "brenvox").split("\n")[0]
        if window:
            rig.xdotool("windowfocus", "--sync", window)
            rig.xdotool("key", "ctrl+w")
            rig.wait_for("the brenvox window to hide", lambda: not rig.xdotool(
                "search", "--onlyvisible", "--pid", str(process.pid), "--class", "brenvox"), 10)

    def cold_start(self, run_dir_env, log):
        """Start to the painted login screen, no stored sign-in."""
        settle()
        watcher = self.bench.watch(self.window_class)
        t0 = now_ms()
        process = self.start(run_dir_env, log)
        times = self.bench.painted(watcher)
        cpu = cpu_seconds(tree(process.pid))
        stop(process)
        return times.get("paint", float("nan")) - t0, times.get("map", float("nan")) - t0, cpu

    def signed_in_start(self, env, log):
        self.bench.store_sign_in(env)
        settle()
        t0 = now_ms()
        return t0, self.start(env, log)


class Chromium:
    name = "chromium"
    window_class = "chromium"

    def __init__(self, bench):
        self.bench = bench

    def command(self, env, base, url):
        return ["chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-sync",
                "--password-store=basic", "--user-data-dir=" + os.path.join(base, "profile"),
                "--ignore-certificate-errors", "--app=" + url]

    def cold_start(self, env, base, log):
        settle()
        watcher = self.bench.watch(self.window_class)
        page = os.path.join(base, "blank.html")
        with open(page, "w") as f:
            f.write("<!doctype html><title>start</title><p>start</p>")
        t0 = now_ms()
        process = subprocess.Popen(self.command(env, base, "file://" + page), env=env, stdout=log,
                                   stderr=subprocess.STDOUT)
        times = self.bench.painted(watcher)
        cpu = cpu_seconds(tree(process.pid))
        stop(process)
        shutil.rmtree(os.path.join(base, "profile"), ignore_errors=True)
        return times.get("paint", float("nan")) - t0, times.get("map", float("nan")) - t0, cpu

    def signed_in_start(self, env, base, log):
        tokens = self.bench.server.control("signin", {"account": ACCOUNT, "store": STORE})
        request = urllib.request.Request(
            "https://127.0.0.1:%s/restaurant/app-api/web-handoff" % self.bench.server.port, data=b"{}",
            method="POST", headers={"Authorization": "Bearer " + tokens["access_token"],
                                    "Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self.bench.server.context, timeout=10) as response:
            handoff = json.loads(response.read())
        page = os.path.join(base, "handoff.html")
        with open(page, "w") as f:
            f.write('<!doctype html><meta charset=utf-8><title>handoff</title>'
                    '<form method=post action="%s"><input type=hidden name=code value="%s"></form>'
                    '<script>document.forms[0].submit()</script>' % (handoff["handoff_url"], handoff["code"]))
        settle()
        t0 = now_ms()
        process = subprocess.Popen(self.command(env, base, "file://" + page), env=env, stdout=log,
                                   stderr=subprocess.STDOUT)
        return t0, process

    def hide(self, process):
        # No window manager on the display: unmapping is what hiding is here.
        for window in rig.xdotool("search", "--onlyvisible", "--class", "chromium").split():
            rig.xdotool("windowunmap", "--sync", window)


def one_run(bench, side, index, results):
    args = bench.args
    env, base = bench.home("%s-%d" % (side.name, index))
    log = open(os.path.join(base, "output.log"), "wb")
    keyring = bench.keyring(env) if side.name == "brenvox" else None
    record = {"side": side.name, "run": index, "loadavg": os.getloadavg()[0]}
    try:
        if side.name == "brenvox":
            # Nothing is stored in the keyring yet: the login screen.
            (record["start_to_window_ms"], record["start_to_map_ms"],
             record["start_to_window_cpu_s"]) = side.cold_start(env, log)
            t0, process = side.signed_in_start(env, log)
        else:
            (record["start_to_window_ms"], record["start_to_map_ms"],
             record["start_to_window_cpu_s"]) = side.cold_start(env, base, log)
            t0, process = side.signed_in_start(env, base, log)
        marks = rig.wait_for("%s to reach ready" % side.name, lambda: bench.ready_marks(int(t0)), 60, 0.05)
        record["start_to_ready_cpu_s"] = cpu_seconds(tree(process.pid))
        record["start_to_ready_ms"] = marks[0] - t0
        # What the server saw on the way, for finding where the time goes.
        record["requests_to_ready"] = ["%+.0f %s %s" % (e["t"] - t0, e["method"], e["path"])
                                       for e in bench.server.control("log?since=%d&path=*" % int(t0))
                                       if e["t"] <= marks[0]]
        time.sleep(10)
        pids = tree(process.pid)
        record["processes"] = len(pids)
        record["pss_mib"] = pss_kib(pids) / 1024.0
        record["pss_by_process_mib"] = {"%d %s" % (pid, process_name(pid)): round(pss_kib([pid]) / 1024.0, 1)
                                        for pid in pids}
        # BRENVOX_BENCH_SMAPS=PREFIX: every process's smaps as PREFIX.PID (a diagnostic).
        if os.environ.get("BRENVOX_BENCH_SMAPS"):
            for pid in pids:
                shutil.copy("/proc/%d/smaps" % pid, "%s.%d" % (os.environ["BRENVOX_BENCH_SMAPS"], pid))
        if side.name == "brenvox":
            record["pss_by_mapping_kib"] = {"%d %s" % (pid, process_name(pid)): pss_by_mapping_kib(pid, 8)
                                            for pid in pids}
        side.hide(process)
        time.sleep(2)
        if args.trace_idle and side.name == "brenvox":
            # What the hidden app does, call by call (with --keep, the file stays for reading).
            subprocess.run(["timeout", str(args.trace_idle), "strace", "-f", "-tt", "-o",
                            os.path.join(base, "idle.strace"), "-p", str(process.pid)], stderr=subprocess.DEVNULL)
        pids = tree(process.pid)
        before, switches_before = cpu_seconds(pids), wakeups(pids)
        time.sleep(args.idle_seconds)
        record["idle_cpu_s"] = cpu_seconds(tree(process.pid)) - before
        switches = wakeups(tree(process.pid))
        woken = {k: v - switches_before.get(k, 0) for k, v in switches.items()}
        record["idle_wakeups_total"] = sum(v for v in woken.values() if v > 0)
        record["idle_wakeups_by_thread"] = dict(sorted(((k, v) for k, v in woken.items() if v > 0),
                                                       key=lambda kv: -kv[1])[:15])
        if side.name == "brenvox" and args.orders_per_run:
            record["alerts"] = alerts(bench, args.orders_per_run)
        stop(process)
    finally:
        if keyring:
            stop(keyring)
        log.close()
    print("  %s run %d: %s" % (side.name, index, json.dumps({k: (round(v, 1) if isinstance(v, float) else v)
                                                              for k, v in record.items()
                                                              if k not in ("alerts", "requests_to_ready",
                                                                           "pss_by_process_mib",
                                                                           "pss_by_mapping_kib",
                                                                           "idle_wakeups_by_thread")})),
          flush=True)
    results.append(record)


def start_only(bench, sides, runs):
    figures = {side.name: [] for side in sides}
    for index in range(runs):
        for side in sides:
            env, base = bench.home("%s-%d" % (side.name, index))
            keyring = bench.keyring(env) if side.name == "brenvox" else None
            with open(os.path.join(base, "output.log"), "wb") as log:
                figure = side.cold_start(env, log) if side.name == "brenvox" else side.cold_start(env, base, log)
            if keyring:
                stop(keyring)
            figures[side.name].append(figure)
            print("  %s run %d: painted %.0f ms, mapped %.0f ms, CPU %.2f s" % ((side.name, index) + figure),
                  flush=True)
    for name, rows in figures.items():
        print("%s medians: painted %.0f ms, mapped %.0f ms, CPU %.2f s"
              % ((name,) + tuple(statistics.median(r[i] for r in rows) for i in range(3))))


def alerts(bench, count):
    """count orders, one every 0.3 s: order -> Notify in ms, and whether the page's push channel pushed
    the order ("push") or a poll carried it ("poll", with poll -> Notify)."""
    notifications, server = bench.notifications, bench.server
    notifications.call("Reset")
    since = int(now_ms())
    ids = []
    for _ in range(count):
        ids.append(server.control("order", {"store": STORE})["notificationId"])
        time.sleep(0.3)
    created = {n["title"]: n for n in server.control("notifications") if n["id"] in ids}
    rig.wait_for("every order's Notify", lambda: len(
        {c["summary"] for c in notifications.notify_calls() if c["summary"] in created}) == len(created), 30, 0.5)
    polls = [e["t"] for e in server.control("log?since=%d&path=*" % since)
             if e["method"] == "GET" and e["path"] == "/s/%s/api/events" % STORE]
    out = []
    for call in notifications.notify_calls():
        n = created.get(call["summary"])
        if not n:
            continue
        carried = [p for p in polls if n["t"] <= p <= call["t"]]
        out.append({"order_to_notify_ms": call["t"] - n["t"], "via": "poll" if carried else "push",
                    "show_to_notify_ms": call["t"] - carried[0] if carried else None})
    return out


def percentile(values, p):
    values = sorted(v for v in values if v is not None and v == v)
    if not values:
        return float("nan")
    k = (len(values) - 1) * p
    lo, hi = int(k), min(int(k) + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def summarise(results):
    metrics = [("start_to_window_ms", "start to first painted window (ms)", None, 150),
               ("start_to_window_cpu_s", "  CPU used by then (s)", None, None),
               ("start_to_ready_ms", "start to workspace ready (ms)", 0.45, None),
               ("start_to_ready_cpu_s", "  CPU used by then (s)", None, None),
               ("pss_mib", "PSS of the process tree at ready+10 s (MiB)", 0.45, None),
               ("idle_cpu_s", "CPU while hidden and idle (s)", 0.25, None)]
    table = {}
    for key, label, goal_ratio, goal_abs in metrics:
        a = [r[key] for r in results if r["side"] == "brenvox" and key in r and r[key] == r[key]]
        b = [r[key] for r in results if r["side"] == "chromium" and key in r and r[key] == r[key]]
        pairs = [x / y for x, y in zip(a, b) if y]
        row = {"label": label, "brenvox_median": statistics.median(a) if a else None,
               "chromium_median": statistics.median(b) if b else None,
               "ratio_median": statistics.median(pairs) if pairs else None,
               "ratios": pairs, "brenvox": a, "chromium": b}
        if goal_ratio:
            row["goal"] = "ratio <= %.2f" % goal_ratio
        if goal_abs:
            row["goal"] = "brenvox < %d" % goal_abs
        table[key] = row
    alert_rows = [a for r in results for a in r.get("alerts", [])]
    table["alerts"] = {
        "orders": len(alert_rows),
        "pushed": sum(1 for a in alert_rows if a.get("via") == "push"),
        "order_to_notify_p50_ms": percentile([a["order_to_notify_ms"] for a in alert_rows], 0.5),
        "order_to_notify_p95_ms": percentile([a["order_to_notify_ms"] for a in alert_rows], 0.95),
        "show_to_notify_p50_ms": percentile([a["show_to_notify_ms"] for a in alert_rows], 0.5),
        "show_to_notify_p95_ms": percentile([a["show_to_notify_ms"] for a in alert_rows], 0.95),
    }
    return table


def print_table(table):
    print("\n%-46s %12s %12s %8s  %s" % ("", "brenvox", "chromium", "ratio", "goal"))
    for key, row in table.items():
        if key == "alerts":
            continue
        fmt = lambda v: "%12.2f" % v if isinstance(v, (int, float)) else "%12s" % "-"  # noqa: E731
        ratio = "%8.2f" % row["ratio_median"] if row["ratio_median"] is not None else "%8s" % "-"
        print("%-46s %s %s %s  %s" % (row["label"], fmt(row["brenvox_median"]), fmt(row["chromium_median"]), ratio,
                                      row.get("goal", "")))
    a = table["alerts"]
    polled = a["orders"] - a["pushed"]
    print("alert latency over %d orders (window hidden, goal p95 <= 100 ms): order -> Notify p50 %.0f ms, "
          "p95 %.0f ms; %d pushed by the push channel%s"
          % (a["orders"], a["order_to_notify_p50_ms"], a["order_to_notify_p95_ms"], a["pushed"],
             ", %d carried by a poll (poll -> Notify p50 %.1f ms)" % (polled, a["show_to_notify_p50_ms"])
             if polled else ""))


def build_type(build):
    """CMAKE_BUILD_TYPE of the measured tree, as its cache says (None when unknown)."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip() or None
    except OSError:
        pass
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    # What ships is a Release build: an unoptimised tree would count our own code at -O0.
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--api-delay-ms", type=int, default=0, metavar="MS",
                        help="answer the sign-in's API requests (refresh, me, web-handoff) MS later")
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--orders-per-run", type=int, default=20)
    parser.add_argument("--json", default=os.path.join(HERE, "results.json"))
    parser.add_argument("--trace-idle", type=int, default=0, metavar="SECONDS",
                        help="strace the hidden app for SECONDS before the idle figure (needs strace; use with --keep)")
    parser.add_argument("--keep", action="store_true", help="keep the runs' folders and logs")
    parser.add_argument("--only", choices=["brenvox", "chromium"], help="one side only (for profiling)")
    parser.add_argument("--start-only", action="store_true",
                        help="only the start to the first painted window, --runs times (for profiling)")
    args = parser.parse_args()
    args.app = os.path.join(args.build, "Sources", "app", "brenvox")
    os.environ["BRENVOX_DEVSERVER"] = os.path.join(args.build, "devserver", "brenvox-devserver")
    os.environ["BRENVOX_TEST_NOTIFICATIONS"] = os.path.join(args.build, "tests", "support", "notifications",
                                                            "brenvox-test-notifications")
    if not os.environ.get("DISPLAY"):
        rig.fail("no DISPLAY: run under scripts/with-session.sh")
    args.build_type = build_type(args.build)
    if args.build_type not in ("Release", "RelWithDebInfo", "MinSizeRel"):
        print("note: %s is a %s build, not what the package ships" % (args.build, args.build_type or "unknown"),
              flush=True)
    scratch = tempfile.mkdtemp(prefix="brenvox-bench.")
    try:
        args.watcher = ensure_tools(scratch)
        bench = Rig(args, scratch)
        sides = [Brenvox(bench), Chromium(bench)]
        if args.only:
            sides = [s for s in sides if s.name == args.only]
        results = []
        if args.start_only:
            start_only(bench, sides, args.runs)
            return
        for index in range(args.runs):
            for side in sides:
                one_run(bench, side, index, results)
                # What is measured so far survives a failure in a later run.
                with open(args.json, "w") as f:
                    json.dump({"runs": results, "partial": True}, f, indent=1)
        table = summarise(results)
        print_table(table)
        with open(args.json, "w") as f:
            json.dump({"runs": results, "summary": table, "cpus": os.cpu_count(), "build_type": args.build_type,
                       "api_delay_ms": args.api_delay_ms, "when": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}, f, indent=1)
        print("written: %s" % args.json)
    finally:
        for process in reversed(rig.children):
            stop(process)
        if args.keep:
            print("kept: %s (each run's output.log holds the program's standard error)" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
