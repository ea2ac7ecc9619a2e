"""End-to-end harness: runs the real tarvisk under Xvfb (or a headless Weston) against a local
HTTPS dashboard.

A test file calls main(); it re-executes itself once in private network, mount and PID
namespaces (see ensure_namespace), where dashboard.test and other.test resolve to 127.0.0.1, a
test CA is trusted system-wide, and an HTTPS server on port 443 plays the dashboard. When the
file's process ends, for whatever reason, the kernel ends every process it started.

Pieces, lowest first:
  run_until(pred, timeout)        poll a condition, never a fixed sleep
  ensure_namespace()              the private namespaces, hosts file and certificates
  TestServer                      the demo dashboard plus a request log, route overrides and a
                                  page driver (Page.eval runs JavaScript in a page)
  XDisplay, Window                top-level windows, titles, geometry, closing, XTest input
  XvfbScreen, WestonScreen        the display server a bed runs: X (the default) or Wayland;
                                  Program finds its windows through it
  TestBed                         display server + D-Bus session bus + server, one per class
  Home, Program                   per-test HOME/XDG folders; one started tarvisk process
  E2ETestCase, main()             unittest glue with a per-test timeout
"""

import argparse
import atexit
import functools
import itertools
import json
import os
import pathlib
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

from Xlib import X, XK, Xatom, display as xdisplay, error as xerror
from Xlib.ext import xtest

XK.load_keysym_group("xf86")  # the keyboard's extra keys, such as "XF86_Back"

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dashboard_server  # noqa: E402
from dashboard_server import Response, json_response  # noqa: E402,F401

HERE = pathlib.Path(__file__).resolve().parent
DASHBOARD = "https://dashboard.test"
DASHBOARD_ROOT = DASHBOARD + "/"
OTHER = "https://other.test"
APP_ID = "com.quenda.mirola"
DASHBOARD_TITLE = "Corvenna"
# What a program needs in its environment for Program.accessible(): the toolkit's bridge to the
# accessibility bus, which the bed's other programs run without.
ACCESSIBLE_ENV = {"NO_AT_BRIDGE": None}
POPUP_TITLE = "填报表单"
# The page of tests/e2e/frontend that runs the script in its address's fragment with the bridge
# and reports the outcome (served by tarvisk-local-frontend).
LOCAL_RUNNER = "tarvisk://localhost/commands.html"

_NS_ENV = "TARVISK_E2E_NAMESPACE"
# Variables of the engine and of sanitizers that a developer may set for a debugging run.
_PASSTHROUGH_ENV = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "G_MESSAGES_DEBUG",
                    "WEBKIT_DEBUG", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS")


class TestTimeout(TimeoutError):
    pass


def run_until(pred, timeout, what=None, interval=0.05):
    """Calls pred() until it returns something truthy and returns that; raises TestTimeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TestTimeout(f"timed out after {timeout} s waiting for {what or pred}")
        time.sleep(interval)


def holds(pred, duration, interval=0.05):
    """True if pred() stays truthy for the whole duration: for checks that something does NOT
    happen after an action whose effect would show within that time."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        if not pred():
            return False
        time.sleep(interval)
    return bool(pred())


# Namespace, hosts and certificates.

class Namespace:
    """What ensure_namespace() set up: the private work folder and the TLS files."""

    def __init__(self, workdir):
        self.workdir = pathlib.Path(workdir)
        self.ca_cert = self.workdir / "ca.crt"
        self.cert = self.workdir / "leaf.crt"
        self.key = self.workdir / "leaf.key"
        # Signed by the same CA, for a name that is not the dashboard's.
        self.wrong_cert = self.workdir / "wrong.crt"
        self.wrong_key = self.workdir / "wrong.key"
        self._x11_private = False

    def private_x11_dir(self):
        """Gives this namespace its own /tmp/.X11-unix, so our Xvfb can never take over another
        server's socket (the PID namespace makes Xvfb's lock-file check unreliable)."""
        if self._x11_private:
            return
        path = "/tmp/.X11-unix"
        if not os.path.isdir(path):
            os.makedirs(path, exist_ok=True)
            os.chmod(path, 0o1777)
        _run(["mount", "-t", "tmpfs", "-o", "mode=1777,size=1m", "tmpfs", path])
        self._x11_private = True


_namespace = None


def ensure_namespace():
    """Re-executes this script in new network, mount and PID namespaces (once), then sets them
    up and returns the Namespace. Needs root or unprivileged user namespaces."""
    global _namespace
    if _namespace:
        return _namespace
    if os.environ.get(_NS_ENV) != "1":
        cmd = ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc"]
        if os.geteuid() != 0:
            cmd.insert(1, "--map-root-user")
        flags = ["-B"] if sys.flags.dont_write_bytecode else []
        cmd += ["--", sys.executable, *flags, os.path.abspath(sys.argv[0]), *sys.argv[1:]]
        sys.stdout.flush()
        sys.stderr.flush()
        os.execvpe(cmd[0], cmd, dict(os.environ, **{_NS_ENV: "1"}))
    del os.environ[_NS_ENV]
    _run(["mount", "--make-rprivate", "/"])
    _run(["ip", "link", "set", "lo", "up"])
    # GLib's resolver ignores /etc/hosts while the host has no non-loopback address.
    _run(["ip", "addr", "add", "10.77.0.1/32", "dev", "lo"])
    # A tmpfs keeps everything the run writes (profiles included) off the disk and private.
    workdir = tempfile.mkdtemp(prefix="tvk-e2e-")
    _run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", workdir])
    atexit.register(_remove_workdir, workdir)
    ns = Namespace(workdir)
    hosts = ns.workdir / "hosts"
    hosts.write_text("127.0.0.1 localhost dashboard.test\n127.0.0.1 other.test\n"
                     "::1 localhost\n")
    _make_certificates(ns)
    bundle = ns.workdir / "ca-bundle.crt"
    system = pathlib.Path("/etc/ssl/certs/ca-certificates.crt")
    bundle.write_bytes(system.read_bytes() + b"\n" + ns.ca_cert.read_bytes())
    _run(["mount", "--bind", str(hosts), "/etc/hosts"])
    # GnuTLS (through glib-networking) and Python's ssl both read this bundle.
    _run(["mount", "--bind", str(bundle), str(system)])
    _namespace = ns
    return ns


def _remove_workdir(path):
    subprocess.run(["umount", "--lazy", path], stderr=subprocess.DEVNULL)
    shutil.rmtree(path, ignore_errors=True)


def _make_certificates(ns):
    d = ns.workdir
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    _run(["openssl", "req", "-x509", *ec, "-keyout", d / "ca.key", "-out", ns.ca_cert,
          "-subj", "/CN=Tarvisk end-to-end test CA", "-days", "7",
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    _run(["openssl", "req", *ec, "-keyout", ns.key, "-out", d / "leaf.csr",
          "-subj", "/CN=dashboard.test"])
    ext = d / "leaf.ext"
    ext.write_text("subjectAltName=DNS:dashboard.test,DNS:other.test\n"
                   "basicConstraints=critical,CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\n")
    _run(["openssl", "x509", "-req", "-in", d / "leaf.csr", "-CA", ns.ca_cert,
          "-CAkey", d / "ca.key", "-CAcreateserial", "-out", ns.cert, "-days", "7",
          "-extfile", ext])
    _run(["openssl", "req", *ec, "-keyout", ns.wrong_key, "-out", d / "wrong.csr",
          "-subj", "/CN=elsewhere.test"])
    wrong_ext = d / "wrong.ext"
    wrong_ext.write_text(ext.read_text().replace("DNS:dashboard.test,DNS:other.test",
                                                 "DNS:elsewhere.test"))
    _run(["openssl", "x509", "-req", "-in", d / "wrong.csr", "-CA", ns.ca_cert,
          "-CAkey", d / "ca.key", "-CAcreateserial", "-out", ns.wrong_cert, "-days", "7",
          "-extfile", wrong_ext])


def _run(cmd):
    cmd = [str(c) for c in cmd]
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode:
        raise RuntimeError(f"{' '.join(cmd)} failed: {done.stderr.decode(errors='replace')}")


# The test dashboard server and its page driver.

class PageError(Exception):
    """JavaScript evaluated in a page threw; the message is the page's error text."""


class Page:
    """A document that loaded the driver: one registration per document."""

    def __init__(self, server, info, seq):
        self.server = server
        self.id = info["id"]
        self.seq = seq
        self.commands = []
        self.polling = 0
        self.last_poll = time.monotonic()
        self.update(info)

    def update(self, info):
        self.href = info.get("href")
        self.title = info.get("title")
        self.has_opener = bool(info.get("hasOpener"))
        self.opener_href = info.get("openerHref")
        self.is_top = bool(info.get("isTop", True))
        self.referrer = info.get("referrer")

    @property
    def origin(self):
        u = urllib.parse.urlsplit(self.href)
        return f"{u.scheme}://{u.netloc}"

    def alive(self, within=2.0):
        """True while the page polls for commands (a closed or replaced page stops)."""
        with self.server.cond:
            return self.polling > 0 or time.monotonic() - self.last_poll < within

    def eval(self, js, timeout=15):
        """Runs js as the body of an async function in the page; returns its JSON result."""
        return self.server.eval(self, js, timeout)

    def __repr__(self):
        return f"<page {self.id} {self.href} opener={self.opener_href}>"


class TestServer(dashboard_server.DashboardServer):
    """The demo dashboard with test hooks: every HTML answer loads /__driver.js."""

    poll_hold = 5.0  # short, since each waiting poll holds one of the engine's connections
    gone_check = 0.25  # how often a waiting poll looks whether its client is still there

    def __init__(self, ns):
        super().__init__(ns.cert, ns.key)
        self.ns = ns
        self._driver = (HERE / "driver.js").read_bytes()
        self.reset()

    def reset(self):
        """Forgets everything a previous test did: routes, logs, pages, sessions, reports; and
        serves again with the dashboard's certificate if a test closed it or changed that."""
        self.cancel_outage()
        self.use_certificate(self.ns.cert, self.ns.key)
        self.start()
        with self.cond:
            self.routes = {}
            self.requests = []
            self.reports_seen = []  # free-form reports posted to /__report
            self._pages = {}
            self._results = {}
            self._command_seq = 0
            self._outage_after_result = None
            self.sessions.clear()
            self.reports.clear()
            self.beacons.clear()
            self.cond.notify_all()

    def mark(self):
        """A point in the event sequence; pass it as `since` to ignore what came before."""
        with self.cond:
            return self.seq

    def route(self, path, body, content_type="text/html; charset=utf-8", headers=None,
              status=200, host=dashboard_server.DASHBOARD_HOST):
        """Answers host+path (with query when given one) with fixed content, or with
        body(request) -> Response | str | bytes when body is callable."""
        with self.cond:
            self.routes[(host, path)] = (body, content_type, headers, status)

    # Lookups and waits.

    def pages(self, since=0):
        with self.cond:
            return [p for p in self._pages.values() if p.seq > since]

    def wait_page(self, pred=lambda p: True, timeout=30, since=0):
        return self.wait_for(
            lambda: next((p for p in self._pages.values() if p.seq > since and pred(p)), None),
            timeout, lambda: f"a page registration (have {list(self._pages.values())})")

    def wait_report(self, pred, timeout=30, since=0):
        return self.wait_for(
            lambda: next((r for s, r in self.reports_seen if s > since and pred(r)), None),
            timeout, lambda: f"a report from a page (last ones: {self.reports_seen[-5:]})")

    def requests_since(self, since=0):
        with self.cond:
            return [r for r in self.requests if r.seq > since]

    def wait_request(self, pred, timeout=30, since=0):
        return self.wait_for(
            lambda: next((r for r in self.requests if r.seq > since and pred(r)), None),
            timeout, lambda: f"a request (last ones: {self.requests[-5:]})")

    def eval(self, page, js, timeout=15):
        with self.cond:
            self._command_seq += 1
            cid = self._command_seq
            page.commands.append({"id": cid, "js": js})
            self.cond.notify_all()
        try:
            out = self.wait_for(lambda: self._results.pop(cid, None), timeout,
                                f"the result of {js!r} in {page}")
        except TimeoutError:
            with self.cond:
                page.commands = [c for c in page.commands if c["id"] != cid]
            raise
        if "error" in out:
            raise PageError(out["error"])
        return out.get("result")

    # Request handling.

    DRIVER_PATHS = ("/__driver.js", "/__report", "/__next", "/__result")

    def handle(self, req):
        path = urllib.parse.urlsplit(req.path).path
        if path in self.DRIVER_PATHS:
            return self._driver_endpoint(req, path)
        with self.cond:
            self.requests.append(req)
            route = self.routes.get((req.host, req.path)) or self.routes.get((req.host, path))
            self.cond.notify_all()
        if route:
            resp = self._route_response(req, *route)
        else:
            resp = super().handle(req)
        if resp.content_type.startswith("text/html") and resp.body:
            resp.body = _inject_driver(resp.body)
        return resp

    @staticmethod
    def _route_response(req, body, content_type, headers, status):
        if callable(body):
            body = body(req)
            if isinstance(body, Response):
                return body
        return Response(status, body, content_type, headers)

    def _driver_endpoint(self, req, path):
        if path == "/__driver.js":
            return Response(200, self._driver, "text/javascript; charset=utf-8")
        if path == "/__report" and req.method == "POST":
            info = json.loads(req.body or b"{}")
            with self.cond:
                if info.get("kind") == "page":
                    page = self._pages.get(info.get("id"))
                    if page:
                        page.update(info)  # restored from the back-forward cache
                    else:
                        self._pages[info["id"]] = Page(self, info, req.seq)
                self.reports_seen.append((req.seq, info))
                self.cond.notify_all()
            return Response(204)
        if path == "/__next":
            return self._next_command(urllib.parse.parse_qs(urllib.parse.urlsplit(req.path).query)
                                      .get("id", [""])[0], req)
        if path == "/__result" and req.method == "POST":
            out = json.loads(req.body or b"{}")
            with self.cond:
                self._results[out["id"]] = out
                outage, self._outage_after_result = self._outage_after_result, None
                self.cond.notify_all()
            if outage is not None:
                super().refuse_connections_for(outage)
            return Response(204)
        return Response(405, "method not allowed\n")

    def refuse_connections_for(self, seconds):
        """The outage a page asks for (POST /api/outage) begins once the result of the test's
        script that asked has come in: begun after a fixed pause, as for a person, a slow
        machine loses that result to the closed server."""
        with self.cond:
            self._outage_after_result = seconds

    def _next_command(self, page_id, req):
        deadline = time.monotonic() + self.poll_hold
        with self.cond:
            page = self._pages.get(page_id)
            if not page:
                return Response(404, "unknown page\n")
            page.polling += 1
            try:
                # A poll whose client went away (the engine's network process was killed, say)
                # must not take a command: it would be lost, and the page's next poll never
                # sees it.
                while not page.commands and not self.stopping and not req.client_gone():
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    self.cond.wait(min(left, self.gone_check))
                command = (page.commands.pop(0)
                           if page.commands and not req.client_gone() else None)
            finally:
                page.polling -= 1
                page.last_poll = time.monotonic()
        return json_response(command) if command else Response(204)


def _inject_driver(body):
    tag = b'<script src="/__driver.js"></script>'
    m = re.search(rb"<head\b[^>]*>", body, re.I)
    if m:
        return body[:m.end()] + tag + body[m.end():]
    return tag + body


# X11: windows and input.

class MapRecord:
    def __init__(self, wid, pid, title):
        self.wid, self.pid, self.title = wid, pid, title
        self.time = time.monotonic()

    def __repr__(self):
        return f"<mapped 0x{self.wid:x} pid={self.pid} title={self.title!r}>"


class XDisplay:
    """One client connection to the X server, used from the test thread only."""

    def __init__(self, name):
        self.name = name
        self.d = xdisplay.Display(name)
        self.d.set_error_handler(lambda *a: None)  # windows may vanish between two requests
        self.root = self.d.screen().root
        # Top-levels are the root's children (no window manager), so their MapNotify events
        # reach the root: a window that was mapped only for a moment is still seen.
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.maps = []
        self.atom = functools.lru_cache(None)(lambda name: self.d.intern_atom(name))
        if not self.d.has_extension("XTEST"):
            raise RuntimeError("the X server lacks XTEST")
        self.d.sync()

    def close(self):
        self.d.close()

    def pump(self):
        while self.d.pending_events():
            ev = self.d.next_event()
            if ev.type == X.MapNotify and not ev.override:
                w = Window(self, ev.window.id)
                self.maps.append(MapRecord(w.id, w.pid(), w.title()))

    def toplevels(self):
        """Mapped top-level windows that are not menus or tooltips."""
        self.pump()
        out = []
        for child in self.root.query_tree().children:
            try:
                attrs = child.get_attributes()
            except xerror.XError:
                continue
            if attrs.map_state == X.IsViewable and not attrs.override_redirect:
                out.append(Window(self, child.id))
        # The map events of the windows just listed came before the tree's reply: record them
        # now, while those windows still exist, or a window closed before the next pump would
        # be recorded without its title and pid.
        self.pump()
        return out


class Window:
    """A top-level X window. Sizes and positions are in X (physical) pixels."""

    def __init__(self, xd, wid):
        self.xd = xd
        self.id = wid
        self.w = xd.d.create_resource_object("window", wid)

    def __eq__(self, other):
        return isinstance(other, Window) and other.id == self.id

    def __hash__(self):
        return self.id

    def __repr__(self):
        return f"<window 0x{self.id:x} {self.title()!r}>"

    def _property(self, name, type_):
        try:
            prop = self.w.get_full_property(self.xd.atom(name), type_)
        except xerror.XError:
            return None
        return prop.value if prop else None

    def pid(self):
        value = self._property("_NET_WM_PID", Xatom.CARDINAL)
        return int(value[0]) if value is not None and len(value) else None

    def title(self):
        value = self._property("_NET_WM_NAME", self.xd.atom("UTF8_STRING"))
        if value is None:
            return None
        return value.decode("utf-8") if isinstance(value, bytes) else str(value)

    def exists(self):
        try:
            self.w.get_attributes()
            return True
        except xerror.XError:
            return False

    def mapped(self):
        try:
            return self.w.get_attributes().map_state == X.IsViewable
        except xerror.XError:
            return False

    def client_size(self):
        g = self.w.get_geometry()
        return (g.width, g.height)

    def position(self):
        """The client area's top-left corner in root coordinates."""
        t = self.xd.root.translate_coords(self.w, 0, 0)
        return (t.x, t.y)

    def close(self):
        """Asks the window to close as a window manager does for the user's close button
        (ICCCM WM_DELETE_WINDOW), so the toolkit runs its delete-event handling."""
        from Xlib.protocol import event
        data = (32, [self.xd.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0])
        ev = event.ClientMessage(window=self.w, client_type=self.xd.atom("WM_PROTOCOLS"),
                                 data=data)
        self.w.send_event(ev, event_mask=0)
        self.xd.d.sync()

    def focus(self):
        self.w.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.xd.d.sync()

    def key(self, chord):
        """Types a chord such as "ctrl+plus", "ctrl+shift+i", "F12" or "ctrl+0" into the
        window: focuses it, presses the modifiers, taps the key, releases the modifiers."""
        self.focus()
        d = self.xd.d
        *mods, name = chord.split("+")
        keysym = XK.string_to_keysym(name)
        if not keysym:
            raise ValueError(f"unknown key {name!r}")
        codes = list(d.keysym_to_keycodes(keysym))
        if not codes:
            raise ValueError(f"key {name!r} is not on the keyboard map")
        code, level = codes[0]
        mod_codes = [d.keysym_to_keycode(XK.string_to_keysym(_MODIFIERS[m.lower()])) for m in mods]
        shift = d.keysym_to_keycode(XK.XK_Shift_L)
        if level % 2 == 1 and shift not in mod_codes:
            mod_codes.append(shift)  # e.g. "plus" is shift+equal on the default map
        for c in mod_codes:
            xtest.fake_input(d, X.KeyPress, c)
        xtest.fake_input(d, X.KeyPress, code)
        xtest.fake_input(d, X.KeyRelease, code)
        for c in reversed(mod_codes):
            xtest.fake_input(d, X.KeyRelease, c)
        d.sync()

    def move_pointer(self, x, y):
        """Moves the pointer to (x, y) in the window's client coordinates."""
        rx, ry = self.position()
        xtest.fake_input(self.xd.d, X.MotionNotify, x=rx + x, y=ry + y)
        self.xd.d.sync()

    def click(self, x, y, button=1, modifiers=()):
        self._buttons(x, y, [button], modifiers)

    def scroll(self, x, y, direction="down", modifiers=(), clicks=1):
        """Turns the wheel at (x, y): "up" is button 4, "down" button 5."""
        button = {"up": 4, "down": 5, "left": 6, "right": 7}[direction]
        self._buttons(x, y, [button] * clicks, modifiers)

    def _buttons(self, x, y, buttons, modifiers):
        d = self.xd.d
        self.focus()
        self.move_pointer(x, y)
        mod_codes = [d.keysym_to_keycode(XK.string_to_keysym(_MODIFIERS[m.lower()]))
                     for m in modifiers]
        for c in mod_codes:
            xtest.fake_input(d, X.KeyPress, c)
        for b in buttons:
            xtest.fake_input(d, X.ButtonPress, b)
            xtest.fake_input(d, X.ButtonRelease, b)
        for c in reversed(mod_codes):
            xtest.fake_input(d, X.KeyRelease, c)
        d.sync()

    def grab(self):
        """The window's pixels as raw bytes, for comparing what it shows over time."""
        width, height = self.client_size()
        return self.w.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF).data

    def painted(self):
        """Whether the window shows more than one colour (the engine paints a page's
        background well before its first content)."""
        data = self.grab()
        return data.count(data[:4]) * 4 != len(data)

    def screenshot(self, path, quiet=1.0, settle=10.0):
        """Raises the window (windows overlap freely without a window manager), waits up to
        settle seconds until its contents have not changed for quiet seconds, and writes a PNG
        of it."""
        self.w.configure(stack_mode=X.Above)
        self.xd.d.sync()
        last = {"data": None, "since": time.monotonic()}

        def settled():
            now = self.grab()
            if now != last["data"]:
                last.update(data=now, since=time.monotonic())
            return time.monotonic() - last["since"] >= quiet
        try:
            run_until(settled, settle, "the window contents to settle", interval=0.25)
        except TestTimeout:
            pass  # a page that animates never settles; take it as it is
        return screenshot(self.xd.name, path, self.id)


_MODIFIERS = {"ctrl": "Control_L", "control": "Control_L", "shift": "Shift_L", "alt": "Alt_L",
              "super": "Super_L"}


def screenshot(display_name, path, window_id=None):
    """Writes a PNG of the whole screen or of one window; returns the path."""
    target = "root" if window_id is None else f"0x{window_id:x}"
    subprocess.run(["import", "-window", target, str(path)], check=True,
                   env={"DISPLAY": display_name, "PATH": os.environ.get("PATH", "/usr/bin")},
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    return str(path)


# Display servers. A bed runs one; Program and the tests reach the program's windows through it.

class XvfbScreen:
    """Xvfb with no window manager: windows are X windows (Window), sizes and positions in
    physical pixels."""

    def __init__(self, ns, workdir):
        ns.private_x11_dir()
        self.procs = []
        with open(workdir / "xvfb.log", "wb") as xlog:
            xvfb, number = _start_signalled(
                ["Xvfb", "-displayfd", "{fd}", "-screen", "0", "1920x1080x24", "-nolisten",
                 "tcp", "-noreset"], "Xvfb", log=xlog)
        self.procs.append(xvfb)
        self.display = f":{number}"
        try:
            self.xd = XDisplay(self.display)
        except BaseException:
            _stop(xvfb)
            raise

    def env(self, home=None):
        return {"DISPLAY": self.display}

    def toplevels(self):
        return self.xd.toplevels()

    def mark(self):
        """A point to look for new mappings from (mapped_since)."""
        self.xd.pump()
        return len(self.xd.maps)

    def mapped_since(self, mark, pid):
        """Every top-level mapping after mark that may be pid's (a window gone before its pid
        could be read counts too)."""
        self.xd.d.sync()  # every event sent before this reply has arrived
        self.xd.pump()
        return [m for m in self.xd.maps[mark:] if m.pid in (pid, None)]

    def close(self):
        """Closes the connection; the bed ends the processes in procs."""
        if self.xd:
            self.xd.close()
            self.xd = None


class WestonScreen:
    """Debian's Weston on its headless backend, one output of 1920 × 1080 logical pixels at
    the given scale, with its own runtime folder. Programs run on it with GDK_BACKEND=wayland.
    What the compositor knows of each toplevel, and closing one as a user does, come from the
    tests' compositor module (compositor/window_control.c, built beside the program)."""

    MODULE = "tarvisk-weston-control.so"

    def __init__(self, ns, workdir, scale=1, module=None):
        module = pathlib.Path(module or pathlib.Path(E2ETestCase.tarvisk).with_name(self.MODULE))
        if not module.is_file():
            raise RuntimeError(f"{module} is missing: the build makes it when libweston-10-dev "
                               "is installed (scripts/deps)")
        self.scale = scale
        self.procs = []
        self.xd = None
        self.runtime = workdir / "wl"
        self.runtime.mkdir(mode=0o700)
        self.socket = self.runtime / "wayland-0"
        self.control = self.runtime / "control"
        config = workdir / "weston.ini"
        # No on-screen keyboard; no idle lock screen to cover the windows in a long test.
        config.write_text("[core]\nidle-time=0\n[input-method]\npath=\n[shell]\n"
                          "panel-position=none\nlocking=false\n")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(workdir),
               "XDG_RUNTIME_DIR": str(self.runtime), "TARVISK_WESTON_CONTROL": str(self.control),
               "TARVISK_WESTON_READY_FD": "{fd}"}
        with open(workdir / "weston.log", "wb") as wlog:
            weston, _ = _start_signalled(
                ["weston", "--backend=headless-backend.so", f"--socket={self.socket.name}",
                 f"--config={config}", "--idle-time=0", "--width=1920", "--height=1080",
                 f"--scale={scale}", f"--modules={module}"],
                "Weston", env=env, log=wlog)
        self.procs.append(weston)

    def env(self, home=None):
        """The variables that put a program on this compositor. A program with a home finds
        the socket in its own runtime folder under the usual relative name, as in a desktop
        session (the engine's sandbox hands it on from there); others get its full path."""
        display = str(self.socket)
        if home is not None:
            link = home.runtime / self.socket.name
            if not link.is_symlink():
                link.symlink_to(self.socket)
            display = link.name
        return {"WAYLAND_DISPLAY": display, "GDK_BACKEND": "wayland"}

    def ask(self, command):
        """One line to the compositor module; its JSON answer."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(str(self.control))
            s.sendall(command.encode() + b"\n")
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        return json.loads(data)

    def records(self):
        """Every toplevel the compositor has seen, gone ones included, oldest first."""
        return self.ask("list")

    def toplevels(self):
        return [WaylandWindow(self, r["id"]) for r in self.records() if r["mapped"]]

    def mark(self):
        return max((r["id"] for r in self.records()), default=0)

    def mapped_since(self, mark, pid):
        return [MapRecord(r["id"], r["pid"], r["title"]) for r in self.records()
                if r["id"] > mark and r["ever_mapped"] and r["pid"] == pid]

    def close(self):
        pass


class WaylandWindow:
    """A toplevel as the compositor sees it. Sizes are logical pixels; the window geometry is
    the client area plus GTK's own title bar, without the shadow around it. A Wayland client
    has no global position."""

    def __init__(self, screen, wid):
        self.screen = screen
        self.id = wid

    def __eq__(self, other):
        return isinstance(other, WaylandWindow) and other.id == self.id

    def __hash__(self):
        return self.id

    def __repr__(self):
        return f"<toplevel {self.id} {self.title()!r}>"

    def record(self):
        return next((r for r in self.screen.records() if r["id"] == self.id), None)

    def pid(self):
        return self.record()["pid"]

    def title(self):
        return self.record()["title"]

    def app_id(self):
        return self.record()["app_id"]

    def exists(self):
        return self.record()["alive"]

    def mapped(self):
        return self.record()["mapped"]

    def geometry_size(self):
        """The window geometry's width and height (client area and title bar)."""
        return tuple(self.record()["geometry"][2:])

    def surface_size(self):
        """The whole surface, shadow included, in logical pixels."""
        return tuple(self.record()["size"])

    def buffer(self):
        """The last buffer's size in its own pixels, and the scale it was drawn at."""
        r = self.record()
        return tuple(r["buffer"]), r["buffer_scale"]

    def close(self):
        """Asks the window to close as the compositor does for the user (xdg_toplevel.close),
        so the toolkit runs its delete-event handling."""
        if not self.screen.ask(f"close {self.id}")["closed"]:
            raise RuntimeError(f"{self!r} is gone")


# Processes.

def _read_line(fd, timeout, what):
    """Reads one line a child writes to a pipe (readiness signals: Xvfb -displayfd etc.)."""
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise TestTimeout(f"{what} did not get ready in {timeout} s")
        chunk = os.read(fd, 256)
        if not chunk:
            raise RuntimeError(f"{what} ended before it was ready")
        data += chunk
    os.close(fd)
    return data.decode().strip()


def _start_signalled(cmd, what, env=None, log=None):
    """Starts cmd with "{fd}" (in its arguments or environment) replaced by a pipe it writes
    one line to once it is ready; returns the process and that line."""
    r, w = os.pipe()
    cmd = [a.replace("{fd}", str(w)) for a in cmd]
    if env is not None:
        env = {k: v.replace("{fd}", str(w)) for k, v in env.items()}
    proc = subprocess.Popen(cmd, pass_fds=(w,), env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=log or subprocess.DEVNULL,
                            start_new_session=True)
    os.close(w)
    try:
        return proc, _read_line(r, 30, what)
    except Exception:
        _stop(proc)
        raise


def _stop(proc, sig=signal.SIGTERM, grace=5):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def start_session_bus(folder, env):
    """Starts a private D-Bus session bus with its socket in folder; returns the process and
    the bus address. GTK and the engine wait for a session bus when there is none."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    return _start_signalled(
        ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}",
         f"--address=unix:path={folder}/socket"], "dbus-daemon", env=env)


def stop_process(proc):
    """Ends a process started by this module and its process group."""
    _stop(proc)


def parent_pids():
    """Every process's parent pid, by pid."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
    return parents


def child_pids():
    """The pids of this process's children, orphans adopted from other processes included."""
    me = os.getpid()
    return {pid for pid, ppid in parent_pids().items() if ppid == me}


def descendants(pid):
    """The pids of every process below pid."""
    children = {}
    for child, parent in parent_pids().items():
        children.setdefault(parent, []).append(child)
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def tree_pss_kib(pid):
    """Proportional set size of pid and every process below it, in KiB."""
    total = 0
    for p in [pid, *descendants(pid)]:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass  # gone, or a kernel thread
    return total


def kill_engine_processes(pid, name):
    """Kills the engine processes below pid whose executable is `name` (WebKitWebProcess,
    WebKitNetworkProcess) and waits until they have ended, so that their connections are
    closed before the test goes on. Returns how many there were."""
    victims = []
    for child in descendants(pid):
        try:
            if os.readlink(f"/proc/{child}/exe").endswith("/" + name):
                os.kill(child, signal.SIGKILL)
                victims.append(child)
        except OSError:
            pass

    def ended(victim):
        # Every thread, not only the main one: the main thread shows as ended while others still
        # run, and the descriptors (its connections) close only when the last thread has gone.
        try:
            tasks = os.listdir(f"/proc/{victim}/task")
        except OSError:
            return True
        for task in tasks:
            try:
                with open(f"/proc/{victim}/task/{task}/stat") as f:
                    # The state follows the parenthesised name; Z: ended, not yet reaped.
                    if f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X"):
                        return False
            except (OSError, IndexError):
                pass
        return True
    run_until(lambda: all(ended(v) for v in victims), 30, f"the killed {name} to end")
    return len(victims)


def reap_strays(keep):
    """Kills and reaps child processes other than the pids in keep. We are PID 1 of our
    namespace, so orphans of tarvisk (its engine processes) end up here."""
    for pid in child_pids() - set(keep):
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass


class TestBed:
    """A display server (screen(ns, workdir): XvfbScreen unless given another), a private D-Bus
    session bus and (with serve) the test server, for one test class. xd and display are the X
    connection and display name, None on a screen that is not X."""

    def __init__(self, ns, workdir, serve=True, screen=None):
        self.ns = ns
        self.serve = serve
        self.workdir = pathlib.Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.procs = []
        self.server = None
        self.screen = None
        self.xd = None
        self.display = None
        try:
            self._start(screen or XvfbScreen)
        except BaseException:
            self.stop()
            raise

    def _start(self, screen):
        self.screen = screen(self.ns, self.workdir)
        self.procs.extend(self.screen.procs)
        self.xd = self.screen.xd
        self.display = getattr(self.screen, "display", None)
        # Services the bus starts (the accessibility bus, for one) keep their files in the
        # bed's own home, never in the real one, where stale sockets would outlive the run.
        self.home = Home(self.workdir / "bus-home")
        dbus, self.bus_address = start_session_bus(self.workdir / "bus",
                                                   {**self.base_env(), **self.home.env()})
        self.procs.append(dbus)
        if self.serve:
            self.server = TestServer(self.ns).start()

    def start_accessibility_bus(self):
        """Starts the accessibility bus, before a program that is read through
        Program.accessible() starts; stop_accessibility_bus() ends it. Started on demand by the
        session bus instead, it would outlive its test half-way (its helpers are reaped as
        strays) and leave its address behind on the display for every later program."""
        if getattr(self, "_a11y_bus", None):
            return
        # A bus started on demand for an earlier program of this display can have left its
        # address there. The wait below would then end before this bus is up, and a program
        # started meanwhile would join that old bus, out of the reader's sight.
        atom = self.xd.atom("AT_SPI_BUS")
        self.xd.root.delete_property(atom)
        self.xd.d.sync()
        proc = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately",
                                 "--a11y=1"], env={**self.base_env(), **self.home.env()},
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(proc)
        self._a11y_bus = proc
        # Ready once it has published the bus address on the display.
        run_until(lambda: self.xd.root.get_full_property(atom, X.AnyPropertyType), 15,
                  "the accessibility bus")

    def stop_accessibility_bus(self):
        """Ends the accessibility bus and takes its address off the display, so that later
        programs run as they do without one."""
        proc = getattr(self, "_a11y_bus", None)
        if not proc:
            return
        _stop(proc)
        self.procs.remove(proc)
        self._a11y_bus = None
        self.xd.root.delete_property(self.xd.atom("AT_SPI_BUS"))
        self.xd.d.sync()

    def base_env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "GSETTINGS_BACKEND": "memory",
            "GTK_IM_MODULE": "none",
            "NO_AT_BRIDGE": "1",
        }
        if getattr(self, "screen", None):
            env.update(self.screen.env())
        if getattr(self, "bus_address", None):
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env.update({k: os.environ[k] for k in _PASSTHROUGH_ENV if k in os.environ})
        return env

    def stop(self):
        if self.server:
            self.server.stop()
            self.server = None
        if self.screen:
            self.screen.close()
            self.xd = None
        for proc in reversed(self.procs):
            _stop(proc)
        self.procs = []
        reap_strays(set())


class Home:
    """A user's folders: HOME and the XDG base directories inside it."""

    # The engine binds sockets such as $XDG_RUNTIME_DIR/webkitgtk/a11y-proxy-XXXXXX; a socket
    # path longer than 107 bytes is cut short, and two cut paths collide.
    MAX_RUNTIME_DIR = 107 - len("/webkitgtk/a11y-proxy-XXXXXX") - 16

    def __init__(self, root):
        self.path = pathlib.Path(root)
        self.data = self.path / ".local" / "share"
        self.cache = self.path / ".cache"
        self.config = self.path / ".config"
        self.runtime = self.path / ".run"
        if len(str(self.runtime)) > self.MAX_RUNTIME_DIR:
            raise ValueError(f"{self.runtime} is too long for the sockets made inside it")
        for d in (self.data, self.cache, self.config):
            d.mkdir(parents=True, exist_ok=True)
        self.runtime.mkdir(mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)

    @property
    def data_folder(self):
        return self.data / APP_ID

    @property
    def cache_folder(self):
        return self.cache / APP_ID

    def env(self):
        return {"HOME": str(self.path), "XDG_DATA_HOME": str(self.data),
                "XDG_CACHE_HOME": str(self.cache), "XDG_CONFIG_HOME": str(self.config),
                "XDG_RUNTIME_DIR": str(self.runtime)}


class Program:
    """One run of the program under test in home (required), with its output in files in
    logdir (required)."""

    def __init__(self, bed, path, args=(), home=None, env=None, logdir=None):
        self.bed = bed
        self.home = home
        self.logdir = pathlib.Path(logdir)
        self.logdir.mkdir(parents=True, exist_ok=True)
        # A variable given as None is left out.
        full_env = {k: v for k, v in {**bed.base_env(), **home.env(), **bed.screen.env(home),
                                      **(env or {})}.items()
                    if v is not None}
        self._out = open(self.logdir / "stdout", "wb")
        self._err = open(self.logdir / "stderr", "wb")
        self._maps_before = bed.screen.mark()
        self.proc = subprocess.Popen([str(path), *args], env=full_env, cwd=str(home.path),
                                     stdin=subprocess.DEVNULL, stdout=self._out,
                                     stderr=self._err, start_new_session=True)
        self.pid = self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def accessible(self, documents=()):
        """The program's accessibility tree (see a11y_tree.py) as a list of nodes, one per
        application; empty until it registers. Web documents come without their contents,
        except those named in documents. Needs the program started with ACCESSIBLE_ENV, after
        E2ETestCase.use_accessibility()."""
        env = {**self.bed.base_env(), **self.home.env()}
        env.pop("NO_AT_BRIDGE", None)
        done = subprocess.run(["/usr/bin/python3", "-B", str(HERE / "a11y_tree.py"),
                               str(self.pid), *documents], env=env, capture_output=True,
                              text=True, timeout=60)
        if done.returncode:
            raise RuntimeError(f"reading the accessibility tree failed: {done.stderr}")
        return json.loads(done.stdout or "[]")

    def accessible_nodes(self, role=None, showing=True, documents=()):
        """Every node of accessible(documents) with that role (any when None), as a flat list;
        only those that show, unless showing is None."""
        found = []
        todo = list(self.accessible(documents))
        while todo:
            node = todo.pop(0)
            if ((role is None or node["role"] == role)
                    and (showing is None or node["showing"] == showing)):
                found.append(node)
            todo[0:0] = node["children"]
        return found

    def press(self, name):
        """Presses the showing button named `name` through the accessibility bus (see
        a11y_press.py); False when none shows. Needs the program started as for accessible()."""
        env = {**self.bed.base_env(), **self.home.env()}
        env.pop("NO_AT_BRIDGE", None)
        done = subprocess.run(["/usr/bin/python3", "-B", str(HERE / "a11y_press.py"),
                               str(self.pid), name], env=env, capture_output=True, text=True,
                              timeout=60)
        if done.returncode not in (0, 1):
            raise RuntimeError(f"pressing {name!r} failed: {done.stderr}")
        return done.returncode == 0

    def windows(self, title=None):
        """The program's mapped top-level windows (matched by their owner's pid)."""
        return [w for w in self.bed.screen.toplevels()
                if w.pid() == self.pid and (title is None or w.title() == title)]

    def wait_windows(self, count, timeout=30, title=None):
        """Waits until exactly count windows (with that title, if given) are mapped."""
        def ready():
            if not self.running() and count:
                raise AssertionError(f"the program ended with {self.proc.returncode} "
                                     f"before showing its windows:\n{self.stderr_text()}")
            ws = self.windows(title)
            return ws if len(ws) == count else None
        if count == 0:
            run_until(lambda: not self.windows(title), timeout, f"no windows of pid {self.pid}")
            return []
        return run_until(ready, timeout, f"{count} window(s) titled {title!r} of pid {self.pid} "
                                         f"(now {self.windows()})")

    def mapped_ever(self):
        """Every top-level mapping seen since the program started that may be its own (a
        window gone before its pid could be read counts too)."""
        return self.bed.screen.mapped_since(self._maps_before, self.pid)

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestTimeout(f"pid {self.pid} still running after {timeout} s") from None

    def kill(self, sig=signal.SIGKILL):
        if self.running():
            os.kill(self.pid, sig)

    def stderr_text(self):
        self._err.flush()
        return (self.logdir / "stderr").read_text(errors="replace")

    def stdout_text(self):
        self._out.flush()
        return (self.logdir / "stdout").read_text(errors="replace")

    def cleanup(self):
        if self.running():
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait()
        self._out.close()
        self._err.close()


# unittest glue.

def timeout(seconds):
    """Gives one test its own time limit instead of the class's."""
    def wrap(fn):
        fn.timeout = seconds
        return fn
    return wrap


class E2ETestCase(unittest.TestCase):
    """Base class: one TestBed per class, a fresh Home and a time limit per test."""

    tarvisk = None  # set by main()
    timeout = 120  # seconds per test
    # The class's display server: screen(ns, workdir), e.g. functools.partial(WestonScreen,
    # scale=2); None is Xvfb.
    screen = None

    @classmethod
    def setUpClass(cls):
        ns = ensure_namespace()
        # Folder names stay short: sockets live below them (see Home).
        cls.bed = TestBed(ns, tempfile.mkdtemp(prefix="c", dir=ns.workdir), screen=cls.screen)
        cls.addClassCleanup(cls.bed.stop)
        cls.server = cls.bed.server
        cls.xd = cls.bed.xd

    def setUp(self):
        seconds = getattr(getattr(self, self._testMethodName), "timeout", self.timeout)

        def expire(signum, frame):
            raise TestTimeout(f"{self.id()} exceeded its {seconds} s limit")
        signal.signal(signal.SIGALRM, expire)
        signal.setitimer(signal.ITIMER_REAL, seconds)
        self.addCleanup(signal.setitimer, signal.ITIMER_REAL, 0)
        self.testdir = pathlib.Path(tempfile.mkdtemp(prefix="t", dir=self.bed.workdir))
        (self.testdir / "test").write_text(self.id() + "\n")
        self.server.reset()
        self.programs = []
        # Whatever the test leaves running beyond these (and its own cleanups) is a stray.
        self._children_before = child_pids()
        self.addCleanup(self._end_programs)
        self.home = self.new_home()

    def use_accessibility(self):
        """Gives this test an accessibility bus (see TestBed.start_accessibility_bus); start
        the program to read with env=ACCESSIBLE_ENV after this."""
        self.bed.start_accessibility_bus()
        self.addCleanup(self.bed.stop_accessibility_bus)

    def new_home(self):
        return Home(tempfile.mkdtemp(prefix="h", dir=self.testdir))

    def start_tarvisk(self, args=(), home=None, env=None):
        """Starts the program with the test's home (or the given one)."""
        logdir = self.testdir / f"run-{len(self.programs) + 1}"
        p = Program(self.bed, self.tarvisk, args, home or self.home, env, logdir)
        self.programs.append(p)
        return p

    def dashboard_page(self, timeout=30, since=0):
        """The next top-level page registered without an opener: a dashboard window's."""
        return self.server.wait_page(lambda p: p.is_top and not p.has_opener, timeout, since)

    def start_on_dashboard(self):
        """Starts the program; returns it with its dashboard window and that window's page."""
        since = self.server.mark()
        program = self.start_tarvisk()
        (win,) = program.wait_windows(1, title=DASHBOARD_TITLE)
        return program, win, self.dashboard_page(since=since)

    def start_local_frontend(self, env=None):
        """Starts tarvisk-local-frontend (the program with tests/e2e/frontend embedded as its
        own pages); returns it with its dashboard window and that window's page."""
        since = self.server.mark()
        path = pathlib.Path(self.tarvisk).with_name("tarvisk-local-frontend")
        program = Program(self.bed, path, (), self.home, env,
                          self.testdir / f"run-{len(self.programs) + 1}")
        self.programs.append(program)
        (win,) = program.wait_windows(1, title=DASHBOARD_TITLE)
        return program, win, self.dashboard_page(since=since)

    def click_link(self, page, win, href, button=1, modifiers=(), slot=0):
        """Clicks a link of `page` (shown in `win`) to `href` as the user does, with `button` and
        `modifiers` held: the link in place `slot`, so that a click still on its way hits the
        link it was for."""
        x, y = page.eval(f"""let a = document.getElementById("clicked-link-" + {slot});
            if (!a) {{
              a = document.createElement("a");
              a.id = "clicked-link-" + {slot};
              a.textContent = "link";
              a.style = `position: fixed; left: ${{10 + 120 * {slot}}}px; top: 10px; ` +
                        "width: 100px; height: 40px; " +
                        "display: block; z-index: 99; background: #eee";
              document.body.append(a);
            }}
            a.href = {json.dumps(href)};
            const r = a.getBoundingClientRect();
            return [r.x + r.width / 2, r.y + r.height / 2];""")
        win.click(int(x), int(y), button, modifiers)

    def type_into(self, page, win, field, keys, typed, at=(100, 60)):
        """Clicks `page`'s field of id `field` at `at` in `win` and types `keys` through the
        keyboard, as a person does; waits until the field holds `typed`."""
        win.click(*at)
        run_until(lambda: page.eval("return document.activeElement.id") == field, 10,
                  "the field to have the focus")
        for key in keys:
            win.key(key)
        run_until(lambda: page.eval(f"return document.getElementById({json.dumps(field)}).value")
                  == typed, 10, "the typed text")

    _local_runs = itertools.count(1)

    def run_local(self, page, js, timeout=30):
        """Navigates page's window (of tarvisk-local-frontend) to the local command runner,
        which runs js as an async function body given `call(cmd, args)` → {ok} | {error} and
        the bridge `b`; returns what it returned."""
        run = next(self._local_runs)
        since = self.server.mark()
        job = json.dumps({"run": run, "js": js, "report": DASHBOARD + "/__report"})
        page.eval(f"location.href = {json.dumps(LOCAL_RUNNER + '#' + urllib.parse.quote(job))}")
        report = self.server.wait_report(
            lambda r: r.get("kind") == "local" and r.get("run") == run, timeout, since)
        if "error" in report:
            raise AssertionError(f"the local page failed: {report['error']}")
        return report["result"]

    def _end_programs(self):
        for p in self.programs:
            p.cleanup()
        reap_strays(self._children_before | {proc.pid for proc in self.bed.procs})


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--tarvisk", required=True, help="the program under test")
    args, rest = parser.parse_known_args()
    path = os.path.abspath(args.tarvisk)
    if not os.access(path, os.X_OK):
        sys.exit(f"not an executable program: {path}")
    ensure_namespace()
    E2ETestCase.tarvisk = path
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)
