"""Runs a Windows program under Wine against the fake WebView2 engine
(build-windows/fake-webview2/WebView2Loader.dll) and reads what the fake logged.

    with wine_session() as session:                    # one Xvfb and one Wine prefix
        with fake_engine_run(session, build) as run:   # tarvisk.exe beside the fake DLL
            run.wait_log(lambda e: e["event"] == "navigated" and e["view"] == 0)
            request = run.send({"do": "open", "view": 0, "uri": "https://dashboard.test/form"})
            result = run.wait_log(lambda e: e.get("id") == request and e["event"] == "open-result")
            run.close_window(run.wait_window("填报表单"))
            assert run.violations() == []
            code = run.quit()                          # closes what is left, as a user

The fake appends one JSON object per line to log.jsonl in its folder (FAKE_WEBVIEW2_DIR) and
reads page-side actions from commands.jsonl there (windows/tests/fake_webview2/README.md lists
both). Every wait polls with a deadline; nothing sleeps for a fixed time. Needs wine, Xvfb,
xdotool and xwininfo; the prefix is scripts/test-windows' (TARVISK_WINE_PREFIX) or one made here.
"""
import ctypes
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

POLL = 0.05


class wine_session:
    """An Xvfb display found through -displayfd and the Wine prefix every run shares."""

    def __init__(self, prefix=None):
        self.prefix = prefix or os.environ.get("TARVISK_WINE_PREFIX")
        self.own_prefix = self.prefix is None
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24",
                                      "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        if self.own_prefix:
            self.prefix = tempfile.mkdtemp(prefix="tarvisk-wine-")
        # No Mono or Gecko installers: nothing here uses them. Wine's own chatter stays off.
        self.env = dict(os.environ, DISPLAY=self.display, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("FAKE_WEBVIEW2_DIR", None)
        self.env.pop("FAKE_WEBVIEW2_FAIL", None)
        if self.own_prefix:
            subprocess.run(["wine", "wineboot", "-i"], env=self.env, check=True, timeout=300,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL, timeout=60)
        self.xvfb.send_signal(signal.SIGTERM)
        self.xvfb.wait()
        if self.own_prefix:
            shutil.rmtree(self.prefix, ignore_errors=True)


def windows_path(path):
    """The Windows form of a Unix path under Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class fake_engine_run:
    """One program started from a folder of its own with the fake WebView2Loader.dll beside it.

    program is a path relative to the build folder (tarvisk.exe by default); fail is the
    FAKE_WEBVIEW2_FAIL value, if any; with_loader=False leaves the loader out."""

    def __init__(self, session, build, program="tarvisk.exe", args=(), fail=None, with_loader=True):
        self.session = session
        self.folder = tempfile.mkdtemp(prefix="tarvisk-fake-")
        exe = os.path.join(self.folder, os.path.basename(program))
        shutil.copy2(os.path.join(build, program), exe)
        if with_loader:
            shutil.copy2(os.path.join(build, "fake-webview2", "WebView2Loader.dll"), self.folder)
        self.log_path = os.path.join(self.folder, "log.jsonl")
        self.commands_path = os.path.join(self.folder, "commands.jsonl")
        self.stderr_path = os.path.join(self.folder, "stderr")
        self._entries, self._read, self._next_id = [], 0, 1
        self.env = dict(session.env, FAKE_WEBVIEW2_DIR=windows_path(self.folder))
        if fail:
            self.env["FAKE_WEBVIEW2_FAIL"] = fail
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(["wine", exe, *args], env=self.env, cwd=self.folder,
                                            stdout=subprocess.DEVNULL, stderr=stderr)
        self.code = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.shut_down()

    # --- the fake's log and commands

    def send(self, action):
        """Appends a page-side action for the fake; gives its id."""
        action = dict(action)
        if "id" not in action:
            action["id"] = self._next_id
        self._next_id = max(self._next_id, int(action["id"]) + 1) if isinstance(action["id"], int) else self._next_id
        with open(self.commands_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(action, ensure_ascii=False) + "\n")
        return action["id"]

    def _read_log(self):
        if not os.path.exists(self.log_path):
            return
        with open(self.log_path, "rb") as f:
            f.seek(self._read)
            data = f.read()
        whole = data[:data.rfind(b"\n") + 1]
        self._read += len(whole)
        for line in whole.decode("utf-8").splitlines():
            if line.strip():
                self._entries.append(json.loads(line))

    def entries(self, event=None, **fields):
        """Every log entry so far, optionally only one event's, with the given field values."""
        self._read_log()
        return [e for e in self._entries
                if (event is None or e.get("event") == event)
                and all(e.get(k) == v for k, v in fields.items())]

    def violations(self):
        return self.entries("violation")

    def wait_log(self, predicate, timeout=20):
        """The first entry that satisfies predicate, waiting for it up to timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            for entry in self.entries():
                if predicate(entry):
                    return entry
            if time.monotonic() > deadline:
                raise TimeoutError(f"no matching log entry in {timeout} s; the log ends with "
                                   f"{self._entries[-5:]}")
            if self.process.poll() is not None:
                self._read_log()
                for entry in self._entries:
                    if predicate(entry):
                        return entry
                raise RuntimeError(f"the program ended ({self.process.returncode}) before the entry came")
            time.sleep(POLL)

    def wait_event(self, event, timeout=20, **fields):
        return self.wait_log(lambda e: e.get("event") == event and all(e.get(k) == v for k, v in fields.items()),
                             timeout)

    # --- the program's windows

    def windows(self):
        """The program's visible top-level X windows with a title: dicts of id, title, x, y, width,
        height (Wine's untitled desktop window is left out)."""
        # --all: xdotool otherwise takes a window that meets any one of the conditions.
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                                "--name", ""],
                               env=self.env, capture_output=True, text=True)
        result = []
        for window in found.stdout.split():
            info = subprocess.run(["xwininfo", "-id", window], env=self.env, capture_output=True, text=True)
            if info.returncode != 0:
                continue
            fields = {}
            for line in info.stdout.splitlines():
                line = line.strip()
                for key, name in (("Absolute upper-left X:", "x"), ("Absolute upper-left Y:", "y"),
                                  ("Width:", "width"), ("Height:", "height")):
                    if line.startswith(key):
                        fields[name] = int(line.split(":")[1])
            title = subprocess.run(["xdotool", "getwindowname", window], env=self.env, capture_output=True)
            fields["title"] = title.stdout.decode("utf-8", "replace").rstrip("\n")
            fields["id"] = int(window)
            if fields["title"]:
                result.append(fields)
        return result

    def wait_window(self, title, timeout=20):
        """The first window with this title, waiting for it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window in self.windows():
                if window["title"] == title:
                    return window
            if self.process.poll() is not None:
                break
            time.sleep(POLL)
        raise TimeoutError(f"no window titled {title!r}; windows: {self.windows()}")

    def close_window(self, window):
        """Asks a window to close as a user would: the ICCCM WM_DELETE_WINDOW message."""
        send_delete_window(self.env["DISPLAY"], window["id"] if isinstance(window, dict) else int(window))

    # --- the end

    def wait_exit(self, timeout=30):
        """The exit code, once the program ended by itself."""
        self.code = self.process.wait(timeout=timeout)
        return self.code

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read()

    def quit(self, timeout=30):
        """Closes every window of the program as a user would until it ends; its exit code."""
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            for window in self.windows():
                try:
                    self.close_window(window)
                except RuntimeError:
                    pass  # it went meanwhile
            try:
                return self.wait_exit(timeout=1)
            except subprocess.TimeoutExpired:
                pass
        return self.wait_exit(timeout=max(0.0, deadline - time.monotonic()))

    def shut_down(self):
        """Ends the program if it still runs and removes the run's folder."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class _client_message(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _event(ctypes.Union):
    _fields_ = [("client", _client_message), ("pad", ctypes.c_long * 24)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x_errors = []
# Xlib's default handler ends the process on an error, such as a window that went meanwhile.
_on_x_error = _X_ERROR_HANDLER(lambda display, event: _x_errors.append(True) or 0)


def send_delete_window(display_name, window):
    """Sends WM_DELETE_WINDOW to a window (a few lines of Xlib: xdotool has no such command)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XSetErrorHandler.argtypes = [_X_ERROR_HANDLER]
    x11.XSetErrorHandler(_on_x_error)
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open display {display_name}")
    try:
        event = _event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", False)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", False)
        event.client.data[1] = 0  # CurrentTime
        _x_errors.clear()
        x11.XSendEvent(display, window, False, 0, ctypes.byref(event))
        x11.XSync(display, False)
        if _x_errors:
            raise RuntimeError(f"window {window} is gone")
    finally:
        x11.XCloseDisplay(display)
