#!/usr/bin/env python3
"""End-to-end test of tarvisk.exe under Wine on Xvfb, where no WebView2 runtime exists: the
missing-runtime dialog appears with its texts, Enter (its OK button) ends it, and the process
ends with 101 and the start-up failure line on standard error.
Usage: missing_runtime.py BUILD_DIR. Needs wine, Xvfb and xdotool."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SETUP_FAILURE = (b"Failed to setup app: error encountered during setup hook: runtime error: "
                 b"Could not find the webview runtime, make sure it is installed\n")
LINK = "https://developer.microsoft.com/microsoft-edge/webview2/"
CONTENT = ("Could not find the WebView2 Runtime.\\n\\n"
           f"Make sure it is installed or download it from <A HREF=\"{LINK}\">{LINK}</A>\\n\\n"
           "You may have it installed on another user account, but it is not available for this one.")
SS_ICON = 0x3
BS_TYPEMASK = 0xF
BS_DEFPUSHBUTTON = 0x1

results = []


def check(name, ok, detail=""):
    print(f"{'ok' if ok else 'FAIL'}: {name}{'' if ok else ': ' + detail}", flush=True)
    results.append(ok)


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        display = pipe.readline().strip()
    if not display:
        raise RuntimeError("Xvfb did not start")
    return xvfb, f":{display}"


def probe(env, build):
    """The dialog's controls as (class, style, text) rows, or None while it is not there."""
    run = subprocess.run(["wine", os.path.join(build, "dialog-probe.exe"), "Error"], env=env,
                         capture_output=True, timeout=30)
    if run.returncode != 0:
        return None
    rows = []
    for line in run.stdout.decode().splitlines():
        window_class, style, text = line.split("\t", 2)
        rows.append((window_class, int(style, 16), text))
    return rows


def main(build):
    xvfb, display = start_xvfb()
    prefix = tempfile.mkdtemp(prefix="tarvisk-wine-")
    # No Mono or Gecko installers: the program uses neither. Wine's own chatter stays off.
    env = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    program = None
    try:
        started = time.monotonic()
        subprocess.run(["wine", "wineboot", "-i"], env=env, check=True, timeout=240,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print(f"wine prefix ready in {time.monotonic() - started:.0f} s", flush=True)

        stderr_path = os.path.join(prefix, "tarvisk.stderr")
        with open(stderr_path, "wb") as stderr_file:
            program = subprocess.Popen(["wine", os.path.join(build, "tarvisk.exe"), "--ignored"],
                                       env=env, cwd=build, stdout=subprocess.DEVNULL,
                                       stderr=stderr_file)
        rows, deadline = None, time.monotonic() + 60
        while rows is None and time.monotonic() < deadline and program.poll() is None:
            rows = probe(env, build)
            if rows is None:
                time.sleep(0.5)
        check("the missing-runtime dialog appears", rows is not None,
              f"exit code {program.poll()}")
        if rows is None:
            return
        dialog, controls = rows[0], rows[1:]
        check("dialog title is Error", dialog[0] == "#32770" and dialog[2] == "Error", str(dialog))
        check("an icon is shown", any(c == "Static" and s & 0x1F == SS_ICON for c, s, _ in controls),
              str(controls))
        links = [text for window_class, _, text in controls if window_class == "SysLink"]
        check("content: three paragraphs with the download link", links == [CONTENT], str(links))
        buttons = [(text, style & BS_TYPEMASK) for window_class, style, text in controls
                   if window_class == "Button"]
        check("one button, OK, the default", buttons == [("OK", BS_DEFPUSHBUTTON)], str(buttons))
        check("the program waits on the dialog", program.poll() is None)

        window = subprocess.run(["xdotool", "search", "--name", "^Error$"], env=env,
                                capture_output=True, text=True, check=True).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
        try:
            code = program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        check("Enter closes the dialog and the process ends with 101", code == 101, str(code))
        with open(stderr_path, "rb") as f:
            stderr = f.read()
        check("standard error holds exactly the start-up failure line", stderr == SETUP_FAILURE,
              repr(stderr))
    finally:
        if program is not None and program.poll() is None:
            program.kill()
            program.wait()
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL, timeout=60)
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait()
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    try:
        main(os.path.abspath(sys.argv[1]))
    except (OSError, subprocess.SubprocessError, RuntimeError) as error:
        check("test setup", False, str(error))
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    sys.exit(1 if failed or not results else 0)
