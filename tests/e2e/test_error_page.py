#!/usr/bin/python3
"""The shell's error page when a page cannot be shown, and the recovery by itself once the
dashboard can be reached again."""

from harness import (DASHBOARD_ROOT, DASHBOARD_TITLE, E2ETestCase, holds, main, run_until,
                     timeout)


class ErrorPageTest(E2ETestCase):

    def dashboard_requests(self, since):
        return [r for r in self.server.requests_since(since) if r.path == "/"]

    @timeout(90)
    def test_dashboard_down_at_start_appears_by_itself(self):
        self.server.close()
        program = self.start_tarvisk()
        (win,) = program.wait_windows(1, title=DASHBOARD_TITLE)
        run_until(win.painted, 20, "the error page")
        self.assertTrue(holds(lambda: win.title() == DASHBOARD_TITLE, 3.0))
        since = self.server.mark()
        self.server.start()
        page = self.dashboard_page(since=since, timeout=15)
        self.assertEqual(page.eval("return [location.href, history.length]"),
                         [DASHBOARD_ROOT, 1])
        self.assertEqual(win.title(), DASHBOARD_TITLE)


if __name__ == "__main__":
    main()
