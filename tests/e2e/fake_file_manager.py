#!/usr/bin/python3
"""A stand-in for the desktop's file manager on the session bus
(org.freedesktop.FileManager1). Prints "ready" once it owns its name, then one JSON line per
ShowItems call: {"uris": [...]}."""

import json

from fake_bus_service import serve

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"
XML = f"""
<node>
  <interface name="{NAME}">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
    <method name="ShowFolders">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>"""


def on_call(conn, sender, path, iface, method, params, invocation):
    uris, _ = params.unpack()
    print(json.dumps({"method": method, "uris": uris}), flush=True)
    invocation.return_value(None)


def main():
    serve(NAME, PATH, XML, on_call)

if __name__ == "__main__":
    main()
