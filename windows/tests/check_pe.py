#!/usr/bin/env python3
"""Checks tarvisk.exe as a Windows program file: 64-bit, GUI subsystem, no DLL of the mingw
runtime, and its resources (icon images and group, version block, manifest) as the program
declares them. Usage: check_pe.py TARVISK_EXE REPO_ROOT. Prints one line per check."""
import struct
import sys

import pefile

ENGLISH_US = 1033
ICON_SIZES = [32, 16, 24, 48, 64, 256]  # image ids 1..6
VERSION_STRINGS = [
    ("CompanyName", "quenda"),
    ("FileDescription", "Tarvisk"),
    ("FileVersion", "0.1.0"),
    ("ProductName", "Tarvisk"),
    ("ProductVersion", "0.1.0"),
]
# DLLs that Windows itself provides, plus the WebView2 loader shipped beside the program.
ALLOWED_IMPORTS = {"advapi32.dll", "api-ms-win-core-path-l1-1-0.dll", "bcrypt.dll",
                   "comctl32.dll", "crypt32.dll", "dwmapi.dll", "gdi32.dll", "iphlpapi.dll",
                   "kernel32.dll", "msvcrt.dll", "normaliz.dll", "ole32.dll", "oleaut32.dll",
                   "shell32.dll", "shlwapi.dll", "urlmon.dll", "user32.dll", "webview2loader.dll"}

failures = []
passes = []


def check(name, ok, detail=""):
    print(f"{'ok' if ok else 'FAIL'}: {name}{'' if ok else ': ' + detail}")
    (passes if ok else failures).append(name)


def resources(pe):
    """{(type, id): [(language, bytes)]} of every resource."""
    found = {}
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name_entry in type_entry.directory.entries:
            for lang_entry in name_entry.directory.entries:
                entry = lang_entry.data.struct
                data = pe.get_data(entry.OffsetToData, entry.Size)
                found.setdefault((type_entry.id, name_entry.id), []).append((lang_entry.id, data))
    return found


def version_node(data, offset):
    """Reads one node of a version block: (key, value bytes, children, end offset)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_start = offset + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[position:position + value_size]
    position = (position + value_size + 3) & ~3
    children = []
    while position < end:
        child = version_node(data, position)
        children.append(child)
        position = (child[3] + 3) & ~3
    return key, value, children, end


def text(value):
    return value.decode("utf-16-le").rstrip("\0")


def main(exe, root):
    pe = pefile.PE(exe)
    check("64-bit x86-64 image", pe.FILE_HEADER.Machine == 0x8664
          and pe.OPTIONAL_HEADER.Magic == 0x20B, hex(pe.FILE_HEADER.Machine))
    # Subsystem 2 is the Windows GUI: no console is opened for it.
    check("GUI subsystem, no console", pe.OPTIONAL_HEADER.Subsystem == 2,
          str(pe.OPTIONAL_HEADER.Subsystem))
    imports = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
    check("imports only system DLLs and the WebView2 loader", imports <= ALLOWED_IMPORTS,
          str(sorted(imports - ALLOWED_IMPORTS)))
    # Wine cannot report the id back, so the platform tests cannot read it there: the call is
    # seen here instead.
    shell = [entry for entry in pe.DIRECTORY_ENTRY_IMPORT if entry.dll.decode().lower() == "shell32.dll"]
    check("sets the process's AppUserModelID",
          any(imp.name == b"SetCurrentProcessExplicitAppUserModelID"
              for entry in shell for imp in entry.imports))

    found = resources(pe)
    check("resource types are icon, icon group, version and manifest only",
          {kind for kind, _ in found} == {3, 14, 16, 24}, str(sorted({k for k, _ in found})))
    check("every resource is in language 1033",
          all(lang == ENGLISH_US for entries in found.values() for lang, _ in entries))

    pngs = []
    for image_id, size in enumerate(ICON_SIZES, start=1):
        with open(f"{root}/resources/icons/{size}.png", "rb") as f:
            pngs.append(f.read())
        stored = [data for _, data in found.get((3, image_id), [])]
        check(f"icon image {image_id} is icons/{size}.png", stored == [pngs[-1]])
        check(f"icons/{size}.png is {size}x{size} RGBA",
              struct.unpack(">IIBB", pngs[-1][16:26]) == (size, size, 8, 6))
    check("icon images are exactly 1..6", sorted(i for k, i in found if k == 3) == list(range(1, 7)))

    directory = struct.pack("<HHH", 0, 1, len(ICON_SIZES))
    for image_id, (size, png) in enumerate(zip(ICON_SIZES, pngs), start=1):
        side = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHIH", side, side, 0, 0, 1, 32, len(png), image_id)
    check("icon group 32512 directory", [d for _, d in found.get((14, 32512), [])] == [directory],
          repr(found.get((14, 32512))))
    check("only icon group 32512", [i for k, i in found if k == 14] == [32512])

    versions = found.get((16, 1), [])
    check("one version block, id 1", len(versions) == 1 and [i for k, i in found if k == 16] == [1])
    if versions:
        key, fixed, children, _ = version_node(versions[0][1], 0)
        check("version block key", key == "VS_VERSION_INFO", key)
        expected_fixed = struct.pack(
            "<13I", 0xFEEF04BD, 0x00010000,
            0x00000001, 0x00000000,  # file version 0.1.0.0
            0x00000001, 0x00000000,  # product version 0.1.0.0
            0x3F, 0,                 # flags mask, flags
            0x00040004, 1, 0,        # VOS_NT_WINDOWS32, VFT_APP, subtype
            0, 0)                    # date
        check("version fixed part", fixed == expected_fixed, fixed.hex())
        by_key = {child[0]: child for child in children}
        check("version blocks are StringFileInfo and VarFileInfo",
              [child[0] for child in children] == ["StringFileInfo", "VarFileInfo"],
              str([child[0] for child in children]))
        tables = by_key.get("StringFileInfo", (None, None, []))[2]
        check("one string table 000004b0", [t[0] for t in tables] == ["000004b0"],
              str([t[0] for t in tables]))
        strings = [(s[0], text(s[1])) for t in tables for s in t[2]]
        check("version strings", strings == VERSION_STRINGS, str(strings))
        variables = [(v[0], v[1]) for v in by_key.get("VarFileInfo", (None, None, []))[2]]
        check("translation 0x0000/0x04B0",
              variables == [("Translation", struct.pack("<HH", 0x0000, 0x04B0))], str(variables))

    with open(f"{root}/windows/tarvisk.exe.manifest", "rb") as f:
        manifest = f.read()
    check("one manifest, id 1, the committed text",
          [(k, i) for k, i in found if k == 24] == [(24, 1)]
          and [d for _, d in found[(24, 1)]] == [manifest])

    print(f"{len(passes)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
