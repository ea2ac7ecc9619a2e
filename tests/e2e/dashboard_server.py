"""The Corvenna demo dashboard as an HTTPS server: the static site in demo/ plus its small API.

Used by the end-to-end harness (which adds test hooks on top) and by scripts/run. All state is
in memory and lives as long as the server object.

Endpoints besides the static files:
  POST /login           form or JSON {user}; sets the session cookie (Secure, HttpOnly)
  POST /logout          forgets the session and expires the cookie
  GET  /api/session     {"user": name or null}, from the session cookie
  GET  /api/reports     every defect report filed so far
  GET  /api/reports.csv the fleet and its reports as a CSV attachment (the dashboard's Export)
  POST /api/reports     JSON {car, category, severity, notes}; 201 with the stored report
  POST /api/telemetry   page beacons such as {"event": "loaded"}; kept in `beacons`
  POST /api/outage      JSON {seconds} (default 20, at most 300): the server refuses every
                        connection for that long, to show what Tarvisk does while the dashboard
                        is down
Requests for the host other.test get a small page of a supplier's site, a second origin.
"""

import csv
import http.cookies
import io
import http.server
import json
import mimetypes
import pathlib
import secrets
import select
import socket
import ssl
import threading
import time
import urllib.parse

DEMO_ROOT = pathlib.Path(__file__).resolve().parents[2] / "demo"
DASHBOARD_HOST = "dashboard.test"
OTHER_HOST = "other.test"
SESSION_COOKIE = "session"
SESSION_MAX_AGE = 30 * 24 * 3600

OTHER_SITE_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Railparts supplier portal</title></head>
<body><h1>Railparts supplier portal</h1><p>This page belongs to another site.</p></body></html>
"""


class Request:
    """One request as the server saw it."""

    def __init__(self, seq, method, host, path, headers, body, connection=None):
        self.seq = seq
        self.method = method
        self.host = host
        self.path = path
        self.headers = headers
        self.body = body
        self.time = time.monotonic()
        self._connection = connection

    def client_gone(self):
        """True once the client closed its connection while waiting for this answer (its process
        died, say). An HTTP/1.1 client sends nothing while it waits, so anything readable on the
        connection, the end of it included, means the answer would go nowhere."""
        if self._connection is None:
            return False
        try:
            readable, _, _ = select.select([self._connection], [], [], 0)
        except (OSError, ValueError):
            return True
        return bool(readable)

    @property
    def cookie(self):
        return self.headers.get("Cookie", "")

    def cookies(self):
        jar = http.cookies.SimpleCookie()
        try:
            jar.load(self.cookie)
        except http.cookies.CookieError:
            return {}
        return {k: m.value for k, m in jar.items()}

    def __repr__(self):
        return f"<{self.method} {self.host}{self.path} cookie={self.cookie!r}>"


class Response:
    """An answer. With `stream`, the body is not sent at once: stream(write) sends it in parts
    (write(bytes)) and returns False to cut the connection off there; declare the length in
    `length` then."""

    def __init__(self, status=200, body=b"", content_type="text/plain; charset=utf-8", headers=None,
                 stream=None, length=None):
        self.status = status
        self.body = body.encode() if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = list(headers.items()) if isinstance(headers, dict) else list(headers or [])
        self.stream = stream
        self.length = length


def json_response(value, status=200, headers=None):
    return Response(status, json.dumps(value), "application/json", headers)


class DashboardServer:
    """Serves the demo site on (host, port) over TLS with the given certificate."""

    def __init__(self, certfile, keyfile, host="127.0.0.1", port=443, root=DEMO_ROOT):
        self.root = pathlib.Path(root).resolve()
        self.cond = threading.Condition()
        self.sessions = {}  # token -> user name
        self.reports = []
        self.beacons = []
        self.seq = 0
        self.stopping = False
        self.address = (host, port)
        self.use_certificate(certfile, keyfile)
        self._httpd = None
        self._thread = None
        self._outage = None
        # https://other.test/held waits for release_held(): a navigation that stays provisional.
        self.held_asked = 0
        self._held = threading.Event()

    # Life cycle.

    def start(self):
        """Starts listening; until then (or after close) connections are refused."""
        with self.cond:
            if self._httpd:
                return self
            self._httpd = _TlsServer(self.address, _Handler, self)
            self._thread = threading.Thread(target=self._httpd.serve_forever, name="dashboard",
                                            daemon=True)
            self._thread.start()
        return self

    def listening(self):
        with self.cond:
            return self._httpd is not None

    def close(self):
        """Stops listening and ends every open connection, as a stopped server would: new
        connections are refused until start()."""
        with self.cond:
            httpd, thread = self._httpd, self._thread
        if httpd:
            httpd.shutdown()
            httpd.server_close()
            httpd.drop_connections()
            thread.join(10)
        with self.cond:
            if self._httpd is httpd:
                self._httpd = self._thread = None

    def stop(self):
        with self.cond:
            self.stopping = True
            self.cond.notify_all()
            if self._outage:
                self._outage.cancel()
        self.close()

    def release_held(self):
        """Answers every request for https://other.test/held, now and from now on."""
        self._held.set()

    def cancel_outage(self):
        """Forgets an outage's planned return (refuse_connections_for)."""
        with self.cond:
            if self._outage:
                self._outage.cancel()
                self._outage = None

    def use_certificate(self, certfile, keyfile, client_ca=None):
        """Serves new connections with this certificate; with client_ca, only to clients that
        identify themselves with a certificate that this CA signed."""
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(certfile, keyfile)
        if client_ca:
            tls.verify_mode = ssl.CERT_REQUIRED
            tls.load_verify_locations(cafile=str(client_ca))
        self._tls = tls

    def refuse_connections_for(self, seconds):
        """Closes the server for `seconds`, then serves again: the demo of an outage. The answer
        to the request that asked for it goes out first."""
        def end():
            with self.cond:
                self._outage = None
                if self.stopping:
                    return
            self.start()

        def begin():
            self.close()
            with self.cond:
                if not self.stopping:
                    self._outage = threading.Timer(seconds, end)
                    self._outage.daemon = True
                    self._outage.start()
        timer = threading.Timer(0.2, begin)
        timer.daemon = True
        timer.start()

    def next_seq(self):
        with self.cond:
            self.seq += 1
            return self.seq

    def wait_for(self, pred, timeout, what):
        """Waits until pred() (called under the lock) is truthy; returns its value. what
        describes the wait in the time-out error, or is a function that does."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                value = pred()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    what = what() if callable(what) else what
                    raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
                self.cond.wait(min(left, 0.5))

    def wait_beacon(self, pred, timeout=30):
        return self.wait_for(lambda: next((b for b in self.beacons if pred(b)), None), timeout,
                             "a page beacon")

    # Request handling. Subclasses extend handle().

    def handle(self, req):
        """Returns the Response for one request."""
        if req.host == OTHER_HOST:
            if urllib.parse.urlsplit(req.path).path == "/held":
                with self.cond:
                    self.held_asked += 1
                    self.cond.notify_all()
                self._held.wait(60)
            return Response(200, OTHER_SITE_PAGE, "text/html; charset=utf-8")
        if req.host != DASHBOARD_HOST:
            return Response(421, "misdirected request\n")
        path = urllib.parse.urlsplit(req.path).path
        api = {
            ("POST", "/login"): self._login,
            ("POST", "/logout"): self._logout,
            ("GET", "/api/session"): self._session,
            ("GET", "/api/reports"): lambda r: json_response(self.reports),
            ("GET", "/api/reports.csv"): self._export,
            ("POST", "/api/reports"): self._add_report,
            ("POST", "/api/telemetry"): self._telemetry,
            ("POST", "/api/outage"): self._outage_request,
        }.get((req.method, path))
        if api:
            return api(req)
        if req.method in ("GET", "HEAD"):
            return self._static(path)
        return Response(405, "method not allowed\n")

    def user_of(self, req):
        return self.sessions.get(req.cookies().get(SESSION_COOKIE))

    def _login(self, req):
        form = _form_of(req)
        user = str(form.get("user", "")).strip()
        if not user:
            return self._answer(req, 400, {"error": "a user name is required"}, "/?login=failed")
        token = secrets.token_hex(16)
        with self.cond:
            self.sessions[token] = user
            self.cond.notify_all()
        cookie = (f"{SESSION_COOKIE}={token}; Path=/; Secure; HttpOnly; SameSite=Lax; "
                  f"Max-Age={SESSION_MAX_AGE}")
        return self._answer(req, 200, {"user": user}, "/", [("Set-Cookie", cookie)])

    def _logout(self, req):
        with self.cond:
            self.sessions.pop(req.cookies().get(SESSION_COOKIE), None)
            self.cond.notify_all()
        cookie = f"{SESSION_COOKIE}=; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=0"
        return self._answer(req, 200, {"user": None}, "/", [("Set-Cookie", cookie)])

    def _answer(self, req, status, value, redirect, headers=()):
        # fetch() callers ask for JSON; a plain form post goes back to the page.
        if "application/json" in req.headers.get("Accept", ""):
            return json_response(value, status, list(headers))
        return Response(303, "", headers=[("Location", redirect), *headers])

    def _session(self, req):
        return json_response({"user": self.user_of(req)})

    def _add_report(self, req):
        try:
            data = json.loads(req.body or b"{}")
        except ValueError:
            return json_response({"error": "the body is not JSON"}, 400)
        missing = [k for k in ("car", "category", "severity") if not str(data.get(k, "")).strip()]
        if missing:
            return json_response({"error": "missing " + ", ".join(missing)}, 400)
        with self.cond:
            report = {
                "id": f"R-{len(self.reports) + 1:04d}",
                "car": str(data["car"]),
                "category": str(data["category"]),
                "severity": str(data["severity"]),
                "notes": str(data.get("notes", "")),
                "inspector": self.user_of(req),
                "filed": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
            }
            self.reports.append(report)
            self.cond.notify_all()
        return json_response(report, 201)

    def _export(self, req):
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\r\n")
        writer.writerow(["car", "type", "depot", "status", "due_in_days", "reports"])
        fleet = json.loads((self.root / "data" / "fleet.json").read_text(encoding="utf-8"))
        with self.cond:
            filed = list(self.reports)
        for car in fleet:
            count = sum(1 for r in filed if r["car"] == car["id"])
            writer.writerow([car["id"], car["type"], car["depot"], car["status"],
                             car["dueInDays"], count])
        return Response(200, out.getvalue(), "text/csv; charset=utf-8",
                        [("Content-Disposition", 'attachment; filename="corvenna-fleet.csv"')])

    def _telemetry(self, req):
        try:
            beacon = json.loads(req.body or b"{}")
        except ValueError:
            return Response(400, "the body is not JSON\n")
        with self.cond:
            self.beacons.append(beacon)
            self.cond.notify_all()
        return Response(204)

    def _outage_request(self, req):
        try:
            data = json.loads(req.body or b"{}")
            seconds = float(data.get("seconds", 20)) if isinstance(data, dict) else None
        except (ValueError, TypeError):
            seconds = None
        if seconds is None or not 1 <= seconds <= 300:
            return json_response({"error": "seconds must be a number from 1 to 300"}, 400)
        self.refuse_connections_for(seconds)
        return json_response({"down_for": seconds})

    def _static(self, path):
        rel = urllib.parse.unquote(path).lstrip("/")
        target = (self.root / rel).resolve()
        if target.is_dir():
            target = target / "index.html"
        if not target.is_relative_to(self.root) or not target.is_file():
            return Response(404, "not found\n")
        ctype = mimetypes.guess_type(target.name)[0] or "application/octet-stream"
        body = target.read_bytes()
        if ctype.startswith("text/") or ctype in ("application/javascript", "application/json",
                                                  "image/svg+xml"):
            ctype += "; charset=utf-8"
        return Response(200, body, ctype)


def _form_of(req):
    ctype = req.headers.get("Content-Type", "")
    if ctype.startswith("application/json"):
        try:
            data = json.loads(req.body or b"{}")
        except ValueError:
            return {}
        return data if isinstance(data, dict) else {}
    return {k: v[0] for k, v in urllib.parse.parse_qs(req.body.decode("utf-8", "replace")).items()}


class _TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, site):
        self.site = site
        # Connections by descriptor, from the accept until their thread is done with them.
        self._open = set()
        self._open_changed = threading.Condition()
        super().__init__(address, handler)

    def process_request(self, request, client_address):
        # Counted at the accept, before the connection's thread starts: a connection accepted
        # just before close() must be dropped (and waited for) like any other, or it could go on
        # serving with the certificate of before.
        with self._open_changed:
            self._open.add(request.fileno())
        super().process_request(request, client_address)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a stalled client cannot block
        # accept().
        request.settimeout(120)
        # Kept by descriptor: wrapping hands the plain socket's descriptor to the TLS socket.
        fd = request.fileno()
        try:
            try:
                tls = self.site._tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            try:
                super().finish_request(tls, client_address)
            finally:
                self._forget(fd)  # before closing: the number may be reused
                tls.close()
        finally:
            self._forget(fd)

    def _forget(self, fd):
        with self._open_changed:
            self._open.discard(fd)
            self._open_changed.notify_all()

    def drop_connections(self, timeout=10):
        """Ends every open connection (kept-alive ones and waiting long polls included) and
        waits until their threads are done, so every request this server took is recorded
        before it counts as closed."""
        with self._open_changed:
            # Under the lock, so that no descriptor is closed (and reused) meanwhile.
            for fd in self._open:
                try:
                    s = socket.socket(fileno=fd)
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    finally:
                        s.detach()
                except OSError:
                    pass
            self._open_changed.wait_for(lambda: not self._open, timeout)

    def handle_error(self, request, client_address):
        pass  # Clients going away mid-request is normal for pages that navigate or close.


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "Corvenna/1.0"

    def do_GET(self):
        self._serve()

    do_POST = do_PUT = do_DELETE = do_OPTIONS = do_HEAD = do_GET

    def _serve(self):
        site = self.server.site
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        host = (self.headers.get("Host") or "").lower()
        if host.endswith(":443"):
            host = host[:-4]
        req = Request(site.next_seq(), self.command, host, self.path, self.headers, body,
                      self.connection)
        try:
            resp = site.handle(req)
        except Exception as e:  # A broken test hook must show up in the page, not kill the thread.
            resp = Response(500, f"server error: {e!r}\n")
        self.send_response(resp.status)
        names = {name.lower() for name, _ in resp.headers}
        if "content-type" not in names and resp.status != 204:
            self.send_header("Content-Type", resp.content_type)
        if "cache-control" not in names:
            # Every load must reach the server, so that the request log tells what a page sent.
            self.send_header("Cache-Control", "no-store")
        for name, value in resp.headers:
            self.send_header(name, value)
        if resp.stream is not None:
            if resp.length is not None:
                self.send_header("Content-Length", str(resp.length))
            else:
                self.close_connection = True  # the end of the body is the end of the connection
            self.end_headers()
            self._send_stream(resp.stream)
            return
        if resp.status != 204:
            self.send_header("Content-Length", str(len(resp.body)))
        self.end_headers()
        if self.command != "HEAD" and resp.status != 204:
            try:
                self.wfile.write(resp.body)
            except (BrokenPipeError, ConnectionResetError, socket.timeout, ssl.SSLError):
                self.close_connection = True

    def _send_stream(self, stream):
        def write(data):
            self.wfile.write(data)
            self.wfile.flush()
        try:
            whole = stream(write)
        except (BrokenPipeError, ConnectionResetError, socket.timeout, ssl.SSLError, OSError):
            whole = False
        if whole is False:
            # Cut off midway, as a server that died would: no more bytes, the connection ends.
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def log_message(self, format, *args):
        pass
