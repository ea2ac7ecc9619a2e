#!/usr/bin/env python3
"""End-to-end test of tarvisk.exe under Wine on Xvfb, where no WebView2 runtime exists: the
missing-runtime dialog appears with its texts, its link opens with the default handler and
leaves it open, OK (Enter) ends it, and each time the process ends with 101 and the
start-up failure line on standard error.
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
running = []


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


def probe(env, build, title="Error"):
    """The dialog's controls as (class, style, text) rows, or None while it is not there."""
    run = subprocess.run(["wine", os.path.join(build, "dialog-probe.exe"), title], env=env,
                         capture_output=True, timeout=30)
    if run.returncode != 0:
        return None
    rows = []
    for line in run.stdout.decode().splitlines():
        window_class, style, text = line.split("\t", 2)
        rows.append((window_class, int(style, 16), text))
    return rows


def start_program(env, build, prefix, name, folder=None):
    """Starts tarvisk.exe from the folder given (the build's by default) and waits for its
    dialog: (process, dialog rows or None)."""
    folder = folder or build
    with open(os.path.join(prefix, f"{name}.stderr"), "wb") as stderr_file:
        program = subprocess.Popen(["wine", os.path.join(folder, "tarvisk.exe"), "--ignored"],
                                   env=env, cwd=folder, stdout=subprocess.DEVNULL,
                                   stderr=stderr_file)
    running.append(program)
    rows, deadline = None, time.monotonic() + 60
    while rows is None and time.monotonic() < deadline and program.poll() is None:
        rows = probe(env, build)
        if rows is None:
            time.sleep(0.5)
    check(f"{name} start: the missing-runtime dialog appears", rows is not None,
          f"exit code {program.poll()}")
    if rows is None:
        return program, None
    # Without a window manager the keyboard goes where X's focus is: give it to the dialog once.
    window = subprocess.run(["xdotool", "search", "--name", "^Error$"], env=env,
                            capture_output=True, text=True, check=True).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True)
    return program, rows


def press(env, *keys):
    for key in keys:
        subprocess.run(["xdotool", "key", key], env=env, check=True)
        time.sleep(0.3)


def finish(program, prefix, name, how):
    try:
        code = program.wait(timeout=30)
    except subprocess.TimeoutExpired:
        code = None
    check(f"{name} start: {how} closes the dialog, exit code 101", code == 101, str(code))
    with open(os.path.join(prefix, f"{name}.stderr"), "rb") as f:
        stderr = f.read()
    check(f"{name} start: standard error holds exactly the start-up failure line",
          stderr == SETUP_FAILURE, repr(stderr))


def shut_down(env, xvfb, prefix, keep_prefix):
    """Ends every program started here, Wine's server and the display; removes the prefix
    unless it was given."""
    for program in running:
        if program.poll() is None:
            program.kill()
            program.wait()
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL, timeout=60)
    xvfb.send_signal(signal.SIGTERM)
    xvfb.wait()
    if not keep_prefix:
        shutil.rmtree(prefix, ignore_errors=True)


def main(build):
    xvfb, display = start_xvfb()
    # scripts/test-windows hands over the prefix it made for this run; alone, the test makes one.
    given = os.environ.get("TARVISK_WINE_PREFIX")
    prefix = given or tempfile.mkdtemp(prefix="tarvisk-wine-")
    # No Mono or Gecko installers: the program uses neither. Wine's own chatter stays off.
    env = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    try:
        if not given:
            started = time.monotonic()
            subprocess.run(["wine", "wineboot", "-i"], env=env, check=True, timeout=240,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            print(f"wine prefix ready in {time.monotonic() - started:.0f} s", flush=True)

        # Links go to a recorder instead of a browser, so a click can be seen.
        opened_path = os.path.join(prefix, "opened-links")
        # A kept prefix holds the links of its last run.
        if os.path.exists(opened_path):
            os.remove(opened_path)
        recorder = os.path.join(prefix, "record-link")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{opened_path}"\n')
        os.chmod(recorder, 0o755)
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers",
                        "/d", recorder, "/f"], env=env, check=True, stdout=subprocess.DEVNULL)

        # First start: look at the dialog, follow its link, then press OK.
        program, rows = start_program(env, build, prefix, "first")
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

        # Tab moves from OK to the link; Enter on it follows it like a click.
        press(env, "Tab", "Return")
        deadline = time.monotonic() + 20
        while not os.path.exists(opened_path) and time.monotonic() < deadline:
            time.sleep(0.2)
        opened = open(opened_path).read() if os.path.exists(opened_path) else ""
        check("the link opens with the default handler", opened == LINK + "\n", repr(opened))
        check("the dialog stays open after the link", probe(env, build) is not None
              and program.poll() is None)
        # Tab brings the focus back from the link to OK.
        press(env, "Tab", "Return")
        finish(program, prefix, "first", "OK after the link")

        # Second start: OK straight away, through Enter on the default button.
        program, rows = start_program(env, build, prefix, "second")
        if rows is None:
            return
        press(env, "Return")
        finish(program, prefix, "second", "OK")
    finally:
        shut_down(env, xvfb, prefix, keep_prefix=given)


if __name__ == "__main__":
    try:
        main(os.path.abspath(sys.argv[1]))
    except (OSError, subprocess.SubprocessError, RuntimeError) as error:
        check("test setup", False, str(error))
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    sys.exit(1 if failed or not results else 0)
