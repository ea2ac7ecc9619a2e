#!/usr/bin/python3
"""The browser keys of every window: reload (with and without the cache), back and forward,
find on page with its find bar, print; and a key that the page cancels stays the page's."""

from harness import (ACCESSIBLE_ENV, DASHBOARD, DASHBOARD_ROOT, DASHBOARD_TITLE, E2ETestCase,
                     holds, main, run_until, timeout)

FIND_PAGE = """<!doctype html><meta charset="utf-8"><title>find</title>
<p>Bogie frame cracked at the left bolster.</p>
<p>Second bogie: wheel flat on axle 2.</p>
<p id="third">Replace the BOGIE pads.</p>"""

# Keeps Ctrl+R for itself, as an editor page might; every other key passes.
CANCELLING_PAGE = """<!doctype html><meta charset="utf-8"><title>keeps ctrl+r</title>
<script>
window.kept = 0;
addEventListener("keydown", (e) => {
  if (e.ctrlKey && e.key.toLowerCase() === "r") { e.preventDefault(); kept++; }
});
</script><p>editor</p>"""


class BrowserKeysTest(E2ETestCase):

    def open_page(self, body=None, accessible=False):
        """Starts the program on the dashboard, or on `body` served as the dashboard's page."""
        if body:
            self.server.route("/", body)
        if accessible:
            self.use_accessibility()
        since = self.server.mark()
        program = self.start_tarvisk(env=ACCESSIBLE_ENV if accessible else None)
        (win,) = program.wait_windows(1, title=DASHBOARD_TITLE)
        page = self.dashboard_page(since=since)
        page.eval("await __tv.until(() => document.readyState === 'complete')")
        return program, win, page

    def page_loads(self, since, path="/"):
        return [r for r in self.server.requests_since(since) if r.path == path]

    def test_reload_keys(self):
        program, win, page = self.open_page()
        for chord in ("F5", "ctrl+r"):
            since = self.server.mark()
            win.key(chord)
            again = self.server.wait_page(lambda p: p.href == DASHBOARD_ROOT, since=since)
            (request,) = self.page_loads(since)
            self.assertNotIn("no-cache", request.headers.get("Cache-Control", ""), chord)
            again.eval("await __tv.until(() => document.readyState === 'complete')")
        since = self.server.mark()
        win.key("ctrl+shift+r")
        self.server.wait_page(lambda p: p.href == DASHBOARD_ROOT, since=since)
        (request,) = self.page_loads(since)
        self.assertEqual(request.headers.get("Cache-Control"), "no-cache")
        self.assertEqual(request.headers.get("Pragma"), "no-cache")

    def test_a_key_the_page_cancels_stays_the_pages(self):
        program, win, page = self.open_page(CANCELLING_PAGE)
        since = self.server.mark()
        win.key("ctrl+r")
        run_until(lambda: page.eval("return kept") == 1, 10, "the page to see Ctrl+R")
        self.assertTrue(holds(lambda: not self.page_loads(since), 2.0))
        # A key it leaves alone still reloads.
        win.key("F5")
        self.server.wait_page(lambda p: p.href == DASHBOARD_ROOT, since=since)

    def shown(self, href, since):
        """Waits until a page at href shows, loaded afresh or from the back-forward cache."""
        return self.server.wait_report(lambda r: r.get("kind") == "page" and r["href"] == href,
                                       since=since)

    def test_back_and_forward(self):
        manual = DASHBOARD + "/manual.html"
        program, win, page = self.open_page()
        # Followed as a person would: a click on the dashboard's link.
        x, y = page.eval("""const r = document.getElementById("manual-link")
                                          .getBoundingClientRect();
                            return [r.x + r.width / 2, r.y + r.height / 2];""")
        since = self.server.mark()
        win.click(int(x), int(y))
        self.server.wait_page(lambda p: p.href == manual, since=since)
        for chord, href in (("alt+Left", DASHBOARD_ROOT), ("alt+Right", manual),
                            ("XF86_Back", DASHBOARD_ROOT), ("XF86_Forward", manual)):
            since = self.server.mark()
            win.key(chord)
            self.shown(href, since)
        # The mouse's back and forward buttons.
        for button, href in ((8, DASHBOARD_ROOT), (9, manual)):
            since = self.server.mark()
            win.click(600, 400, button=button)
            self.shown(href, since)

    def find_bar(self, program):
        """The find bar's text and count while it shows, or None."""
        nodes = program.accessible_nodes()
        entries = [n for n in nodes if n["role"] == "text" and n["name"] == "Search"]
        if not entries:
            return None
        labels = [n for n in nodes if n["role"] == "label" and n["text"]]
        return entries[0]["text"], labels[0]["text"] if labels else ""

    def test_find_on_page(self):
        program, win, page = self.open_page(FIND_PAGE, accessible=True)
        win.key("ctrl+f")
        run_until(lambda: self.find_bar(program), 10, "the find bar")
        for letter in "bogie":
            win.key(letter)
        run_until(lambda: self.find_bar(program) == ("bogie", "3 matches"), 10,
                  "three matches", interval=0.3)
        # The match is selected in the page; Enter moves on to the next.
        run_until(lambda: page.eval("return String(getSelection())").lower() == "bogie", 10,
                  "the first match selected")
        win.key("Return")
        win.key("Escape")
        run_until(lambda: self.find_bar(program) is None, 10, "the find bar to close",
                  interval=0.3)
        # A selection in the page is what the next search looks for.
        page.eval("""const r = document.createRange();
                     r.selectNodeContents(document.getElementById("third").firstChild);
                     r.setStart(document.getElementById("third").firstChild, 8);
                     r.setEnd(document.getElementById("third").firstChild, 11);
                     getSelection().removeAllRanges(); getSelection().addRange(r);""")
        win.key("ctrl+f")
        run_until(lambda: self.find_bar(program) == ("the", "2 matches"), 10,
                  "the selection searched", interval=0.3)
        win.key("Escape")
        run_until(lambda: self.find_bar(program) is None, 10, "the find bar to close",
                  interval=0.3)

    @timeout(150)
    def test_print_dialog_from_the_key_and_the_page(self):
        program, win, page = self.open_page()
        win.key("ctrl+p")
        (dialog,) = run_until(lambda: program.windows(title="Print"), 30, "the print dialog")
        dialog.key("Escape")
        run_until(lambda: not program.windows(title="Print"), 10, "the dialog to close")
        page.eval("setTimeout(() => print(), 0)")
        (dialog,) = run_until(lambda: program.windows(title="Print"), 30, "the print dialog")
        dialog.key("Escape")
        run_until(lambda: not program.windows(title="Print"), 10, "the dialog to close")
        # The page goes on once the dialog is gone.
        self.assertEqual(page.eval("return location.href"), DASHBOARD_ROOT)
        self.assertEqual(program.windows(), [win])


if __name__ == "__main__":
    main()
