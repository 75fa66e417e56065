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


def _windows(pid):
    app = _application(pid)
    if app is None:
        return []
    windows = []
    for i in range(app.get_child_count()):
        window = app.get_child_at_index(i)
        if window is not None:
            windows.append(window)
    return windows


def window_names(pid):
    """The titles of the program's windows as the bus has them now."""
    names = []
    for window in _windows(pid):
        try:
            names.append(window.get_name() or "")
        except gi.repository.GLib.Error:
            pass
    return names


def find_button(pid, name, window_title=None, timeout=30.0):
    """The button labelled `name` in any window of the program (or only in the one titled
    `window_title`) once it shows; None when none showed up within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for window in _windows(pid):
            try:
                if window_title is not None and window.get_name() != window_title:
                    continue
            except gi.repository.GLib.Error:
                continue
            # A dialog's button is named by its label twice over on this bus (GTK 4.8).
            for spelling in (name, f"{name} {name}"):
                button = _find(window, Atspi.Role.PUSH_BUTTON, spelling)
                if button is not None:
                    return button
        time.sleep(0.1)
    return None


def press_button(pid, name, window_title=None, timeout=30.0):
    """Presses the button labelled `name` (found as find_button finds it); False when none
    showed up or it could not be pressed within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    interrupted = False
    while time.monotonic() < deadline:
        # A button whose press closes its popover or dialog can be gone before the press is
        # answered: when it is then nowhere to be found, the press took.
        button = find_button(pid, name, window_title, 1.0 if interrupted else max(0.1, deadline - time.monotonic()))
        if button is None:
            return interrupted
        try:
            action = button.get_action_iface()
            if action is not None and action.do_action(0):
                return True
        except gi.repository.GLib.Error:
            interrupted = True  # gone while pressed: look again
        time.sleep(0.1)
    return False


def type_text(text):
    """Types `text` into whatever has the keyboard focus, then Return."""
    Atspi.generate_keyboard_event(0, text, Atspi.KeySynthType.STRING)
    # XK_Return
    Atspi.generate_keyboard_event(0xFF0D, None, Atspi.KeySynthType.SYM)


def describe(pid):
    """The program's windows and the buttons in each, for a failure's message."""
    lines = []
    for window in _windows(pid):
        try:
            names = []

            def walk(node, depth):
                if node is None or depth > 40:
                    return
                if node.get_role() == Atspi.Role.PUSH_BUTTON:
                    names.append(node.get_name() or "?")
                for i in range(node.get_child_count()):
                    walk(node.get_child_at_index(i), depth + 1)
            walk(window, 0)
            lines.append(f"window {window.get_name()!r}: buttons {names}")
        except gi.repository.GLib.Error as error:
            lines.append(f"a window changed while read: {error}")
    return "; ".join(lines) or "no window on the accessibility bus"


def labels(pid, window_title):
    """The texts of the labels in the program's window titled `window_title`."""
    found = []

    def walk(node, depth):
        if node is None or depth > 40:
            return
        if node.get_role() == Atspi.Role.LABEL and node.get_name():
            found.append(node.get_name())
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), depth + 1)
    for window in _windows(pid):
        try:
            if window.get_name() == window_title:
                walk(window, 0)
        except gi.repository.GLib.Error:
            pass
    return found
