#!/usr/bin/python3
"""The Debian package: CPack builds it from the build folder, lintian finds no error in it, it
unpacks into a clean folder with the executable beside its engine module and the desktop files,
and the unpacked program shows the demo dashboard."""

import gzip
import os
import pathlib
import re
import struct
import subprocess
import tempfile

from harness import DASHBOARD_ROOT, DASHBOARD_TITLE, E2ETestCase, Program, main

APP_ID = "com.quenda.mirola"
ICON_SIZES = (16, 24, 32, 48, 64, 256)


def run(cmd, **kw):
    return subprocess.run([str(c) for c in cmd], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=240, **kw)


def png_header(path):
    """Width, height, bit depth and colour type from a PNG's IHDR chunk."""
    data = path.read_bytes()[:26]
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", path
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour


def desktop_entry(path):
    entry = {}
    for line in path.read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            entry[key] = value
    return entry


class PackageTest(E2ETestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        build = pathlib.Path(cls.tarvisk).parent
        # The version as the project states it, the one every file of the package must carry.
        cache = (build / "CMakeCache.txt").read_text()
        cls.version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", cache, re.M).group(1)
        out = pathlib.Path(tempfile.mkdtemp(prefix="pkg", dir=cls.bed.workdir))
        made = run(["cpack", "-G", "DEB", "--config", build / "CPackConfig.cmake", "-B", out],
                   cwd=build)
        cls.deb = out / f"tarvisk_{cls.version}_amd64.deb"
        if made.returncode or not cls.deb.exists():
            raise AssertionError(f"cpack failed:\n{made.stdout}")
        cls.root = out / "root"
        unpacked = run(["dpkg", "-x", cls.deb, cls.root])
        if unpacked.returncode:
            raise AssertionError(f"dpkg -x failed:\n{unpacked.stdout}")

    def test_lintian_finds_no_error(self):
        checked = run(["lintian", "--tag-display-limit", "0", self.deb])
        errors = [line for line in checked.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], checked.stdout)
        self.assertEqual(checked.returncode, 0, checked.stdout)

    def test_control_names_what_the_engine_needs(self):
        depends = run(["dpkg-deb", "-f", self.deb, "Depends"]).stdout
        for package in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "bubblewrap", "xdg-dbus-proxy",
                        "gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good"):
            self.assertIn(package, depends)

    def test_every_file_that_names_the_version_names_the_projects(self):
        usr = self.root / "usr"
        docs = usr / "share" / "doc" / "tarvisk"
        manual = gzip.decompress((usr / "share" / "man" / "man1" / "tarvisk.1.gz").read_bytes())
        metainfo = (usr / "share" / "metainfo" / f"{APP_ID}.metainfo.xml").read_text()
        found = {
            "control": run(["dpkg-deb", "-f", self.deb, "Version"]).stdout.strip(),
            "changelog": re.match(r"tarvisk \(([^)]+)\)",
                                  gzip.decompress((docs / "changelog.gz").read_bytes()).decode())[1],
            "manual": re.search(r'"Tarvisk ([^"]+)"', manual.decode())[1],
            "metainfo": re.search(r'<release version="([^"]+)"', metainfo)[1],
        }
        self.assertEqual(found, dict.fromkeys(found, self.version))

    def test_unpacks_the_program_beside_its_module_and_the_desktop_files(self):
        usr = self.root / "usr"
        private = usr / "libexec" / "tarvisk"
        self.assertTrue(os.access(private / "tarvisk", os.X_OK))
        self.assertTrue((private / "libtarvisk-webkit.so").is_file())
        # The command on the PATH is the program itself, so it finds the module beside it.
        self.assertEqual((usr / "bin" / "tarvisk").resolve(), (private / "tarvisk").resolve())

        for size in ICON_SIZES:
            icon = usr / "share" / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{APP_ID}.png"
            with self.subTest(size=size):
                self.assertEqual(png_header(icon), (size, size, 8, 6))

        desktop = usr / "share" / "applications" / f"{APP_ID}.desktop"
        checked = run(["desktop-file-validate", desktop])
        self.assertEqual((checked.returncode, checked.stdout), (0, ""))
        entry = desktop_entry(desktop)
        self.assertEqual(entry["Name"], "Tarvisk")
        self.assertEqual(entry["Exec"], "tarvisk")
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["Terminal"], "false")
        self.assertEqual(entry["StartupWMClass"], APP_ID)

        metainfo = usr / "share" / "metainfo" / f"{APP_ID}.metainfo.xml"
        checked = run(["appstreamcli", "validate", "--no-net", metainfo])
        self.assertEqual(checked.returncode, 0, checked.stdout)

    def test_unpacked_program_shows_the_dashboard(self):
        since = self.server.mark()
        program = Program(self.bed, self.root / "usr" / "bin" / "tarvisk", home=self.home,
                          logdir=self.testdir / "installed")
        self.programs.append(program)
        (win,) = program.wait_windows(1, title=DASHBOARD_TITLE)
        page = self.dashboard_page(since=since)
        self.assertEqual(page.href, DASHBOARD_ROOT)
        self.assertEqual(win.w.get_wm_class(), (APP_ID, APP_ID))
        win.close()
        self.assertEqual(program.wait_exit(30), 0, program.stderr_text())


if __name__ == "__main__":
    main()
