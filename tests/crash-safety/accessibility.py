"""Presses controls of the running program through the accessibility bus, the way a screen
reader or a test robot reaches them. Only the program's window of the given title is searched,
so that the main window's thousands of tabs and bookmarks are never walked."""

import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

Atspi.init()


def _application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def _find(node, role, name, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if node.get_role() == role and (node.get_name() or "") == name:
            return node
        for i in range(node.get_child_count()):
            found = _find(node.get_child_at_index(i), role, name, depth + 1)
            if found is not None:
                return found
    except gi.repository.GLib.Error:
        # The window changed under the walk: the caller looks again.
        return None
    return None


def toggle_switch(pid, window_title, name, timeout=10.0):
    """Turns the switch labelled `name` in the program's window titled `window_title`; False
    when none showed up within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        app = _application(pid)
        if app is not None:
            for i in range(app.get_child_count()):
                window = app.get_child_at_index(i)
                if window is None or window.get_name() != window_title:
                    continue
                # GTK gives a switch the role of a check box on this bus.
                switch = _find(window, Atspi.Role.CHECK_BOX, name)
                if switch is not None:
                    action = switch.get_action_iface()
                    if action is not None and action.do_action(0):
                        return True
        time.sleep(0.1)
    return False
