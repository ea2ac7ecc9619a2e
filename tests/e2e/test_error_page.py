#!/usr/bin/python3
"""The shell's error page when a page cannot be shown (the dashboard down, a certificate for
another name), and the recovery by itself once the dashboard can be reached again. The page is
read through the accessibility tree, as a screen reader would."""

from harness import (ACCESSIBLE_ENV, DASHBOARD, DASHBOARD_ROOT, DASHBOARD_TITLE, E2ETestCase,
                     holds, main, run_until, timeout)

UNREACHABLE = "This page cannot be reached"
NOT_SECURE = "This connection is not secure"


class ErrorPageTest(E2ETestCase):

    def start(self, env=None):
        self.use_accessibility()
        program = self.start_tarvisk(env={**ACCESSIBLE_ENV, **(env or {})})
        (win,) = program.wait_windows(1, title=DASHBOARD_TITLE)
        return program, win

    def error_page(self, program, title, timeout=20):
        """Waits until the window shows the error page with this title; returns its texts:
        heading, paragraphs and buttons."""
        def shown():
            docs = [d for d in program.accessible_nodes("document web", documents=[title])
                    if d["name"] == title]
            if not docs:
                return None
            texts = {"buttons": []}
            todo = list(docs[0]["children"])
            while todo:
                node = todo.pop(0)
                if node["role"] == "heading":
                    texts["heading"] = node["text"]
                elif node["role"] == "paragraph":
                    texts.setdefault("paragraphs", []).append(node["text"])
                elif node["role"] == "push button":
                    texts["buttons"].append(node["name"])
                todo[0:0] = node["children"]
            return texts
        try:
            return run_until(shown, timeout, f"the error page {title!r}", interval=0.3)
        except TimeoutError as e:
            # What shows instead, and what the dashboard was asked meanwhile, for the report.
            docs = [d["name"] for d in program.accessible_nodes("document web", showing=None)]
            asked = [f"{r.method} {r.host}{r.path}" for r in self.server.requests_since(0)][-8:]
            said = [line for line in program.stderr_text().splitlines()
                    if not line.startswith(("ALSA lib", "AL lib"))][-6:]
            windows = [w.title() for w in program.windows()]
            raise TimeoutError(f"{e}; documents: {docs}; windows: {windows}; last requests: "
                               f"{asked}; standard error: {said}") from e

    def dashboard_requests(self, since, seconds):
        """The requests to the dashboard that arrive within `seconds` (those seen by then)."""
        def seen():
            return [f"{r.method} {r.path}" for r in self.server.requests_since(since)
                    if r.host == "dashboard.test"]
        holds(lambda: not seen(), seconds)
        return seen()

    @timeout(90)
    def test_dashboard_down_at_start_appears_by_itself(self):
        self.server.close()
        program, win = self.start()
        page = self.error_page(program, UNREACHABLE)
        self.assertEqual(page, {
            "heading": UNREACHABLE,
            "paragraphs": [
                "The server refused the connection. It may be stopped or restarting.",
                DASHBOARD_ROOT,
                "Tarvisk tries again by itself and shows the page as soon as it can be reached."],
            "buttons": ["Reload"]})
        # The page's own title stays out of the window's.
        self.assertEqual(win.title(), DASHBOARD_TITLE)
        since = self.server.mark()
        self.server.start()
        # No key pressed: the next retry finds the server (the pauses are 2, 4, 8 s... by now).
        dashboard = self.dashboard_page(since=since, timeout=30)
        # Retries replaced each other in the history instead of stacking up.
        self.assertEqual(dashboard.eval("return [location.href, history.length]"),
                         [DASHBOARD_ROOT, 1])
        self.assertEqual(win.title(), DASHBOARD_TITLE)

    @timeout(90)
    def test_outage_while_running_recovers_by_itself(self):
        program, win = self.start()
        page = self.dashboard_page()
        page.eval("await __tv.until(() => document.readyState === 'complete')")
        # The demo's own switch: the server refuses connections for a few seconds.
        answer = page.eval("""
            const r = await fetch("/api/outage", {method: "POST", body: '{"seconds": 60}',
                                                  headers: {"Content-Type": "application/json"}});
            return [r.status, await r.json()];""")
        self.assertEqual(answer, [200, {"down_for": 60}])
        run_until(lambda: not self.server.listening(), 5, "the outage to begin")
        win.key("F5")
        self.error_page(program, UNREACHABLE)
        self.assertEqual(win.title(), DASHBOARD_TITLE)
        # The server returns early (its own return later changes nothing).
        since = self.server.mark()
        self.server.start()
        dashboard = self.dashboard_page(since=since, timeout=30)
        self.assertEqual(dashboard.eval("return [location.href, history.length]"),
                         [DASHBOARD_ROOT, 1])

    def test_error_page_speaks_the_users_language(self):
        self.server.close()
        program, win = self.start(env={"LANGUAGE": "zh_CN:en"})
        page = self.error_page(program, "无法访问此页面")
        self.assertEqual(page["paragraphs"][0], "服务器拒绝了连接，可能已停止或正在重启。")
        self.assertEqual(page["buttons"], ["重新加载"])
        self.assertEqual(win.title(), DASHBOARD_TITLE)

    @timeout(120)
    def test_certificate_for_another_name_never_loads_the_page(self):
        program, win = self.start()
        dashboard = self.dashboard_page()
        x, y = dashboard.eval("""const r = document.getElementById("manual-link")
                                               .getBoundingClientRect();
                                 return [r.x + r.width / 2, r.y + r.height / 2];""")
        # Connections made from now on meet a certificate for another name.
        self.server.close()
        self.server.use_certificate(self.bed.ns.wrong_cert, self.bed.ns.wrong_key)
        self.server.start()
        since = self.server.mark()
        win.click(int(x), int(y))
        page = self.error_page(program, NOT_SECURE)
        self.assertEqual(page["heading"], NOT_SECURE)
        self.assertEqual(page["paragraphs"][1], DASHBOARD + "/manual.html")
        self.assertEqual(page["buttons"], ["Reload"])
        # No retry and no way past it: F5 fails alike, and no request is ever made.
        win.key("F5")
        self.assertEqual(self.dashboard_requests(since, 5.0), [])
        self.error_page(program, NOT_SECURE)
        self.assertEqual(win.title(), DASHBOARD_TITLE)

        # Once the certificate is right, the page's Reload loads the address that failed.
        self.server.close()
        self.server.use_certificate(self.bed.ns.cert, self.bed.ns.key)
        self.server.start()
        since = self.server.mark()
        win.key("Tab")
        win.key("Return")
        manual = self.server.wait_page(lambda p: p.href == DASHBOARD + "/manual.html",
                                       since=since, timeout=15)
        # The error page took the failed load's place: back goes to the dashboard.
        self.assertEqual(manual.eval("return history.length"), 2)


if __name__ == "__main__":
    main()
