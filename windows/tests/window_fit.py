#!/usr/bin/env python3
"""Windows at every scale on common screens, under Wine: one row per (DPI, screen size), each a
start of window-probe.exe, which opens the dashboard and two forms through the platform layer.
Checked for each window: the platform's scale is the one the prefix is set to; the frame lies
inside its monitor's work area; the logical client size, and a requested position, are kept
wherever they fit; the small and big icons have the sizes the system asks for at that DPI.
Wine has one DPI for the whole desktop, read from HKCU\\Control Panel\\Desktop\\LogPixels when a
program starts; the screen size is Xvfb's. The value found in the prefix is put back at the end.
Usage: window_fit.py BUILD_DIR. Needs wine and Xvfb; the prefix is scripts/test-windows'
(TARVISK_WINE_PREFIX) or one made here."""
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DPIS = (96, 120, 144, 192)
SCREENS = ((1920, 1080), (2880, 1800), (3840, 2160))
DESKTOP_KEY = r"HKCU\Control Panel\Desktop"

results = []


def check(name, ok, detail=""):
    print(f"{'ok' if ok else 'FAIL'}: {name}{'' if ok else ': ' + str(detail)}", flush=True)
    results.append(bool(ok))


def start_xvfb(width, height):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                             f"{width}x{height}x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        display = pipe.readline().strip()
    if not display:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, f":{display}"


def stop_wine(env):
    """Ends the prefix's programs and its server: the next display is the desktop's from the
    start."""
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL, timeout=60)


def log_pixels(env):
    """The prefix's LogPixels, or None when it has none."""
    query = subprocess.run(["wine", "reg", "query", DESKTOP_KEY, "/v", "LogPixels"], env=env,
                           capture_output=True, text=True)
    for line in query.stdout.splitlines():
        fields = line.split()
        if fields[:2] == ["LogPixels", "REG_DWORD"]:
            return int(fields[2], 0)
    return None


def set_log_pixels(env, dpi):
    if dpi is None:
        subprocess.run(["wine", "reg", "delete", DESKTOP_KEY, "/v", "LogPixels", "/f"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return
    subprocess.run(["wine", "reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD",
                    "/d", str(dpi), "/f"], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def physical(value, scale):
    """Logical to physical pixels as the platform rounds them: halves away from zero."""
    return math.floor(value * scale + 0.5)


def check_window(row, window):
    name = f"{row} {window['name']}"
    dpi, scale = window["dpi"], window["scale"]
    left, top, right, bottom = window["frame"]
    work_left, work_top, work_right, work_bottom = window["work"]
    check(f"{name}: the scale the prefix is set to", scale == dpi / 96, scale)
    check(f"{name}: the frame inside the work area",
          left >= work_left and top >= work_top and right <= work_right and bottom <= work_bottom,
          (window["frame"], window["work"]))
    # The frame's edges at this DPI, from what the window got: they do not depend on the fit.
    inner_width, inner_height = (physical(v, scale) for v in window["inner"])
    edge_width, edge_height = right - left - inner_width, bottom - top - inner_height
    asked_width, asked_height = (physical(v, scale) for v in window["asked"])
    for axis, asked, edge, got, frame, work in (
            ("width", asked_width, edge_width, window["inner"][0], right - left,
             work_right - work_left),
            ("height", asked_height, edge_height, window["inner"][1], bottom - top,
             work_bottom - work_top)):
        wanted = window["asked"][0 if axis == "width" else 1]
        if asked + edge <= work:
            check(f"{name}: the logical {axis} kept where it fits", got == wanted, (got, wanted))
        else:
            check(f"{name}: the {axis} shrunk to the work area", frame == work, (frame, work))
    if window["position"] is not None:
        x, y = (physical(v, scale) for v in window["position"])
        if x + asked_width + edge_width <= work_right:
            check(f"{name}: the requested left edge kept where it fits", left == x, (left, x))
        if y + asked_height + edge_height <= work_bottom:
            check(f"{name}: the requested top edge kept where it fits", top == y, (top, y))
    check(f"{name}: small and big icons at the system's sizes",
          window["icons"] == window["metrics"], (window["icons"], window["metrics"]))


def main(build):
    given = os.environ.get("TARVISK_WINE_PREFIX")
    prefix = given or tempfile.mkdtemp(prefix="tarvisk-wine-")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    probe = os.path.join(build, "window-probe.exe")
    table = []
    original = "unread"
    try:
        for width, height in SCREENS:
            xvfb, display = start_xvfb(width, height)
            env["DISPLAY"] = display
            try:
                if not given and original == "unread":
                    subprocess.run(["wine", "wineboot", "-i"], env=env, check=True, timeout=300,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if original == "unread":
                    original = log_pixels(env)
                for dpi in DPIS:
                    row = f"{dpi} dpi on {width} x {height}:"
                    set_log_pixels(env, dpi)
                    run = subprocess.run(["wine", probe], env=env, capture_output=True,
                                         timeout=120)
                    windows = [json.loads(line) for line in run.stdout.decode().splitlines()
                               if line.startswith("{")]
                    check(f"{row} the probe opened its three windows",
                          run.returncode == 0 and len(windows) == 3,
                          (run.returncode, run.stderr.decode(errors="replace")))
                    for window in windows:
                        check(f"{row} {window['name']}: the prefix's DPI", window["dpi"] == dpi,
                              window["dpi"])
                        check_window(row, window)
                        table.append((dpi, width, height, window))
            finally:
                # Put back after each screen, so that no way out leaves the prefix changed.
                if original != "unread":
                    set_log_pixels(env, original)
                stop_wine(env)
                xvfb.send_signal(signal.SIGTERM)
                xvfb.wait()
    finally:
        if not given:
            shutil.rmtree(prefix, ignore_errors=True)
    print("dpi  screen     window        client (logical)   frame (physical)        work area")
    for dpi, width, height, w in table:
        inner = "x".join(f"{v:g}" for v in w["inner"])
        print(f"{dpi:<4} {width}x{height:<5} {w['name']:<13} {inner:<18} {str(w['frame']):<23} "
              f"{w['work']}")


if __name__ == "__main__":
    started = time.monotonic()
    try:
        main(os.path.abspath(sys.argv[1]))
    except (OSError, subprocess.SubprocessError, RuntimeError, ValueError) as error:
        check("test setup", False, str(error))
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed in {time.monotonic() - started:.0f} s")
    sys.exit(1 if failed or not results else 0)
