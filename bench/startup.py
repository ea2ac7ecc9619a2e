#!/usr/bin/python3
"""Start-up benchmark: time from launch until the dashboard's page runs its scripts, and the
memory (PSS) of the whole process tree at that moment, for Tarvisk and for a bare WebKitGTK
window configured the same way, measured alternately in one run. Prints medians and the ratios
Tarvisk / baseline.

Usage: bench/startup [runs]   (after scripts/build; needs gir1.2-webkit2-4.1 for the baseline)
"""

import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
import harness  # noqa: E402


def pss_kib(pid):
    """Proportional set size of pid and everything below it, in KiB."""
    total = 0
    for p in [pid, *harness.descendants(pid)]:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(bed, path, args, workdir, n):
    home = harness.Home(tempfile.mkdtemp(prefix="h", dir=workdir))
    since = bed.server.mark()
    start = time.monotonic()
    program = harness.Program(bed, path, args, home, None, pathlib.Path(workdir) / f"log{n}")
    try:
        bed.server.wait_page(lambda p: p.href == harness.DASHBOARD_ROOT, since=since, timeout=60)
        elapsed = time.monotonic() - start
        memory = pss_kib(program.pid)
        for win in program.windows():
            win.close()
        program.wait_exit(30)
        return elapsed, memory
    finally:
        program.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarvisk", required=True)
    parser.add_argument("runs", nargs="?", type=int, default=5)
    args = parser.parse_args()
    ns = harness.ensure_namespace()
    bed = harness.TestBed(ns, tempfile.mkdtemp(prefix="bench-", dir=ns.workdir))
    try:
        subjects = {
            "tarvisk": (os.path.abspath(args.tarvisk), []),
            "baseline": ("/usr/bin/python3", [str(HERE / "baseline_webview.py"),
                                              harness.DASHBOARD_ROOT]),
        }
        results = {name: [] for name in subjects}
        measure(bed, *subjects["tarvisk"], bed.workdir, "warm")  # fill the page cache
        for n in range(args.runs):
            for name, (path, extra) in subjects.items():
                results[name].append(measure(bed, path, extra, bed.workdir, f"{name}{n}"))
    finally:
        bed.stop()

    def median(name, i):
        return statistics.median(r[i] for r in results[name])

    print(f"{'':10} {'load (s)':>10} {'PSS (MiB)':>10}")
    for name in subjects:
        print(f"{name:10} {median(name, 0):10.3f} {median(name, 1) / 1024:10.1f}")
    print(f"{'ratio':10} {median('tarvisk', 0) / median('baseline', 0):10.2f} "
          f"{median('tarvisk', 1) / median('baseline', 1):10.2f}")


if __name__ == "__main__":
    main()
