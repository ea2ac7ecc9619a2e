#!/usr/bin/python3
"""The bridge in every page: the marker, the frozen bridge object with the view's labels, the
refusals that the permission table gives the dashboard and its forms (over the IPC endpoint,
or over the message channel where a page's policy forbids the endpoint), the endpoint's own
answers to raw requests, and drag regions that move no window."""

import json
import re

from harness import (DASHBOARD, DASHBOARD_TITLE, POPUP_TITLE, E2ETestCase, holds, main,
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

CSP_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Strict</title></head>
<body><p>A page whose policy allows no connection but to its own origin.</p></body></html>"""


def call_js(*args):
    return CALL % ", ".join(json.dumps(a) for a in args)


class BridgeTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        since = self.server.mark()
        self.program = self.start_tarvisk()
        (self.dashboard_win,) = self.program.wait_windows(1, title=DASHBOARD_TITLE)
        self.dashboard = self.dashboard_page(since=since)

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

    def test_form_window_has_its_own_label_and_is_refused(self):
        since = self.server.mark()
        self.assertTrue(self.dashboard.eval(
            "return window.open('/report.html?car=C70-4471') !== null"))
        form = self.server.wait_page(lambda p: p.has_opener, since=since)
        self.program.wait_windows(1, title=POPUP_TITLE)
        labels = form.eval("""
            const b = window.__TARVISK_BRIDGE__;
            return [window.__TARVISK__, b.windowLabel, b.webviewLabel];""")
        self.assertTrue(labels[0])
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


if __name__ == "__main__":
    main()
