#!/usr/bin/python3
"""Presses, as a screen reader's user would, the first showing button of the application with
the pid given whose name matches: runs its first accessible action ("click"). Exits 1 when no
such button shows. Run with the test bed's session bus; the program must run with the
accessibility bridge on (NO_AT_BRIDGE unset).

Usage: a11y_press.py PID NAME"""

import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find(acc, name, depth=0):
    try:
        role = acc.get_role_name()
        states = acc.get_state_set()
        if (role == "push button" and acc.get_name() == name
                and states.contains(Atspi.StateType.SHOWING)):
            return acc
        # Pages are not searched: every node of a page is a call into its renderer.
        if role == "document web" or depth >= 40:
            return None
        for i in range(acc.get_child_count()):
            child = acc.get_child_at_index(i)
            found = child is not None and find(child, name, depth + 1)
            if found:
                return found
    except Exception:  # the node went away meanwhile
        return None
    return None


def main():
    pid, name = int(sys.argv[1]), sys.argv[2]
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        button = find(app, name)
        if button:
            button.get_action_iface().do_action(0)
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
