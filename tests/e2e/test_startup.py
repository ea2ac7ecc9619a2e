#!/usr/bin/python3
"""Start-up and shut-down: the dashboard window, the ignored command line, two processes on one
profile, a login that survives a restart, and the fatal error for an unusable data folder."""

import json
import shutil
import stat

from harness import (DASHBOARD, DASHBOARD_ROOT, DASHBOARD_TITLE, OTHER,
                     E2ETestCase, TestTimeout, holds, main, run_until, timeout)

# A form that asks before its typed input is thrown away.
UNSAVED_FORM = """<!doctype html><meta charset="utf-8"><title>form</title>
<style>html { background: #fff }</style>
<textarea id="note" style="position: fixed; left: 20px; top: 20px; width: 400px; height: 100px">
</textarea>
<script>
addEventListener("beforeunload", (e) => {
  if (document.getElementById("note").value.trim()) { e.preventDefault(); e.returnValue = ""; }
});
</script>"""

# Lines that mean the program failed, whatever else the engine prints on a virtual display.
FAILURE_MARKERS = ("Failed to setup app", "CRITICAL", "core dumped", "Segmentation fault",
                   "AddressSanitizer", "runtime error")


class StartupTest(E2ETestCase):

    def open_dashboard(self, args=(), home=None):
        """Starts tarvisk and waits for its one window and the dashboard page in it."""
        since = self.server.mark()
        program = self.start_tarvisk(args, home)
        (win,) = program.wait_windows(1, title=DASHBOARD_TITLE)
        page = self.dashboard_page(since=since)
        return program, win, page

    def close_expecting_zero(self, program, win):
        win.close()
        self.assertEqual(program.wait_exit(30), 0, program.stderr_text())

    def log_in(self, page, user):
        """Logs in through the dashboard's own form; returns the session token it got."""
        name = json.dumps(user)
        cookie = page.eval(f"""
            const form = document.querySelector("#login-form");
            await __tv.until(() => !form.hidden);
            form.user.value = {name};
            form.requestSubmit();
            await __tv.until(() => document.body.dataset.user === {name});
            return document.cookie;""")
        self.assertNotIn("session=", cookie)  # HttpOnly: the page never sees it
        return next(t for t, u in self.server.sessions.items() if u == user)

    def first_load(self, since):
        return self.server.wait_request(lambda r: r.method == "GET" and r.path == "/",
                                        since=since)

    def test_opens_dashboard_window(self):
        program, win, page = self.open_dashboard()
        self.assertEqual(page.href, DASHBOARD_ROOT)
        self.assertEqual(win.title(), DASHBOARD_TITLE)
        self.assertEqual(win.client_size(), (1200, 800))
        self.assertEqual(program.windows(), [win])
        # The web view fills the client area.
        self.assertEqual(page.eval("return [innerWidth, innerHeight]"), [1200, 800])

        # The page titles itself; the window keeps its own title, also after a change.
        page_title = page.eval("""
            await __tv.until(() => document.title.includes("due"));
            return document.title;""")
        self.assertNotEqual(page_title, DASHBOARD_TITLE)
        self.assertEqual(win.title(), DASHBOARD_TITLE)
        page.eval('document.title = "Changed by the page"; await __tv.frame();')
        self.assertTrue(holds(lambda: win.title() == DASHBOARD_TITLE, 1.0), win.title())
        self.assertEqual(page.eval("return document.title"), "Changed by the page")

    def test_closing_the_window_exits_with_zero(self):
        program, win, _ = self.open_dashboard()
        self.close_expecting_zero(program, win)
        self.assertFalse(win.exists())
        err = program.stderr_text()
        for marker in FAILURE_MARKERS:
            self.assertNotIn(marker, err)

    def open_unsaved_form(self):
        """Starts the program on a form with a beforeunload handler, with text typed into it
        through the keyboard: the engine asks only for a page the user interacted with."""
        self.server.route("/unsaved.html", UNSAVED_FORM)
        since = self.server.mark()
        program = self.start_tarvisk()
        (win,) = program.wait_windows(1, title=DASHBOARD_TITLE)
        self.dashboard_page(since=since).eval("location.href = '/unsaved.html'")
        page = self.server.wait_page(lambda p: p.href == DASHBOARD + "/unsaved.html",
                                     since=since)
        page.eval("await __tv.until(() => document.readyState === 'complete')")
        self.type_into(page, win, "note", ("d", "r", "a", "f", "t"), "draft")
        return program, win, page

    @staticmethod
    def bottom_colour(win):
        """The colour near the bottom of the window's middle, as blue, green, red bytes."""
        width, height = win.client_size()
        data = win.grab()
        at = ((height - 20) * width + width // 2) * 4
        return data[at:at + 3]

    @classmethod
    def question_shows(cls, win):
        """Whether the engine's question about leaving shows: it dims the whole page, whose
        white shows near the window's bottom otherwise (the screen reader sees no question)."""
        return cls.bottom_colour(win) != b"\xff\xff\xff"

    def wait_question(self, win, shown=True):
        try:
            run_until(lambda: self.question_shows(win) == shown, 20,
                      "the question about leaving" + ("" if shown else " to go"), interval=0.2)
        except TestTimeout as e:
            raise AssertionError(f"{e}; near the bottom the window shows "
                                 f"{self.bottom_colour(win).hex()} (blue, green, red)") from e

    @timeout(180)
    def test_closing_a_window_with_typed_input_asks_first(self):
        program, win, page = self.open_unsaved_form()
        # The page's white shows before the close (the engine may draw the new page a little
        # after its script runs).
        self.wait_question(win, shown=False)
        win.close()
        self.wait_question(win)
        # Escape is the question's "Stay on Page": the window, the page and what was typed stay.
        win.key("Escape")
        self.wait_question(win, shown=False)
        self.assertTrue(win.exists())
        self.assertEqual(page.eval("return document.getElementById('note').value"), "draft")
        # The next close asks again; "Leave Page" (the focused answer) ends the program as the
        # last window goes.
        win.close()
        self.wait_question(win)
        win.key("Return")
        self.assertEqual(program.wait_exit(30), 0, program.stderr_text())

    @timeout(180)
    def test_a_second_close_while_the_question_shows_closes_for_good(self):
        program, win, _ = self.open_unsaved_form()
        win.close()
        self.wait_question(win)
        win.close()
        self.assertEqual(program.wait_exit(30), 0, program.stderr_text())

    @timeout(240)
    def test_command_line_is_ignored(self):
        for args in (["--devtools"], [OTHER + "/"], ["--help"],
                     ["--version", "-v", DASHBOARD_ROOT + "report.html?car=C70-4471"]):
            with self.subTest(args=args):
                since = self.server.mark()
                program, win, page = self.open_dashboard(args)
                self.assertEqual(page.href, DASHBOARD_ROOT)
                self.assertEqual(win.client_size(), (1200, 800))
                self.assertEqual(program.windows(), [win])
                self.close_expecting_zero(program, win)
                self.assertEqual(program.stdout_text(), "")
                asked = {(r.host, r.path) for r in self.server.requests_since(since)}
                self.assertIn(("dashboard.test", "/"), asked)
                self.assertFalse({a for a in asked if a[0] != "dashboard.test"
                                  or a[1].startswith("/report")}, asked)

    def test_second_process_opens_its_own_window_on_the_same_profile(self):
        first, first_win, first_page = self.open_dashboard()
        token = self.log_in(first_page, "inspector-17")

        since = self.server.mark()
        second, second_win, second_page = self.open_dashboard()
        self.assertNotEqual(first.pid, second.pid)
        self.assertNotEqual(first_win, second_win)
        self.assertEqual(first.windows(), [first_win])
        self.assertEqual(second.windows(), [second_win])
        self.assertEqual(second_page.href, DASHBOARD_ROOT)

        # The second process reads the cookie the first one stored: one shared data folder.
        self.assertEqual(self.first_load(since).cookies().get("session"), token)
        folder = self.home.data_folder
        self.assertTrue(folder.is_dir())
        self.assertEqual(stat.S_IMODE(folder.stat().st_mode), 0o700)

        self.close_expecting_zero(second, second_win)
        self.assertTrue(first.running())
        self.assertEqual(first_page.eval("return document.body.dataset.user"), "inspector-17")
        self.close_expecting_zero(first, first_win)

    def test_login_survives_a_restart(self):
        program, win, page = self.open_dashboard()
        token = self.log_in(page, "inspector-17")
        self.close_expecting_zero(program, win)

        since = self.server.mark()
        program, win, page = self.open_dashboard()
        self.assertEqual(self.first_load(since).cookies().get("session"), token)
        self.assertEqual(page.eval("""
            await __tv.until(() => document.body.dataset.user !== undefined);
            return document.body.dataset.user;"""), "inspector-17")
        self.close_expecting_zero(program, win)

        # The login lives in the data folder: without it the next start is logged out.
        shutil.rmtree(self.home.data_folder)
        since = self.server.mark()
        program, win, page = self.open_dashboard()
        self.assertNotIn("session", self.first_load(since).cookies())
        self.assertTrue(self.home.data_folder.is_dir())
        self.close_expecting_zero(program, win)

    def test_unusable_data_folder_ends_start_up_with_101(self):
        self.home.data_folder.write_text("a file where the data folder belongs\n")
        since = self.server.mark()
        program = self.start_tarvisk()
        code = program.wait_exit(60)
        err = program.stderr_text()
        self.assertEqual(code, 101, err)
        self.assertIn("Failed to setup app: error encountered during setup hook: ", err)
        self.assertNotIn("core dumped", err)
        self.assertEqual(program.mapped_ever(), [])
        self.assertEqual(self.server.requests_since(since), [])
        self.assertTrue(self.home.data_folder.is_file())

    def test_no_display_ends_start_up_with_101(self):
        program = self.start_tarvisk(env={"DISPLAY": "", "WAYLAND_DISPLAY": ""})
        self.assertEqual(program.wait_exit(60), 101)
        self.assertEqual(program.stderr_text().strip().splitlines()[-1],
                         "failed to run the application: cannot open the display")
        self.assertEqual(program.mapped_ever(), [])


if __name__ == "__main__":
    main()
