#!/usr/bin/python3
"""What every web view runs with: the persistent profile, user zoom, no developer tools,
autoplay, drag-and-drop taken by the shell, the system colour scheme, renderer failures, and
the missing-runtime dialog."""

import json
import time
import os
import pathlib
import shutil
import signal
import stat
import subprocess

from harness import (ACCESSIBLE_ENV, DASHBOARD, DASHBOARD_ROOT, DASHBOARD_TITLE, POPUP_TITLE,
                     E2ETestCase,
                     Program, descendants, holds, main, run_until, timeout)

HERE = pathlib.Path(__file__).resolve().parent

# Counts every drag-and-drop event the page could see, on the document and on a drop zone.
DRAG_PAGE = """<!doctype html><meta charset="utf-8"><title>drop</title>
<style>html,body{margin:0;height:100%}#zone{position:absolute;inset:0}
#item{position:absolute;left:40px;top:40px;width:120px;height:60px;background:#c33}</style>
<div id="zone"></div><div id="item" draggable="true">drag</div>
<script>
window.seen = [];
for (const type of ["dragstart", "dragenter", "dragover", "dragleave", "drop", "dragend"]) {
  document.addEventListener(type, (e) => { seen.push(type); e.preventDefault(); }, true);
}
</script>"""


def web_processes(pid):
    found = []
    for child in descendants(pid):
        try:
            exe = os.readlink(f"/proc/{child}/exe")
        except OSError:
            continue
        try:
            with open(f"/proc/{child}/stat") as f:
                dead = f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
        except OSError:
            continue
        if exe.endswith("/WebKitWebProcess") and not dead:
            found.append(child)
    return found


class EnvironmentTest(E2ETestCase):

    def test_a_misspelt_word_gets_the_spell_checkers_suggestion(self):
        self.use_accessibility()
        self.server.route("/spelling.html", """<!doctype html><meta charset="utf-8">
            <textarea id="note" style="position: fixed; left: 20px; top: 20px; width: 400px;
              height: 100px"></textarea>""")
        since = self.server.mark()
        program = self.start_tarvisk(env={**ACCESSIBLE_ENV, "LANG": "C.UTF-8",
                                          "LANGUAGE": None, "LC_ALL": None})
        (win,) = program.wait_windows(1, title=DASHBOARD_TITLE)
        self.server.wait_page(lambda p: p.is_top, since=since).eval(
            "location.href = '/spelling.html'")
        page = self.server.wait_page(lambda p: p.href == DASHBOARD + "/spelling.html",
                                     since=since)
        page.eval("await __tv.until(() => document.readyState === 'complete')")
        # Typed as a person does: the checker looks at words the user wrote.
        self.type_into(page, win, "note", ("r", "e", "c", "i", "e", "v", "e", "space"), "recieve ")
        # The context menu on the word offers the English dictionary's word (the C locale
        # falls back to American English).
        win.click(40, 32, button=3)
        run_until(lambda: "receive" in [n["name"] for n in program.accessible_nodes("menu item")],
                  20, "the suggestion in the context menu", interval=0.3)
        win.key("Escape")


    def open_dashboard(self, home=None, env=None):
        since = self.server.mark()
        program = self.start_tarvisk(home=home, env=env)
        (win,) = program.wait_windows(1, title=DASHBOARD_TITLE)
        return program, win, self.dashboard_page(since=since)

    def helper(self, script, *args, stdin=None):
        proc = subprocess.Popen(["/usr/bin/python3", str(HERE / script), *args],
                                env=self.bed.base_env(), stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        def end():
            proc.kill()
            proc.wait()
            for stream in (proc.stdin, proc.stdout):
                if stream:
                    stream.close()
        self.addCleanup(end)
        return proc

    @timeout(180)
    def test_profile_persists_across_restarts_and_kills(self):
        program, win, page = self.open_dashboard()
        folder = self.home.data_folder
        self.assertTrue(folder.is_dir())
        self.assertEqual(stat.S_IMODE(folder.stat().st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(self.home.cache_folder.stat().st_mode), 0o700)
        page.eval("""
            document.cookie = "depot=Kassel; Secure; Max-Age=86400; path=/";
            localStorage.setItem("filter", "overdue");""")
        # An ordinary end, then a kill: the state survives both.
        win.close()
        self.assertEqual(program.wait_exit(30), 0)
        program, win, page = self.open_dashboard()
        self.assertEqual(page.eval("return [document.cookie.includes('depot=Kassel'), "
                                   "localStorage.getItem('filter')]"), [True, "overdue"])
        page.eval("""localStorage.setItem("filter", "due-this-week");
                     document.cookie = "shift=late; Secure; Max-Age=86400; path=/";""")
        program.kill(signal.SIGKILL)
        program.wait_exit(30)
        program, win, page = self.open_dashboard()
        self.assertEqual(page.eval("return [document.cookie.includes('shift=late'), "
                                   "localStorage.getItem('filter')]"), [True, "due-this-week"])
        win.close()
        self.assertEqual(program.wait_exit(30), 0)

        # Deleting the folder starts a fresh profile in a new folder.
        shutil.rmtree(folder)
        program, win, page = self.open_dashboard()
        self.assertTrue(folder.is_dir())
        self.assertEqual(stat.S_IMODE(folder.stat().st_mode), 0o700)
        self.assertEqual(page.eval("return [document.cookie, localStorage.getItem('filter')]"),
                         ["", None])

    @timeout(180)
    def test_unwritable_profile_is_said_once_and_the_session_goes_on(self):
        # A read-only mount stops root too, as a full or read-only disk would.
        folder = self.home.data_folder
        folder.mkdir(mode=0o700, parents=True)
        subprocess.run(["mount", "--bind", str(folder), str(folder)], check=True)
        self.addCleanup(subprocess.run, ["umount", "--lazy", str(folder)])
        subprocess.run(["mount", "-o", "remount,bind,ro", str(folder)], check=True)
        program, win, page = self.open_dashboard()
        # The session itself keeps working, cookies included.
        self.assertTrue(page.eval("""
            document.cookie = "depot=Kassel; Secure; Max-Age=86400; path=/";
            return document.cookie.includes("depot=Kassel");"""))
        self.assertTrue(page.eval("return window.open('/report.html?car=ro') !== null"))
        program.wait_windows(1, title=POPUP_TITLE)
        lines = [l for l in program.stderr_text().splitlines() if "[tarvisk-shell]" in l]
        self.assertEqual(lines, [
            f'[tarvisk-shell] the profile folder "{folder}" cannot be written: Read-only file '
            'system; cookies, logins and site data will not be kept'])

    def test_keyboard_and_wheel_zoom(self):
        program, win, page = self.open_dashboard()
        width = lambda: page.eval("return innerWidth")  # CSS pixels shrink as the page grows
        self.assertEqual(width(), 1200)
        win.key("ctrl+plus")
        run_until(lambda: width() < 1200, 10, "Ctrl+plus to zoom in")
        zoomed = width()
        win.scroll(600, 400, "up", modifiers=("ctrl",))
        run_until(lambda: width() < zoomed, 10, "Ctrl+wheel up to zoom in further")
        win.scroll(600, 400, "down", modifiers=("ctrl",), clicks=4)
        run_until(lambda: width() > 1200, 10, "Ctrl+wheel down to zoom out")
        win.key("ctrl+minus")
        win.key("ctrl+0")
        run_until(lambda: width() == 1200, 10, "Ctrl+0 to reset the zoom")
        # A wheel without Ctrl scrolls and leaves the zoom alone.
        win.scroll(600, 400, "down")
        self.assertTrue(holds(lambda: width() == 1200, 0.5))

    def test_developer_tools_cannot_be_opened(self):
        program, win, page = self.open_dashboard()
        page.eval("""window.keys = [];
                     addEventListener("keydown", (e) => keys.push(e.key), true);""")
        size = page.eval("return [innerWidth, innerHeight]")
        maps = len(program.mapped_ever())
        for chord in ("F12", "ctrl+shift+i", "ctrl+shift+c", "ctrl+shift+j"):
            win.key(chord)
        # The keys reach the page as plain keys, and nothing else happens.
        run_until(lambda: "F12" in page.eval("return keys"), 10, "F12 to reach the page")
        self.assertTrue(holds(lambda: len(program.mapped_ever()) == maps, 1.0))
        self.assertEqual(page.eval("return [innerWidth, innerHeight]"), size)
        self.assertEqual(program.windows(), [win])

    def test_media_autoplays_without_a_gesture(self):
        self.server.route("/__test/video.html", f"""<!doctype html><title>clip</title>
            <video id="v" autoplay src="{DASHBOARD}/assets/inspection-clip.webm"></video>""")
        program, win, page = self.open_dashboard()
        since = self.server.mark()
        page.eval("location.href = '/__test/video.html'")
        video = self.server.wait_page(lambda p: p.href.endswith("/__test/video.html"),
                                      since=since)
        self.assertEqual(video.eval("""
            const v = document.getElementById("v");
            await __tv.until(() => v.currentTime > 0.2, 20000);
            // Playing, unmuted, and with a sound track: what autoplay policies usually stop.
            return [v.paused, v.muted, v.audioTracks.length];"""),
            [False, False, 1])

    @timeout(180)
    def test_file_drags_are_reported_to_the_shell_and_hidden_from_the_page(self):
        self.server.route("/__test/drop.html", DRAG_PAGE)
        since = self.server.mark()
        probe = Program(self.bed, pathlib.Path(self.tarvisk).with_name("tarvisk-engine-probe"),
                        [DASHBOARD + "/__test/drop.html"], self.home, None,
                        self.testdir / "probe")
        self.programs.append(probe)
        (win,) = probe.wait_windows(1, title="probe")
        page = self.server.wait_page(lambda p: p.href.endswith("/drop.html"), since=since)
        page.eval("await __tv.frame()")

        report = self.testdir / "inspection report.pdf"
        report.write_bytes(b"%PDF-1.4\n")
        source = self.helper("drag_source.py", "--x", "1200", "--y", "700", str(report))
        source_win = self.xd_window(source.stdout.readline().split()[1])

        self.drag(source_win, (100, 75), win, [(300, 200), (350, 260), (400, 300)])
        events = run_until(lambda: self.drag_events(probe, "drop"), 20, "a drop event")
        kinds = [e["event"] for e in events]
        self.assertEqual(kinds[0], "enter")
        self.assertIn("over", kinds)
        self.assertEqual(kinds[-1], "drop")
        self.assertNotIn("leave", kinds)
        self.assertEqual(events[0]["paths"], [str(report)])
        self.assertEqual(events[-1]["paths"], [str(report)])
        self.assertEqual((events[-1]["x"], events[-1]["y"]), (400, 300))
        self.assertEqual(page.eval("await __tv.frame(); return seen"), [])

        # A drag of an element inside the page gets no drop either.
        self.drag(win, (100, 70), win, [(300, 300), (500, 400)])
        run_until(lambda: "dragstart" in page.eval("return seen"), 10, "the page's own drag")
        self.assertTrue(holds(lambda: "drop" not in page.eval("return seen"), 1.0),
                        page.eval("return seen"))

    def xd_window(self, wid):
        from harness import Window
        return Window(self.xd, int(wid, 16))

    def drag(self, from_win, start, to_win, path):
        from Xlib import X
        from Xlib.ext import xtest
        d = self.xd.d
        from_win.move_pointer(*start)
        xtest.fake_input(d, X.ButtonPress, 1)
        d.sync()
        for step in range(1, 6):  # past the toolkit's drag threshold
            from_win.move_pointer(start[0] + 4 * step, start[1] + 4 * step)
        for x, y in path:
            for _ in range(3):  # each step several times: the toolkit coalesces motion
                to_win.move_pointer(x, y)
                self.xd.d.sync()
                # A hand's pace: motion that arrives all at once is merged into one event.
                time.sleep(0.05)
        xtest.fake_input(d, X.ButtonRelease, 1)
        d.sync()

    @staticmethod
    def drag_events(program, until):
        events = [json.loads(line) for line in program.stdout_text().splitlines() if line]
        return events if any(e["event"] == until for e in events) else None

    def test_page_follows_the_system_colour_scheme(self):
        portal = self.helper("fake_portal.py", "2", stdin=subprocess.PIPE)
        self.assertEqual(portal.stdout.readline().strip(), "ready")
        program, win, page = self.open_dashboard()
        dark = lambda: page.eval("return matchMedia('(prefers-color-scheme: dark)').matches")
        run_until(lambda: dark() is False, 10, "the light scheme")
        for scheme, expected in ((1, True), (2, False), (1, True)):
            portal.stdin.write(f"scheme {scheme}\n")
            portal.stdin.flush()
            self.assertEqual(portal.stdout.readline().split(), ["changed", str(scheme)])
            run_until(lambda: dark() is expected, 10, f"prefers-color-scheme dark={expected}")

    @timeout(180)
    def test_killed_renderer_brings_the_page_back(self):
        program, win, page = self.open_dashboard()
        for round in range(2):
            renderers = run_until(lambda: web_processes(program.pid), 10, "the web process")
            since = self.server.mark()
            for pid in renderers:
                os.kill(pid, signal.SIGKILL)
            again = self.server.wait_page(lambda p: p.href == DASHBOARD_ROOT, since=since,
                                          timeout=30)
            self.assertEqual(again.eval("return location.href"), DASHBOARD_ROOT)
        self.assertTrue(program.running())
        self.assertEqual(program.windows(), [win])

    @timeout(180)
    def test_repeated_renderer_failures_show_a_reload_page(self):
        self.use_accessibility()
        program, win, page = self.open_dashboard(env=ACCESSIBLE_ENV)
        for round in range(4):  # three reloads, then no more
            renderers = run_until(lambda: web_processes(program.pid), 10, "the web process")
            since = self.server.mark()
            for pid in renderers:
                os.kill(pid, signal.SIGKILL)
            if round < 3:
                self.server.wait_page(lambda p: p.href == DASHBOARD_ROOT, since=since)
        # No crash loop: the dashboard is not fetched again by itself.
        self.assertTrue(holds(lambda: not any(r.path == "/" for r in
                                              self.server.requests_since(since)), 2.0))
        self.assertTrue(program.running())
        # The shell's error page (the dead renderer's last frame shows until it loads).
        run_until(lambda: [d for d in program.accessible_nodes("document web")
                           if d["name"] == "This page stopped working"], 20, "the error page",
                  interval=0.3)
        # The page's reload action, reached by keyboard, brings the dashboard back.
        since = self.server.mark()
        win.key("Tab")
        win.key("Return")
        self.server.wait_page(lambda p: p.href == DASHBOARD_ROOT, since=since)

    def test_missing_engine_shows_the_dialog_then_fails(self):
        alone = self.testdir / "bin"
        alone.mkdir()
        shutil.copy(self.tarvisk, alone / "tarvisk")
        # The user's default browser, as the desktop registers one: it notes what it opens.
        opened = self.testdir / "opened"
        apps = self.home.data / "applications"
        apps.mkdir(parents=True)
        (apps / "test-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Browser\n"
            f"Exec=/bin/sh -c 'echo \"$1\" >> {opened}' browser %u\n"
            "MimeType=x-scheme-handler/https;\n")
        (self.home.config / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n")
        program = Program(self.bed, alone / "tarvisk", (), self.home, None, self.testdir / "run")
        self.programs.append(program)
        (dialog,) = program.wait_windows(1, title="Error")
        # The link opens in the browser and the dialog stays.
        dialog.key("Tab")
        dialog.key("Return")
        run_until(lambda: opened.exists() and opened.read_text(), 10, "the browser to open")
        self.assertEqual(opened.read_text(), "https://webkitgtk.org/\n")
        self.assertTrue(holds(lambda: program.running() and dialog.mapped(), 0.5))
        dialog.key("Escape")
        self.assertEqual(program.wait_exit(30), 101)
        self.assertEqual(program.stderr_text().strip().splitlines()[-1],
                         "Failed to setup app: error encountered during setup hook: runtime "
                         "error: Could not find the webview runtime, make sure it is installed")
        self.assertEqual([m.title for m in program.mapped_ever()], ["Error"])


if __name__ == "__main__":
    main()
