#!/usr/bin/env python3
"""Tests the fake WebView2 engine under Wine with its own client
(build-windows/fake-webview2/fake-webview2-selftest.exe): one case keeps every rule and logs no
violation; each other case breaks one rule and the fake logs exactly that violation; the failure
knobs answer as the engine does without a runtime or with a failing environment or controller.
Each case is a process of its own, since some rules hold per process.
Usage: fake_engine_selftest.py BUILD_DIR. Needs wine, Xvfb, xdotool and xwininfo."""
import base64
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_engine import fake_engine_run, wine_session  # noqa: E402

PROGRAM = os.path.join("fake-webview2", "fake-webview2-selftest.exe")
PARALLEL = 2
CASE_TIMEOUT = 60

def close_by_user(run):
    """The harness finds the client's window and closes it as a user would."""
    window = run.wait_window("selftest 0")
    check("user-close: the window is listed with its size", window["width"] > 0 and window["height"] > 0,
          str(window))
    run.wait_event("navigated", view=0)
    run.close_window(window)


def send_close_request(run):
    """The page asks to close once its failed load was reported (the client ends on it)."""
    run.wait_event("navigation-result", timeout=30)
    run.send({"id": 100, "do": "close-request", "view": 0})


# name, FAKE_WEBVIEW2_FAIL, the violations' rules in order, what the test does meanwhile
CASES = [
    ("obey", None, []),
    ("thread", None, ["thread"]),
    ("two-environments", None, ["one-environment"]),
    ("navigated-new-window", None, ["new-window-navigated"]),
    ("unset-new-window", None, ["new-window-settings"]),
    ("no-scripts", None, ["new-window-scripts"]),
    ("script-pending", None, ["new-window-script-pending"]),
    ("early-filter", None, ["new-window-filters-early"]),
    ("setup-late", None, ["new-window-setup-late"]),
    ("late-handled", None, ["new-window-args-closed"]),
    ("complete-twice", None, ["deferral-completed-twice"]),
    ("never-complete", None, ["deferral-never-completed"]),
    ("late-filter", None, ["filter-after-navigation"]),
    ("no-new-window-handler", None, ["engine-window"]),
    ("not-handled", None, ["engine-window"]),
    ("parent-destroyed-open", None, ["parent-destroyed-before-close"]),
    ("parent-destroyed-handlers", None, ["parent-destroyed-with-handlers"]),
    ("user-close", None, [], close_by_user),
    ("refuse", None, []),
    ("page-events", None, [], send_close_request),
    ("leak", None, ["leak"]),
    ("foreign-response", None, ["foreign-response"]),
    ("worker-twice", None, ["worker-answered-twice"]),
    ("browser-exit", None, []),
    ("fail-runtime", "runtime", []),
    ("fail-environment", "environment:0x80004005", []),
    ("fail-controller", "controller:0:0x80070005", []),
]

results = []


def check(name, ok, detail=""):
    print(f"{'ok' if ok else 'FAIL'}: {name}{'' if ok else ': ' + detail}", flush=True)
    results.append(ok)


def check_obey(run):
    """What the rule-abiding client did, as the fake saw it."""
    options = run.entries("environment-create")[0]["options"]
    check("obey: the options are read through every interface the object answers",
          options == {"additional_browser_arguments": "--autoplay-policy=no-user-gesture-required",
                      "language": "zh-CN", "target_compatible_browser_version": "143.0.3650.58",
                      "allow_single_sign_on_using_os_primary_account": False,
                      "are_browser_extensions_enabled": False}, str(options))
    settings = [(e["name"], e["value"]) for e in run.entries("setting", view=1)]
    check("obey: the new view's settings in call order",
          settings == [("IsStatusBarEnabled", False), ("AreDevToolsEnabled", False),
                       ("AreBrowserAcceleratorKeysEnabled", True), ("IsNonClientRegionSupportEnabled", True)],
          str(settings))
    responses = {e["id"]: e for e in run.entries("response")}
    check("obey: the request answered through a deferral, with the response's headers in order",
          responses.get(1) == {"event": "response", "id": 1, "view": 0, "status": 200, "reason": "OK",
                               "headers": [["Content-Type", "text/plain"], ["Tarvisk-Response", "ok"],
                                           ["Access-Control-Allow-Origin", "*"]],
                               "body_base64": base64.b64encode(b"hello").decode(), "cors": "allowed"},
          str(responses.get(1)))
    check("obey: a request no filter matches goes to the network",
          responses.get(2) == {"event": "response", "id": 2, "network": True}, str(responses.get(2)))
    check("obey: the message reached one handler",
          run.entries("message-result", id=3) == [{"event": "message-result", "id": 3, "delivered": True,
                                                   "handlers": 1, "document": 1, "stale": False}],
          str(run.entries("message-result")))
    check("obey: a frame's message never reaches the view's event",
          run.entries("message-result", id=6) == [{"event": "message-result", "id": 6, "delivered": False,
                                                   "handlers": 0, "frame": True}], str(run.entries("message-result")))
    check("obey: the key was handled", [e["handled"] for e in run.entries("key-result", id=4)] == [True],
          str(run.entries("key-result")))
    check("obey: the new window is view 1, loaded by the engine",
          run.entries("open-result", id=5) == [{"event": "open-result", "id": 5, "result": "view", "view": 1}]
          and [e["uri"] for e in run.entries("navigated", view=1, by="engine")] == ["https://dashboard.test/form"],
          str(run.entries("open-result")) + str(run.entries("navigated")))
    order = [e["event"] for e in run.entries() if e.get("view") == 1 and e["event"] in
             ("script-completion", "new-window", "filter-added")] + \
            [e["event"] for e in run.entries("new-window")]
    check("obey: scripts done, then put_NewWindow, then the filter",
          order[:3] == ["script-completion", "new-window", "filter-added"], str(order))
    handlers = run.entries("handler")
    added = sum(1 for e in handlers if e["op"] == "add")
    removed = sum(1 for e in handlers if e["op"] == "remove")
    check("obey: every handler added was removed", added == removed and added > 0, f"{added} added, {removed} removed")
    check("obey: both controllers closed", sorted(e["view"] for e in run.entries("close")) == [0, 1],
          str(run.entries("close")))


def check_knob(run, name):
    if name == "fail-runtime":
        check("no runtime: the version query and the environment fail with 0x80070002",
              [e["result"] for e in run.entries("version-query")] == ["0x80070002"]
              and [e["result"] for e in run.entries("environment-create")] == ["0x80070002"],
              str(run.entries()))
    elif name == "fail-environment":
        check("a failing environment reports its error",
              [e["result"] for e in run.entries("environment-created")] == ["0x80004005"], str(run.entries()))
    elif name == "fail-controller":
        check("the first controller reports its error",
              [e["result"] for e in run.entries("controller-created")] == ["0x80070005"], str(run.entries()))


def evaluate(run, name, fail, rules):
    try:
        code = run.wait_exit(timeout=0)
    except Exception:  # noqa: BLE001 - the exit code says enough
        code = None
    stderr = run.stderr().decode("utf-8", "replace")
    check(f"{name}: the client ends with 0 and its own checks pass", code == 0, f"exit code {code}; {stderr.strip()}")
    found = [v["rule"] for v in run.violations()]
    check(f"{name}: violations {rules or 'none'}", found == rules, str(run.violations()))
    check(f"{name}: the fake saw the process end", [e["event"] for e in run.entries()][-1:] == ["process-end"],
          str(run.entries()[-3:]))
    if name == "obey":
        check_obey(run)
    elif name == "refuse":
        check("refuse: handled without a window never loads",
              [e["result"] for e in run.entries("open-result")] == ["never-loads"], str(run.entries("open-result")))
    elif name == "page-events":
        outcomes = [(e["event"], e.get("handlers", e.get("result"))) for e in run.entries()
                    if e["event"].endswith("-result")]
        # The failed load takes turns of the loop; the other events are raised as their command is read.
        check("page-events: each event reached its handler, the failed load reported failed",
              outcomes == [("title-result", 1), ("process-failed-result", 1), ("navigation-result", "failed"),
                           ("close-request-result", 1)], str(outcomes))
    elif fail:
        check_knob(run, name)


def main(build):
    # Two clients at a time on the one display and prefix: the cases share nothing else.
    with wine_session() as session:
        pending, active = list(CASES), []
        while pending or active:
            while pending and len(active) < PARALLEL:
                name, fail, rules, *interaction = pending.pop(0)
                run = fake_engine_run(session, build, program=PROGRAM, args=[name], fail=fail)
                for act in interaction:
                    try:
                        act(run)
                    except (TimeoutError, RuntimeError) as error:
                        check(f"{name}: the test's part", False, str(error))
                active.append((run, time.monotonic() + CASE_TIMEOUT, name, fail, rules))
            for entry in list(active):
                run, deadline, name, fail, rules = entry
                if run.process.poll() is None and time.monotonic() < deadline:
                    continue
                if run.process.poll() is None:
                    check(f"{name}: the client ends within {CASE_TIMEOUT} s", False, str(run.entries()[-5:]))
                else:
                    evaluate(run, name, fail, rules)
                run.shut_down()
                active.remove(entry)
            time.sleep(0.05)


if __name__ == "__main__":
    try:
        main(os.path.abspath(sys.argv[1]))
    except (OSError, RuntimeError) as error:
        check("test setup", False, str(error))
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    sys.exit(1 if failed or not results else 0)
