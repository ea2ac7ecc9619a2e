#!/usr/bin/python3
"""A small X drag source, as a file manager would be: a window whose whole area can be dragged,
offering the given files as a text/uri-list (or, with --text, only plain text). It prints
"ready <window id>" once it is on screen and "finished <action>" when a drag ends."""

import argparse
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--text", help="offer this plain text instead of files")
    parser.add_argument("--x", type=int, default=1300)
    parser.add_argument("--y", type=int, default=850)
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()

    window = Gtk.Window(title="drag source")
    window.set_default_size(200, 150)
    window.move(args.x, args.y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)

    targets = Gtk.TargetList.new([])
    if args.text is not None:
        targets.add_text_targets(0)
    else:
        targets.add_uri_targets(0)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_set_target_list(targets)

    def on_get(widget, context, selection, info, time):
        if args.text is not None:
            selection.set_text(args.text, -1)
        else:
            selection.set_uris([GLib.filename_to_uri(f, None) for f in args.files])

    def on_end(widget, context):
        print("finished", context.get_selected_action(), flush=True)

    box.connect("drag-data-get", on_get)
    box.connect("drag-end", on_end)

    def on_map(widget, event):
        print("ready", hex(window.get_window().get_xid()), flush=True)
        return False

    window.connect("map-event", on_map)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
