#!/usr/bin/python3
"""The dashboard on a Wayland desktop: the program under a headless Weston with
GDK_BACKEND=wayland, once at output scale 1 and once at 2. What the compositor knows of each
window (title, application id, window geometry, buffers) comes from the tests' compositor
module, and windows are closed through it as a user closes them (xdg_toplevel.close).

GTK draws its own title bar on Wayland, so a window's geometry is its client area plus the bar;
the client area itself is the page's viewport."""

import functools
import json

from harness import (APP_ID, DASHBOARD, DASHBOARD_ROOT, DASHBOARD_TITLE, OTHER, POPUP_TITLE,
                     E2ETestCase, WestonScreen, holds, main, run_until, timeout)

# Lines that mean the program or the toolkit failed, whatever else the engine prints.
FAILURE_MARKERS = ("CRITICAL", "Gdk-WARNING", "Gtk-WARNING", "[tarvisk-shell]", "core dumped",
                   "Segmentation fault", "AddressSanitizer", "runtime error")


class WaylandCase(E2ETestCase):
    """The cases, run by each subclass at its output scale."""

    scale = None

    @classmethod
    def setUpClass(cls):
        cls.screen = functools.partial(WestonScreen, scale=cls.scale)
        super().setUpClass()

    def assert_drawn_at_scale(self, win):
        """The window is drawn at the output's scale: its buffer has scale times the pixels
        of its surface, whose logical size does not change with the scale."""
        # GTK learns the scale when the surface enters the output, after its first frame.
        run_until(lambda: win.buffer()[1] == self.scale, 10,
                  "the window drawn at the output's scale")
        record = win.record()
        surface_width, surface_height = record["size"]
        self.assertEqual(record["buffer"], [surface_width * self.scale,
                                            surface_height * self.scale])

    def assert_client_area(self, win, page, size):
        """The window geometry is size wide and size's height plus a title bar tall, and the
        page fills the area under the bar; returns the bar's height."""
        self.assertEqual(page.eval("return [innerWidth, innerHeight]"), list(size))
        width, height = run_until(lambda: win.geometry_size()[1] > size[1]
                                  and win.geometry_size(), 30, "the window geometry")
        self.assertEqual(width, size[0])
        bar = height - size[1]
        self.assertTrue(20 <= bar <= 80, f"a title bar {bar} pixels high")
        return bar

    def assert_wrote_nothing_wrong(self, program):
        err = program.stderr_text()
        for marker in FAILURE_MARKERS:
            self.assertNotIn(marker, err)

    def test_dashboard_and_its_form(self):
        program, win, page = self.start_on_dashboard()
        self.assertEqual(page.href, DASHBOARD_ROOT)
        self.assertEqual((win.title(), win.app_id()), (DASHBOARD_TITLE, APP_ID))
        bar = self.assert_client_area(win, page, (1200, 800))
        self.assert_drawn_at_scale(win)
        self.assertEqual(page.eval("return devicePixelRatio"), self.scale)

        # A same-origin form opens as a second toplevel, linked to the dashboard. The requested
        # size never shows; the requested position cannot be honoured on Wayland.
        since = self.server.mark()
        url = DASHBOARD + "/report.html?car=C70-4471"
        self.assertTrue(page.eval(f"""
            window.__form = window.open({json.dumps(url)}, "form",
                                        "left=150,top=90,width=300,height=200");
            return window.__form !== null;"""))
        form = self.server.wait_page(lambda p: p.is_top and p.href == url, since=since)
        self.assertTrue(form.has_opener)
        self.assertEqual(form.opener_href, DASHBOARD_ROOT)
        (form_win,) = program.wait_windows(1, title=POPUP_TITLE)
        self.assertEqual(form_win.app_id(), APP_ID)
        self.assertEqual(self.assert_client_area(form_win, form, (1000, 880)), bar)
        self.assert_drawn_at_scale(form_win)
        self.assertEqual(page.eval("""
            await __tv.until(() => window.__form.document.readyState === "complete");
            return window.__form.location.href;"""), url)

        # Another origin opens nothing, not even for a moment.
        maps = len(program.mapped_ever())
        self.assertFalse(page.eval(f"return window.open({json.dumps(OTHER + '/')}) !== null"))
        self.assertEqual(program.mapped_ever()[maps:], [])
        self.assertEqual(sorted(w.title() for w in program.windows()),
                         sorted([DASHBOARD_TITLE, POPUP_TITLE]))
        self.assert_wrote_nothing_wrong(program)

    def test_window_group_answers_in_physical_pixels(self):
        program, win, page = self.start_local_frontend()
        bar = self.assert_client_area(win, page, (1200, 800))
        r = self.run_local(page, """
            const of = async (cmd) => (await call(`plugin:window|${cmd}`)).ok;
            return {scale: await of("scale_factor"), inner: await of("inner_size"),
                    outer: await of("outer_size"), primary: await of("primary_monitor"),
                    positions: [await of("inner_position"), await of("outer_position")],
                    view: (await call("plugin:webview|webview_size")).ok};""")
        physical = lambda w, h: {"width": w * self.scale, "height": h * self.scale}
        self.assertEqual(r["scale"], self.scale)
        self.assertEqual(r["inner"], physical(1200, 800))
        self.assertEqual(r["view"], physical(1200, 800))
        # The window the user sees, title bar included and GTK's invisible shadow left out.
        self.assertEqual(r["outer"], physical(1200, 800 + bar))
        # No global coordinates on Wayland (see the README's "On Wayland").
        self.assertEqual(r["positions"], [{"x": 0, "y": 0}] * 2)
        # Wayland names no primary monitor; the output stands in for it.
        self.assertEqual((r["primary"]["scale_factor"], r["primary"]["size"]),
                         (self.scale, physical(1920, 1080)))
        self.assert_wrote_nothing_wrong(program)

    @timeout(180)
    def test_closing_the_last_window_ends_with_zero(self):
        program, win, page = self.start_on_dashboard()
        self.assertTrue(page.eval("return window.open('/report.html?car=a', 'a') !== null"))
        (form_win,) = program.wait_windows(1, title=POPUP_TITLE)

        # The user closes the dashboard first: the form stays, and so does the process.
        win.close()
        run_until(lambda: not win.exists(), 30, "the dashboard window to go")
        self.assertTrue(holds(lambda: program.running() and form_win.mapped(), 1.0))
        form_win.close()
        self.assertEqual(program.wait_exit(30), 0, program.stderr_text())
        # The compositor hears of the ended client in its own time.
        run_until(lambda: not form_win.exists(), 10, "the form window to go")
        self.assert_wrote_nothing_wrong(program)


class WaylandAtScale1(WaylandCase):
    scale = 1


class WaylandAtScale2(WaylandCase):
    scale = 2


del WaylandCase  # only its subclasses run

if __name__ == "__main__":
    main()
