"""Drives the running browser through the accessibility bus, the way a person's clicks and
typing reach it: finds a control by its role and name and presses it, or types into the window
that has the focus. Used by bench/load-state to start the long tasks it times.

    python3 drive_ui.py PID press WINDOW ROLE NAME   presses the control, in the window of that name,
                                                     whose name starts so (waits up to 60 s for it)
    python3 drive_ui.py PID wait-window NAME         waits until a window of that name shows
    python3 drive_ui.py PID wait-gone NAME           waits until no window of that name shows
    python3 drive_ui.py PID type TEXT                types the text, then Return
    python3 drive_ui.py PID keys KEY...              presses the keys (X key names: space, Tab, Return)
    python3 drive_ui.py PID wait-text WINDOW PREFIX  waits until a text there starts so (up to 600 s)
    python3 drive_ui.py PID set-text WINDOW NAME TEXT  puts the text into the entry of that name

Prints the seconds it waited."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

ROLES = {"button": Atspi.Role.PUSH_BUTTON, "toggle": Atspi.Role.TOGGLE_BUTTON,
         "entry": Atspi.Role.PASSWORD_TEXT, "text": Atspi.Role.TEXT}


KEYSYMS = {"space": 0x20, "Tab": 0xff09, "Return": 0xff0d}


def program(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        yield from walk(child, depth + 1)


def find(pid, window_name, test):
    for window in windows(pid, window_name):
        for node in walk(window):
            try:
                if test(node):
                    return node
            except gi.repository.GLib.Error:
                continue
    return None


def windows(pid, name):
    app = program(pid)
    if app is None:
        return []
    found = []
    for i in range(app.get_child_count()):
        window = app.get_child_at_index(i)
        try:
            # Dialogs carry no showing state here; a window that has gone leaves the tree.
            if window is not None and window.get_name() == name:
                found.append(window)
        except gi.repository.GLib.Error:
            continue
    return found


def wait(condition, timeout=60, every=0.02):
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        result = condition()
        if result:
            return result, time.monotonic() - start
        time.sleep(every)
    sys.exit(f"not within {timeout} s")


def main():
    pid, command, *rest = sys.argv[1:]
    pid = int(pid)
    if command == "press":
        window, role, name = rest[0], ROLES[rest[1]], rest[2]
        node, waited = wait(lambda: find(pid, window, lambda n: n.get_role() == role and n.get_name().startswith(name)))
        node.get_action_iface().do_action(0)
    elif command == "wait-window":
        _, waited = wait(lambda: windows(pid, rest[0]))
    elif command == "wait-gone":
        _, waited = wait(lambda: not windows(pid, rest[0]), timeout=600)
    elif command == "set-text":
        node, waited = wait(lambda: find(pid, rest[0], lambda n: n.get_role() in (Atspi.Role.PASSWORD_TEXT, Atspi.Role.TEXT)
                                          and n.get_name() == rest[1]))
        node.get_editable_text_iface().set_text_contents(rest[2])
    elif command == "type":
        start = time.monotonic()
        Atspi.generate_keyboard_event(0, rest[0], Atspi.KeySynthType.STRING)
        time.sleep(0.2)
        Atspi.generate_keyboard_event(0xff0d, None, Atspi.KeySynthType.SYM)
        waited = time.monotonic() - start
    elif command == "keys":
        start = time.monotonic()
        for key in rest:
            Atspi.generate_keyboard_event(KEYSYMS[key], None, Atspi.KeySynthType.SYM)
            time.sleep(0.05)
        waited = time.monotonic() - start
    elif command == "wait-text":
        _, waited = wait(lambda: find(pid, rest[0], lambda n: n.get_role() == Atspi.Role.LABEL
                                      and n.get_name().startswith(rest[1])), timeout=600, every=0.25)
    else:
        sys.exit(f"unknown command {command}")
    print(f"{waited:.3f}")


main()
