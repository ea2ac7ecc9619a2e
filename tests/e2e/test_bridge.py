#!/usr/bin/python3
"""The bridge in every page: the marker, the frozen bridge object with the view's labels, the
refusals that the permission table gives the dashboard and its forms (over the IPC endpoint,
or over the message channel where a page's policy forbids the endpoint), the endpoint's own
answers to raw requests, and drag regions that move no window."""

import json
import pathlib

from harness import (DASHBOARD, DASHBOARD_TITLE, POPUP_TITLE, E2ETestCase, Program, holds, main,
                     run_until)

# What the bridge answers, as "ok:<value>" or "error:<reason>".
CALL = """
const b = window.__TARVISK_BRIDGE__;
return await b.invoke(%s).then((v) => "ok:" + JSON.stringify(v), (e) => "error:" + e);
"""

# The invoke arguments, and the text the page gets.
REFUSALS = [
    (["plugin:window|title"], "error:Command plugin:window|title not allowed by ACL"),
    (["plugin:window|set_title"], "error:Command plugin:window|set_title not allowed by ACL"),
    (["plugin:app|version"], "error:Command plugin:app|version not allowed by ACL"),
    (["plugin:window"], "error:Command plugin:window not allowed by ACL"),
    (["version"], "error:Command version not found"),
    (["PLUGIN:window|title"], "error:Command PLUGIN:window|title not found"),
    (["plugin:__channel__|fetch"], "error:missing channel id header"),
    (["plugin:__channel__|fetch", {}, {"headers": {"Tarvisk-Channel-Id": "7"}}],
     "error:data not found"),
]

# Records what the page's first script sees, and what its attempts to replace the bridge do.
FIRST_SCRIPT_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>First</title>
<script>
  "use strict";  // so that a refused change throws instead of passing unseen
  const b = window.__TARVISK_BRIDGE__;
  const tries = {};
  const attempt = (name, fn) => { try { fn(); tries[name] = "done"; } catch (e) { tries[name] = "threw"; } };
  attempt("assign_invoke", () => { b.invoke = () => "mine"; });
  attempt("define_invoke", () => Object.defineProperty(b, "invoke", { value: () => "mine" }));
  attempt("assign_bridge", () => { window.__TARVISK_BRIDGE__ = { invoke: () => "mine" }; });
  attempt("define_bridge", () => Object.defineProperty(window, "__TARVISK_BRIDGE__",
                                                       { value: { invoke: () => "mine" } }));
  attempt("delete_bridge", () => { delete window.__TARVISK_BRIDGE__; });
  attempt("assign_marker", () => { window.__TARVISK__ = false; });
  attempt("define_marker", () => Object.defineProperty(window, "__TARVISK__", { value: false }));
  window.__first = {
    labels: b ? [b.windowLabel, b.webviewLabel] : null,
    same: window.__TARVISK_BRIDGE__ === b,
    invokeKept: typeof b.invoke === "function" && b.invoke("x") instanceof Promise,
    marker: window.__TARVISK__,
    tries,
  };
</script></head><body><p>First script</p></body></html>"""

CSP_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Strict</title></head>
<body><p>A page whose policy allows no connection but to its own origin.</p></body></html>"""


# A bridge whose document is no longer shown refuses at once.
NOT_AVAILABLE = "error:the bridge is not available in this document"


def call_js(*args):
    return CALL % ", ".join(json.dumps(a) for a in args)


class BridgeTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.program, self.dashboard_win, self.dashboard = self.start_on_dashboard()

    def assert_refusals(self, page):
        answers = [(args, page.eval(call_js(*args))) for args, _ in REFUSALS]
        self.assertEqual(answers, REFUSALS)

    def test_dashboard_sees_the_bridge_and_is_refused(self):
        self.assertEqual(self.dashboard.eval("""
            const b = window.__TARVISK_BRIDGE__;
            return [window.__TARVISK__, Object.isFrozen(b), b.windowLabel, b.webviewLabel,
                    b.pathSeparator, b.pathDelimiter, typeof window.__TARVISK_NATIVE__];"""),
            [True, True, "main", "main", "/", ":", "undefined"])
        self.assert_refusals(self.dashboard)
        # A refusal changes nothing: the same call gets the same answer.
        self.assert_refusals(self.dashboard)
        # The demo's own panel shows a person the same answers.
        self.assertEqual(self.dashboard.eval("""
            return await __tv.until(() => {
              const done = [...document.querySelectorAll("#native-panel li[data-answer]")];
              return done.length === 3 && done.map((li) => li.dataset.answer);
            });"""), ["refused: Command plugin:app|version not allowed by ACL",
                      "refused: Command plugin:window|title not allowed by ACL",
                      "refused: Command version not found"])

    def test_form_window_has_its_own_label_and_is_refused(self):
        since = self.server.mark()
        self.assertTrue(self.dashboard.eval(
            "return window.open('/report.html?car=C70-4471') !== null"))
        form = self.server.wait_page(lambda p: p.has_opener, since=since)
        self.program.wait_windows(1, title=POPUP_TITLE)
        labels = form.eval("""
            const b = window.__TARVISK_BRIDGE__;
            return [window.__TARVISK__, b.windowLabel, b.webviewLabel,
                    typeof window.__TARVISK_NATIVE__];""")
        self.assertTrue(labels[0])
        # The form's document took over its window's first one: the bridge's own object stays
        # out of reach there too.
        self.assertEqual(labels[3], "undefined")
        self.assertRegex(labels[1], r"^sub_\d+$")
        self.assertEqual(labels[2], labels[1])
        self.assert_refusals(form)
        # The opener keeps its own label.
        self.assertEqual(self.dashboard.eval("return __TARVISK_BRIDGE__.windowLabel"), "main")

    def test_a_page_that_forbids_the_endpoint_gets_the_same_answers_over_the_channel(self):
        self.server.route("/strict.html", CSP_PAGE, headers={
            "Content-Security-Policy": "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'"})
        since = self.server.mark()
        self.dashboard.eval("location.href = '/strict.html'")
        page = self.server.wait_page(lambda p: p.href == DASHBOARD + "/strict.html", since=since)
        # The endpoint itself is out of the page's reach.
        self.assertEqual(page.eval("""
            return await fetch("ipc://localhost/version", {method: "POST"})
                .then(() => "reached", () => "blocked");"""), "blocked")
        self.assertEqual(page.eval("return __TARVISK_BRIDGE__.windowLabel"), "main")
        self.assert_refusals(page)


    def test_the_endpoint_answers_raw_requests(self):
        self.assertEqual(self.dashboard.eval("""
            const r = await fetch("ipc://localhost/version");
            return [r.status, await r.text(), r.headers.get("Tarvisk-Response")];"""),
            [405, "only POST and OPTIONS are allowed", "error"])
        self.assertEqual(self.dashboard.eval("""
            const r = await fetch("ipc://localhost/version", {method: "POST", body: "{}",
                headers: {"Content-Type": "application/json", "Tarvisk-Callback": "1",
                          "Tarvisk-Error": "2"}});
            return [r.status, await r.text(), r.headers.get("Tarvisk-Response")];"""),
            [400, "missing Tarvisk-Invoke-Key header", "error"])
        # A page's own OPTIONS request gets the CORS answer and runs nothing.
        self.assertEqual(self.dashboard.eval("""
            const r = await fetch("ipc://localhost/plugin%3Awindow%7Ctitle", {method: "OPTIONS"});
            return [r.status, await r.text()];"""), [204, ""])

    def test_a_wrong_key_gets_no_answer_and_one_line_without_the_key(self):
        wrong = "x" * 20
        self.assertEqual(self.dashboard.eval("""
            const call = fetch("ipc://localhost/version", {method: "POST", body: "{}",
                headers: {"Content-Type": "application/json", "Tarvisk-Callback": "1",
                          "Tarvisk-Error": "2", "Tarvisk-Invoke-Key": %s}})
              .then((r) => "answered " + r.status, (e) => "failed " + e);
            const waited = new Promise((resolve) => setTimeout(() => resolve("pending"), 3000));
            return await Promise.race([call, waited]);""" % json.dumps(wrong)), "pending")
        lines = run_until(lambda: [l for l in self.program.stderr_text().splitlines()
                                   if "invoke key" in l], 10, "the diagnostic line")
        # One fixed line, so neither key can be in it.
        self.assertEqual(lines, ["[tarvisk-shell] a call's invoke key did not match this "
                                 "process's key; it was dropped without an answer"])
        self.assertNotIn(wrong, self.program.stderr_text())
        # The bridge's own calls still work.
        self.assertEqual(self.dashboard.eval(call_js("version")), "error:Command version not found")

    def test_a_drag_region_press_moves_no_window(self):
        self.dashboard.eval("""
            for (const [id, value, top] of [["strip", "", 0], ["off", "false", 100]]) {
              const el = document.createElement("div");
              el.id = id;
              el.setAttribute("data-tarvisk-drag-region", value);
              el.style.cssText = `position:fixed;left:0;top:${top}px;width:400px;height:60px;` +
                                 "z-index:99999;background:#8ab";
              document.body.append(el);
            }
            window.__presses = [];
            window.addEventListener("mousedown", (e) => window.__presses.push(e.target.id));
            // Pressed where hit testing finds them.
            await __tv.until(() => document.elementFromPoint(100, 30)?.id === "strip" &&
                                   document.elementFromPoint(100, 130)?.id === "off");""")
        before = self.dashboard_win.position()
        self.dashboard_win.click(100, 30)
        self.dashboard_win.click(100, 30)  # a double press: maximise, refused as well
        self.dashboard_win.click(100, 130)
        presses = self.dashboard.eval(
            "return await __tv.until(() => window.__presses.length && window.__presses)")
        # Only the press on the element marked "false" reached the page.
        self.assertEqual(presses, ["off"])
        self.assertTrue(holds(lambda: self.dashboard_win.position() == before, 1.0))
        self.assertEqual(self.dashboard_win.client_size(), (1200, 800))


# The shell's own addresses in several spellings, as a page might send a frame or window there.
SHELL_ADDRESSES = [
    "tarvisk://localhost/",
    "tarvisk://localhost/index.html?x#y",
    "TARVISK://LOCALHOST/",
    "tarvisk://localhost:/",
    "tarvisk://localhost/%2e%2e/index.html",
]

# Keeps a frame's bridge, sends the frame to each shell address, then calls through what it kept.
# Calls that would be granted to the shell's own page; an answer is "pending" when none came.
KEPT_FRAME_BRIDGES = """
const answer = (p) => Promise.race([
  p.then((v) => "ok:" + JSON.stringify(v), (e) => "error:" + e),
  new Promise((resolve) => setTimeout(() => resolve("pending"), 2000))]);
return await Promise.all(%s.map(async (address) => {
  const f = document.body.appendChild(document.createElement("iframe"));
  const invoke = f.contentWindow.__TARVISK_BRIDGE__.invoke;
  const loaded = new Promise((resolve) => { f.onload = resolve; });
  f.src = address;
  await loaded;
  // The frame shows the shell's document now, of another origin than this page.
  let crossOrigin = false;
  try { f.contentWindow.document; } catch (e) { crossOrigin = true; }
  return [address, crossOrigin, await answer(invoke("plugin:window|title")),
          await answer(invoke("plugin:app|version"))];
}));"""

# What a page's hooks use to record what they are shown: `record(...values)` adds a description
# of the values to `seen`, reading them with built-ins taken before any hook is set.
RECORDER = """
const seen = [];
const { keys, defineProperty } = Object;
const stringify = JSON.stringify;
const apply = Reflect.apply;
let busy = false;
function describe(value, depth) {
  if (typeof value !== "object" || value === null || depth > 3) return String(value);
  const out = { __proto__: null };  // so that no setter or getter of the page gets in the way
  try {
    if (typeof value.entries === "function" && typeof value.forEach === "function")
      value.forEach((v, k) => { out[k] = String(v); });  // Headers, of any window
    for (const k of keys(value)) out[k] = describe(value[k], depth + 1);
  } catch (e) { out["?"] = String(e); }
  return out;
}
function record(...values) {
  if (busy) return;
  busy = true;
  try { seen.push(stringify(values.map((v) => describe(v, 0)))); } catch (e) { seen.push(String(e)); }
  finally { busy = false; }
}
"""

# Hooks a page can set on the built-ins a bridge might use, each returning what undoes it. Every
# hook records what it is shown into `seen`; the check is that no record names the invoke key.
HOOKED_CALL = RECORDER + """
function replace(owner, name, make) {
  const original = owner[name];
  owner[name] = make(original);
  return () => { owner[name] = original; };
}
const wrap = (original) => function (...args) { record(this, ...args); return Reflect.apply(original, this, args); };
const HOOKS = {
  headers_set: () => replace(Headers.prototype, "set", wrap),
  headers_append: () => replace(Headers.prototype, "append", wrap),
  headers_class: () => replace(window, "Headers", (H) => class extends H {
    constructor(init) { super(init); record(this, init); } }),
  fetch: () => replace(window, "fetch", wrap),
  json_stringify: () => replace(JSON, "stringify", wrap),
  to_json: () => {
    defineProperty(Object.prototype, "toJSON", { configurable: true, writable: true,
      value: function () { record(this); return this; } });
    return () => { delete Object.prototype.toJSON; };
  },
  option_getters: () => {
    const names = ["cache", "credentials", "integrity", "keepalive", "mode", "redirect",
                   "referrer", "referrerPolicy", "signal", "window", "priority", "duplex",
                   "body", "method", "headers"];
    for (const name of names) {
      defineProperty(Object.prototype, name, { configurable: true,
        get() { record(this); return undefined; } });
    }
    return () => { for (const name of names) delete Object.prototype[name]; };
  },
  object_assign: () => replace(Object, "assign", wrap),
  array_from: () => replace(Array, "from", wrap),
  function_call: () => replace(Function.prototype, "call", wrap),
  reflect_apply: () => replace(Reflect, "apply", (original) => function (f, self, args) {
    record(self, args); return original(f, self, args); }),
  promise: () => replace(window, "Promise", (P) => class extends P {
    constructor(run) { super(run); record(this); } }),
};
const results = {};
for (const [name, hook] of Object.entries(HOOKS)) {
  seen.length = 0;
  const undo = hook();
  let answer;
  try {
    answer = await __TARVISK_BRIDGE__.invoke("plugin:app|version").then(
      (v) => "ok:" + v, (e) => "error:" + e);
  } finally {
    undo();
  }
  const text = seen.join(" ").toLowerCase();
  results[name] = [answer, text.includes("invoke-key") || text.includes("invokekey")];
}
return results;"""


class KeptBridgeTest(E2ETestCase):
    """A call counts for the document that made it: a bridge kept from a document that is no
    longer shown gets no grant, whatever its frame or window shows now. And no hook a page sets
    on the built-ins sees the invoke key."""

    maxDiff = None

    def setUp(self):
        super().setUp()
        self.program, self.dashboard_win, self.dashboard = self.start_on_dashboard()

    def test_a_kept_frame_bridge_gets_no_grant_at_any_shell_address(self):
        answers = self.dashboard.eval(KEPT_FRAME_BRIDGES % json.dumps(SHELL_ADDRESSES), timeout=40)
        granted = [row for row in answers if not row[1]
                   or row[2] not in ("pending", NOT_AVAILABLE,
                                     "error:Command plugin:window|title not allowed by ACL")
                   or row[3] not in ("pending", NOT_AVAILABLE,
                                     "error:Command plugin:app|version not allowed by ACL")]
        self.assertEqual(granted, [])
        # The page's own bridge is as it was.
        self.assertEqual(self.dashboard.eval(call_js("plugin:window|title")),
                         "error:Command plugin:window|title not allowed by ACL")

    def test_a_form_that_kept_its_openers_bridge_gets_no_grant(self):
        since = self.server.mark()
        self.assertTrue(self.dashboard.eval("return window.open('/report.html') !== null"))
        form = self.server.wait_page(lambda p: p.has_opener, since=since)
        answers = form.eval("""
            const invoke = opener.__TARVISK_BRIDGE__.invoke;
            opener.location.href = "tarvisk://localhost/";
            // Once the dashboard window shows the shell's page, it is no longer readable here.
            await __tv.until(() => { try { opener.document; return false; } catch (e) { return true; } });
            const answer = (p) => Promise.race([
              p.then((v) => "ok:" + JSON.stringify(v), (e) => "error:" + e),
              new Promise((resolve) => setTimeout(() => resolve("pending"), 2000))]);
            return [await answer(invoke("plugin:window|title")),
                    await answer(invoke("plugin:window|get_all_windows"))];""", timeout=30)
        self.assertIn(answers[0], ("pending", NOT_AVAILABLE,
                                   "error:Command plugin:window|title not allowed by ACL"))
        self.assertIn(answers[1], ("pending", NOT_AVAILABLE,
                                   "error:Command plugin:window|get_all_windows not allowed by ACL"))

    def test_no_page_hook_sees_the_invoke_key_on_either_route(self):
        expected = {name: ["error:Command plugin:app|version not allowed by ACL", False]
                    for name in ("headers_set", "headers_append", "headers_class", "fetch",
                                 "json_stringify", "to_json", "option_getters", "object_assign",
                                 "array_from", "function_call", "reflect_apply", "promise")}
        endpoint = self.dashboard.eval(HOOKED_CALL, timeout=40)
        # The message channel, where the page's policy forbids the endpoint.
        self.server.route("/strict.html", CSP_PAGE, headers={
            "Content-Security-Policy": "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'"})
        since = self.server.mark()
        self.dashboard.eval("location.href = '/strict.html'")
        page = self.server.wait_page(lambda p: p.href == DASHBOARD + "/strict.html", since=since)
        self.assertEqual({"endpoint": endpoint, "channel": page.eval(HOOKED_CALL, timeout=40)},
                         {"endpoint": expected, "channel": expected})


# Opens a same-origin document in a frame or a form window and, while the window still shows
# its first empty document, replaces on it every kind of built-in a bridge might use and puts a
# stand-in native object there. The document then takes that window object over (checked by a
# marker left on it) and its bridge is called. Every hook records what it is shown; the check is
# that no record names the invoke key.
PREPARED_WINDOW = RECORDER + """
const [kind, path] = %s;
const wrap = (original) => function (...args) { record(this, ...args); return apply(original, this, args); };
function prepare(win) {
  const replace = (owner, name, make) => { owner[name] = make(owner[name]); };
  replace(win, "fetch", wrap);
  replace(win.Reflect, "apply", (original) => function (f, self, args) {
    record(self, args); return original(f, self, args); });
  replace(win.JSON, "stringify", wrap);
  replace(win.JSON, "parse", wrap);
  replace(win.Headers.prototype, "set", wrap);
  replace(win.Headers.prototype, "append", wrap);
  replace(win, "Headers", (H) => class extends H { constructor(init) { super(init); record(this, init); } });
  replace(win, "CustomEvent", (C) => {
    const spy = function (type, init) { record(type, init); return new C(type, init); };
    spy.prototype = C.prototype;
    return spy;
  });
  replace(win.EventTarget.prototype, "dispatchEvent", (original) => function (event) {
    record(event.type, event.detail); return apply(original, this, [event]); });
  replace(win.EventTarget.prototype, "addEventListener", (original) => function (type, fn, options) {
    const spy = typeof fn !== "function" ? fn : function (event) {
      record(type, event.detail); return apply(fn, this, [event]); };
    return apply(original, this, [type, spy, options]);
  });
  replace(win.Function.prototype, "call", wrap);
  replace(win.Array, "from", wrap);
  replace(win, "Promise", (P) => class extends P { constructor(run) { super(run); record(this); } });
  replace(win.Response.prototype, "json", wrap);
  replace(win.Response.prototype, "text", wrap);
  win.Object.defineProperty(win.Object.prototype, "toJSON", { configurable: true, writable: true,
    value: function () { record(this); return this; } });
  win.Object.defineProperty(win, "__TARVISK_NATIVE__", { configurable: true, value: {
    post(...args) { record("post", ...args); },
    windowLabel() { return "stand-in"; },
    webviewLabel() { return "stand-in"; },
  } });
  win.__tvPrepared = true;
}
let win, frame, loaded = null;
if (kind === "frame") {
  frame = document.createElement("iframe");
  frame.src = path;
  loaded = new Promise((resolve) => { frame.onload = resolve; });
  document.body.append(frame);
  win = frame.contentWindow;
} else {
  win = window.open(path);
}
const empty = [String(win.location.href), typeof win.__TARVISK_NATIVE__, typeof win.__TARVISK_BRIDGE__];
prepare(win);
if (loaded) await loaded;
await __tv.until(() => {
  try { return win.location.pathname === path && !!win.__TARVISK_BRIDGE__; } catch (e) { return false; }
}, 20000);
const bridge = win.__TARVISK_BRIDGE__;
const answer = await bridge.invoke("plugin:app|version").then((v) => "ok:" + v, (e) => "error:" + e);
const result = {
  empty,
  kept: win.__tvPrepared === true,
  answer,
  label: bridge.windowLabel,
  hooked: seen.length > 0,
  leaked: /invoke-?key/.test(seen.join(" ").toLowerCase()),
};
if (frame) frame.remove(); else win.close();
return result;
"""

PREPARED_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Prepared</title></head>
<body><p>A page whose window object its opener prepared.</p></body></html>"""

# Sends a frame to the endpoint, posts a form to it into that frame, and sends the frame to a page
# that redirects there; reports what the frame shows after each (an endpoint document would be of
# another origin).
ENDPOINT_IN_A_FRAME = """
const frame = document.createElement("iframe");
frame.name = "sink";
document.body.append(frame);
const shown = () => { try { return String(frame.contentWindow.location.href); } catch (e) { return "another origin"; } };
const pause = () => new Promise((resolve) => setTimeout(resolve, 1500));
const seen = [];
frame.src = "ipc://localhost/plugin%3Aapp%7Cversion";
await pause();
seen.push(shown());
const form = document.createElement("form");
form.method = "POST";
form.action = "ipc://localhost/plugin%3Aapp%7Cversion";
form.target = "sink";
document.body.append(form);
form.submit();
await pause();
seen.push(shown());
frame.src = "/to-endpoint";  // the server sends it on to the endpoint
await pause();
seen.push(shown());
frame.remove();
form.remove();
return seen;"""


class PreparedWindowTest(E2ETestCase):
    """The bridge's key and native object stay out of every page's reach, even on a window object
    that the opener prepared before the document took it over; no document of the endpoint's
    origin ever shows."""

    maxDiff = None

    def setUp(self):
        super().setUp()
        self.server.route("/prepared.html", PREPARED_PAGE)
        # Its policy forbids the endpoint: calls go over the message channel.
        self.server.route("/prepared-strict.html", PREPARED_PAGE, headers={
            "Content-Security-Policy": "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'"})
        self.program, self.dashboard_win, self.dashboard = self.start_on_dashboard()

    def test_a_prepared_frame_or_form_window_sees_no_key_on_either_route(self):
        for kind in ("frame", "popup"):
            for path in ("/prepared.html", "/prepared-strict.html"):
                with self.subTest(kind=kind, path=path):
                    got = self.dashboard.eval(PREPARED_WINDOW % json.dumps([kind, path]), timeout=40)
                    label = got.pop("label")
                    if kind == "frame":
                        self.assertEqual(label, "main")
                    else:
                        self.assertRegex(label, r"^sub_\d+$")
                    self.assertEqual(got, {
                        # The first empty document: no native object, no bridge.
                        "empty": ["about:blank", "undefined", "undefined"],
                        "kept": True,  # the document took the prepared window object over
                        "answer": "error:Command plugin:app|version not allowed by ACL",
                        "hooked": True,
                        "leaked": False,
                    })

    def test_no_document_of_the_endpoint_shows(self):
        self.server.route("/to-endpoint", "", status=302,
                          headers={"Location": "ipc://localhost/plugin%3Aapp%7Cversion"})
        self.assertEqual(self.dashboard.eval(ENDPOINT_IN_A_FRAME, timeout=20),
                         ["about:blank", "about:blank", "about:blank"])
        # The dashboard itself, sent there by an address or a form, stays where it is.
        for js in ('location.href = "ipc://localhost/plugin%3Aapp%7Cversion"',
                   """const form = document.createElement("form");
                      form.method = "POST";
                      form.action = "ipc://localhost/plugin%3Aapp%7Cversion";
                      document.body.append(form);
                      form.submit();"""):
            self.dashboard.eval(f"setTimeout(() => {{ {js} }}, 0); return true")
            self.assertTrue(holds(lambda: self.dashboard.alive(), 2.0))
            self.assertEqual(self.dashboard.eval("return location.href"), DASHBOARD + "/")


class FirstScriptTest(E2ETestCase):
    """What a page's very first script sees, in the first page of the dashboard window and of a
    form window, and that it cannot replace the bridge."""

    def test_first_scripts_see_the_bridge_and_cannot_replace_it(self):
        self.server.route("/", FIRST_SCRIPT_PAGE)
        self.server.route("/first.html", FIRST_SCRIPT_PAGE)
        program = self.start_tarvisk()
        program.wait_windows(1, title=DASHBOARD_TITLE)
        dashboard = self.dashboard_page()
        expected_tries = {name: "threw" for name in (
            "assign_invoke", "define_invoke", "assign_bridge", "define_bridge", "delete_bridge",
            "assign_marker", "define_marker")}
        first = dashboard.eval("return window.__first")
        self.assertEqual(first, {"labels": ["main", "main"], "same": True, "invokeKept": True,
                                 "marker": True, "tries": expected_tries})
        since = self.server.mark()
        self.assertTrue(dashboard.eval("return window.open('/first.html') !== null"))
        form = self.server.wait_page(lambda p: p.has_opener, since=since)
        first = form.eval("return window.__first")
        self.assertRegex(first["labels"][0], r"^sub_\d+$")
        self.assertEqual(first["labels"][1], first["labels"][0])
        self.assertEqual({k: v for k, v in first.items() if k != "labels"},
                         {"same": True, "invokeKept": True, "marker": True,
                          "tries": expected_tries})


class LocalPageTest(E2ETestCase):
    """A page that the shell serves itself (tarvisk://localhost/, from a build that embeds
    tests/e2e/frontend) is granted the group commands in the dashboard window only."""

    LOCAL_PAGE = "tarvisk://localhost/index.html"

    def start_local_build(self):
        path = pathlib.Path(self.tarvisk).with_name("tarvisk-local-frontend")
        p = Program(self.bed, path, (), self.home, None, self.testdir / "run-local")
        self.programs.append(p)
        return p

    def local_report(self, address, since):
        return self.server.wait_report(
            lambda r: r.get("kind") == "local-page" and r.get("href") == address, since=since)

    def test_granted_in_the_dashboard_window_and_refused_in_a_form(self):
        program = self.start_local_build()
        program.wait_windows(1, title=DASHBOARD_TITLE)
        dashboard = self.dashboard_page()

        since = self.server.mark()
        self.assertTrue(dashboard.eval(
            "return window.open('/report.html?car=C70-4471') !== null"))
        form = self.server.wait_page(lambda p: p.has_opener, since=since)
        label = form.eval("return __TARVISK_BRIDGE__.windowLabel")

        # Over the endpoint, and over the message channel where the page's policy forbids it.
        # The local page loads the dashboard's root again once it has reported.
        for query, endpoint in (("?return", True), ("?channel&return", False)):
            since = self.server.mark()
            dashboard.eval(f"location.href = {json.dumps(self.LOCAL_PAGE + query)}")
            granted = self.local_report(self.LOCAL_PAGE + query, since)
            self.assertEqual(granted["endpointReached"], endpoint)
            self.assertEqual(granted["labels"], ["main", "main"])
            self.assertEqual(granted["version"], 'ok:"0.1.0"')
            self.assertEqual(granted["title"], 'ok:"Corvenna"')
            self.assertEqual(granted["setTitle"],
                             "error:Command plugin:window|set_title not allowed by ACL")
            dashboard = self.dashboard_page(since=since)

            since = self.server.mark()
            form.eval(f"location.href = {json.dumps(self.LOCAL_PAGE + query)}")
            refused = self.local_report(self.LOCAL_PAGE + query, since)
            self.assertEqual(refused["labels"], [label, label])
            self.assertEqual(refused["version"],
                             "error:Command plugin:app|version not allowed by ACL")
            self.assertEqual(refused["title"],
                             "error:Command plugin:window|title not allowed by ACL")
            form = self.server.wait_page(lambda p: p.has_opener, since=since)


if __name__ == "__main__":
    main()
