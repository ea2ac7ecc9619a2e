#!/usr/bin/python3
"""Tarvisk against the engine's own limit (bench/bare_launcher.c) and against Chromium in app
mode, in one run: the programs take turns run by run, each run with fresh profiles, in the
end-to-end harness's private network against the test dashboard. Prints one table of medians,
min-max ranges and the ratios of the medians; absolute figures on a shared machine are noise.

Figures:
  cold start  process start -> the dashboard page's load event, as the page reports it
  memory      PSS of the program's whole process tree once the page has loaded and settled
  pop-up      window.open from the dashboard -> the form page's load event (page clocks)
  size        executable plus modules, stripped
  bridge      (when the shell has an invoke bridge) refusal round trip of invoke vs a raw fetch
              of the same endpoint, 2,000 sequential calls: median latency and calls per second

Usage (through scripts/bench, which installs and builds what this needs):
  bench.py --tarvisk build/tarvisk --bare build/bench/bare-launcher [--chromium PATH] [runs]
"""

import argparse
import collections
import json
import os
import pathlib
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
import harness  # noqa: E402

FORM_PATH = "/report.html?car=C70-4471"
# Every page reports its load event; the pop-up figure uses the page's own clock (the opener and
# its form share one web process), cold start the time the report reaches the server.
LOAD_REPORTER = (b'<script>addEventListener("load", () => __tv.report({kind: "load", '
                 b'href: location.href, opener: !!window.opener, '
                 b't: performance.timeOrigin + performance.now()}));</script>')
# The bridge figure: refusals of invoke against raw requests to the same endpoint, 2,000 each,
# in batches taken by turns. A batch's mean is one latency sample: the page's clock may be too
# coarse to time a single call.
BRIDGE_CALLS = 2000
BRIDGE_BATCH = 20
BRIDGE_SCRIPT = """
const b = window.__TARVISK_BRIDGE__;
if (!b || typeof b.invoke !== "function") return null;
const command = "plugin:window|title";
const expected = `Command ${command} not allowed by ACL`;
const url = "ipc://localhost/" + encodeURIComponent(command);
const calls = {
  invoke: () => b.invoke(command).then(
      () => { throw new Error("invoke was granted"); },
      (e) => { if (String(e) !== expected) throw new Error(`invoke answered ${e}`); }),
  raw: () => fetch(url, {method: "POST", body: "{}", headers: {"Content-Type": "application/json"}})
      .then((r) => r.text()),
};
const out = {invoke: {batches: [], total: 0}, raw: {batches: [], total: 0}};
for (let done = 0; done < %(calls)d; done += %(batch)d) {
  for (const [name, call] of Object.entries(calls)) {
    const start = performance.now();
    for (let i = 0; i < %(batch)d; i++) await call();
    const spent = performance.now() - start;
    out[name].batches.push(spent / %(batch)d);
    out[name].total += spent;
  }
}
const summary = (r) => {
  const sorted = r.batches.sort((x, y) => x - y);
  return {ms: sorted[sorted.length >> 1], perSecond: %(calls)d / r.total * 1000};
};
return {invoke: summary(out.invoke), raw: summary(out.raw)};
""" % {"calls": BRIDGE_CALLS, "batch": BRIDGE_BATCH}
# Memory is sampled once the page has settled: no sooner than SETTLE_MIN seconds after its load
# event (the demo's video starts playing after it), when the last samples lie within
# SETTLE_SPREAD_KIB of each other, or at SETTLE_LIMIT seconds as it is.
SETTLE_MIN = 5
SETTLE_INTERVAL = 0.5
SETTLE_SPREAD_KIB = 1024
SETTLE_SAMPLES = 6
SETTLE_LIMIT = 30


class BenchServer(harness.TestServer):
    """The test dashboard; every HTML page also reports its load event, stamped on arrival."""

    def __init__(self, ns):
        super().__init__(ns)
        self.loads = []  # (arrival time, report)

    def handle(self, req):
        resp = super().handle(req)
        if resp.content_type.startswith("text/html") and resp.body:
            resp.body = resp.body.replace(b'<script src="/__driver.js"></script>',
                                          b'<script src="/__driver.js"></script>' + LOAD_REPORTER,
                                          1)
        return resp

    def _driver_endpoint(self, req, path):
        if path == "/__report" and req.method == "POST":
            arrived = time.monotonic()
            info = json.loads(req.body or b"{}")
            if info.get("kind") == "load":
                with self.cond:
                    self.loads.append((arrived, info))
                    self.cond.notify_all()
                return harness.Response(204)
        return super()._driver_endpoint(req, path)

    def wait_load(self, pred, after, timeout=60):
        return self.wait_for(
            lambda: next(((t, r) for t, r in self.loads if t > after and pred(r)), None),
            timeout, "a page's load event")


def is_dashboard(report):
    return report["href"] == harness.DASHBOARD_ROOT and not report["opener"]


def is_form(report):
    return report["href"] == harness.DASHBOARD + FORM_PATH and report["opener"]


def tree(pid):
    return [pid, *harness.descendants(pid)]


def settled_pss_kib(pid, loaded):
    samples = []
    deadline = loaded + SETTLE_LIMIT
    time.sleep(max(0.0, loaded + SETTLE_MIN - time.monotonic()))
    while True:
        samples.append(harness.tree_pss_kib(pid))
        last = samples[-SETTLE_SAMPLES:]
        if len(last) == SETTLE_SAMPLES and max(last) - min(last) <= SETTLE_SPREAD_KIB:
            return last[-1]
        if time.monotonic() > deadline:
            return samples[-1]
        time.sleep(SETTLE_INTERVAL)


def kill_tree(bed, program):
    """Ends the program and everything it started (the engine's helpers may leave its group)."""
    for p in reversed(tree(program.pid)):
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    program.cleanup()
    harness.reap_strays({proc.pid for proc in bed.procs})


class Subject:
    """One program under test: how to start it in a fresh home, and what it measures."""

    def __init__(self, name, path, popups, bridge=False):
        self.name = name
        self.path = path
        self.popups = popups
        self.bridge = bridge

    def prepare(self, home, ns):
        return []

    def env(self, workdir):
        # GStreamer keeps its plug-in registry in the user's cache, which a fresh home lacks:
        # without this each WebKit start would rescan every plug-in, as no user's start does.
        # The registry is shared between runs, written by the first (unmeasured) one.
        return {"GST_REGISTRY": str(pathlib.Path(workdir) / "gst-registry.bin")}


class Tarvisk(Subject):
    def __init__(self, path):
        super().__init__("Tarvisk", path, True, bridge=True)

    def files(self):
        folder = pathlib.Path(self.path).parent
        # The engine module, and the web process extension where the build has one.
        return [self.path, folder / "libtarvisk-webkit.so",
                *sorted(folder.glob("tarvisk-web-extensions/*.so"))]


class BareLauncher(Subject):
    def __init__(self, path):
        super().__init__("bare launcher", path, True)

    def prepare(self, home, ns):
        return [harness.DASHBOARD_ROOT]

    def files(self):
        return [self.path]


class Chromium(Subject):
    def __init__(self, path):
        super().__init__("Chromium", path, False)

    def prepare(self, home, ns):
        # Chromium trusts its own NSS database, not the system bundle: the test CA goes there.
        nssdb = home.path / ".pki" / "nssdb"
        nssdb.mkdir(parents=True)
        run(["certutil", "-N", "-d", f"sql:{nssdb}", "--empty-password"])
        run(["certutil", "-A", "-d", f"sql:{nssdb}", "-n", "tarvisk-test-ca", "-t", "C,,",
             "-i", ns.ca_cert])
        profile = home.path / "chromium-profile"
        # The namespace's root cannot run Chromium's own sandbox; WebKit's runs as usual.
        return [f"--user-data-dir={profile}", f"--app={harness.DASHBOARD_ROOT}", "--no-sandbox",
                "--no-first-run", "--no-default-browser-check", "--password-store=basic"]

    def env(self, workdir):
        return {}

    def files(self):
        # Debian's /usr/bin/chromium is a script that starts the program in its own folder.
        folder = pathlib.Path("/usr/lib/chromium")
        return [folder / "chromium", *sorted(folder.glob("*.so"))]


def run(cmd):
    subprocess.run([str(c) for c in cmd], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def stripped_size(files, workdir):
    total = 0
    for f in files:
        if "chromium" in f.parts:
            total += f.stat().st_size  # shipped stripped, and too large to copy into a tmpfs
            continue
        out = pathlib.Path(workdir) / "stripped"
        subprocess.run(["strip", "-o", str(out), str(f)], check=True, stderr=subprocess.DEVNULL)
        total += out.stat().st_size
        out.unlink()
    return total


def measure(bed, subject, label):
    """One run: cold start, settled memory and (where the program supports it) a pop-up."""
    home = harness.Home(tempfile.mkdtemp(prefix="h", dir=bed.workdir))
    args = subject.prepare(home, bed.ns)
    server = bed.server
    page_mark = server.mark()
    start = time.monotonic()
    program = harness.Program(bed, subject.path, args, home, subject.env(bed.workdir),
                              bed.workdir / label)
    try:
        arrived, _ = server.wait_load(is_dashboard, start)
        figures = {"start": (arrived - start) * 1000}
        figures["pss"] = settled_pss_kib(program.pid, arrived) / 1024
        page = server.wait_page(lambda p: p.is_top and not p.has_opener, since=page_mark)
        if subject.bridge:
            bridge = page.eval(BRIDGE_SCRIPT, timeout=300)
            if bridge:  # a build without the bridge has no figure to give
                figures["invoke_ms"] = bridge["invoke"]["ms"]
                figures["raw_ms"] = bridge["raw"]["ms"]
                figures["invoke_rate"] = bridge["invoke"]["perSecond"]
                figures["raw_rate"] = bridge["raw"]["perSecond"]
        if subject.popups:
            opened = page.eval(
                f"const t = performance.timeOrigin + performance.now();"
                f"if (!window.open({json.dumps(FORM_PATH)}, '_blank')) throw new Error('refused');"
                f"return t;")
            _, form = server.wait_load(is_form, start)
            figures["popup"] = form["t"] - opened
        return figures
    except Exception:
        sys.stderr.write(f"{subject.name} failed; its output:\n{program.stderr_text()[-4000:]}\n")
        raise
    finally:
        kill_tree(bed, program)


def summary(values):
    return statistics.median(values), min(values), max(values)


def machine():
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), platform.machine())
    mem = next(int(line.split()[1]) for line in open("/proc/meminfo")
               if line.startswith("MemTotal"))
    debian = pathlib.Path("/etc/debian_version").read_text().strip()
    return f"{cpu}, {os.cpu_count()} cores, {mem / 1048576:.1f} GiB, Debian {debian}"


def version(cmd):
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        return "?"
    m = re.search(r"\d+(\.\d+)+", out)
    return m.group(0) if m else "?"


ROWS = [
    # key, label, format, target against the bare launcher, target against Chromium
    ("start", "cold start (ms)", "{:.0f}", "≤ 1.0×", "≤ 0.8×"),
    ("pss", "memory, PSS (MiB)", "{:.1f}", "≤ +2 MiB", "≤ 0.7×"),
    ("popup", "pop-up (ms)", "{:.0f}", "≤ 1.1×", ""),
    ("size", "size, stripped (KiB)", "{:.0f}", "", ""),
]


def cell(values, fmt):
    if not values:
        return "–"
    med, lo, hi = summary(values)
    return f"{fmt.format(med)} ({fmt.format(lo)}–{fmt.format(hi)})"


def ratio(a, b, key):
    if not a or not b:
        return "–"
    ma, mb = statistics.median(a), statistics.median(b)
    if key == "pss":
        return f"{ma / mb:.2f}× ({ma - mb:+.1f})"
    return f"{ma / mb:.2f}×" if ma / mb >= 0.01 else f"{ma / mb:.1g}×"


def print_table(subjects, results, runs):
    tv, bare, chrome = (results[s.name] for s in subjects)
    head = ["figure", *(s.name for s in subjects), "Tarvisk/bare", "Tarvisk/Chromium",
            "target (bare; Chromium)"]
    rows = [head]
    for key, label, fmt, t_bare, t_chrome in ROWS:
        target = "; ".join(t for t in (t_bare, t_chrome) if t) or ("≤ 1 MiB" if key == "size"
                                                                    else "")
        rows.append([label, cell(tv[key], fmt), cell(bare[key], fmt), cell(chrome[key], fmt),
                     ratio(tv[key], bare[key], key), ratio(tv[key], chrome[key], key), target])
    if tv["invoke_ms"]:
        # Both columns are Tarvisk's dashboard page: invoke, and a raw request to its endpoint.
        rows.append(["bridge round trip (ms)", "invoke " + cell(tv["invoke_ms"], "{:.3f}"),
                     "raw fetch " + cell(tv["raw_ms"], "{:.3f}"), "",
                     ratio(tv["invoke_ms"], tv["raw_ms"], "invoke_ms") + " of raw fetch", "",
                     "≤ 1.2× of raw fetch"])
        rows.append(["bridge calls per second", "invoke " + cell(tv["invoke_rate"], "{:.0f}"),
                     "raw fetch " + cell(tv["raw_rate"], "{:.0f}"), "", "", "", "≥ 5,000"])
    widths = [max(len(r[i]) for r in rows) for i in range(len(head))]
    print(f"{runs} runs, alternating; median (min–max). {machine()}.")
    if not tv["invoke_ms"]:
        print("No bridge figure: this build of Tarvisk has no invoke bridge.")
    print(f"WebKitGTK {version(['pkg-config', '--modversion', 'webkit2gtk-4.1'])}, "
          f"Chromium {version([subjects[2].path, '--version'])}.")
    for i, r in enumerate(rows):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
        if i == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarvisk", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("runs", nargs="?", type=int, default=7)
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("runs must be at least 1")
    subjects = [Tarvisk(os.path.abspath(args.tarvisk)), BareLauncher(os.path.abspath(args.bare)),
                Chromium(args.chromium)]
    for s in subjects:
        if not os.access(s.path, os.X_OK):
            sys.exit(f"not an executable program: {s.path}")

    ns = harness.ensure_namespace()
    workdir = pathlib.Path(tempfile.mkdtemp(prefix="b", dir=ns.workdir))
    bed = harness.TestBed(ns, workdir, serve=False)
    results = {s.name: collections.defaultdict(list) for s in subjects}
    try:
        bed.server = BenchServer(ns).start()
        # One unmeasured run each first: the page cache then holds every program's files.
        for s in subjects:
            measure(bed, s, f"warm-{s.name}")
        for n in range(args.runs):
            # Each run starts with the next program, so none always goes first.
            for s in subjects[n % 3:] + subjects[:n % 3]:
                sys.stderr.write(f"run {n + 1}/{args.runs}: {s.name}\n")
                for key, value in measure(bed, s, f"run{n}-{s.name}").items():
                    results[s.name][key].append(value)
    finally:
        bed.stop()
    for s in subjects:
        results[s.name]["size"].append(stripped_size(map(pathlib.Path, s.files()), workdir) / 1024)
    print_table(subjects, results, args.runs)


if __name__ == "__main__":
    main()
