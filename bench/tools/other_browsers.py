#!/usr/bin/env python3
"""Browser processes running outside the benchmark's own.

    bench/tools/other_browsers.py [PID ...]

prints one line per browser process that is neither one of the given PIDs nor one of their
descendants, and exits 1 when there is any (0 otherwise).

Why the memory benchmarks ask: PSS (proportional set size) divides each shared page among every
process that maps it. Another browser's processes map the same libraries (WebKit, GTK, Mesa,
ICU ...), so they take a share of those pages and lower the figure measured for ours; a run next to
them reports less memory than the browser uses on its own.
"""
import os
import sys

# Program names as the kernel keeps them (15 characters at most) or as the process was started.
NAMES = {"chromium", "chrome", "chromium-browse", "google-chrome", "brave", "brave-browser", "vivaldi",
         "vivaldi-bin", "opera", "msedge", "firefox", "firefox-esr", "firefox-bin", "GeckoMain", "Web Content",
         "Isolated Web Co", "WebExtensions", "epiphany", "epiphany-browser", "falkon", "midori", "qutebrowser",
         "konqueror", "QtWebEngineProcess", "QtWebEngineProc", "quorvel"}
# WebKit's web, network and GPU processes of any WebKitGTK program, which map the same libraries.
PREFIXES = ("WebKit",)

WHY = ("PSS divides each shared page among every process that maps it, so other browsers' processes "
       "take a share of the libraries ours map and lower our figure")


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def _is_browser(names):
    return any(n in NAMES or n.startswith(PREFIXES) for n in names if n)


def processes():
    """(pid, parent pid, names) of every process that can be read."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        stat = _read(f"/proc/{entry}/stat")
        if stat is None:
            continue
        text = stat.decode(errors="replace")
        try:
            comm = text[text.index("(") + 1:text.rindex(")")]
            ppid = int(text[text.rindex(")") + 2:].split()[1])
        except ValueError:
            continue
        argv0 = (_read(f"/proc/{entry}/cmdline") or b"").split(b"\0")[0].decode(errors="replace")
        found.append((int(entry), ppid, {comm, os.path.basename(argv0.split(" ")[0])}))
    return found


def tree_pss_kib(root):
    """The PSS of `root` and every process descended from it, in KiB."""
    children = {}
    for pid, ppid, _ in processes():
        children.setdefault(ppid, []).append(pid)
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        for line in (_read(f"/proc/{pid}/smaps_rollup") or b"").decode().splitlines():
            if line.startswith("Pss:"):
                total += int(line.split()[1])
                break
    return total


def others(ours=()):
    """Lines "PID NAME" for browser processes outside `ours` and their descendants."""
    table = processes()
    children = {}
    for pid, ppid, _ in table:
        children.setdefault(ppid, []).append(pid)
    own, todo = set(), [p for p in ours if p]
    while todo:
        pid = todo.pop()
        if pid in own:
            continue
        own.add(pid)
        todo.extend(children.get(pid, []))
    own.add(os.getpid())
    return [f"{pid} {sorted(n for n in names if n)[0]}" for pid, _, names in sorted(table)
            if pid not in own and _is_browser(names)]


if __name__ == "__main__":
    lines = others(int(a) for a in sys.argv[1:])
    for line in lines:
        print(line)
    sys.exit(1 if lines else 0)
