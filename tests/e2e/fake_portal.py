#!/usr/bin/python3
"""A stand-in for the desktop portal's Settings interface on the session bus, as a desktop
environment provides it: it answers the appearance color-scheme and announces changes.
Reads commands from standard input, one per line: "scheme N" sets and announces N (0 no
preference, 1 dark, 2 light). Prints "ready" once it owns its name."""

import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
XML = f"""
<node>
  <interface name="{INTERFACE}">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{{sa{{sv}}}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""

state = {"scheme": int(sys.argv[1]) if len(sys.argv) > 1 else 0}


def on_call(conn, sender, path, iface, method, params, invocation):
    if method in ("Read", "ReadOne") and tuple(params) == ("org.freedesktop.appearance",
                                                           "color-scheme"):
        value = GLib.Variant("u", state["scheme"])
        if method == "Read":  # the old method wraps the value once more
            value = GLib.Variant("v", value)
        invocation.return_value(GLib.Variant("(v)", (value,)))
    elif method == "ReadAll":
        invocation.return_value(GLib.Variant("(a{sa{sv}})", ({
            "org.freedesktop.appearance": {"color-scheme": GLib.Variant("u", state["scheme"])}
        },)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "not found")


def on_property(conn, sender, path, iface, name):
    return GLib.Variant("u", 2)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object(PATH, info, on_call, on_property, None)
    loop = GLib.MainLoop()

    def on_acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, on_acquired,
                                   lambda *_: loop.quit())

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 2 and words[0] == "scheme":
            state["scheme"] = int(words[1])
            bus.emit_signal(None, PATH, INTERFACE, "SettingChanged",
                            GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                   GLib.Variant("u", state["scheme"]))))
            bus.flush_sync(None)
            print("changed", state["scheme"], flush=True)
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      on_input)
    loop.run()


if __name__ == "__main__":
    main()
