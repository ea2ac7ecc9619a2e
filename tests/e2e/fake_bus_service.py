"""What the fake desktop services share: serving one object on the session bus under a well-known
name, saying "ready" once the name is owned, and ending with standard input."""

import sys

from gi.repository import Gio, GLib


def serve(name, path, xml, on_call, on_property=None):
    """Serves the interface that `xml` describes at `path` under `name`, answering calls through
    on_call and property reads through on_property, until standard input ends (as the test that
    started it does) or the name is lost."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
    bus.register_object(path, info, on_call, on_property, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.HUP | GLib.IOCondition.IN,
                      lambda *_: loop.quit())
    loop.run()
