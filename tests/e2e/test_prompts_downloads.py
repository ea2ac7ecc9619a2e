#!/usr/bin/python3
"""Permission prompts and downloads in the shell's windows: a page's request for a permission
is asked on a bar at the top of its window and the answer kept for the origin; a download is
saved into the download folder under a safe, free name and shown on a bar at the bottom."""

import json
import pathlib
import queue
import subprocess
import threading

from harness import (ACCESSIBLE_ENV, DASHBOARD_ROOT, DASHBOARD_TITLE, HERE, POPUP_TITLE,
                     E2ETestCase, holds, main, run_until, timeout)
import dashboard_server
from dashboard_server import Response

PROMPT = "https://dashboard.test wants to show notifications"
BURST_PROMPT = "https://dashboard.test wants to download multiple files"
MAIL_PROMPT = "https://dashboard.test wants to open the mail application"
NO_PHONE_APP = "No application on this computer opens tel: links"
# A page of another site that asks for notifications when its button is clicked.
FOREIGN_FRAME = """<!doctype html><meta charset="utf-8"><title>supplier</title>
<body style="margin: 0"><button style="width: 200px; height: 100px"
  onclick="Notification.requestPermission().then((r) => parent.postMessage(r, '*'))">ask</button>
<script>parent.postMessage("loaded", "*")</script>"""
CSV = "car,status\r\nC70-4471,in-service\r\n检修,ok\r\n".encode()


class PromptsAndDownloads(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.use_accessibility()

    def start(self, downloads="Downloads"):
        """Starts the program on the dashboard with `downloads` (in HOME) as the user's
        download folder, or none configured when None."""
        if downloads:
            (self.home.config / "user-dirs.dirs").write_text(
                f'XDG_DOWNLOAD_DIR="$HOME/{downloads}"\n')
        since = self.server.mark()
        program = self.start_tarvisk(env=ACCESSIBLE_ENV)
        (win,) = program.wait_windows(1, title=DASHBOARD_TITLE)
        page = self.dashboard_page(since=since)
        page.eval("await __tv.until(() => document.readyState === 'complete')")
        return program, win, page

    def labels(self, program):
        return [n["text"] for n in program.accessible_nodes("label") if n["text"]]

    def wait_label(self, program, text, timeout=20):
        run_until(lambda: text in self.labels(program), timeout, f"the text {text!r}",
                  interval=0.3)

    def press(self, program, name):
        run_until(lambda: program.press(name), 20, f"the button {name!r}", interval=0.3)

    # Permission prompts.

    def ask_notifications(self, page, win):
        """Asks for notifications from a click on a button of the page, as the engine lets only a
        person's gesture ask (without one the page is denied at once, unasked)."""
        x, y = page.eval("""let b = document.getElementById("ask");
            if (!b) {
              b = document.createElement("button");
              b.id = "ask";
              b.textContent = "ask";
              b.style = "position: fixed; left: 10px; top: 10px; width: 100px; height: 40px; " +
                        "z-index: 99";
              b.onclick = () => { window.asked = Notification.requestPermission(); };
              document.body.append(b);
            }
            window.asked = null;
            const r = b.getBoundingClientRect();
            return [r.x + r.width / 2, r.y + r.height / 2];""")
        win.click(int(x), int(y))
        run_until(lambda: page.eval("return window.asked !== null"), 10, "the page to ask")

    def answer(self, page):
        return page.eval("return await window.asked")

    def test_allow_is_granted_and_remembered_for_the_origin(self):
        program, win, page = self.start()
        # The download folder is made for the first download, not by a window that opens.
        self.assertFalse((self.home.path / "Downloads").exists())
        self.ask_notifications(page, win)
        self.wait_label(program, PROMPT)
        # Nothing is granted before the click.
        self.assertEqual(page.eval("return Notification.permission"), "default")
        self.press(program, "Allow")
        self.assertEqual(self.answer(page), "granted")
        run_until(lambda: PROMPT not in self.labels(program), 10, "the prompt to go")
        # The origin asks again, from a page loaded afresh: answered at once, unasked.
        since = self.server.mark()
        page.eval("location.reload()")
        page = self.server.wait_page(lambda p: p.href == DASHBOARD_ROOT, since=since)
        page.eval("await __tv.until(() => document.readyState === 'complete')")
        self.ask_notifications(page, win)
        self.assertEqual(self.answer(page), "granted")
        self.assertNotIn(PROMPT, self.labels(program))

    def start_service(self, script):
        """Starts a fake desktop service on the bed's session bus and returns, once it owns its
        name, a function that waits for the next call it took (its JSON line)."""
        service = subprocess.Popen(["/usr/bin/python3", str(HERE / script)],
                                   env=self.bed.base_env(), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=None, text=True)
        lines = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(line) for line in service.stdout],
                                  daemon=True)
        reader.start()

        def end():
            service.stdin.close()
            service.wait(10)
            reader.join(10)
            service.stdout.close()
        self.addCleanup(end)
        self.assertEqual(lines.get(timeout=30).strip(), "ready")

        def next_call(what, timeout=30):
            try:
                return json.loads(lines.get(timeout=timeout))
            except queue.Empty:
                raise AssertionError(f"no call to {script} for {what} within {timeout} s") from None
        return next_call

    def test_an_allowed_notification_shows_on_the_desktop(self):
        notifications = self.start_service("fake_notifications.py")
        program, win, page = self.start()
        self.ask_notifications(page, win)
        self.press(program, "Allow")
        self.assertEqual(self.answer(page), "granted")
        page.eval("new Notification('Inspection due', {body: 'C70-4502 in 4 days'})")
        try:
            shown = notifications("the notification")
        except AssertionError:
            print(program.stderr_text())
            raise
        self.assertEqual((shown["summary"], shown["body"]), ("Inspection due", "C70-4502 in 4 days"))

    def test_a_prompt_names_the_document_that_asked_not_the_one_loading(self):
        # The dashboard's page asks while the view is already loading another site's page, which
        # the server holds back: the request is the dashboard's, and so is the prompt.
        # (The page's test driver stops answering once the navigation began: the button is
        # placed before it, and the prompt is what shows that the page asked.)
        program, win, page = self.start()
        self.addCleanup(self.server.release_held)
        x, y = page.eval("""const b = document.createElement("button");
            b.style = "position: fixed; left: 10px; top: 10px; width: 100px; height: 40px";
            b.onclick = () => Notification.requestPermission();
            document.body.append(b);
            const r = b.getBoundingClientRect();
            return [r.x + r.width / 2, r.y + r.height / 2];""")
        page.eval("location.href = 'https://other.test/held'; return true")
        self.server.wait_for(lambda: self.server.held_asked, 20, "the other site's page asked for")
        win.click(int(x), int(y))
        self.wait_label(program, PROMPT)
        self.assertFalse(any("other.test" in label for label in self.labels(program)))

    def test_fullscreen_hides_the_bars_and_brings_them_back(self):
        program, win, page = self.start()
        self.ask_notifications(page, win)
        self.wait_label(program, PROMPT)
        # Fullscreen needs the user's gesture: a click on a button of the page.
        x, y = page.eval("""const b = document.createElement("button");
            b.textContent = "full";
            b.style = "position: fixed; left: 200px; top: 200px; width: 100px; height: 40px; " +
                      "z-index: 99";
            b.onclick = () => document.documentElement.requestFullscreen();
            document.body.append(b);
            const r = b.getBoundingClientRect();
            return [r.x + r.width / 2, r.y + r.height / 2 - innerHeight];""")
        # The prompt bar above the page moves it down by its height.
        win.click(int(x), int(y) + win.client_size()[1])
        page.eval("await __tv.until(() => document.fullscreenElement)")
        run_until(lambda: PROMPT not in self.labels(program), 20, "the prompt bar to hide",
                  interval=0.3)
        page.eval("await document.exitFullscreen()")
        # The prompt comes back as it was, still waiting for its answer.
        self.wait_label(program, PROMPT)
        self.press(program, "Allow")
        self.assertEqual(self.answer(page), "granted")

    def test_block_and_escape_deny(self):
        program, win, page = self.start()
        self.ask_notifications(page, win)
        self.wait_label(program, PROMPT)
        self.press(program, "Block")
        self.assertEqual(self.answer(page), "denied")
        program.kill()
        # A new run has forgotten the answer; Esc blocks too.
        program, win, page = self.start()
        self.ask_notifications(page, win)
        self.wait_label(program, PROMPT)
        win.key("Escape")
        self.assertEqual(self.answer(page), "denied")
        run_until(lambda: PROMPT not in self.labels(program), 10, "the prompt to go")

    def test_a_prompt_is_withdrawn_when_its_page_goes(self):
        program, win, page = self.start()
        self.ask_notifications(page, win)
        self.wait_label(program, PROMPT)
        since = self.server.mark()
        page.eval("location.href = '/manual.html'; return true")
        manual = self.server.wait_page(lambda p: p.href.endswith("/manual.html"), since=since)
        run_until(lambda: PROMPT not in self.labels(program), 10, "the prompt to be withdrawn",
                  interval=0.3)
        self.assertFalse(program.press("Allow"))
        # Withdrawn is no answer to remember: the next page is asked again.
        manual.eval("await __tv.until(() => document.readyState === 'complete')")
        self.ask_notifications(manual, win)
        self.wait_label(program, PROMPT)

    def test_a_frame_of_another_origin_gets_no_prompt(self):
        # The engine does not say which frame asks; it refuses a frame of another site itself,
        # so that site is never granted through a prompt that names the page's origin.
        self.server.route("/frame.html", FOREIGN_FRAME, host=dashboard_server.OTHER_HOST)
        program, win, page = self.start()
        page.eval("""window.msgs = []; addEventListener("message", (e) => msgs.push(e.data));
            const f = document.createElement("iframe");
            f.src = "https://other.test/frame.html";
            f.style = "position: fixed; left: 0; top: 0; width: 300px; height: 150px; " +
                      "z-index: 99; border: 0";
            document.body.append(f);
            await __tv.until(() => msgs.includes("loaded"));""")
        win.click(100, 50)
        run_until(lambda: page.eval("return msgs").count("denied") == 1, 10, "the frame's answer")
        self.assertFalse([t for t in self.labels(program) if "wants to" in t])

    # Downloads.

    def serve_file(self, path, body, name, content_type="text/csv"):
        self.server.route(path, body, content_type,
                          headers={"Content-Disposition": f'attachment; filename="{name}"'})

    def download(self, page, path, name=None):
        """Follows a link to path as a click would; with name, as the link's download
        attribute."""
        attribute = f"a.download = {json.dumps(name)};" if name is not None else ""
        page.eval(f"""const a = document.createElement("a");
                      a.href = {json.dumps(path)}; {attribute}
                      document.body.append(a); a.click(); a.remove(); return true""")

    def files(self, folder):
        folder = pathlib.Path(folder)
        return sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []

    def wait_files(self, folder, names, timeout=20, allowing=None):
        """Waits for exactly `names` in `folder`; with the program as `allowing`, allows the
        burst that a page's script makes when it downloads one file after another."""
        def done():
            if allowing:
                self.allow_burst(allowing)
            return self.files(folder) == sorted(names)
        run_until(done, timeout, f"{sorted(names)} in {folder} (now {self.files(folder)})",
                  interval=0.1)

    def allow_burst(self, program):
        """Allows a burst of downloads when the prompt about one shows."""
        if BURST_PROMPT in self.labels(program):
            program.press("Allow")

    def test_a_file_lands_under_its_name_and_a_second_gets_a_number(self):
        program, win, page = self.start()
        folder = self.home.path / "Downloads"
        self.serve_file("/files/report.csv", CSV, "report.csv")
        self.download(page, "/files/report.csv")
        self.wait_files(folder, ["report.csv"])
        self.wait_label(program, f"Done · {len(CSV)} B")
        self.assertEqual((folder / "report.csv").read_bytes(), CSV)
        # The bar can be closed; the next download shows it again.
        self.press(program, "Close downloads")
        run_until(lambda: "report.csv" not in self.labels(program), 10, "the bar to close")
        self.download(page, "/files/report.csv")
        self.wait_files(folder, ["report.csv", "report (1).csv"], allowing=program)
        self.assertEqual((folder / "report (1).csv").read_bytes(), CSV)
        self.assertIn("report (1).csv", self.labels(program))
        # The page stayed where it was.
        self.assertEqual(page.eval("return location.href"), DASHBOARD_ROOT)

    def test_the_dashboards_export(self):
        program, win, page = self.start(downloads=None)
        x, y = page.eval("""const r = document.getElementById("export-link")
                                          .getBoundingClientRect();
                            return [r.x + r.width / 2, r.y + r.height / 2];""")
        win.click(int(x), int(y))
        # No download folder is configured: the home folder takes it.
        saved = self.home.path / "corvenna-fleet.csv"
        run_until(saved.exists, 20, "the export in the home folder")
        self.assertTrue(saved.read_text(encoding="utf-8").startswith("car,type,depot,"))
        self.wait_label(program, "corvenna-fleet.csv")

    def test_names_are_saved_safely_inside_the_folder(self):
        program, win, page = self.start()
        folder = self.home.path / "Downloads"
        before = set(p for p in self.home.path.rglob("*") if p.is_file())
        # (the server's Content-Disposition, or the link's download attribute; the name saved)
        cases = [
            ('attachment; filename="../../evil.csv"', None, "evil.csv"),
            ('attachment; filename="reports/q1.csv"', None, "q1.csv"),
            ("attachment; filename*=UTF-8''..%2F..%2Fup.csv", None, "up.csv"),
            ("attachment; filename*=UTF-8''ctl%01%0Aname.csv", None, "ctl__name.csv"),
            ('attachment; filename=""', None, "download"),
            ('attachment; filename=".."', None, "download (1)"),
            (None, ".hidden.csv", "hidden.csv"),
            (None, "tab\there.csv", "tab_here.csv"),
            (None, "../../../escape.csv", "escape.csv"),
        ]
        for i, (disposition, attribute, saved) in enumerate(cases):
            path = f"/files/{i}/data"
            self.server.route(path, CSV, "application/octet-stream",
                              headers={"Content-Disposition": disposition} if disposition else None)
            self.download(page, path, attribute)
            with self.subTest(disposition=disposition, attribute=attribute):
                # Complete: no partial file is left beside it.
                run_until(lambda: self.allow_burst(program) or saved in self.files(folder)
                          and not any(n.startswith(".") for n in self.files(folder)), 20,
                          f"{saved!r} in {folder} (now {self.files(folder)})", interval=0.1)
                self.assertEqual((folder / saved).read_bytes(), CSV)
        self.assertEqual(len(self.files(folder)), len(cases))
        # Nothing was written anywhere else in the home folder (but the program's own data).
        after = set(p for p in self.home.path.rglob("*") if p.is_file())
        strays = [p for p in after - before
                  if p.parent != folder and not str(p).startswith(
                      (str(self.home.data), str(self.home.cache), str(self.home.runtime)))]
        self.assertEqual(strays, [])

    def test_a_download_cut_off_midway_fails_and_leaves_no_file(self):
        program, win, page = self.start()
        folder = self.home.path / "Downloads"

        def half(write):
            write(b"x" * 30000)
            return False  # cut off here

        def cut(req):
            return Response(200, content_type="text/csv",
                            headers={"Content-Disposition": 'attachment; filename="cut.csv"'},
                            stream=half, length=100000)
        self.server.route("/files/cut.csv", cut)
        self.download(page, "/files/cut.csv")
        self.wait_label(program, "Failed: network error")
        self.assertEqual(self.files(folder), [])
        self.assertEqual(page.eval("return location.href"), DASHBOARD_ROOT)
        # A retry while the server is down fails before any byte, and says so: its row (the
        # pressed one went) offers Retry again.
        self.server.close()
        self.press(program, "Retry")
        self.wait_label(program, "Failed: network error")
        self.server.start()
        self.serve_file("/files/cut.csv", CSV, "cut.csv")
        self.press(program, "Retry")
        self.wait_files(folder, ["cut.csv"])
        self.assertEqual((folder / "cut.csv").read_bytes(), CSV)

    def test_a_slow_download_shows_progress_and_cancel_removes_it(self):
        program, win, page = self.start()
        folder = self.home.path / "Downloads"
        release = threading.Event()
        self.addCleanup(release.set)

        def slow(req):
            def send(write):
                write(b"\0" * 1000000)
                # The rest never comes until the test is done, or the client goes.
                while not release.wait(0.25):
                    if req.client_gone():
                        return False
                return False
            return Response(200, content_type="application/octet-stream",
                            headers={"Content-Disposition": 'attachment; filename="big.bin"'},
                            stream=send, length=5000000)
        self.server.route("/files/big.bin", slow)
        self.download(page, "/files/big.bin")
        self.wait_label(program, "1.0 MB of 5.0 MB (20%)")
        self.assertIn("big.bin", self.labels(program))
        # Written under hidden names until complete, none of them the final one.
        self.assertTrue(self.files(folder))
        self.assertTrue(all(n.startswith(".big.bin.part") for n in self.files(folder)),
                        self.files(folder))
        self.press(program, "Cancel")
        self.wait_label(program, "Cancelled")
        self.wait_files(folder, [])
        self.assertTrue(holds(lambda: self.files(folder) == [], 1.0))

    def test_a_pop_up_forms_download_shows_in_its_window(self):
        program, win, page = self.start()
        folder = self.home.path / "Downloads"
        since = self.server.mark()
        page.eval("window.open('/report.html?car=C70-4471')")
        form = self.server.wait_page(lambda p: p.has_opener, since=since)
        form.eval("await __tv.until(() => document.readyState === 'complete')")
        self.serve_file("/files/form.csv", CSV, "form.csv")
        self.download(form, "/files/form.csv")
        self.wait_files(folder, ["form.csv"])

        def window_labels():
            return {f["name"]: self.texts(f) for f in program.accessible_nodes("frame")}
        run_until(lambda: "form.csv" in window_labels().get(POPUP_TITLE, []), 20,
                  "the download on the form's bar")
        self.assertNotIn("form.csv", window_labels()[DASHBOARD_TITLE])
        self.assertEqual(form.eval("return location.pathname"), "/report.html")

    def texts(self, node):
        found = [node["text"]] if node["role"] == "label" and node["text"] else []
        for child in node["children"]:
            found += self.texts(child)
        return found

    def fake_default_application(self, *types, arg="%f"):
        """Makes a fake application the default for `types`, started with `arg` (a desktop
        entry's field code); returns the file where it notes the arguments of its last start."""
        opened = self.testdir / "opened"
        handler = self.testdir / "fake-open"
        handler.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{opened}.tmp" && '
                           f'mv "{opened}.tmp" "{opened}"\n')
        handler.chmod(0o755)
        apps = self.home.data / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "fake-open.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Fake opener\n"
            f"Exec={handler} {arg}\nMimeType={';'.join(types)};\n")
        (self.home.config / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"{t}=fake-open.desktop\n" for t in types))
        return opened

    # Links of other schemes.

    def test_a_mail_link_asks_then_goes_to_the_mail_application(self):
        opened = self.fake_default_application("x-scheme-handler/mailto", arg="%u")
        program, win, page = self.start()
        page.eval("window.stayed = true")
        address = "mailto:depot@example.com?subject=C70-4471"
        self.click_link(page, win, address)
        self.wait_label(program, MAIL_PROMPT)
        self.assertFalse(opened.exists())
        self.press(program, "Allow")
        run_until(opened.exists, 20, "the mail application to be started")
        self.assertEqual(opened.read_text(), address + "\n")
        # The dashboard's page stays: no navigation, no error page.
        self.assertTrue(page.eval("return window.stayed"))
        self.assertEqual(page.eval("return location.href"), DASHBOARD_ROOT)
        # Allowed for the origin and scheme: the next link goes without a question.
        opened.unlink()
        self.click_link(page, win, "mailto:yard@example.com")
        run_until(opened.exists, 20, "the mail application to be started again")
        self.assertEqual(opened.read_text(), "mailto:yard@example.com\n")
        self.assertNotIn(MAIL_PROMPT, self.labels(program))
        # Reload reloads the dashboard.
        since = self.server.mark()
        win.key("F5")
        reloaded = self.dashboard_page(since=since)
        self.assertEqual(reloaded.href, DASHBOARD_ROOT)

    def test_a_blocked_scheme_stays_blocked_and_one_without_application_says_so(self):
        opened = self.fake_default_application("x-scheme-handler/mailto", arg="%u")
        program, win, page = self.start()
        self.click_link(page, win, "mailto:depot@example.com")
        self.wait_label(program, MAIL_PROMPT)
        self.press(program, "Block")
        run_until(lambda: MAIL_PROMPT not in self.labels(program), 10, "the prompt to go")
        self.click_link(page, win, "mailto:yard@example.com")
        # Links are taken in turn: once the notice for the next one shows, the blocked one was
        # decided, unasked.
        self.click_link(page, win, "tel:+493012345", slot=1)
        self.wait_label(program, NO_PHONE_APP)
        self.assertNotIn(MAIL_PROMPT, self.labels(program))
        self.assertFalse(opened.exists())
        self.press(program, "OK")
        run_until(lambda: NO_PHONE_APP not in self.labels(program), 10, "the notice to go")
        # Scripts and inline data are never handed out, nor do they replace the page.
        page.eval("""const a = document.getElementById("clicked-link-1");
            a.href = "javascript:window.ran = true"; a.click();""")
        self.assertTrue(page.eval("await __tv.until(() => window.ran); return window.ran"))
        self.assertEqual(page.eval("return location.href"), DASHBOARD_ROOT)
        self.assertFalse(opened.exists())

    def test_open_and_show_in_folder_without_a_file_manager(self):
        opened = self.fake_default_application("text/csv", "inode/directory")
        program, win, page = self.start()
        folder = self.home.path / "Downloads"
        self.serve_file("/files/report.csv", CSV, "report.csv")
        self.download(page, "/files/report.csv")
        self.wait_files(folder, ["report.csv"])
        self.press(program, "Open")
        run_until(opened.exists, 20, "the default application to be started")
        self.assertEqual(opened.read_text().splitlines(), [str(folder / "report.csv")])
        # No file manager on the bus: the folder opens with its default application.
        opened.unlink()
        self.press(program, "Show in folder")
        run_until(opened.exists, 20, "the folder to be opened")
        self.assertEqual(opened.read_text().splitlines(), [str(folder)])

    def test_show_in_folder_selects_the_file_in_the_file_manager(self):
        file_manager = self.start_service("fake_file_manager.py")
        program, win, page = self.start()
        folder = self.home.path / "Downloads"
        self.server.route("/files/show.csv", CSV, "text/csv", headers={
            "Content-Disposition": "attachment; filename*=UTF-8''%E6%A3%80%E4%BF%AE%20report.csv"})
        self.download(page, "/files/show.csv")
        self.wait_files(folder, ["检修 report.csv"])
        self.press(program, "Show in folder")
        call = file_manager("Show in folder")
        self.assertEqual(call, {"method": "ShowItems",
                                "uris": [(folder / "检修 report.csv").as_uri()]})

    @timeout(180)
    def test_a_burst_of_downloads_asks_once(self):
        # A page's script downloads twenty files at once, no click: the first is saved, the
        # others wait unwritten behind one prompt. (the answer; the files it leaves)
        names = [f"burst-{i}.csv" for i in range(20)]
        for answer, saved in [("Allow", 20), ("Block", 1), ("Escape", 1)]:
            with self.subTest(answer=answer):
                # Each answer in a run of its own, which has not heard one yet.
                program, win, page = self.start(downloads=f"Downloads-{answer}")
                folder = self.home.path / f"Downloads-{answer}"
                for name in names:
                    self.serve_file(f"/files/{name}", CSV, name)
                since = self.server.mark()
                # A frame each, as a frame's next link would replace a download still on its
                # way; started once the page's driver has sent its answer, which would
                # otherwise queue for a connection behind the waiting downloads.
                page.eval(f"""setTimeout(() => {{
                                for (const name of {json.dumps(names)}) {{
                                  const f = document.createElement("iframe");
                                  f.hidden = true;
                                  f.src = "/files/" + name;
                                  document.body.append(f);
                                }}
                              }}, 200);
                              return true""")
                self.wait_label(program, BURST_PROMPT)
                first = run_until(lambda: [n for n in self.files(folder) if n in names], 20,
                                  f"a complete file in {folder} (now {self.files(folder)})")
                self.assertTrue(holds(lambda: self.files(folder) == first, 1.0),
                                self.files(folder))
                if answer == "Escape":
                    win.key("Escape")
                else:
                    self.press(program, answer)
                if saved == len(names):
                    self.wait_files(folder, names)
                else:
                    # Every download reached the server, and none of the others was written.
                    run_until(lambda: len([r for r in self.server.requests_since(since)
                                           if r.path.startswith("/files/burst-")]) == len(names),
                              30, "every download's request")
                    self.assertTrue(holds(lambda: self.files(folder) == first, 1.0),
                                    self.files(folder))
                self.assertEqual([(folder / n).read_bytes() for n in self.files(folder)],
                                 [CSV] * saved)
                # Asked once: the downloads that came after the answer had it.
                self.assertTrue(holds(lambda: BURST_PROMPT not in self.labels(program), 1.0))
                program.kill()

if __name__ == "__main__":
    main()
