#!/usr/bin/python3
"""Pop-up form windows: same-origin requests from the dashboard open linked windows of their
own; every other request, and every request from a form, opens nothing."""

import json
import os
import re
import signal
import threading
import time

from harness import (DASHBOARD, DASHBOARD_ROOT, OTHER, POPUP_TITLE, E2ETestCase,
                     descendants, holds, kill_engine_processes, main, run_until, timeout)

FAILURE_LINE = re.compile(r"^\[tarvisk-shell\] 打开新窗口失败: (.+)$", re.M)

SLOW_FORM = ('<!doctype html><html><head><meta charset="utf-8"><title>slow form</title></head>'
             '<body><p>slow form</p></body></html>')


def kill_web_processes(pid):
    """Kills the program's web processes; returns how many there were."""
    killed = 0
    for child in descendants(pid):
        try:
            if os.readlink(f"/proc/{child}/exe").endswith("/WebKitWebProcess"):
                os.kill(child, signal.SIGKILL)
                killed += 1
        except OSError:
            pass
    return killed


class PopupTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.program, self.dashboard_win, self.dashboard = self.start_on_dashboard()

    def open(self, page, *args):
        """Calls window.open in the page; returns whether it got a window back."""
        return page.eval(f"return window.open(...{json.dumps(list(args))}) !== null")

    def expect_open(self, page, *args):
        """Calls window.open in the page and expects a window back."""
        self.assertTrue(self.open(page, *args),
                        f"window.open{tuple(args)} gave null; the program wrote:\n"
                        f"{self.program.stderr_text()}")

    def form_page(self, since, href=None):
        return self.server.wait_page(
            lambda p: p.is_top and (href is None or p.href == href), since=since)

    def assert_nothing_opened(self, since_maps):
        """No new window appeared, even for a moment, and nothing was written."""
        self.program.bed.xd.d.sync()
        new = [m for m in self.program.mapped_ever()[since_maps:]]
        self.assertEqual(new, [])
        self.assertEqual(self.program.windows(), [self.dashboard_win])

    def assert_shell_wrote_nothing(self):
        """No line of the shell's on standard error (the engine's media stack may complain
        about a machine without sound card; that is not ours)."""
        err = self.program.stderr_text()
        self.assertNotIn("[tarvisk-shell]", err)
        self.assertNotIn("打开新窗口失败", err)

    def test_same_origin_window_open_opens_a_linked_form_window(self):
        since = self.server.mark()
        url = DASHBOARD + "/report.html?car=C70-4471"
        opened = self.dashboard.eval(f"""
            window.__form = window.open({json.dumps(url)}, "form",
                                        "left=150,top=90,width=300,height=200");
            return window.__form !== null;""")
        self.assertTrue(opened)
        form = self.form_page(since, url)
        self.assertTrue(form.has_opener)
        self.assertEqual(form.opener_href, DASHBOARD_ROOT)

        (win,) = self.program.wait_windows(1, title=POPUP_TITLE)
        # The requested size never shows; the requested position does.
        self.assertEqual(win.client_size(), (1000, 880))
        self.assertEqual(win.position(), (150, 90))
        self.assertEqual(form.eval("return [innerWidth, innerHeight]"), [1000, 880])
        # The opener holds the very window that opened: same document, same name.
        self.assertEqual(self.dashboard.eval("""
            await __tv.until(() => window.__form.document.readyState === "complete");
            return [window.__form.location.href, window.__form.name];"""), [url, "form"])
        self.assert_shell_wrote_nothing()

    def test_request_without_position_keeps_the_form_size(self):
        # A lone "%" stays in the address as written; it is still the dashboard's.
        self.expect_open(self.dashboard, "/report.html?car=X&wear=100%", "_blank",
                         "width=320,height=240")
        (win,) = self.program.wait_windows(1, title=POPUP_TITLE)
        self.assertEqual(win.client_size(), (1000, 880))

    def test_form_windows_zoom_like_the_dashboard(self):
        since = self.server.mark()
        self.expect_open(self.dashboard, "/report.html?car=zoom", "z")
        form = self.form_page(since)
        (win,) = self.program.wait_windows(1, title=POPUP_TITLE)
        width = lambda: form.eval("return innerWidth")
        self.assertEqual(width(), 1000)
        win.key("ctrl+plus")
        run_until(lambda: width() < 1000, 10, "Ctrl+plus to zoom the form in")
        win.key("ctrl+0")
        run_until(lambda: width() == 1000, 10, "Ctrl+0 to reset the form's zoom")

    def test_new_window_link_opens_a_form_window_without_opener(self):
        since = self.server.mark()
        self.dashboard.eval("""
            const a = document.createElement("a");
            a.href = "/report.html?car=link"; a.target = "_blank"; a.textContent = "report";
            document.body.append(a);
            a.click();""")
        form = self.form_page(since, DASHBOARD + "/report.html?car=link")
        (win,) = self.program.wait_windows(1, title=POPUP_TITLE)
        self.assertEqual(win.client_size(), (1000, 880))
        self.assertFalse(form.has_opener)

    def click_link(self, href, button=1, modifiers=(), slot=0):
        super().click_link(self.dashboard, self.dashboard_win, href, button, modifiers, slot)

    @timeout(240)
    def test_clicks_asking_for_a_new_window_follow_the_pop_up_rule(self):
        self.dashboard.eval("window.stayed = true")
        clicks = [(2, ()), (1, ("ctrl",)), (1, ("shift",))]
        for n, (button, modifiers) in enumerate(clicks):
            with self.subTest(button=button, modifiers=modifiers):
                since = self.server.mark()
                maps = len(self.program.mapped_ever())
                # Another origin opens nothing; the same origin's address opens a form window.
                # Clicks are taken in turn, so once the form is there the first was decided.
                self.click_link(OTHER + f"/?click={n}", button, modifiers)
                href = DASHBOARD + f"/report.html?car=click{n}"
                self.click_link(href, button, modifiers, slot=1)
                form = self.form_page(since, href)
                self.assertFalse(form.has_opener)
                (win,) = self.program.wait_windows(1, title=POPUP_TITLE)
                self.assertEqual(len(self.program.mapped_ever()[maps:]), 1)
                self.assertEqual([r for r in self.server.requests_since(since)
                                  if r.host != "dashboard.test"], [])
                # The dashboard's own page stays where it was.
                self.assertTrue(self.dashboard.eval("return window.stayed"))
                self.assertEqual(self.dashboard.eval("return location.href"), DASHBOARD_ROOT)
                win.close()
                run_until(lambda: not self.program.windows(title=POPUP_TITLE), 10,
                          "the form window to close")
        # A plain click still follows the link in the window itself.
        since = self.server.mark()
        self.click_link(DASHBOARD + "/report.html?car=plain")
        self.form_page(since, DASHBOARD + "/report.html?car=plain")
        self.assertEqual(self.program.windows(), [self.dashboard_win])
        self.assert_shell_wrote_nothing()

    @timeout(180)
    def test_other_requests_open_nothing_and_write_nothing(self):
        refused = [
            OTHER + "/", "http://dashboard.test/report.html", DASHBOARD + ":8443/report.html",
            "https://dashboard.test.other.test/", "https://dashboard.testx/",
            "https://dashboard.test@other.test/", "about:blank", "", "data:text/html,<p>x</p>",
            "javascript:'x'", None,
        ]
        maps = len(self.program.mapped_ever())
        since = self.server.mark()
        for url in refused:
            with self.subTest(url=url):
                args = [] if url is None else [url]
                self.assertFalse(self.open(self.dashboard, *args))
        # A blob: address of the dashboard's own is another origin's too.
        self.assertFalse(self.dashboard.eval("""
            const blob = URL.createObjectURL(new Blob(["<p>x</p>"], {type: "text/html"}));
            return window.open(blob) !== null;"""))
        self.assert_nothing_opened(maps)
        self.assert_shell_wrote_nothing()
        # No refused address was fetched (the dashboard's own API calls go on meanwhile).
        self.assertEqual([r for r in self.server.requests_since(since)
                          if r.host != "dashboard.test" or r.path in ("/", "/report.html")], [])

    def test_forms_cannot_open_windows(self):
        since = self.server.mark()
        self.expect_open(self.dashboard, "/report.html?car=1", "f")
        form = self.form_page(since)
        self.program.wait_windows(1, title=POPUP_TITLE)
        maps = len(self.program.mapped_ever())
        for url in (DASHBOARD + "/report.html?car=2", "/index.html", OTHER + "/"):
            with self.subTest(url=url):
                self.assertFalse(self.open(form, url))
        self.assertEqual(len(self.program.mapped_ever()), maps)
        self.assertEqual(len(self.program.windows(POPUP_TITLE)), 1)
        self.assert_shell_wrote_nothing()

    @timeout(240)
    def test_burst_of_requests_is_answered(self):
        results = self.dashboard.eval("""
            const results = [];
            for (let i = 0; i < 50; i++) {
              const url = i % 10 === 0 ? `/report.html?burst=${i}` : `https://other.test/${i}`;
              results.push([url, window.open(url) !== null]);
            }
            return results;""", timeout=120)
        self.assertEqual(len(results), 50)
        self.assertTrue(all(not ok for url, ok in results if url.startswith(OTHER)))
        accepted = sum(ok for url, ok in results if url.startswith("/"))
        self.assertGreaterEqual(accepted, 1)
        self.program.wait_windows(accepted, title=POPUP_TITLE, timeout=60)
        # A same-origin request that was not accepted lost a label race, and says so.
        failures = FAILURE_LINE.findall(self.program.stderr_text())
        self.assertEqual(len(failures), 5 - accepted, failures)
        for text in failures:
            self.assertRegex(text, r"^a window with label `sub_\d+` already exists$")
        self.assertEqual(self.dashboard.eval("return 6 * 7"), 42)

    @timeout(180)
    def test_process_ends_after_the_last_window_whichever_it_is(self):
        since = self.server.mark()
        self.expect_open(self.dashboard, "/report.html?car=a", "a")
        first = self.form_page(since)
        since = self.server.mark()
        self.expect_open(self.dashboard, "/report.html?car=b", "b")
        second = self.form_page(since)
        a, b = self.program.wait_windows(2, title=POPUP_TITLE)

        self.dashboard_win.close()
        run_until(lambda: not self.dashboard_win.exists(), 30, "the dashboard window to go")
        self.assertTrue(holds(self.program.running, 1.0))
        # The forms go on working without their opener's window.
        self.assertEqual(first.eval("return document.querySelector('form') !== null"), True)
        self.assertEqual(second.eval("return location.search"), "?car=b")

        a.close()
        run_until(lambda: not a.exists(), 30, "the first form window to go")
        self.assertTrue(holds(self.program.running, 1.0))
        b.close()
        self.assertEqual(self.program.wait_exit(30), 0, self.program.stderr_text())

    def test_form_closing_itself_leaves_its_empty_window(self):
        since = self.server.mark()
        self.expect_open(self.dashboard, "/report.html?car=c", "c")
        form = self.form_page(since)
        (win,) = self.program.wait_windows(1, title=POPUP_TITLE)
        form.eval("setTimeout(() => window.close(), 0);")
        run_until(lambda: not form.alive(within=1.0), 30, "the form's page to go")
        # The page is gone, the native window stays under its title, the process runs on.
        self.assertTrue(holds(lambda: win.mapped() and win.title() == POPUP_TITLE, 1.0))
        self.assertEqual(self.dashboard.eval("return window.open('', 'c') === null"), True)
        self.assertTrue(self.program.running())
        self.dashboard_win.close()
        self.assertTrue(holds(self.program.running, 1.0))
        win.close()
        self.assertEqual(self.program.wait_exit(30), 0, self.program.stderr_text())


    @timeout(180)
    def test_form_whose_renderer_dies_while_loading_loads_again(self):
        first = threading.Event()

        def slow_form(request):
            # The first answer is held back, so the renderer dies with the form still loading.
            if not first.is_set():
                first.set()
                time.sleep(3)
            return SLOW_FORM
        self.server.route("/slow-form.html", slow_form)
        since = self.server.mark()
        self.expect_open(self.dashboard, "/slow-form.html", "slow")
        self.server.wait_request(lambda r: r.path == "/slow-form.html", since=since)
        self.assertGreater(kill_web_processes(self.program.pid), 0)
        # The form loads again like any window after a renderer failure, and is shown.
        self.server.wait_page(lambda p: p.href == DASHBOARD + "/slow-form.html", since=since,
                              timeout=60)
        (win,) = self.program.wait_windows(1, title=POPUP_TITLE)
        self.assertEqual(win.client_size(), (1000, 880))
        # The dashboard came back too, and opens forms again.
        dashboard = self.server.wait_page(lambda p: p.href == DASHBOARD_ROOT and not p.has_opener,
                                          since=since, timeout=60)
        self.expect_open(dashboard, "/report.html?car=after", "after")
        self.program.wait_windows(2, title=POPUP_TITLE)
        self.assertEqual(FAILURE_LINE.findall(self.program.stderr_text()), [])

    @timeout(180)
    def test_renderer_dying_around_a_request_ends_well(self):
        since = self.server.mark()
        # No waiting for the answer: the renderer is killed while the request is on its way.
        self.dashboard.eval("setTimeout(() => window.open('/report.html?car=race', 'race'), 0)")
        self.assertGreater(kill_web_processes(self.program.pid), 0)
        dashboard = self.server.wait_page(lambda p: p.href == DASHBOARD_ROOT and not p.has_opener,
                                          since=since, timeout=60)
        after = self.server.mark()
        self.expect_open(dashboard, "/report.html?car=next", "next")
        self.server.wait_page(lambda p: "car=next" in (p.href or ""), since=after, timeout=60)

        # Whether the racing form was made before the renderer died or not, none stays hidden
        # or blank: every form window shows, with its page loaded.
        def settled():
            races = [p for p in self.server.pages(since) if "car=race" in (p.href or "")]
            return len(self.program.windows(POPUP_TITLE)) == 1 + len(races)
        run_until(settled, 30, "every form window to show its page")
        self.assertTrue(holds(settled, 1.0))


    @timeout(240)
    def test_forms_open_after_the_engine_processes_were_killed(self):
        # A form opened and closed before each kill, as a user works; then the renderer dies,
        # then the network process: after each, window.open gives a window, and it shows.
        dashboard = self.dashboard
        for n, victim in enumerate(["WebKitWebProcess", "WebKitNetworkProcess"]):
            since = self.server.mark()
            self.expect_open(dashboard, f"/report.html?car=before{n}", f"before{n}")
            (win,) = self.program.wait_windows(1, title=POPUP_TITLE)
            win.close()
            run_until(lambda: not win.exists(), 30, "the form window to go")

            since = self.server.mark()
            self.assertEqual(kill_engine_processes(self.program.pid, victim), 1, victim)
            if victim == "WebKitWebProcess":
                dashboard = self.server.wait_page(
                    lambda p: p.href == DASHBOARD_ROOT and not p.has_opener, since=since,
                    timeout=60)
            since = self.server.mark()
            url = DASHBOARD + f"/report.html?car=after{n}"
            self.assertEqual(dashboard.eval(f"""
                const form = window.open({json.dumps(url)}, "after{n}");
                if (!form) return null;
                // Past the initial blank document, to the form itself.
                await __tv.until(() => form.location.href === {json.dumps(url)} &&
                                       form.document.readyState === "complete", 30000);
                return form.location.href;""", timeout=60), url, victim)
            self.form_page(since, url)
            (win,) = self.program.wait_windows(1, title=POPUP_TITLE)
            win.close()
            run_until(lambda: not win.exists(), 30, "the form window to go")
        self.assertEqual(FAILURE_LINE.findall(self.program.stderr_text()), [])


if __name__ == "__main__":
    main()
