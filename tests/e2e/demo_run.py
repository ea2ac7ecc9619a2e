#!/usr/bin/python3
"""Shows tarvisk on the demo dashboard, served locally in a private network namespace.

With a usable $DISPLAY the window appears there and this ends with tarvisk's exit code once the
user closes it. Otherwise tarvisk runs under Xvfb: once the dashboard has loaded, a screenshot
of the window is written (its path is printed), the window is closed, and this ends with
tarvisk's exit code.
"""

import argparse
import os
import pathlib
import signal
import subprocess
import sys
import tempfile

from Xlib import display as xdisplay

import harness
from dashboard_server import DashboardServer

REPO = pathlib.Path(__file__).resolve().parents[2]


def usable_display(name):
    """Whether an X server answers at name from inside the namespace (TCP and abstract-socket
    displays of the host do not)."""
    if not name:
        return False
    try:
        xdisplay.Display(name).close()
        return True
    except Exception:
        return False


def host_bus():
    """The user's session bus when it is a socket path (abstract ones stay outside)."""
    address = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
    if address.startswith("unix:path="):
        path = address[len("unix:path="):].split(",")[0]
        if os.path.exists(path):
            return address
    return None


def show_on_display(ns_workdir, tarvisk, home):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LANG": os.environ.get("LANG", "C.UTF-8"),
        "DISPLAY": os.environ["DISPLAY"],
        **home.env(),
    }
    for name in ("XAUTHORITY", "LANGUAGE", "LC_ALL"):
        if name in os.environ:
            env[name] = os.environ[name]
    bus = None
    if host_bus():
        env["DBUS_SESSION_BUS_ADDRESS"] = host_bus()
    else:
        bus, env["DBUS_SESSION_BUS_ADDRESS"] = harness.start_session_bus(
            tempfile.mkdtemp(prefix="bus-", dir=ns_workdir), env)
        env["GSETTINGS_BACKEND"] = "memory"
    proc = subprocess.Popen([tarvisk], env=env, cwd=home.path)
    print(f"Tarvisk is showing the demo dashboard on {env['DISPLAY']}; close its window to end.",
          flush=True)
    try:
        return proc.wait()
    except KeyboardInterrupt:
        proc.send_signal(signal.SIGTERM)
        return proc.wait()
    finally:
        if bus:
            harness.stop_process(bus)


def show_headless(ns, tarvisk, home, server, shot):
    bed = harness.TestBed(ns, tempfile.mkdtemp(prefix="demo-", dir=ns.workdir), serve=False)
    program = None
    try:
        program = harness.Program(bed, tarvisk, home=home, logdir=bed.workdir / "tarvisk")
        (win,) = program.wait_windows(1, timeout=60, title=harness.DASHBOARD_TITLE)
        server.wait_beacon(lambda b: b.get("event") == "loaded" and b.get("page") == "overview",
                           timeout=60)
        harness.run_until(win.painted, 30, "the dashboard's first paint")
        shot.parent.mkdir(parents=True, exist_ok=True)
        print(win.screenshot(shot), flush=True)
        win.close()
        code = program.wait_exit(30)
        if code:
            sys.stderr.write(program.stderr_text())
        return code
    except Exception:
        if program:
            sys.stderr.write(program.stderr_text())
        raise
    finally:
        if program:
            program.cleanup()
        bed.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tarvisk", required=True, help="the program to run")
    parser.add_argument("--home", default=str(REPO / "build" / "demo-home"),
                        help="HOME for the run; the profile (and so a login) is kept there")
    parser.add_argument("--screenshot", default=str(REPO / "build" / "demo-screenshot.png"),
                        help="where the headless run writes its screenshot")
    parser.add_argument("--headless", action="store_true",
                        help="use Xvfb and take a screenshot even when $DISPLAY works")
    args = parser.parse_args()
    tarvisk = os.path.abspath(args.tarvisk)
    if not os.access(tarvisk, os.X_OK):
        sys.exit(f"not an executable program: {tarvisk}")

    ns = harness.ensure_namespace()
    home = harness.Home(os.path.abspath(args.home))
    server = DashboardServer(ns.cert, ns.key).start()
    try:
        if not args.headless and usable_display(os.environ.get("DISPLAY")):
            return show_on_display(ns.workdir, tarvisk, home)
        return show_headless(ns, tarvisk, home, server, pathlib.Path(args.screenshot).resolve())
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
