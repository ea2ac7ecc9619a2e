#!/usr/bin/python3
"""A stand-in for a desktop's StatusNotifierWatcher on the session bus, as a panel with a
notification area provides it. Prints "ready" once it owns its name; for every item that
registers, reads the item's properties from it and prints them as one JSON line:
{"event": "registered", "service": …, "path": …, "properties": {…}}. When an item's owner
leaves the bus it prints {"event": "gone", "service": …}."""

import json

from fake_bus_service import serve
from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
INTERFACE = "org.kde.StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
XML = f"""
<node>
  <interface name="{INTERFACE}">
    <method name="RegisterStatusNotifierItem">
      <arg type="s" name="service" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg type="s" name="service" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""

items = []


def emit(record):
    print(json.dumps(record), flush=True)


def plain(value):
    """A property's value (already unpacked) as JSON can hold it."""
    try:
        json.dumps(value)
        return value
    except TypeError:
        return str(value)


def report_item(bus, service, path):
    def done(conn, result):
        try:
            reply = conn.call_finish(result)
            properties = {k: plain(v) for k, v in reply.unpack()[0].items()
                          if k in ("Id", "Title", "Status", "IconName", "Category", "Menu")}
        except GLib.Error as e:
            properties = {"error": e.message}
        emit({"event": "registered", "service": service, "path": path,
              "properties": properties})
    bus.call(service, path, "org.freedesktop.DBus.Properties", "GetAll",
             GLib.Variant("(s)", (ITEM_INTERFACE,)), GLib.VariantType("(a{sv})"),
             Gio.DBusCallFlags.NONE, 5000, None, done)


def watch_owner(bus, service):
    def vanished(conn, name):
        emit({"event": "gone", "service": name})
    Gio.bus_watch_name_on_connection(bus, service, Gio.BusNameWatcherFlags.NONE, None, vanished)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        # An item names its object path, or its bus name; either way the sender owns it.
        item_path = service if service.startswith("/") else "/StatusNotifierItem"
        items.append(f"{sender}{item_path}")
        invocation.return_value(None)
        conn.emit_signal(None, PATH, INTERFACE, "StatusNotifierItemRegistered",
                         GLib.Variant("(s)", (f"{sender}{item_path}",)))
        watch_owner(conn, sender)
        report_item(conn, sender, item_path)
    elif method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_property(conn, sender, path, iface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


if __name__ == "__main__":
    serve(NAME, PATH, XML, on_call, on_property)
