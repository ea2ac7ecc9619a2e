#!/usr/bin/python3
"""The dashboard on a scaled X screen (GDK_SCALE=2 under Xvfb): windows take twice the physical
pixels, pages keep their CSS viewport, a form's requested position counts in logical pixels,
and the window command group answers in physical pixels with scale_factor 2 (asked from the
local page of the tarvisk-local-frontend build, the only page it answers)."""

import json

from harness import DASHBOARD, DASHBOARD_ROOT, DASHBOARD_TITLE, POPUP_TITLE, E2ETestCase, main

SCALE = 2
SCALED = {"GDK_SCALE": str(SCALE)}
FORM = DASHBOARD + "/report.html?car=C70-4471"


def size(width, height):
    """A logical size as the window group answers it: in physical pixels."""
    return {"width": width * SCALE, "height": height * SCALE}


def point(x, y):
    return {"x": x * SCALE, "y": y * SCALE}


class ScaledScreenTest(E2ETestCase):

    def open_form(self, program, page):
        """Opens the report form asking for a position and a size; returns its window and
        page."""
        since = self.server.mark()
        self.assertTrue(page.eval(f"""
            return window.open({json.dumps(FORM)}, "form",
                               "left=150,top=90,width=300,height=200") !== null;"""))
        form = self.server.wait_page(lambda p: p.is_top and p.href == FORM, since=since)
        (win,) = program.wait_windows(1, title=POPUP_TITLE)
        return win, form

    def test_windows_are_twice_the_pixels_and_pages_keep_their_viewport(self):
        since = self.server.mark()
        program = self.start_tarvisk(env=SCALED)
        (win,) = program.wait_windows(1, title=DASHBOARD_TITLE)
        page = self.dashboard_page(since=since)
        self.assertEqual(page.href, DASHBOARD_ROOT)
        self.assertEqual(win.client_size(), (1200 * SCALE, 800 * SCALE))
        self.assertEqual(page.eval("return [innerWidth, innerHeight, devicePixelRatio]"),
                         [1200, 800, SCALE])

        form_win, form = self.open_form(program, page)
        self.assertTrue(form.has_opener)
        self.assertEqual(form_win.client_size(), (1000 * SCALE, 880 * SCALE))
        # Asked for at (150, 90) in the page's pixels: on the screen at twice that.
        self.assertEqual(form_win.position(), (150 * SCALE, 90 * SCALE))
        self.assertEqual(form.eval("return [innerWidth, innerHeight, devicePixelRatio]"),
                         [1000, 880, SCALE])

        form_win.close()
        win.close()
        self.assertEqual(program.wait_exit(30), 0, program.stderr_text())

    def test_window_group_answers_in_physical_pixels(self):
        program, win, page = self.start_local_frontend(env=SCALED)
        self.open_form(program, page)
        r = self.run_local(page, """
            const labels = (await call("plugin:window|get_all_windows")).ok;
            const form = labels.find((l) => l !== "main");
            const r = {labels};
            for (const [name, label] of [["main", "main"], ["form", form]]) {
              const of = async (cmd) => (await call(`plugin:window|${cmd}`, {label})).ok;
              r[name] = {scale: await of("scale_factor"), inner: await of("inner_size"),
                         outer: await of("outer_size"), position: await of("inner_position"),
                         outer_position: await of("outer_position")};
            }
            r.monitors = (await call("plugin:window|available_monitors")).ok;
            r.view = (await call("plugin:webview|webview_size")).ok;
            return r;""")
        self.assertEqual(len(r["labels"]), 2, r)
        self.assertEqual(r["main"]["scale"], SCALE)
        self.assertEqual(r["main"]["inner"], size(1200, 800))
        # No window manager draws a frame here: the outer size is the inner one.
        self.assertEqual(r["main"]["outer"], size(1200, 800))
        self.assertEqual(r["view"], size(1200, 800))
        self.assertEqual(r["form"], {"scale": SCALE, "inner": size(1000, 880),
                                     "outer": size(1000, 880), "position": point(150, 90),
                                     "outer_position": point(150, 90)})
        # Xvfb's 1920 × 1080 pixels: 960 × 540 logical at scale 2.
        self.assertEqual([(m["scale_factor"], m["size"]) for m in r["monitors"]],
                         [(SCALE, {"width": 1920, "height": 1080})])
        self.assertTrue(program.running())


if __name__ == "__main__":
    main()
