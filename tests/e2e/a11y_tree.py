#!/usr/bin/python3
"""Prints, as JSON, the accessibility tree of the application with the pid given: for each node
its role, name, text, whether it shows, and its children. Web documents are listed without their
contents, except those whose names follow the pid: every node of a page is a call into its
renderer, which runs the page's scripts meanwhile. Run with the test bed's session bus; the
program must run with the accessibility bridge on (NO_AT_BRIDGE unset).

Usage: a11y_tree.py PID [DOCUMENT-NAME...]"""

import json
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def node_of(acc, documents, depth=0):
    try:
        role = acc.get_role_name()
        name = acc.get_name()
        states = acc.get_state_set()
    except Exception:  # the node went away meanwhile
        return None
    text = ""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        iface = acc.get_text_iface()
    if iface is not None:
        try:
            text = Atspi.Text.get_text(iface, 0, Atspi.Text.get_character_count(iface))
        except Exception:
            text = ""
    children = []
    opened = role != "document web" or name in documents
    if depth < 40 and opened:
        for i in range(acc.get_child_count()):
            child = acc.get_child_at_index(i)
            if child is not None:
                node = node_of(child, documents, depth + 1)
                if node:
                    children.append(node)
    return {"role": role, "name": name, "text": text,
            "showing": states.contains(Atspi.StateType.SHOWING), "children": children}


def main():
    pid = int(sys.argv[1])
    documents = set(sys.argv[2:])
    desktop = Atspi.get_desktop(0)
    apps = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                apps.append(node_of(app, documents))
        except Exception:
            continue
    json.dump(apps, sys.stdout)


if __name__ == "__main__":
    main()
