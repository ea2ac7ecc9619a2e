#!/usr/bin/python3
"""Soak run: opens and closes report-form pop-ups many times against the local dashboard,
kills the engine's web and network processes now and then, and prints the UI process's
resident memory, the process tree's PSS, threads, descriptors and failures.

Not a test: it passes or fails nothing, it reports. Usage: scripts/soak [cycles]
"""

import argparse
import os
import pathlib
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import harness  # noqa: E402
from harness import DASHBOARD_ROOT, DASHBOARD_TITLE, POPUP_TITLE, PageError  # noqa: E402


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Sample:
    def __init__(self, pid):
        self.rss = status_kib(pid, "VmRSS")
        self.pss = harness.tree_pss_kib(pid)
        self.threads = status_kib(pid, "Threads")
        try:
            self.fds = len(os.listdir(f"/proc/{pid}/fd"))
        except OSError:
            self.fds = 0

    def line(self):
        return (f"UI RSS {self.rss / 1024:7.1f} MiB  tree PSS {self.pss / 1024:7.1f} MiB  "
                f"threads {self.threads:3}  fds {self.fds:4}")


class Soak:
    def __init__(self, bed, program):
        self.bed = bed
        self.server = bed.server
        self.program = program
        self.failures = []
        self.dashboard = None

    @staticmethod
    def is_dashboard(page):
        return page.is_top and not page.has_opener and page.href == DASHBOARD_ROOT

    def find_dashboard(self, since=0, timeout=60):
        self.dashboard = self.server.wait_page(self.is_dashboard, timeout=timeout, since=since)

    def fail(self, cycle, what):
        self.failures.append((cycle, what))
        print(f"  cycle {cycle}: {what}", flush=True)

    def cycle(self, n):
        since = self.server.mark()
        try:
            opened = self.dashboard.eval(
                f"return window.open('/report.html?soak={n}', 'soak{n}') !== null", timeout=30)
        except (PageError, TimeoutError) as e:
            self.fail(n, f"window.open did not answer: {e}")
            return self.recover()
        if not opened:
            self.fail(n, "window.open returned null")
            return
        try:
            self.server.wait_page(lambda p: p.is_top and p.has_opener, since=since, timeout=30)
            (win,) = self.program.wait_windows(1, title=POPUP_TITLE, timeout=30)
        except (TimeoutError, AssertionError, ValueError) as e:
            self.fail(n, f"the form did not open: {e}")
            for win in self.program.windows(POPUP_TITLE):
                win.close()
            return
        win.close()
        try:
            harness.run_until(lambda: not win.exists(), 30, "the form window to go")
        except TimeoutError as e:
            self.fail(n, str(e))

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tarvisk", required=True, help="the program to run")
    parser.add_argument("cycles", nargs="?", type=int, default=1000)
    parser.add_argument("--kill-every", type=int, default=50,
                        help="cycles between kills of an engine process, alternately the web "
                             "and the network process (0: never)")
    parser.add_argument("--warm-up", type=int, default=None,
                        help="cycles before the first measurement (default: a tenth, at most "
                             "100)")
    parser.add_argument("--wrap", default="",
                        help="a command to run the program under, e.g. 'heaptrack -o FILE'")
    args = parser.parse_args()
    warm_up = args.warm_up if args.warm_up is not None else min(100, args.cycles // 10)
    tarvisk = os.path.abspath(args.tarvisk)

    ns = harness.ensure_namespace()
    bed = harness.TestBed(ns, tempfile.mkdtemp(prefix="soak-", dir=ns.workdir))
    home = harness.Home(tempfile.mkdtemp(prefix="h", dir=bed.workdir))
    program = None
    try:
        since = bed.server.mark()
        path, extra = tarvisk, []
        if args.wrap:
            path, *extra = args.wrap.split()
            extra.append(tarvisk)
        program = harness.Program(bed, path, extra, home, None, bed.workdir / "tarvisk")
        soak = Soak(bed, program)
        harness.run_until(lambda: program.bed.xd.toplevels() and any(
            w.title() == DASHBOARD_TITLE for w in program.bed.xd.toplevels()), 180,
            "the dashboard window")
        soak.find_dashboard(since=since, timeout=180)
        # Under a wrapper the UI process is the one that owns the dashboard window.
        ui = next(w.pid() for w in bed.xd.toplevels() if w.title() == DASHBOARD_TITLE)
        program.pid = ui

        start = time.monotonic()
        first = None
        kills = 0
        for n in range(1, args.cycles + 1):
            soak.cycle(n)
            if n == warm_up:
                first = Sample(ui)
                print(f"after warm-up ({n}): {first.line()}", flush=True)
            if args.kill_every and n % args.kill_every == 0 and n < args.cycles:
                soak.kill(n, "WebKitWebProcess" if kills % 2 == 0 else "WebKitNetworkProcess")
                kills += 1
            if n % 100 == 0:
                print(f"cycle {n:5}: {Sample(ui).line()}", flush=True)
        elapsed = time.monotonic() - start
        # Let the last closes and any engine clean-up settle before the final figures.
        time.sleep(2)
        last = Sample(ui)
        first = first or last
        growth = (last.rss - first.rss) / 1024
        cycles_measured = max(1, args.cycles - warm_up)
        print()
        print(f"cycles {args.cycles} (warm-up {warm_up}) in {elapsed:.0f} s, "
              f"engine processes killed {kills}")
        print(f"start: {first.line()}")
        print(f"end:   {last.line()}")
        print(f"UI RSS growth after warm-up: {growth:+.1f} MiB "
              f"({growth * 1024 * 1024 / 1000 / cycles_measured:+.1f} kB per cycle)")
        print(f"failures: {len(soak.failures)}")
        for cycle, what in soak.failures[:20]:
            print(f"  cycle {cycle}: {what}")
        lines = [l for l in program.stderr_text().splitlines() if "[tarvisk-shell]" in l]
        print(f"shell lines on standard error: {len(lines)}")
        for line in lines[:10]:
            print(f"  {line}")
        for win in program.windows():
            win.close()
        try:
            code = program.wait_exit(60)
            print(f"exit code {code}")
        except TimeoutError:
            print("the program did not end after its windows were closed")
    finally:
        if program:
            program.cleanup()
        bed.stop()


if __name__ == "__main__":
    main()
