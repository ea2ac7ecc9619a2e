#!/usr/bin/python3
"""The built-in command groups: a page of the shell's own (the command runner of
tests/e2e/frontend, which the tarvisk-local-frontend build embeds, served as
tarvisk://localhost/ in the dashboard window) is answered by each group; the dashboard's own page
and a form window stay refused with the exact texts. A tray icon is seen by a stand-in
StatusNotifierWatcher on the private session bus."""

import itertools
import json
import pathlib
import struct
import subprocess
import urllib.parse
import zlib

from harness import (APP_ID, DASHBOARD, DASHBOARD_TITLE, POPUP_TITLE, E2ETestCase, Program,
                     main, run_until)

HERE = pathlib.Path(__file__).resolve().parent
# The test frontend folder's page that runs the script in its address's fragment and reports
# the outcome to the test server.
RUNNER = "tarvisk://localhost/commands.html"
REPORT = DASHBOARD + "/__report"

PIXELS = [200, 30, 40, 255, 10, 220, 30, 128]  # two RGBA pixels, the second half transparent


def png(width, height, rgba):
    """A PNG of the RGBA pixels, rows top down."""
    rows = b"".join(b"\0" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class CommandGroupsTest(E2ETestCase):
    runs = itertools.count(1)

    def setUp(self):
        super().setUp()
        since = self.server.mark()
        path = pathlib.Path(self.tarvisk).with_name("tarvisk-local-frontend")
        self.program = Program(self.bed, path, (), self.home, None, self.testdir / "run-local")
        self.programs.append(self.program)
        (self.window,) = self.program.wait_windows(1, title=DASHBOARD_TITLE)
        self.dashboard = self.dashboard_page(since=since)

    def helper(self, script):
        proc = subprocess.Popen(["/usr/bin/python3", str(HERE / script)], env=self.bed.base_env(),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)

        def end():
            proc.kill()
            proc.wait()
            proc.stdin.close()
            proc.stdout.close()
        self.addCleanup(end)
        return proc

    def run_local(self, js, page=None, timeout=30):
        """Navigates the page's window to the local command runner, which runs js (an async
        function body given `call(cmd, args)` → {ok} | {error}, and the bridge `b`) and reports
        its result."""
        run = next(self.runs)
        since = self.server.mark()
        job = json.dumps({"run": run, "js": js, "report": REPORT})
        (page or self.dashboard).eval(
            f"location.href = {json.dumps(RUNNER + '#' + urllib.parse.quote(job))}")
        report = self.server.wait_report(lambda r: r.get("kind") == "local" and r.get("run") == run,
                                         timeout, since)
        self.assertNotIn("error", report, self.program.stderr_text())
        return report["result"]

    def test_each_group_answers_the_local_page(self):
        r = self.run_local(f"""
            const r = {{}};
            r.version = await call("plugin:app|version");
            r.name = await call("plugin:app|name");
            r.title = await call("plugin:window|title");
            r.scale = await call("plugin:window|scale_factor");
            r.inner = await call("plugin:window|inner_size");
            r.windows = await call("plugin:window|get_all_windows");
            r.monitors = await call("plugin:window|available_monitors");
            r.webviews = await call("plugin:webview|get_all_webviews");
            r.devtools = await call("plugin:webview|internal_toggle_devtools");
            r.data = await call("plugin:path|resolve_directory", {{directory: "app_data"}});
            r.joined = await call("plugin:path|join", {{paths: ["/srv/", "..", "cars//c70.json"]}});
            r.bad_join = await call("plugin:path|join", {{paths: "cars"}});
            r.unknown_dir = await call("plugin:path|resolve_directory", {{directory: "attic"}});

            const made = await call("plugin:image|new", {{rgba: {PIXELS}, width: 2, height: 1}});
            r.rgba = await call("plugin:image|rgba", {{rid: made.ok}});
            r.size = await call("plugin:image|size", {{rid: made.ok}});
            const decoded = await call("plugin:image|from_bytes", {{bytes: {list(png(2, 1, PIXELS))}}});
            r.decoded = await call("plugin:image|rgba", {{rid: decoded.ok}});
            r.closed = await call("plugin:resources|close", {{rid: made.ok}});
            r.after_close = await call("plugin:image|size", {{rid: made.ok}});

            let heard;
            const got = new Promise((resolve) => {{ heard = resolve; }});
            const handler = b.registerCallback((e) => heard(e));
            const listened = await call("plugin:event|listen",
                                        {{event: "yard-status", target: {{kind: "any"}}, handler}});
            r.emitted = await call("plugin:event|emit_to",
                                   {{target: {{kind: "window", label: "main"}}, event: "yard-status",
                                     payload: {{car: "C70-4471"}}}});
            r.event = await Promise.race([got, new Promise((ok) => setTimeout(() => ok("no event"), 5000))]);
            r.listener_is_id = r.event.id === listened.ok;
            r.unlisten = await call("plugin:event|unlisten", {{event: "yard-status", event_id: listened.ok}});

            const menu = await call("plugin:menu|new", {{kind: "menu", options: {{items: [
                {{kind: "item", id: "open", text: "Open report", accelerator: "CmdOrCtrl+O"}},
                {{kind: "check", id: "live", text: "Live", checked: true}}]}}}});
            r.menu_kind = menu.ok.kind;
            r.items = (await call("plugin:menu|items", {{rid: menu.ok.rid}})).ok.map((i) => i.id);
            r.popup = await call("plugin:menu|popup", {{rid: menu.ok.rid, at: {{x: 20, y: 20}}}});
            r.menu_closed = await call("plugin:resources|close", {{rid: menu.ok.rid}});
            r.nsapp = await call("plugin:menu|set_as_help_menu_for_nsapp", {{rid: menu.ok.rid}});
            return r;""")
        self.assertEqual(r["version"], {"ok": "0.1.0"})
        self.assertEqual(r["name"], {"ok": "Tarvisk"})
        self.assertEqual(r["title"], {"ok": DASHBOARD_TITLE})
        scale = r["scale"]["ok"]
        self.assertEqual(r["inner"], {"ok": {"width": 1200 * scale, "height": 800 * scale}})
        self.assertEqual(r["windows"], {"ok": ["main"]})
        self.assertGreaterEqual(len(r["monitors"]["ok"]), 1)
        self.assertEqual(r["webviews"], {"ok": [{"label": "main", "window_label": "main"}]})
        self.assertEqual(r["devtools"], {"error": "developer tools are disabled in this shell"})
        self.assertEqual(r["data"], {"ok": str(self.home.data_folder)})
        self.assertEqual(r["joined"], {"ok": "/cars/c70.json"})
        self.assertEqual(r["bad_join"], {"error": "invalid args `paths` for command `join`: "
                                                  "expected a list of strings, found a string"})
        self.assertEqual(r["unknown_dir"], {"error": "invalid args `directory` for command "
                                                     "`resolve_directory`: unknown directory `attic`"})
        self.assertEqual(r["rgba"], {"ok": PIXELS})
        self.assertEqual(r["size"], {"ok": {"width": 2, "height": 1}})
        self.assertEqual(r["decoded"], {"ok": PIXELS})
        self.assertEqual(r["closed"], {"ok": None})
        self.assertEqual(r["after_close"]["error"],
                         "invalid args `rid` for command `size`: no image with id "
                         f"{r['after_close']['error'].split()[-1]}")
        self.assertEqual(r["emitted"], {"ok": None})
        self.assertEqual(r["event"]["event"], "yard-status")
        self.assertEqual(r["event"]["payload"], {"car": "C70-4471"})
        self.assertTrue(r["listener_is_id"])
        self.assertEqual(r["unlisten"], {"ok": None})
        self.assertEqual(r["menu_kind"], "menu")
        self.assertEqual(r["items"], ["open", "live"])
        self.assertEqual(r["popup"], {"ok": None})
        self.assertEqual(r["menu_closed"], {"ok": None})
        self.assertEqual(r["nsapp"], {"error": "`set_as_help_menu_for_nsapp` is not supported on "
                                               "Linux: it places a menu in the macOS application "
                                               "menu bar"})
        self.assertTrue(self.program.running())

    def test_raw_bytes_reach_a_command_over_either_route(self):
        # A payload of raw bytes (an image's file, here) crosses the bridge as bytes, over the
        # endpoint and over the message channel where the page's policy forbids the endpoint.
        forbid = """const policy = document.createElement("meta");
                    policy.httpEquiv = "Content-Security-Policy";
                    policy.content = "connect-src https://dashboard.test";
                    document.head.append(policy);"""
        for channel in (False, True):
            with self.subTest(channel=channel):
                since = self.server.mark()
                # The runner goes back to the dashboard once it has reported, for the next run.
                r = self.run_local(f"""
                    {forbid if channel else ""}
                    setTimeout(() => {{ location.href = {json.dumps(DASHBOARD + "/")}; }}, 1000);
                    const file = new Uint8Array({list(png(2, 1, PIXELS))});
                    const made = await call("plugin:image|from_bytes", file);
                    const view = new DataView(file.buffer, 0, 8);  // the signature only: no image
                    return {{rgba: await call("plugin:image|rgba", {{rid: made.ok}}),
                             bad: await call("plugin:image|from_bytes", view)}};""")
                self.assertEqual(r["rgba"], {"ok": PIXELS})
                self.assertIn("error", r["bad"])
                self.dashboard = self.dashboard_page(since=since)

    def test_a_tray_icon_registers_with_the_status_notifier_watcher(self):
        watcher = self.helper("fake_sni_watcher.py")
        self.assertEqual(watcher.stdout.readline().strip(), "ready")
        r = self.run_local("""
            const menu = await call("plugin:menu|new", {kind: "menu", options: {items: [
                {kind: "item", id: "show", text: "Show the yard"}]}});
            const r = {};
            r.tray = await call("plugin:tray|new", {id: "yard", title: "Corvenna yard",
                                                    menu: menu.ok.rid});
            r.found = await call("plugin:tray|get_by_id", {id: "yard"});
            r.missing = await call("plugin:tray|get_by_id", {id: "other"});
            r.tooltip = await call("plugin:tray|set_tooltip", {rid: r.tray.ok.rid, tooltip: "x"});
            r.template = await call("plugin:tray|set_icon_as_template",
                                    {rid: r.tray.ok.rid, as_template: true});
            r.left_click = await call("plugin:tray|set_show_menu_on_left_click",
                                      {rid: r.tray.ok.rid, enable: true});
            return r;""")
        self.assertEqual(r["tray"], {"ok": {"rid": r["found"]["ok"], "id": "yard"}})
        self.assertEqual(r["missing"], {"ok": None})
        self.assertEqual(r["tooltip"], {"error": "tray tooltips are not supported on Linux: the "
                                                 "StatusNotifierItem library "
                                                 "(libayatana-appindicator) offers none"})
        self.assertEqual(r["template"], {"error": "template icons are not supported on Linux: "
                                                  "tray hosts draw icons as given"})
        self.assertEqual(r["left_click"], {"ok": None})
        line = run_until(lambda: watcher.stdout.readline(), 15, "the item's registration")
        item = json.loads(line)
        self.assertEqual(item["event"], "registered")
        props = item["properties"]
        self.assertEqual((props["Id"], props["Title"], props["Status"]),
                         ("yard", "Corvenna yard", "Active"))
        # The window's own icon, written where the host can read it.
        icon = pathlib.Path(props["IconName"])
        self.assertEqual(icon.suffix, ".png")
        self.assertTrue(icon.is_file(), icon)
        self.assertTrue(str(icon).startswith(str(self.home.runtime / APP_ID)), icon)

    def test_the_dashboard_and_a_form_stay_refused(self):
        commands = ["plugin:app|version", "plugin:window|title", "plugin:webview|webview_size",
                    "plugin:path|resolve_directory", "plugin:event|listen", "plugin:image|new",
                    "plugin:resources|close", "plugin:menu|new", "plugin:tray|new"]
        check = """
            const out = [];
            for (const cmd of %s)
              out.push(await __TARVISK_BRIDGE__.invoke(cmd, {}).then(() => "answered", (e) => e));
            return out;""" % json.dumps(commands)
        expected = [f"Command {c} not allowed by ACL" for c in commands]
        self.assertEqual(self.dashboard.eval(check), expected)

        since = self.server.mark()
        self.assertTrue(self.dashboard.eval("return window.open('/report.html?car=C70-1', 'f') !== null"))
        form = self.server.wait_page(lambda p: p.has_opener, since=since)
        self.program.wait_windows(1, title=POPUP_TITLE)
        self.assertEqual(form.eval(check), expected)
        # The shell's own page is refused in a form window too: no grant names its label.
        r = self.run_local('return await call("plugin:window|title");', page=form)
        self.assertEqual(r, {"error": "Command plugin:window|title not allowed by ACL"})


if __name__ == "__main__":
    main()
