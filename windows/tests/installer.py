#!/usr/bin/env python3
"""The Windows installer: the package read back with msiinfo (summary information and tables),
then installed, started, upgraded, refused as a downgrade and removed under Wine with msiexec.
Upgrade packages are built from copies of the same binaries, each with bytes of its own appended,
so that the test sees which package's files are in place.
Usage: installer.py BUILD_DIR PACKAGE.msi. Needs wine, Xvfb, xdotool, wixl and msitools;
scripts/test-windows hands over its Wine prefix in TARVISK_WINE_PREFIX."""
import glob
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import missing_runtime as ui

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAKE_MSI = os.path.join(ROOT, "windows", "installer", "make-msi")
VERSION = "0.1.0"
MANUFACTURER = "quenda"
UPGRADE_CODE = "{DC579B07-6CBA-44A3-A642-8603CA02E63C}"
FILES = ["WebView2Loader.dll", "tarvisk.exe"]
INSTALL_DIR = "C:\\Program Files\\Tarvisk\\"
DOWNGRADE_MESSAGE = ("A newer version of Tarvisk is already installed. "
                     "Uninstall it first to install this version.")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
PRODUCTS_KEY = r"HKLM\Software\Classes\Installer\Products"
# A Unix exit status keeps the low 8 bits of msiexec's code.
INSTALL_FAILURE = 1603 & 0xFF
# Packages built from the same binaries that must replace whatever is installed.
UPGRADES = [
    ("a rebuilt package of the same version", VERSION),
    ("a package of a higher version", "0.2.0"),
]

check = ui.check


def run(command, env=None, timeout=120, text=False, check=False):
    """Runs a command and returns its output. The output goes through files, not pipes: Wine
    starts its services from the first command of a session, and they would hold a pipe open
    long after the command ends."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run(command, env=env, timeout=timeout, stdout=out, stderr=err,
                                check=check)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    if text:
        stdout, stderr = stdout.decode(errors="replace"), stderr.decode(errors="replace")
    return subprocess.CompletedProcess(command, result.returncode, stdout, stderr)


# --- the package, read with msiinfo -------------------------------------------------------------

def table(msi, name):
    """The rows of a table as dicts, or None when the package has no such table."""
    result = run(["msiinfo", "export", msi, name], text=True)
    if result.returncode != 0:
        return None
    lines = result.stdout.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def summary(msi):
    lines = run(["msiinfo", "suminfo", msi], text=True, check=True).stdout.splitlines()
    return dict(line.split(": ", 1) for line in lines if ": " in line)


def properties(msi):
    return {row["Property"]: row["Value"] for row in table(msi, "Property") or []}


def build_identifier(build):
    """The application identifier that the build compiled into the program."""
    with open(os.path.join(build, "src", "context", "generated", "tarvisk", "build_config.h"),
              encoding="utf-8") as f:
        return re.search(r'kIdentifier\[\] = "([^"]*)"', f.read()).group(1)


def check_package(msi, build, ico):
    info = summary(msi)
    check("summary: subject, author, 64-bit English template, installer 5.0",
          (info.get("Subject"), info.get("Author"), info.get("Template"),
           info.get("Version", "").split(" ")[0]) == (f"Tarvisk {VERSION}", MANUFACTURER,
                                                     "x64;1033", "500"), str(info))
    found = properties(msi)
    expected = {"ProductName": "Tarvisk", "ProductVersion": VERSION, "Manufacturer": MANUFACTURER,
                "UpgradeCode": UPGRADE_CODE, "ALLUSERS": "1", "ARPPRODUCTICON": "tarvisk.ico"}
    check("properties: name, version, manufacturer, upgrade code, per-machine, icon",
          {key: found.get(key) for key in expected} == expected, str(found))
    files = {row["FileName"]: int(row["FileSize"]) for row in table(msi, "File") or []}
    check("files: exactly tarvisk.exe and WebView2Loader.dll, of the built sizes",
          files == {name: os.path.getsize(os.path.join(build, name)) for name in FILES}, str(files))
    components = table(msi, "Component") or []
    check("components: 64-bit, in the program's folder",
          len(components) == 2 and all(row["Directory_"] == "INSTALLDIR"
                                       and int(row["Attributes"]) & 256 for row in components),
          str(components))
    # The folders are the whole of what the package can write to: Program Files and the Start
    # menu, which is the one of all users in a per-machine install; no registry value at all.
    folders = {(row["Directory"], row["Directory_Parent"], row["DefaultDir"])
               for row in table(msi, "Directory") or []}
    check("folders: Program Files\\Tarvisk and the Start menu, nothing else", folders == {
        ("TARGETDIR", "", "SourceDir"), ("ProgramFiles64Folder", "TARGETDIR", "."),
        ("INSTALLDIR", "ProgramFiles64Folder", "Tarvisk"), ("ProgramMenuFolder", "TARGETDIR", ".")},
        str(folders))
    check("registry: no value written", not table(msi, "Registry"), str(table(msi, "Registry")))
    shortcuts = [(row["Directory_"], row["Name"], row["Target"], row["Icon_"])
                 for row in table(msi, "Shortcut") or []]
    check("shortcut: Tarvisk in the Start menu, to the program, with its icon",
          shortcuts == [("ProgramMenuFolder", "Tarvisk", "[#tarvisk.exe]", "tarvisk.ico")],
          str(shortcuts))
    app_ids = [(row["Shortcut_"], row["PropertyKey"], row["PropVariantValue"])
               for row in table(msi, "MsiShortcutProperty") or []]
    # The id that the program sets on its process (the platform tests read it back there).
    app_id = build_identifier(build)
    check(f"shortcut: AppUserModelID {app_id}, the program's own",
          app_id == "com.quenda.mirola"
          and app_ids == [("StartMenuShortcut", "System.AppUserModel.ID", app_id)], str(app_ids))
    with tempfile.TemporaryDirectory() as folder:
        stream = os.path.join(folder, "icon")
        extracted = run(["msiinfo", "extract", msi, "Icon.tarvisk.ico"])
        with open(stream, "wb") as f:
            f.write(extracted.stdout)
        with open(ico, "rb") as f:
            check("icon: the program's tarvisk.ico", extracted.returncode == 0
                  and extracted.stdout == f.read(), extracted.stderr.decode(errors="replace"))


# --- the installed state, read under Wine --------------------------------------------------------

def registry(env, key):
    """{subkey: {value name: data}} of every key below `key` (empty when there is none)."""
    result = run(["wine", "reg", "query", key, "/s"], env=env)
    keys, current = {}, None
    for line in result.stdout.decode(errors="replace").splitlines():
        if line.startswith("HKEY_"):
            current = keys.setdefault(line.rsplit("\\", 1)[-1], {})
        elif line.startswith("    ") and current is not None:
            parts = line[4:].split("    ", 2)
            current[parts[0]] = parts[2] if len(parts) == 3 else ""
    return keys


def entries(env):
    return {key: values for key, values in registry(env, UNINSTALL_KEY).items()
            if values.get("DisplayName") == "Tarvisk"}


def products(env):
    return {key: values for key, values in registry(env, PRODUCTS_KEY).items()
            if values.get("ProductName") == "Tarvisk"}


def unix_path(prefix, windows_path):
    drive, rest = windows_path.split(":", 1)
    assert drive.upper() == "C", windows_path
    return os.path.join(prefix, "drive_c", *[part for part in rest.split("\\") if part])


def read_link(path):
    """The target, description, working folder, icon and icon index of a shell link (.lnk)."""
    with open(path, "rb") as f:
        data = f.read()
    flags, = struct.unpack_from("<I", data, 0x14)
    icon_index, = struct.unpack_from("<i", data, 0x38)
    position = struct.unpack_from("<I", data, 0)[0]
    if flags & 0x1:  # an item id list
        position += 2 + struct.unpack_from("<H", data, position)[0]
    link = {"icon_index": icon_index, "target": None}
    if flags & 0x2:  # link info, with the local path of the target
        size, _, info_flags, _, base = struct.unpack_from("<5I", data, position)
        if info_flags & 0x1:
            start = position + base
            link["target"] = data[start:data.index(b"\0", start)].decode("latin-1")
        position += size
    unicode = flags & 0x80
    for bit, name in ((0x4, "description"), (0x8, "relative_path"), (0x10, "working_dir"),
                      (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count, = struct.unpack_from("<H", data, position)
            size = count * 2 if unicode else count
            raw = data[position + 2:position + 2 + size]
            # Wine counts a terminating NUL in each string; the format has none.
            link[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            position += 2 + size
    return link


def shortcuts(prefix):
    """Every Tarvisk.lnk in the Start menu of all users or of a user. Wine's msiexec puts a
    per-machine package's shortcuts in the user's (its ProgramMenuFolder ignores ALLUSERS);
    Windows puts them in the one of all users."""
    programs = os.path.join("Microsoft", "Windows", "Start Menu", "Programs", "Tarvisk.lnk")
    drive = os.path.join(prefix, "drive_c")
    return sorted(glob.glob(os.path.join(drive, "ProgramData", programs))
                  + glob.glob(os.path.join(drive, "users", "*", "AppData", "Roaming", programs)))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def profile(prefix, env):
    """The user's files (with their digests) and registry hive, less what Wine itself keeps in
    them: its temporary folder and its own keys."""
    users = os.path.join(prefix, "drive_c", "users")
    files = {}
    for folder, _, names in os.walk(users):
        relative = os.path.relpath(folder, users)
        if os.path.join("AppData", "Local", "Temp") in relative:
            continue
        files[relative] = None
        for name in names:
            path = os.path.join(folder, name)
            files[os.path.join(relative, name)] = None if os.path.islink(path) else digest(path)
    exported = os.path.join(prefix, "hkcu.reg")
    run(["wine", "reg", "export", "HKCU", exported, "/y"], env=env, check=True)
    with open(exported, "rb") as f:
        sections = f.read().decode("utf-16").replace("\r\n", "\n").split("\n\n")
    os.remove(exported)
    hive = [section for section in sections
            if not section.startswith("[HKEY_CURRENT_USER\\Software\\Wine")]
    return files, hive


def changed(before, after):
    """The files (and folders) added, removed or changed between two profile snapshots."""
    return sorted(path for path in set(before) | set(after)
                  if before.get(path, "absent") != after.get(path, "absent"))


def check_installed(name, prefix, env, files_from, version, msi, ico):
    """The files, the one entry, the product's icon and the shortcut after an install."""
    folder = unix_path(prefix, INSTALL_DIR)
    present = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    check(f"{name}: Program Files\\Tarvisk holds exactly the two files", present == FILES,
          str(present))
    check(f"{name}: the files are the package's bytes", all(
        os.path.isfile(os.path.join(folder, file))
        and digest(os.path.join(folder, file)) == digest(os.path.join(files_from, file))
        for file in FILES))
    code = properties(msi).get("ProductCode")
    found = entries(env)
    entry = found.get(code, {})
    check(f"{name}: one entry in Apps & features, this package's", list(found) == [code],
          str(list(found)))
    shown = {key: entry.get(key) for key in ("DisplayName", "DisplayVersion", "Publisher",
                                             "InstallLocation")}
    check(f"{name}: the entry shows name, version {version}, publisher and folder", shown == {
        "DisplayName": "Tarvisk", "DisplayVersion": version, "Publisher": MANUFACTURER,
        "InstallLocation": INSTALL_DIR}, str(shown))
    registered = list(products(env).values())
    icon = registered[0].get("ProductIcon", "") if len(registered) == 1 else ""
    check(f"{name}: the entry's icon is tarvisk.ico, kept by the installer",
          icon.startswith(f"C:\\windows\\Installer\\{code}\\")
          and os.path.isfile(unix_path(prefix, icon))
          and digest(unix_path(prefix, icon)) == digest(ico),
          str([values.get("ProductIcon") for values in registered]))
    links = shortcuts(prefix)
    check(f"{name}: one Start-menu shortcut Tarvisk", len(links) == 1, str(links))
    if len(links) == 1:
        link = read_link(links[0])
        shown = {key: link.get(key) for key in ("target", "working_dir", "description", "icon",
                                                "icon_index")}
        check(f"{name}: the shortcut starts the installed program with its icon", shown == {
            "target": INSTALL_DIR + "tarvisk.exe", "working_dir": INSTALL_DIR,
            "description": "Tarvisk", "icon": icon, "icon_index": 0}, str(shown))
    return code


def msiexec(env, *arguments):
    try:
        return run(["wine", "msiexec", *arguments], env=env, timeout=180).returncode
    except subprocess.TimeoutExpired:
        return None


def stage_upgrade(build, index, version):
    """Copies of the built files with bytes of their own appended, and a package of them."""
    folder = os.path.join(build, "installer-test", str(index))
    os.makedirs(folder, exist_ok=True)
    for file in FILES:
        shutil.copyfile(os.path.join(build, file), os.path.join(folder, file))
        with open(os.path.join(folder, file), "ab") as f:
            f.write(f"\0installer test package {index}\0".encode())
    msi = os.path.join(build, "installer-test", f"tarvisk-{version}-{index}.msi")
    result = run([MAKE_MSI, build, "-o", msi, "-D", f"ProductVersion={version}",
                  "-D", f"SourceDir={os.path.relpath(folder, build)}"], text=True)
    check(f"upgrade package {index} ({version}) builds", result.returncode == 0, result.stderr)
    return folder, msi


def main(build, msi):
    ico = os.path.join(build, "windows", "tarvisk.ico")
    shutil.rmtree(os.path.join(build, "installer-test"), ignore_errors=True)
    started = time.monotonic()
    check_package(msi, build, ico)
    print(f"package read in {time.monotonic() - started:.1f} s", flush=True)

    xvfb, display = ui.start_xvfb()
    given = os.environ.get("TARVISK_WINE_PREFIX")
    prefix = given or tempfile.mkdtemp(prefix="tarvisk-wine-")
    # winemenubuilder would copy the shortcut into the desktop's menus of the Unix user.
    env = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    try:
        if not given:
            run(["wine", "wineboot", "-i"], env=env, check=True, timeout=240)
        # One Wine server, kept, for the many short Wine commands below, instead of one each.
        for command in (["-k"], ["-w"], ["-p"]):
            subprocess.run(["wineserver", *command], env=env, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        before = profile(prefix, env)
        check("the prefix has no Tarvisk yet", not entries(env) and not shortcuts(prefix))

        started = time.monotonic()
        check("silent install: msiexec /i /qn succeeds", msiexec(env, "/i", msi, "/qn") == 0)
        code = check_installed("install", prefix, env, build, VERSION, msi, ico)
        after = profile(prefix, env)
        links = [os.path.relpath(link, os.path.join(prefix, "drive_c", "users"))
                 for link in shortcuts(prefix)]
        check("install: nothing in the user's files but Wine's placing of the shortcut",
              changed(before[0], after[0]) == links, str(changed(before[0], after[0])))
        check("install: the user's registry hive is unchanged", after[1] == before[1],
              str([section for section in after[1] if section not in before[1]]))
        print(f"install checked in {time.monotonic() - started:.1f} s", flush=True)

        started = time.monotonic()
        installed = unix_path(prefix, INSTALL_DIR)
        if os.path.isfile(os.path.join(installed, "tarvisk.exe")):
            program, rows = ui.start_program(env, build, prefix, "installed", installed)
            if rows is not None:
                ui.press(env, "Return")
                ui.finish(program, prefix, "installed", "OK")
        print(f"installed program checked in {time.monotonic() - started:.1f} s", flush=True)

        previous, last_msi = code, msi
        for index, (name, version) in enumerate(UPGRADES, start=1):
            started = time.monotonic()
            folder, upgrade = stage_upgrade(build, index, version)
            check(f"{name}: msiexec /i /qn succeeds", msiexec(env, "/i", upgrade, "/qn") == 0)
            code = check_installed(name, prefix, env, folder, version, upgrade, ico)
            old_icons = unix_path(prefix, f"C:\\windows\\Installer\\{previous}")
            check(f"{name}: the replaced product is gone, its icon too",
                  code != previous and previous not in entries(env)
                  and not os.path.exists(old_icons), previous)
            previous, last_msi, installed_from = code, upgrade, folder
            print(f"{name} checked in {time.monotonic() - started:.1f} s", flush=True)

        # The first package is now older than the installed one: with a user interface, it says
        # why it stops, and nothing changes.
        started = time.monotonic()
        with open(os.path.join(prefix, "downgrade.stderr"), "wb") as stderr_file:
            downgrade = subprocess.Popen(["wine", "msiexec", "/i", msi, "/qb"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=stderr_file)
        ui.running.append(downgrade)
        rows, deadline = None, time.monotonic() + 60
        while rows is None and time.monotonic() < deadline and downgrade.poll() is None:
            rows = ui.probe(env, build, "Install Failed")
            if rows is None:
                time.sleep(0.5)
        texts = [text for window_class, _, text in (rows or [])[1:] if window_class == "Static"]
        check("downgrade: refused with the message", DOWNGRADE_MESSAGE in texts, str(rows))
        if rows is not None:
            window = run(["xdotool", "search", "--name", "^Install Failed$"], env=env,
                         text=True).stdout.split()
            if window:
                run(["xdotool", "windowfocus", "--sync", window[0]], env=env)
            ui.press(env, "Return")
        try:
            status = downgrade.wait(timeout=60)
        except subprocess.TimeoutExpired:
            status = None
            downgrade.kill()
            downgrade.wait()
        check("downgrade: msiexec ends with 1603, the install stopped", status == INSTALL_FAILURE,
              str(status))
        check_installed("after the refused downgrade", prefix, env, installed_from,
                        UPGRADES[-1][1], last_msi, ico)
        print(f"downgrade checked in {time.monotonic() - started:.1f} s", flush=True)

        started = time.monotonic()
        check("uninstall: msiexec /x /qn succeeds", msiexec(env, "/x", last_msi, "/qn") == 0)
        check("uninstall: Program Files\\Tarvisk is gone",
              not os.path.exists(unix_path(prefix, INSTALL_DIR)))
        check("uninstall: no shortcut left", not shortcuts(prefix), str(shortcuts(prefix)))
        check("uninstall: no entry and no registered product left",
              not entries(env) and not products(env))
        check("uninstall: the kept icon is gone",
              not os.path.exists(unix_path(prefix, f"C:\\windows\\Installer\\{previous}")))
        files, hive = profile(prefix, env)
        check("uninstall: the user's files are as before the install",
              not changed(before[0], files), str(changed(before[0], files)))
        check("uninstall: the user's registry hive is as before the install", hive == before[1],
              str([section for section in hive if section not in before[1]]))
        print(f"uninstall checked in {time.monotonic() - started:.1f} s", flush=True)
    finally:
        ui.shut_down(env, xvfb, prefix, keep_prefix=given)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: installer.py BUILD_DIR PACKAGE.msi")
    try:
        main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    except (OSError, subprocess.SubprocessError, RuntimeError) as error:
        check("test setup", False, str(error))
    failed = ui.results.count(False)
    print(f"{len(ui.results) - failed} passed, {failed} failed")
    sys.exit(1 if failed or not ui.results else 0)
