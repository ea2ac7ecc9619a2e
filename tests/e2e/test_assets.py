#!/usr/bin/python3
"""The embedded asset store and the window icon: every web view answers tarvisk://localhost/
with the fallback page, for the dashboard's origin only; every window shows the icon."""

import json
import pathlib

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from harness import (APP_ID, DASHBOARD, DASHBOARD_TITLE, OTHER, POPUP_TITLE,  # noqa: E402
                     E2ETestCase, PageError, main)

ROOT = pathlib.Path(__file__).resolve().parents[2]
FALLBACK_PAGE = (ROOT / "web" / "index.html").read_bytes().decode()
ICON_32 = ROOT / "resources" / "icons" / "32.png"


def fetch(page, url):
    """Fetches url in the page; returns status, content type, body text."""
    return page.eval(f"""
        const r = await fetch({json.dumps(url)});
        return [r.status, r.headers.get("content-type"), await r.text()];""")


def icon_argb(path):
    """The PNG's pixels as _NET_WM_ICON holds them: width, height, then ARGB words."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(path))
    assert pixbuf.get_has_alpha() and pixbuf.get_n_channels() == 4
    w, h, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    words = [w, h]
    for y in range(h):
        for x in range(w):
            r, g, b, a = data[y * stride + 4 * x:y * stride + 4 * x + 4]
            words.append(a << 24 | r << 16 | g << 8 | b)
    return words


class AssetProtocolTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.program, self.dashboard_win, self.dashboard = self.start_on_dashboard()

    def open_form(self):
        since = self.server.mark()
        self.assertTrue(self.dashboard.eval(
            "return window.open('/report.html?car=assets', 'form') !== null"),
            self.program.stderr_text())
        form = self.server.wait_page(lambda p: p.is_top and p.has_opener, since=since)
        (win,) = self.program.wait_windows(1, title=POPUP_TITLE)
        return form, win

    def assert_store_answers(self, page):
        # The shipped store holds only the fallback page, so every path ends there.
        for url in ("tarvisk://localhost/", "tarvisk://localhost/reports/daily?x=1",
                    "tarvisk://localhost/index.html/", "tarvisk://localhost/a/../b%20c"):
            with self.subTest(url=url, page=page.href):
                self.assertEqual(fetch(page, url), [200, "text/html", FALLBACK_PAGE])
        with self.subTest(url="/logo.svg", page=page.href):
            self.assertEqual(fetch(page, "tarvisk://localhost/logo.svg"),
                             [200, "image/svg+xml", FALLBACK_PAGE])

    def test_dashboard_page_reads_the_fallback_page(self):
        self.assert_store_answers(self.dashboard)

    def test_form_window_reads_the_fallback_page(self):
        form, _ = self.open_form()
        self.assertEqual(form.origin, DASHBOARD)
        self.assert_store_answers(form)

    def test_answers_allow_the_dashboard_origin_only(self):
        # A frame of another origin in the same view asks too: the answer names the dashboard's
        # origin, not the asker's and not "*", so the frame may not read it.
        since = self.server.mark()
        self.dashboard.eval(f"""
            const frame = document.createElement("iframe");
            frame.src = {json.dumps(OTHER + "/supplier.html")};
            document.body.append(frame);""")
        frame = self.server.wait_page(lambda p: not p.is_top and p.origin == OTHER, since=since)
        with self.assertRaises(PageError):
            fetch(frame, "tarvisk://localhost/")
        self.assertEqual(fetch(self.dashboard, "tarvisk://localhost/")[0], 200)

    def test_every_window_shows_the_icon_and_the_desktop_class(self):
        self.open_form()
        expected = icon_argb(ICON_32)
        self.assertEqual(expected[:2], [32, 32])
        windows = self.program.windows()
        self.assertEqual(sorted(w.title() for w in windows), sorted([DASHBOARD_TITLE, POPUP_TITLE]))
        for win in windows:
            with self.subTest(window=win.title()):
                icon = win.w.get_full_property(self.xd.atom("_NET_WM_ICON"), 0)
                self.assertIsNotNone(icon)
                self.assertEqual(list(icon.value), expected)
                self.assertEqual(win.w.get_wm_class(), (APP_ID, APP_ID))


if __name__ == "__main__":
    main()
