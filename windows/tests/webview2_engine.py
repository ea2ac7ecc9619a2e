#!/usr/bin/env python3
"""End-to-end tests of tarvisk.exe's WebView2 engine module under Wine, against the fake engine
(build-windows/fake-webview2/WebView2Loader.dll beside a copy of the program): what the user
sees (windows, titles, sizes, positions, exit codes, standard error) and what the engine was
asked to do (environment values, the settings in order, the scripts, the filters, navigation),
with every rule of the engine kept (no violation, nothing leaked at the end).
Usage: webview2_engine.py BUILD_DIR [SCENARIO...] (every scenario when none is named). Needs
wine, Xvfb, xdotool and xwininfo."""
import base64
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_engine import fake_engine_run, wine_session  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DASHBOARD = "https://dashboard.test"
POPUP_TITLE = "填报表单"
FAILURE_LINE = re.compile(r"^\[tarvisk-shell\] 打开新窗口失败: (.*)$", re.M)
SETTINGS = [  # name, value, in the order they are put
    ("IsStatusBarEnabled", False), ("AreDefaultContextMenusEnabled", True),
    ("IsZoomControlEnabled", True), ("AreDevToolsEnabled", False), ("IsScriptEnabled", True),
    ("IsGeneralAutofillEnabled", True), ("IsPinchZoomEnabled", True),
    ("IsSwipeNavigationEnabled", False), ("IsNonClientRegionSupportEnabled", True)]
ARGUMENTS = ("--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
             "--autoplay-policy=no-user-gesture-required")
WEB_HANDLERS = {"WebMessageReceived", "NewWindowRequested", "WindowCloseRequested",
                "WebResourceRequested", "ContentLoading", "NavigationCompleted",
                "NavigationStarting", "FrameNavigationStarting", "ProcessFailed",
                "AcceleratorKeyPressed"}

results = []


def check(name, ok, detail=""):
    print(f"{'ok' if ok else 'FAIL'}: {name}{'' if ok else ': ' + str(detail)[:2000]}", flush=True)
    results.append(bool(ok))


def of_view(run, view, event=None):
    return [e for e in run.entries(event) if e.get("view") == view]


def setup_order(run, view):
    """The engine calls that set a view up, in order, as (event, detail)."""
    out = []
    for e in of_view(run, view):
        if e["event"] in ("color-scheme", "setting", "script-added", "script-completion",
                          "filter-added", "navigate", "navigate-to-string", "new-window"):
            out.append((e["event"], e.get("name") or e.get("uri") or e.get("id") or e.get("value")))
    return out


def index_of(order, event, detail=None):
    for i, (e, d) in enumerate(order):
        if e == event and (detail is None or d == detail):
            return i
    return None


def wait_open(run, command_id, timeout=30):
    return run.wait_log(lambda e: e["event"] == "open-result" and e.get("id") == command_id, timeout)


def invoke_key(run, view):
    """The invoke key in the bridge that the host added to a view."""
    bridge = [e["script"] for e in of_view(run, view, "script-added")][1]
    return json.loads(re.search(r"const KEY = (\"[^\"]*\");", bridge).group(1))


def open_form(run, opener=0):
    """Opens a same-origin report form from `opener` and waits for it to load; its view."""
    form = wait_open(run, run.send({"do": "open", "view": opener,
                                    "uri": DASHBOARD + "/report.html"})).get("view")
    run.wait_log(lambda e: e["event"] == "navigated" and e.get("view") == form)
    return form


def response_to(run, request_id, timeout=20):
    return run.wait_log(lambda e: e["event"] == "response" and e.get("id") == request_id, timeout)


def header(response, name):
    for n, v in response.get("headers", []):
        if n.lower() == name.lower():
            return v
    return None


def body(response):
    return base64.b64decode(response.get("body_base64", "")).decode("utf-8", "replace")


def document_token(run, view, document=None):
    """The token that the host gave a document of a view (its current one by default)."""
    if document is None:
        run.wait_log(lambda e: e["event"] == "document" and e.get("view") == view)
        document = max(e["document"] for e in run.entries("document", view=view))

    def token_of(entry):
        posted = json.loads(entry["json"]) if "json" in entry else None
        return posted.get("tarviskDocument") if isinstance(posted, dict) else None

    posted = run.wait_log(lambda e: e["event"] == "post-message" and e.get("view") == view
                          and e.get("document") == document and token_of(e) is not None)
    return token_of(posted)


def channel_call(run, view, call, token, document=None):
    """Posts a bridge call over the message channel as a document's bridge does; the host's
    reply to it, or None when none came before the engine finished delivering it."""
    wrapped = {"tarvisk": 7, "document": token, "message": json.dumps(call)}
    command = {"do": "message", "view": view, "json": json.dumps(json.dumps(wrapped))}
    if document is not None:
        command["document"] = document
    before = len(run.entries("post-message"))
    mid = run.send(command)
    run.wait_log(lambda e: e["event"] == "message-result" and e.get("id") == mid)
    # The host answers inside the engine's event, so a reply is logged before its result.
    replies = [json.loads(e["json"]) for e in run.entries("post-message")[before:]
               if e.get("view") == view and "json" in e]
    replies = [r for r in replies if isinstance(r, dict) and "tarviskReply" in r]
    return replies[-1] if replies else None


def clean_end(run, name):
    """Closes what is left as a user would: exit code 0, no rule broken, nothing left alive."""
    code = run.quit()
    run.wait_event("process-end", timeout=10)
    check(f"{name}: ends with 0 once the last window is closed", code == 0, code)
    check(f"{name}: the engine's rules were kept, nothing leaked", run.violations() == [],
          run.violations())


def dashboard_window(session, build):
    with fake_engine_run(session, build) as run:
        run.wait_event("navigated", view=0, timeout=60)
        window = run.wait_window("Corvenna")
        check("dashboard: one window titled Corvenna, 1200 x 800", (window["width"],
              window["height"]) == (1200, 800), window)
        created = run.entries("environment-create")
        check("environment: made once", len(created) == 1, created)
        options = created[0]["options"] if created else {}
        check("environment: no browser folder, the user data folder is the local application "
              "data's com.quenda.mirola",
              created and created[0]["browser_folder"] is None and re.fullmatch(
                  r"C:\\users\\[^\\]+\\AppData\\Local\\com\.quenda\.mirola",
                  created[0]["user_data_folder"] or ""), created)
        check("environment: exactly the browser arguments",
              options.get("additional_browser_arguments") == ARGUMENTS, options)
        check("environment: the user's interface language, target version 143.0.3650.58, "
              "extensions off",
              options.get("language") == "en-US"
              and options.get("target_compatible_browser_version") == "143.0.3650.58"
              and options.get("are_browser_extensions_enabled") is False, options)
        order = setup_order(run, 0)
        settings = [(e["name"], e["value"]) for e in of_view(run, 0, "setting")]
        check("dashboard: the colour scheme, then the settings in order with their values",
              order[0] == ("color-scheme", "light") and settings == SETTINGS, (order[:3], settings))
        handlers = {e["name"] for e in of_view(run, 0, "handler") if e["op"] == "add"}
        check("dashboard: its handlers", handlers == WEB_HANDLERS, handlers)
        filters = [(e["uri"], e["context"], e["sources"]) for e in of_view(run, 0, "filter-added")]
        check("dashboard: both hosts filtered for every context and every source, workers' "
              "requests included",
              filters == [("http://tarvisk.localhost/*", "all", ["all"]),
                          ("http://ipc.localhost/*", "all", ["all"])], filters)
        scripts = [e["script"] for e in of_view(run, 0, "script-added")]
        check("dashboard: two document-start scripts, the frozen ipc object first, then the "
              "bridge with this view's labels",
              len(scripts) == 2 and "Object.freeze({ postMessage" in scripts[0]
              and '"window":"main"' in scripts[1] and "__TARVISK_BRIDGE__" in scripts[1]
              and "http://ipc.localhost/" in scripts[1], [s[:200] for s in scripts])
        navigate = index_of(order, "navigate")
        completions = [i for i, (e, _) in enumerate(order) if e == "script-completion"]
        check("dashboard: navigation to the origin last, after the filters and the scripts' "
              "completions",
              navigate is not None and order[navigate][1] == DASHBOARD + "/"
              and len(completions) == 2 and max(completions) < navigate
              and index_of(order, "filter-added") < navigate
              and navigate == len(order) - 1, order)
        check("dashboard: shown and focused",
              of_view(run, 0, "visible") and of_view(run, 0, "move-focus"), "")
        drops = [e["value"] for e in of_view(run, 0, "allow-external-drop")]
        check("dashboard: the engine's own drop handling off: drops are the shell's",
              drops == [False], drops)
        bounds = of_view(run, 0, "bounds")[-1:]
        check("dashboard: the view covers the client area",
              bounds and (bounds[0]["right"], bounds[0]["bottom"]) == (1200, 800), bounds)
        failed = run.send({"do": "process-failed", "view": 0})
        result = run.wait_log(lambda e: e["event"] == "process-failed-result"
                              and e.get("id") == failed)
        check("dashboard: a failing renderer is the engine's to handle: the shell neither "
              "reloads nor makes anything again",
              result.get("handlers") == 1 and not of_view(run, 0, "reload")
              and len(run.entries("controller-create")) == 1
              and len(run.entries("environment-create")) == 1, result)
        outcomes = []
        for do, uri in (("navigate", "http://ipc.localhost/plugin%3Aapp%7Cversion"),
                        ("frame-navigate", "http://ipc.localhost:80/version"),
                        ("navigate", DASHBOARD + "/elsewhere")):
            sent = run.send({"do": do, "view": 0, "uri": uri})
            outcomes.append(run.wait_log(
                lambda e, sent=sent: e["event"] in ("navigation-result", "frame-navigation-result")
                and e.get("id") == sent).get("result"))
        check("dashboard: neither the page nor a frame goes to the endpoint; other navigations "
              "go on", outcomes == ["cancelled", "cancelled", "loaded"], outcomes)
        clean_end(run, "dashboard")
        closed = of_view(run, 0, "close")
        removed = {e["name"] for e in of_view(run, 0, "handler") if e["op"] == "remove"}
        check("dashboard: its handlers removed and its controller closed with its window",
              closed and removed == WEB_HANDLERS, (closed, removed))


def popups(session, build):
    with fake_engine_run(session, build) as run:
        run.wait_event("navigated", view=0, timeout=60)
        run.wait_window("Corvenna")
        opened = run.send({"do": "open", "view": 0, "uri": DASHBOARD + "/report.html?car=1",
                           "features": {"left": 120, "top": 90, "width": 400, "height": 300}})
        result = wait_open(run, opened)
        check("same origin: window.open gets the new view", result.get("result") == "view", result)
        form_view = result.get("view")
        form = run.wait_window(POPUP_TITLE)
        check("same origin: one window titled 填报表单, 1000 x 880, at the requested position",
              (form["width"], form["height"]) == (1000, 880)
              and abs(form["x"] - 120) <= 8 and abs(form["y"] - 90) <= 40, form)
        order = setup_order(run, form_view)
        new_window = index_of(order, "new-window")
        filters = [i for i, (e, _) in enumerate(order) if e == "filter-added"]
        completions = [i for i, (e, _) in enumerate(order) if e == "script-completion"]
        settings = [(e["name"], e["value"]) for e in of_view(run, form_view, "setting")]
        check("form: settings and both scripts' completions before it is given to the engine, "
              "filters after, never navigated by the shell",
              new_window is not None and settings == SETTINGS and len(completions) == 2
              and max(completions) < new_window and len(filters) == 2
              and min(filters) > new_window and index_of(order, "navigate") is None, order)
        sources = [e["sources"] for e in of_view(run, form_view, "filter-added")]
        check("form: its filters hear its documents only, never a worker's request",
              sources == [["document"], ["document"]], sources)
        loaded = run.wait_log(lambda e: e["event"] == "navigated" and e.get("view") == form_view)
        check("form: the engine loads the requested address into it",
              loaded.get("by") == "engine" and loaded.get("uri") == DASHBOARD + "/report.html?car=1",
              loaded)
        scripts = [e["script"] for e in of_view(run, form_view, "script-added")]
        label = re.search(r'"window":"(sub_\d+)"', scripts[1] if len(scripts) > 1 else "")
        check("form: its bridge has its own label", label is not None, scripts[1:][:1])
        inner = run.send({"do": "open", "view": form_view, "uri": DASHBOARD + "/again"})
        check("form: window.open from the form is refused at once",
              wait_open(run, inner).get("result") == "never-loads", run.entries("open-result"))
        other = run.send({"do": "open", "view": 0, "uri": "https://other.test/x"})
        check("other origin: refused, nothing opens",
              wait_open(run, other).get("result") == "never-loads"
              and len([w for w in run.windows() if w["title"] == POPUP_TITLE]) == 1,
              run.windows())
        # A burst in one turn of the loop: requests in the same millisecond clash on the label.
        burst = [run.send({"do": "open", "view": 0, "uri": f"{DASHBOARD}/report.html?burst={i}"})
                 for i in range(5)]
        answers = [wait_open(run, i).get("result") for i in burst]
        accepted = answers.count("view")
        failures = FAILURE_LINE.findall(run.stderr().decode("utf-8", "replace"))
        check("burst: each request answered; those not opened say their label was taken",
              accepted >= 1 and answers.count("never-loads") == 5 - accepted
              and len(failures) == 5 - accepted
              and all(re.fullmatch(r"a window with label `sub_\d+` already exists", f)
                      for f in failures), (answers, failures))
        # window.close() in the form: its page goes, its window stays until the user closes it.
        before = len(of_view(run, form_view, "close"))
        run.send({"do": "close-request", "view": form_view})
        run.wait_log(lambda e: e["event"] == "close" and e.get("view") == form_view)
        removed = {e["name"] for e in of_view(run, form_view, "handler") if e["op"] == "remove"}
        forms = [w for w in run.windows() if w["title"] == POPUP_TITLE]
        check("window.close(): the view goes with its handlers, the empty window stays",
              before == 0 and removed == WEB_HANDLERS and len(forms) == 1 + accepted, forms)
        clean_end(run, "forms")


def endpoints(session, build):
    with fake_engine_run(session, build) as run:
        run.wait_event("navigated", view=0, timeout=60)
        key = invoke_key(run, 0)
        with open(os.path.join(ROOT, "web", "index.html"), "rb") as f:
            fallback = f.read().decode("utf-8")

        asset = response_to(run, run.send({"do": "request", "view": 0,
                                           "uri": "http://tarvisk.localhost/",
                                           "context": "fetch"}))
        check("asset store: the fallback page, as on Linux, readable by the dashboard",
              asset.get("status") == 200 and header(asset, "Content-Type") == "text/html"
              and header(asset, "Access-Control-Allow-Origin") == DASHBOARD
              and asset.get("cors") == "allowed"
              and body(asset) == fallback, {k: asset.get(k) for k in ("status", "headers", "cors")})
        elsewhere = response_to(run, run.send({"do": "request", "view": 0,
                                               "uri": "http://tarvisk.localhost/a/../b%20c"}))
        check("asset store: a path it does not hold gets the fallback page, as on Linux",
              elsewhere.get("status") == 200 and body(elsewhere) == fallback, elsewhere)
        network = response_to(run, run.send({"do": "request", "view": 0,
                                             "uri": "http://other.localhost/"}))
        check("asset store: another .localhost host is not the shell's", network.get("network"),
              network)

        def call(command, origin, method="POST", with_key=True):
            # The engine sets Origin: the requester is a document (or frame) of `origin`.
            headers = [["Content-Type", "application/json"], ["Tarvisk-Callback", "1"],
                       ["Tarvisk-Error", "2"]]
            if with_key:
                headers.append(["Tarvisk-Invoke-Key", key])
            encoded = command.replace(":", "%3A").replace("|", "%7C")
            return response_to(run, run.send({
                "do": "request", "view": 0, "uri": f"http://ipc.localhost/{encoded}",
                "method": method, "headers": headers, "context": "fetch", "origin": origin,
                "body_base64": base64.b64encode(b"{}").decode()}))

        refused = call("plugin:app|version", DASHBOARD)
        check("endpoint: the dashboard is refused, as on Linux",
              header(refused, "Tarvisk-Response") == "error"
              and json.loads(body(refused)) == "Command plugin:app|version not allowed by ACL",
              refused)
        granted = call("plugin:app|version", "http://tarvisk.localhost")
        check("endpoint: the shell's own page is answered",
              header(granted, "Tarvisk-Response") == "ok" and json.loads(body(granted)) == "0.1.0",
              granted)
        lookalike = call("plugin:app|version", "http://tarvisk.localhost.other.test")
        check("endpoint: a look-alike host is remote and refused",
              header(lookalike, "Tarvisk-Response") == "error", lookalike)
        get = response_to(run, run.send({"do": "request", "view": 0,
                                         "uri": "http://ipc.localhost/version"}))
        check("endpoint: GET gets 405 and its text, as on Linux",
              get.get("status") == 405 and body(get) == "only POST and OPTIONS are allowed", get)
        options = call("plugin:window|title", DASHBOARD, method="OPTIONS")
        check("endpoint: a page's own OPTIONS gets 204 and runs nothing",
              options.get("status") == 204 and body(options) == "", options)

        call_text = {"cmd": "plugin:window|title", "callback": 1, "error": 2, "payload": {},
                     "options": {}, "invokeKey": key}
        remote = channel_call(run, 0, call_text, document_token(run, 0))
        check("message channel: the dashboard document is refused",
              remote and remote.get("tarviskReply") == 7
              and "not allowed by ACL" in remote.get("text", ""), remote)
        untokened = channel_call(run, 0, call_text, None)
        check("message channel: a message without its document's token is dropped, unanswered",
              untokened is None, untokened)
        shown = run.send({"do": "navigate", "view": 0, "uri": "http://tarvisk.localhost/index.html"})
        run.wait_log(lambda e: e["event"] == "navigation-result" and e.get("id") == shown)
        local = channel_call(run, 0, call_text, document_token(run, 0))
        check("message channel: the shell's own document gets the window's title",
              local and json.loads(local["text"]).get("payload") == "Corvenna", local)
        clean_end(run, "endpoints")


def documents(session, build):
    """The dashboard keeps a same-origin form's bridge, sends the form to the shell's own page
    and calls through the kept bridge: the engine names that message with the form's current
    address (the worst case its documentation allows), and only the document token tells it."""
    with fake_engine_run(session, build) as run:
        run.wait_event("navigated", view=0, timeout=60)
        key = invoke_key(run, 0)
        form = open_form(run)
        kept_document = max(e["document"] for e in run.entries("document", view=form))
        kept_token = document_token(run, form, kept_document)
        call = {"cmd": "plugin:window|title", "callback": 1, "error": 2, "payload": {},
                "options": {}, "invokeKey": key}
        before = channel_call(run, form, call, kept_token)
        check("documents: the form's own document is refused while it shows the dashboard's page",
              before and "not allowed by ACL" in before.get("text", ""), before)
        moved = run.send({"do": "navigate", "view": form, "uri": "http://tarvisk.localhost/"})
        run.wait_log(lambda e: e["event"] == "navigation-result" and e.get("id") == moved)
        current = max(e["document"] for e in run.entries("document", view=form))
        new_token = document_token(run, form, current)
        tokens = [json.loads(e["json"]).get("tarviskDocument")
                  for e in of_view(run, form, "post-message") if "json" in e]
        check("documents: each document of the form got a token of its own, posted to it alone",
              current > kept_document and new_token != kept_token
              and tokens.count(new_token) == 1 and tokens.count(kept_token) == 1, tokens)
        stale = channel_call(run, form, call, kept_token, document=kept_document)
        result = run.entries("message-result")[-1]
        check("documents: the kept bridge's call, named with the shell's page's address, is "
              "dropped unanswered, as on Linux",
              stale is None and result.get("stale") is True and result.get("handlers") == 1,
              (stale, result))
        before = len(run.entries("post-message"))
        asked = run.send({"do": "message", "view": form, "document": kept_document,
                          "json": json.dumps(json.dumps({"tarviskHello": True}))})
        run.wait_log(lambda e: e["event"] == "message-result" and e.get("id") == asked)
        given = [(e["document"], json.loads(e["json"])) for e in run.entries("post-message")[before:]
                 if e.get("view") == form]
        check("documents: a bridge that asks for its token again gets it only in the document "
              "shown now, whichever document asked",
              given == [(current, {"tarviskDocument": new_token})], given)
        own = channel_call(run, form, call, new_token)
        check("documents: the shell's page now in the form is answered (a form's window is "
              "granted nothing)", own and "not allowed by ACL" in own.get("text", ""), own)
        # The other way round: the form keeps its opener's bridge and sends the dashboard window
        # to the shell's page, whose window is granted the title.
        opener_document = max(e["document"] for e in run.entries("document", view=0))
        opener_token = document_token(run, 0, opener_document)
        moved = run.send({"do": "navigate", "view": 0, "uri": "http://tarvisk.localhost/"})
        run.wait_log(lambda e: e["event"] == "navigation-result" and e.get("id") == moved)
        stale = channel_call(run, 0, call, opener_token, document=opener_document)
        check("documents: the opener's kept bridge gets no grant once its window shows the "
              "shell's page", stale is None, stale)
        own = channel_call(run, 0, call, document_token(run, 0))
        check("documents: the shell's page in the dashboard window gets its title",
              own and json.loads(own["text"]).get("payload") == "Corvenna", own)
        clean_end(run, "documents")


def workers(session, build):
    """A shared or service worker's request is raised on every view whose filters match it: one
    view answers it, and the call counts for the worker's own origin."""
    with fake_engine_run(session, build) as run:
        run.wait_event("navigated", view=0, timeout=60)
        key = invoke_key(run, 0)
        form = open_form(run)
        outcomes = {}
        for source in ("shared_worker", "service_worker"):
            for origin in ("http://tarvisk.localhost", DASHBOARD):
                sent = run.send({
                    "do": "request", "view": form, "uri": "http://ipc.localhost/plugin%3Aapp%7Cversion",
                    "method": "POST", "context": "fetch", "source": source, "origin": origin,
                    "headers": [["Content-Type", "application/json"], ["Tarvisk-Callback", "1"],
                                ["Tarvisk-Error", "2"], ["Tarvisk-Invoke-Key", key]],
                    "body_base64": base64.b64encode(b"{}").decode()})
                answer = response_to(run, sent)
                outcomes[(source, origin)] = (answer.get("view"), header(answer, "Tarvisk-Response"),
                                              len(run.entries("response", id=sent)))
        check("workers: each worker's call raised once, on the dashboard's view, and counted for "
              "the worker's own origin",
              outcomes == {(s, o): (0, "ok" if o != DASHBOARD else "error", 1)
                           for s in ("shared_worker", "service_worker")
                           for o in ("http://tarvisk.localhost", DASHBOARD)}, outcomes)
        clean_end(run, "workers")


def cors(session, build):
    """The engine sets Origin and applies CORS to what the shell answers, asking first with a
    pre-flight or not; where it leaves Origin out, the bridge's call must fail, so that the
    bridge goes over the message channel, which still answers."""
    with fake_engine_run(session, build) as run:
        run.wait_event("navigated", view=0, timeout=60)
        key = invoke_key(run, 0)

        def call(**mode):
            sent = run.send(dict({
                "do": "request", "view": 0, "uri": "http://ipc.localhost/plugin%3Awindow%7Ctitle",
                "method": "POST", "context": "fetch",
                "headers": [["Content-Type", "application/json"], ["Tarvisk-Callback", "1"],
                            ["Tarvisk-Error", "2"], ["Tarvisk-Invoke-Key", key]],
                "body_base64": base64.b64encode(b"{}").decode()}, **mode))
            answer = response_to(run, sent)
            return answer, run.entries("preflight", id=sent)

        outcomes = {}
        for mode in ("raised", "not-raised"):
            answer, asked = call(preflight=mode)
            outcomes[mode] = (answer.get("cors"), header(answer, "Tarvisk-Response"),
                              [a["allowed"] for a in asked])
        check("CORS: the dashboard reads its refusal, after a pre-flight the shell allows, or "
              "without one", outcomes == {"raised": ("allowed", "error", [True]),
                                          "not-raised": ("allowed", "error", [])}, outcomes)
        shown = run.send({"do": "navigate", "view": 0, "uri": "http://tarvisk.localhost/"})
        run.wait_log(lambda e: e["event"] == "navigation-result" and e.get("id") == shown)
        granted, _ = call()
        bare, _ = call(send_origin=False)
        # The engine may hold a pre-flight for good: the request never reaches the shell, and
        # the bridge's own time limit sends the call over the channel, which must still answer.
        held, _ = call(preflight="never-answered")
        message = {"cmd": "plugin:window|title", "callback": 1, "error": 2, "payload": {},
                   "options": {}, "invokeKey": key}
        channel = channel_call(run, 0, message, document_token(run, 0))
        check("CORS: without Origin, or with a pre-flight never answered, the shell's own page "
              "cannot read the endpoint's answer, and the message channel answers it",
              json.loads(body(granted)) == "Corvenna" and bare.get("cors") == "blocked"
              and held.get("preflight") == "never-answered"
              and channel and json.loads(channel["text"]).get("payload") == "Corvenna",
              (granted.get("cors"), bare, held, channel))
        clean_end(run, "CORS")


def held_calls(session, build):
    """Calls with a wrong key get no answer and wait; a view holds at most 64 of them. The
    engine sends a request whose deferral completes without a response to the network, so the
    shell answers each call it lets go with a response that its page reads as a failure."""
    with fake_engine_run(session, build) as run:
        run.wait_event("navigated", view=0, timeout=60)

        def wrong_key():
            return run.send({
                "do": "request", "view": 0, "uri": "http://ipc.localhost/plugin%3Aapp%7Cversion",
                "method": "POST", "context": "fetch", "preflight": "not-raised",
                "headers": [["Content-Type", "application/json"], ["Tarvisk-Callback", "1"],
                            ["Tarvisk-Error", "2"], ["Tarvisk-Invoke-Key", "wrong"]],
                "body_base64": base64.b64encode(b"{}").decode()})

        def settled():
            # The fake runs commands in order and the shell answers inside the engine's event:
            # once this one's result is logged, so is every answer to the calls before it.
            barrier = run.send({"do": "title", "view": 0, "title": "Corvenna"})
            run.wait_log(lambda e: e["event"] == "title-result" and e.get("id") == barrier)
            return run.entries("response")

        calls = [wrong_key() for _ in range(64)]
        answered = [e["id"] for e in settled() if e["id"] in calls]
        check("held calls: 64 calls with a wrong key all wait", answered == [], answered)
        calls.append(wrong_key())
        answered = [e for e in settled() if e["id"] in calls]
        check("held calls: the 65th lets the oldest go, with an answer its page cannot read",
              [(e["id"], e.get("status"), e.get("cors")) for e in answered]
              == [(calls[0], 503, "blocked")],
              answered)
        clean_end(run, "held calls")
        answered = [e for e in run.entries("response") if e["id"] in calls]
        check("held calls: the rest are let go with their view, none to the network",
              sorted(e["id"] for e in answered) == sorted(calls)
              and all(e.get("status") == 503 for e in answered), answered[-3:])


def browser_exit(session, build):
    """The engine's browser process exits: every web view is closed with it, and the shell makes
    a new environment and every window's view again, on the address it showed."""
    with fake_engine_run(session, build) as run:
        run.wait_event("navigated", view=0, timeout=60)
        run.wait_window("Corvenna")
        form_address = DASHBOARD + "/report.html?car=2"
        form = wait_open(run, run.send({"do": "open", "view": 0, "uri": form_address})).get("view")
        run.wait_log(lambda e: e["event"] == "navigated" and e.get("view") == form)
        run.wait_window(POPUP_TITLE)
        exited = run.send({"do": "process-failed", "view": 0, "kind": 0})
        told = run.wait_log(lambda e: e["event"] == "process-failed-result" and e.get("id") == exited)
        loads = [run.wait_log(lambda e, uri=uri: e["event"] == "navigated" and e.get("by") == "module"
                              and e.get("view") not in (0, form) and e.get("uri") == uri)
                 for uri in (DASHBOARD + "/", form_address)]
        made = run.entries("environment-created", result="ok")
        check("browser exit: each view heard it once; a new environment, and every window's view "
              "made again on the address it showed",
              told.get("handlers") == 2 and len(made) == 2
              and len({e["view"] for e in loads}) == 2, (told, made, loads))
        titles = sorted(w["title"] for w in run.windows())
        check("browser exit: both windows stay", titles == sorted(["Corvenna", POPUP_TITLE]), titles)
        dashboard, again = (e["view"] for e in loads)
        sources = {v: [e["sources"] for e in of_view(run, v, "filter-added")] for v in (dashboard, again)}
        check("browser exit: the dashboard's new view hears workers' requests, the form's only "
              "its documents", sources == {dashboard: [["all"], ["all"]],
                                           again: [["document"], ["document"]]}, sources)
        key = invoke_key(run, dashboard)
        served = response_to(run, run.send({"do": "request", "view": dashboard,
                                            "uri": "http://tarvisk.localhost/", "context": "fetch"}))
        call = {"cmd": "plugin:window|title", "callback": 1, "error": 2, "payload": {},
                "options": {}, "invokeKey": key}
        answered = channel_call(run, dashboard, call, document_token(run, dashboard))
        check("browser exit: the new views serve the shell's hosts and the message channel",
              served.get("status") == 200 and answered is not None, (served.get("status"), answered))
        clean_end(run, "browser exit")


def menus(session, build):
    """The shell's own page in the dashboard window makes a menu bar, a pop-up menu and a tray
    icon through the groups' commands. Wine keeps menus per process and its notification area
    names no icons to other programs, so the fake reads them back inside the program
    (fake_win32_probe.cpp). A click, a key while the page has the focus, and a choice in the
    pop-up each reach the page as the item's callback."""
    with fake_engine_run(session, build) as run:
        run.wait_event("navigated", view=0, timeout=60)
        run.wait_window("Corvenna")
        key = invoke_key(run, 0)
        shown = run.send({"do": "navigate", "view": 0, "uri": "http://tarvisk.localhost/"})
        run.wait_log(lambda e: e["event"] == "navigation-result" and e.get("id") == shown)
        token = document_token(run, 0)

        def call(command, payload):
            reply = channel_call(run, 0, {"cmd": command, "callback": 1, "error": 2,
                                          "payload": payload, "options": {}, "invokeKey": key}, token)
            return json.loads(reply["text"]) if reply else None

        def read(field):
            sent = run.send({"do": "read-menus", "view": 0})
            return run.wait_log(lambda e: e["event"] == "menus" and e.get("id") == sent)[field]

        def strip(items):
            return [{k: strip(v) if k == "items" else v for k, v in i.items() if k != "command"}
                    for i in items or []]

        def callbacks():
            found = [re.search(r"runCallback\((\d+), (.*)\);$", e["script"])
                     for e in of_view(run, 0, "execute-script")]
            return [(int(m.group(1)), json.loads(m.group(2))) for m in found if m]

        item = {"separator": False, "disabled": False, "checked": False}
        bar = call("plugin:menu|new", {"kind": "menu", "options": {"items": [
            {"kind": "submenu", "text": "File", "items": [
                {"kind": "item", "id": "save", "text": "Save", "accelerator": "CmdOrCtrl+S",
                 "handler": 41},
                {"kind": "check", "id": "autosave", "text": "Auto save", "checked": True,
                 "handler": 42},
                {"kind": "predefined", "item": "separator"},
                {"kind": "item", "id": "print", "text": "Print & export", "enabled": False,
                 "accelerator": "Ctrl+P", "handler": 43}]}]}})
        placed = call("plugin:menu|set_as_window_menu", {"rid": bar["payload"]["rid"]})
        menu_bar = read("bar")
        check("menus: the page's menu bar on its window, read with GetMenu and GetMenuItemInfoW",
              placed.get("ok") and strip(menu_bar) == [
                  dict(item, text="File", items=[
                      dict(item, text="Save\tCtrl+S"), dict(item, text="Auto save", checked=True),
                      dict(item, text="", separator=True),
                      dict(item, text="Print && export\tCtrl+P", disabled=True)])],
              (bar, placed, menu_bar))
        file_items = menu_bar[0]["items"] if menu_bar else [{"command": 0}] * 4
        posted = run.send({"do": "menu-command", "view": 0, "command": file_items[1]["command"]})
        run.wait_log(lambda e: e["event"] == "menu-command-posted" and e.get("id") == posted)
        run.wait_log(lambda e: e["event"] == "execute-script" and "runCallback(42," in e["script"])
        check("menus: a click (WM_COMMAND) turns the check item over and reaches the page",
              callbacks() == [(42, {"id": "autosave"})] and not read("bar")[0]["items"][1]["checked"],
              callbacks())

        # Keys pressed while the page has the focus go to the engine first.
        outcomes = {}
        for name, vk, held in (("Ctrl+S", ord("S"), ["ctrl"]), ("Ctrl+Shift+S", ord("S"), ["ctrl", "shift"]),
                               ("Ctrl+P, disabled", ord("P"), ["ctrl"]), ("F6, no item", 0x75, []),
                               ("s alone", ord("S"), [])):
            sent = run.send({"do": "key", "view": 0, "key": vk, "modifiers": held})
            result = run.wait_log(lambda e, sent=sent: e["event"] == "key-result" and e.get("id") == sent)
            outcomes[name] = (result["raised"], result["handled"])
        run.wait_log(lambda e: e["event"] == "execute-script" and "runCallback(41," in e["script"])
        check("menus: Ctrl+S with the focus in the page is the menu's, once; other keys go on to "
              "the page", outcomes == {"Ctrl+S": (True, True), "Ctrl+Shift+S": (True, False),
                                       "Ctrl+P, disabled": (True, False), "F6, no item": (True, False),
                                       "s alone": (False, False)}
              and callbacks() == [(42, {"id": "autosave"}), (41, {"id": "save"})],
              (outcomes, callbacks()))

        popup = call("plugin:menu|new", {"kind": "menu", "options": {"items": [
            {"kind": "item", "id": "copy", "text": "Copy ID", "handler": 45},
            {"kind": "item", "id": "details", "text": "Details", "accelerator": "F2", "handler": 46}]}})
        popped = call("plugin:menu|popup", {"rid": popup["payload"]["rid"], "at": {"x": 20, "y": 20}})
        # The pop-up opens once its command is answered; its own loop runs the fake's commands.
        deadline = time.monotonic() + 20
        items = None
        while items is None and time.monotonic() < deadline:
            items = read("popup")
        chose = run.send({"do": "popup-keys", "view": 0, "keys": [0x28, 0x28, 0x0D]})
        run.wait_log(lambda e: e["event"] == "popup-keys-posted" and e.get("id") == chose)
        run.wait_log(lambda e: e["event"] == "execute-script" and "runCallback(46," in e["script"])
        check("menus: the pop-up shows the page's items while open; the one chosen reaches the "
              "page", popped.get("ok")
              and strip(items) == [dict(item, text="Copy ID"), dict(item, text="Details\tF2")]
              and callbacks()[2:] == [(46, {"id": "details"})] and read("popup") is None,
              (popped, items, callbacks()))

        tray = call("plugin:tray|new", {"id": "yard", "tooltip": "Corvenna yard",
                                        "menu": popup["payload"]["rid"]})

        def tray_shown():
            sent = run.send({"do": "tray-probe", "view": 0, "class": "TarviskTrayWindow"})
            return run.wait_log(lambda e: e["event"] == "tray" and e.get("id") == sent)["shown"]

        before = tray_shown()
        hidden = call("plugin:tray|set_visible", {"rid": tray["payload"]["rid"], "visible": False})
        after = tray_shown()
        closed = call("plugin:resources|close", {"rid": tray["payload"]["rid"]})
        check("menus: the page's tray icon is in the notification area, leaves it when hidden, "
              "and its window goes with its resource",
              tray.get("ok") and before == [True] and hidden.get("ok") and after == [False]
              and closed.get("ok") and tray_shown() == [], (tray, before, hidden, after, closed))
        clean_end(run, "menus")


def theme(session, build):
    subprocess.run(["wine", os.path.join(build, "set-theme.exe"), "light"], env=session.env,
                   check=True, timeout=60)
    with fake_engine_run(session, build) as run:
        run.wait_event("navigated", view=0, timeout=60)
        opened = run.send({"do": "open", "view": 0, "uri": DASHBOARD + "/report.html"})
        form_view = wait_open(run, opened).get("view")
        run.wait_window(POPUP_TITLE)
        for scheme in ("dark", "light"):
            subprocess.run(["wine", os.path.join(build, "set-theme.exe"), scheme], env=session.env,
                           check=True, timeout=60)
            got = [run.wait_log(lambda e, v=v: e["event"] == "color-scheme" and e.get("view") == v
                                and e["value"] == scheme) for v in (0, form_view)]
            check(f"theme: switched to {scheme}, every view follows", all(got), got)
        clean_end(run, "theme")


def failures(session, build):
    # The engine's error as the system words it, with its code.
    setup_failure = (r"Failed to setup app: error encountered during setup hook: the WebView2 "
                     r"engine could not {}: .+ \(0x80004005\)\n")
    for name, knob, what in (("environment", "environment:0x80004005", "create its environment"),
                             ("controller", "controller:0:0x80004005", "create a web view")):
        with fake_engine_run(session, build, fail=knob) as run:
            code = run.wait_exit(timeout=60)
            check(f"a failing {name}: start-up ends with 101 and the engine's error, no dialog",
                  code == 101 and re.fullmatch(setup_failure.format(what), run.stderr().decode())
                  and run.windows() == [], (code, run.stderr()))
    with fake_engine_run(session, build, fail="controller:1:0x80004005") as run:
        run.wait_event("navigated", view=0, timeout=60)
        opened = run.send({"do": "open", "view": 0, "uri": DASHBOARD + "/report.html"})
        result = wait_open(run, opened)
        lines = FAILURE_LINE.findall(run.stderr().decode("utf-8", "replace"))
        check("a failing form view: refused with the failure line, nothing opens",
              result.get("result") == "never-loads"
              and len(lines) == 1 and re.fullmatch(
                  r"the WebView2 engine could not create a web view: .+ \(0x80004005\)", lines[0])
              and [w["title"] for w in run.windows()] == ["Corvenna"], (result, lines))
        clean_end(run, "a failing form view")
    # The engine turns the form's view down after it was made: refused with the engine's error,
    # and the view goes with the window that was built for it.
    with fake_engine_run(session, build, fail="new-window:0x80070057") as run:
        run.wait_event("navigated", view=0, timeout=60)
        opened = run.send({"do": "open", "view": 0, "uri": DASHBOARD + "/report.html"})
        result = wait_open(run, opened)
        lines = FAILURE_LINE.findall(run.stderr().decode("utf-8", "replace"))
        turned_down = [e for e in run.entries("new-window") if e.get("refused")]
        closed = run.wait_log(lambda e: e["event"] == "close" and e.get("view") == 1, timeout=20)
        check("a form view the engine turns down: refused with the failure line, its view "
              "closed, nothing opens",
              result.get("result") == "never-loads" and turned_down and closed
              and len(lines) == 1 and re.fullmatch(
                  r"the WebView2 engine could not open the new window: .+ \(0x80070057\)",
                  lines[0])
              and [w["title"] for w in run.windows()] == ["Corvenna"],
              (result, turned_down, lines, run.windows()))
        clean_end(run, "a form view turned down")
    with fake_engine_run(session, build, with_loader=False) as run:
        deadline = time.monotonic() + 60
        dialog = None
        while dialog is None and time.monotonic() < deadline and run.process.poll() is None:
            found = subprocess.run(["xdotool", "search", "--name", "^Error$"], env=session.env,
                                   capture_output=True, text=True)
            dialog = found.stdout.split()[0] if found.stdout.split() else None
            time.sleep(0.2)
        check("no loader beside the program: the missing-runtime dialog", dialog is not None, "")
        if dialog:
            subprocess.run(["xdotool", "windowfocus", "--sync", dialog], env=session.env)
            subprocess.run(["xdotool", "key", "Return"], env=session.env)
        code = run.wait_exit(timeout=30)
        check("no loader: OK ends start-up with 101", code == 101, (code, run.stderr()))


def main():
    build = os.path.abspath(sys.argv[1])
    scenarios = (dashboard_window, popups, endpoints, documents, workers, cors, held_calls,
                 browser_exit, menus, theme, failures)
    chosen = [s for s in scenarios if s.__name__ in sys.argv[2:]] or scenarios
    with wine_session() as session:
        for scenario in chosen:
            started = time.monotonic()
            try:
                scenario(session, build)
            except Exception as e:  # a scenario that broke off counts as failed, the rest run
                check(f"{scenario.__name__}: ran to its end", False, repr(e))
            print(f"{scenario.__name__} checked in {time.monotonic() - started:.1f} s", flush=True)
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed", flush=True)
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
