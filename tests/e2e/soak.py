#!/usr/bin/python3
"""Soak run: opens and closes report-form pop-ups many times against the local dashboard, every
way a form can end, in a mix, and prints the UI process's resident memory growth per way, the
web and network processes' memory by kind, the web process's live pages, the process tree's
PSS, threads, descriptors and failures.

Not a test: it passes or fails nothing, it reports. Usage: scripts/soak [forms per way]

The ways a form ends:
  user          the user closes the form's window once its page has loaded
  user-loading  the user closes it while its page is still loading
  page          its page closes itself (window.close()) once loaded; then the user closes the
                empty window
  page-loading  its page closes itself before it has finished loading; then the user closes
                the empty window
  refused       the dashboard asks for a form on another origin and on its own host over
                http: both refused, no window (the engine never refuses a view it was handed
                for a request, so a window built and then refused does not occur with it)
Forms go in blocks, one way per block, the ways taking turns; a way's growth is the sum of the
UI process's RSS changes over its blocks after the warm-up. Closing the dashboard window first
ends the program, so that way is taken once, at the end: forms open, dashboard window first.
"""

import argparse
import os
import pathlib
import re
import shutil
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import harness  # noqa: E402
from dashboard_server import Response  # noqa: E402
from harness import DASHBOARD_ROOT, DASHBOARD_TITLE, POPUP_TITLE, PageError  # noqa: E402

WAYS = ("user", "user-loading", "page", "page-loading", "refused")
# Written by the soak's own web process extension (tests/e2e/soak/live_pages.c).
# The soak keeps one web process (the forms share the dashboard's), so its last line counts.
LIVE_PAGES = re.compile(r"^\[tarvisk-soak\] (\d+) live pages$", re.M)
# A form whose image is held back by the server, so that its page is still loading; with
# `close`, its page closes itself while that is so.
HELD_FORM = ('<!doctype html><html><head><meta charset="utf-8"><title>held form</title></head>'
             '<body><p>held form</p><img src="/soak-hold?n={n}">{close}</body></html>')


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def memory_kinds_kib(pid):
    """PSS of pid by kind of mapping: shared libraries, other files, the malloc heap, shared
    memory (buffers shared with the UI process), JIT code (anonymous and executable) and other
    anonymous memory (the JavaScript heap, the engine's own allocator, graphics)."""
    kinds = {}
    kind = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                fields = line.split()
                if "-" in fields[0] and not fields[0].endswith(":"):
                    name = fields[5] if len(fields) > 5 else ""
                    if not name:
                        kind = "jit" if "x" in fields[1] else "anonymous"
                    elif name == "[heap]":
                        kind = "heap"
                    elif name.startswith("/memfd:") or name.startswith("/dev/shm/"):
                        kind = "shared"
                    elif ".so" in name:
                        kind = "libraries"
                    elif name.startswith("/"):
                        kind = "files"
                    else:
                        kind = "other"
                elif fields[0] == "Pss:" and kind:
                    kinds[kind] = kinds.get(kind, 0) + int(fields[1])
    except OSError:
        pass
    return kinds


def engine_processes(ui, name):
    out = []
    for child in harness.descendants(ui):
        try:
            if os.readlink(f"/proc/{child}/exe").endswith("/" + name):
                out.append(child)
        except OSError:
            pass
    return out


def kinds_kib(pids):
    kinds = {}
    for p in pids:
        for kind, kib in memory_kinds_kib(p).items():
            kinds[kind] = kinds.get(kind, 0) + kib
    return kinds


def kinds_text(kinds):
    return "  ".join(f"{kind} {kib / 1024:.1f}" for kind, kib in
                     sorted(kinds.items(), key=lambda kv: -kv[1]))


def program_with_page_count(tarvisk, folder):
    """A copy of the program in folder, with the soak's live-page extension beside its own;
    the program unchanged when that extension was not built."""
    source = pathlib.Path(tarvisk).parent
    counter = source / "soak" / "libtarvisk-soak-live-pages.so"
    if not counter.exists():
        print(f"no {counter}: live pages are not counted", flush=True)
        return tarvisk
    folder.mkdir(parents=True)
    shutil.copy2(tarvisk, folder)
    shutil.copy2(source / "libtarvisk-webkit.so", folder)
    shutil.copytree(source / "tarvisk-web-extensions", folder / "tarvisk-web-extensions")
    shutil.copy2(counter, folder / "tarvisk-web-extensions")
    return str(folder / pathlib.Path(tarvisk).name)


def live_pages(program):
    """The web process's live pages as it last wrote them (None: unknown)."""
    counts = LIVE_PAGES.findall(program.stderr_text())
    return int(counts[-1]) if counts else None


class Sample:
    def __init__(self, pid, program):
        self.rss = status_kib(pid, "VmRSS")
        self.pss = harness.tree_pss_kib(pid)
        # A process's PSS is the sum of its mappings' kinds.
        self.web_kinds = kinds_kib(engine_processes(pid, "WebKitWebProcess"))
        self.web = sum(self.web_kinds.values())
        self.network_kinds = kinds_kib(engine_processes(pid, "WebKitNetworkProcess"))
        self.network = sum(self.network_kinds.values())
        self.pages = live_pages(program)
        self.threads = status_kib(pid, "Threads")
        try:
            self.fds = len(os.listdir(f"/proc/{pid}/fd"))
        except OSError:
            self.fds = 0

    def line(self):
        return (f"UI RSS {self.rss / 1024:7.1f} MiB  web PSS {self.web / 1024:6.1f} MiB  "
                f"network PSS {self.network / 1024:6.1f} MiB  "
                f"tree PSS {self.pss / 1024:7.1f} MiB  threads {self.threads:3}  "
                f"fds {self.fds:4}" +
                ("" if self.pages is None else f"  live pages {self.pages}"))


class Soak:
    def __init__(self, bed, program):
        self.bed = bed
        self.server = bed.server
        self.program = program
        self.failures = []
        self.dashboard = None
        self.holds = {}
        self.holds_lock = threading.Lock()
        self.server.route("/soak-form.html", self.held_form)
        self.server.route("/soak-hold", self.held_image)

    def held_form(self, request):
        query = request.path.partition("?")[2]
        n = dict(kv.partition("=")[::2] for kv in query.split("&")).get("soak", "0")
        close = "<script>window.close()</script>" if "close=1" in query else ""
        return HELD_FORM.format(n=n, close=close)

    def hold(self, n):
        with self.holds_lock:
            return self.holds.setdefault(str(n), threading.Event())

    def held_image(self, request):
        n = request.path.partition("?n=")[2]
        # Held until the cycle is over; never longer than a cycle may take.
        self.hold(n).wait(60)
        with self.holds_lock:
            self.holds.pop(n, None)
        return Response(404, b"", "text/plain", None)

    def release(self, n):
        self.hold(n).set()

    @staticmethod
    def is_dashboard(page):
        return page.is_top and not page.has_opener and page.href == DASHBOARD_ROOT

    def find_dashboard(self, since=0, timeout=60):
        self.dashboard = self.server.wait_page(self.is_dashboard, timeout=timeout, since=since)

    def fail(self, cycle, what):
        self.failures.append((cycle, what))
        print(f"  form {cycle}: {what}", flush=True)

    def open(self, n, url, then):
        """Opens a form from the dashboard as __soak and runs `then` there (a script of the
        dashboard page that may await); one round trip to the page for the whole step."""
        try:
            return self.dashboard.eval(
                f"window.__soak = window.open('{url}', 'soak{n}'); if (!__soak) return false; "
                f"{then}; return true", timeout=60)
        except (PageError, TimeoutError) as e:
            self.fail(n, f"the form did not open or end as asked: {e}")
            self.recover()
            return None

    def form_window(self, n):
        try:
            (win,) = self.program.wait_windows(1, title=POPUP_TITLE, timeout=30)
            return win
        except (TimeoutError, AssertionError, ValueError) as e:
            self.fail(n, f"the form's window did not show: {e}")
            return None

    def close(self, n, win):
        win.close()
        try:
            harness.run_until(lambda: not win.exists(), 30, "the form window to go")
        except TimeoutError as e:
            self.fail(n, str(e))

    # What the dashboard waits for after opening the form, per way. The form's own script
    # closes it (its eval runs in the form's window), so the engine sees a page closing itself.
    LOADED = ("await __tv.until(() => __soak.location.href.includes('soak=') && "
              "__soak.document.readyState === 'complete', 30000)")
    # A form that closed itself leaves no window under its name: opening that name again
    # asks for a new window (refused, as it names no address) and must get its answer.
    CLOSED = ("await __tv.until(() => __soak.closed, 30000); "
              "if (window.open('', '{name}') !== null) "
              "throw new Error('the closed form still answers to its name')")
    STEPS = {
        "user": LOADED,
        "user-loading": "",
        "page": LOADED + "; __soak.eval('setTimeout(() => window.close(), 0)'); " + CLOSED,
        "page-loading": CLOSED,
    }

    REFUSED = ("return window.open('https://other.test/report.html?soak={n}') === null && "
               "window.open('http://dashboard.test/report.html?soak={n}') === null")

    def refused(self, n):
        try:
            if not self.dashboard.eval(self.REFUSED.replace("{n}", str(n)), timeout=60):
                self.fail(n, "a request for another origin was not refused")
        except (PageError, TimeoutError) as e:
            self.fail(n, f"the requests were not answered: {e}")
            self.recover()
        for win in self.program.windows(POPUP_TITLE):
            self.fail(n, "a refused request opened a window")
            win.close()

    def cycle(self, n, way):
        if way == "refused":
            return self.refused(n)
        since = self.server.mark()
        if way.endswith("-loading"):
            url = f"/soak-form.html?soak={n}" + ("&close=1" if way == "page-loading" else "")
        else:
            url = f"/report.html?soak={n}"
        try:
            opened = self.open(n, url, self.STEPS[way].replace("{name}", f"soak{n}"))
            if opened is None:
                return
            if not opened:
                self.fail(n, "window.open returned null")
                return
            if way == "user-loading":
                try:
                    self.server.wait_request(lambda r: r.path == f"/soak-hold?n={n}",
                                             since=since, timeout=30)
                except TimeoutError as e:
                    self.fail(n, f"the form did not start loading: {e}")
            win = self.form_window(n)
            if win:
                self.close(n, win)
        finally:
            self.release(n)
            for win in self.program.windows(POPUP_TITLE):
                self.fail(n, "a form window stayed")
                win.close()

    def answers(self):
        try:
            return self.dashboard.eval("return 1", timeout=5) == 1
        except (TimeoutError, PageError):
            return False

    def recover(self):
        """After a failure, waits for the dashboard page to answer again, or for the newest
        dashboard page when it does not: never an older page, whose document may be long gone."""
        try:
            harness.run_until(self.answers, 60, "the dashboard to answer")
        except TimeoutError:
            pages = [p for p in self.server.pages(self.dashboard.seq - 1) if self.is_dashboard(p)]
            self.dashboard = pages[-1] if pages else self.dashboard

    def kill(self, n, name):
        since = self.server.mark()
        if not harness.kill_engine_processes(self.program.pid, name):
            self.fail(n, f"no {name} to kill")
            return
        if name == "WebKitWebProcess":
            try:
                self.find_dashboard(since=since)
            except TimeoutError:
                self.fail(n, "the dashboard did not come back after its web process was killed")
        else:
            self.recover()

    def dashboard_first(self, forms, dashboard_win):
        """The last way: forms open, the dashboard window closed first, then the forms."""
        for n in range(forms):
            self.open(f"last{n}", f"/report.html?soak=last{n}", self.LOADED)
        wins = self.program.wait_windows(forms, title=POPUP_TITLE, timeout=30)
        dashboard_win.close()
        harness.run_until(lambda: not dashboard_win.exists(), 30, "the dashboard window to go")
        for win in wins:
            win.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tarvisk", required=True, help="the program to run")
    parser.add_argument("forms", nargs="?", type=int, default=1000,
                        help="forms per way after the warm-up (default 1000)")
    parser.add_argument("--ways", default=",".join(WAYS),
                        help=f"the ways to take, comma-separated (default all: {','.join(WAYS)})")
    parser.add_argument("--block", type=int, default=50, help="forms per block (default 50)")
    parser.add_argument("--warm-up", type=int, default=None,
                        help="forms per way before the first measurement, in blocks of the "
                             "ways in turn (default: a tenth, at most 100)")
    parser.add_argument("--kill-every", type=int, default=0,
                        help="forms between kills of an engine process, alternately the web "
                             "and the network process (default 0: never, so that one web "
                             "process lives through the run and its memory can be compared)")
    parser.add_argument("--wrap", default="",
                        help="a command to run the program under, e.g. 'heaptrack -o FILE'")
    args = parser.parse_args()
    ways = [w for w in args.ways.split(",") if w]
    for way in ways:
        if way not in WAYS:
            parser.error(f"unknown way {way!r}; the ways are {', '.join(WAYS)}")
    if args.block < 1 or args.forms < 0:
        parser.error("--block must be at least 1 and forms at least 0")
    warm_up = args.warm_up if args.warm_up is not None else min(100, args.forms // 10)
    tarvisk = os.path.abspath(args.tarvisk)

    ns = harness.ensure_namespace()
    bed = harness.TestBed(ns, tempfile.mkdtemp(prefix="soak-", dir=ns.workdir))
    home = harness.Home(tempfile.mkdtemp(prefix="h", dir=bed.workdir))
    program = None
    try:
        since = bed.server.mark()
        tarvisk = program_with_page_count(tarvisk, bed.workdir / "program")
        path, extra = tarvisk, []
        if args.wrap:
            path, *extra = args.wrap.split()
            extra.append(tarvisk)
        program = harness.Program(bed, path, extra, home, None,
                                  bed.workdir / "tarvisk")
        soak = Soak(bed, program)
        harness.run_until(lambda: program.bed.xd.toplevels() and any(
            w.title() == DASHBOARD_TITLE for w in program.bed.xd.toplevels()), 180,
            "the dashboard window")
        soak.find_dashboard(since=since, timeout=180)
        # Under a wrapper the UI process is the one that owns the dashboard window.
        dashboard_win = next(w for w in bed.xd.toplevels() if w.title() == DASHBOARD_TITLE)
        ui = dashboard_win.pid()
        program.pid = ui

        start = time.monotonic()
        total = 0
        forms = 0
        kills = 0
        growth = {way: 0 for way in ways}
        measured = {way: 0 for way in ways}
        first = None
        after_100 = None
        after_1000 = None

        def run_block(way, count):
            nonlocal total, forms, kills, after_100, after_1000
            before = Sample(ui, program)
            for _ in range(count):
                total += 1
                soak.cycle(total, way)
                # The web process's checkpoints count forms; refused requests open none.
                if way != "refused":
                    forms += 1
                    if forms == 100:
                        after_100 = Sample(ui, program)
                    elif forms == 1000:
                        after_1000 = Sample(ui, program)
                if args.kill_every and total % args.kill_every == 0:
                    soak.kill(total, "WebKitWebProcess" if kills % 2 == 0
                              else "WebKitNetworkProcess")
                    kills += 1
            # The engine frees some of a closed view's memory a moment later (a cancelled
            # load's, say): measured at once, that would count for the next block's way.
            time.sleep(1)
            return Sample(ui, program).rss - before.rss

        def blocks(per_way):
            done = 0
            while done < per_way:
                count = min(args.block, per_way - done)
                for way in ways:
                    yield way, count
                done += count

        opened = Sample(ui, program)
        print(f"dashboard alone:  {opened.line()}", flush=True)
        for way, count in blocks(warm_up):
            run_block(way, count)
        first = Sample(ui, program)
        print(f"after warm-up ({total} requests, {forms} forms): {first.line()}", flush=True)
        for way, count in blocks(args.forms):
            growth[way] += run_block(way, count)
            measured[way] += count
            if way == ways[-1] and measured[way] % max(args.block, 100) == 0:
                per_way = "  ".join(f"{w} {growth[w] / 1024:+.2f}" for w in ways)
                print(f"forms {forms:5}: {Sample(ui, program).line()}\n"
                      f"             UI RSS growth per way (MiB): {per_way}", flush=True)
        elapsed = time.monotonic() - start
        # Let the last closes and any engine clean-up settle before the final figures.
        time.sleep(2)
        last = Sample(ui, program)
        print()
        print(f"{total} requests, {forms} forms ({warm_up} per way of warm-up, {args.forms} per "
              f"way measured) in {elapsed:.0f} s, engine processes killed {kills}")
        print(f"before forms:  {opened.line()}")
        print(f"after warm-up: {first.line()}")
        if after_100:
            print(f"after 100:     {after_100.line()}")
        if after_1000:
            print(f"after 1000:    {after_1000.line()}")
        print(f"end:           {last.line()}")
        for way in ways:
            n = max(1, measured[way])
            unit = "request" if way == "refused" else "form"
            print(f"UI RSS growth, {way:12}: {growth[way] / 1024:+6.2f} MiB over {measured[way]} "
                  f"{unit}s ({growth[way] * 1024 / 1000 / n:+.2f} kB per {unit}, "
                  f"{growth[way] / n:+.2f} MiB per 1,000)")
        total_growth = (last.rss - first.rss) / 1024
        print(f"UI RSS growth, all ways    : {total_growth:+6.2f} MiB")
        for process in ("web", "network"):
            print(f"{process} process PSS by kind (MiB):")
            for name, at in (("before forms", opened), ("after 100", after_100),
                             ("after 1000", after_1000), ("end", last)):
                if at:
                    print(f"  {name + ':':14}{kinds_text(getattr(at, process + '_kinds'))}")
        if after_100 and not kills:
            for name, at in (("after 1000 forms", after_1000), ("at the end", last)):
                if at:
                    print(f"web process PSS after 100 forms {after_100.web / 1024:.1f} MiB, "
                          f"{name} {at.web / 1024:.1f} MiB "
                          f"({(at.web - after_100.web) / 1024:+.1f} MiB)")
        print(f"failures: {len(soak.failures)}")
        for cycle, what in soak.failures[:20]:
            print(f"  form {cycle}: {what}")
        lines = [l for l in program.stderr_text().splitlines() if "[tarvisk-shell]" in l]
        print(f"shell lines on standard error: {len(lines)}")
        for line in lines[:10]:
            print(f"  {line}")
        try:
            soak.dashboard_first(3, dashboard_win)
            code = program.wait_exit(60)
            print(f"dashboard window closed first, then 3 forms: exit code {code}")
        except (TimeoutError, AssertionError, ValueError, PageError) as e:
            print(f"dashboard window closed first, then 3 forms: {e}")
            for win in program.windows():
                win.close()
            try:
                print(f"exit code {program.wait_exit(60)}")
            except TimeoutError:
                print("the program did not end after its windows were closed")
    finally:
        if program:
            program.cleanup()
        bed.stop()


if __name__ == "__main__":
    main()
