"""Builds state files of a chosen size for the tools that start the real program on a real state
(scripts/test-crash-safety, bench/load-state). Identifiers are fixed by position, so two runs of a
tool build the same file and a check can name what it misses."""

import json
import random


def uuid(kind, number):
    """An upper-case version-4 identifier whose first digit tells the record kind."""
    return f"{kind}{number:07X}-0000-4000-8000-{number:012X}"


SECONDS_FROM_1970_TO_2001 = 978_307_200


def make_state(*, base_url, environments, tabs, history, bookmarks, workspaces=1,
               proxy_passwords=(), login_passwords=(), seed=1):
    """A state document as the program writes it.

    `tabs` are spread over the environments (each has at least one); the first environments
    carry a SOCKS proxy (to a closed loopback port) with each of `proxy_passwords` and a login
    with each of `login_passwords`, in the clear as files from before the keyring held them did,
    so the program moves them into the keyring."""
    rng = random.Random(seed)
    colors = ["blue", "green", "orange", "purple", "red", "pink", "teal", "indigo", "yellow"]
    spaces = []
    for w in range(workspaces):
        spaces.append({
            "id": uuid("A", w + 1), "name": f"Workspace {w + 1}", "icon": "briefcase.fill",
            "color": colors[w % len(colors)], "layoutMode": "single", "sortKey": f"a{w:05d}",
        })

    envs = []
    tab_number = 0
    for e in range(environments):
        count = tabs // environments + (1 if e < tabs % environments else 0)
        env_tabs = []
        for _ in range(max(1, count)):
            tab_number += 1
            env_tabs.append({
                "id": uuid("B", tab_number), "title": f"Page {tab_number}",
                "urlString": f"{base_url}/page/{tab_number}", "isPinned": False, "isMuted": False,
            })
        env = {
            "id": uuid("E", e + 1), "name": f"Environment {e + 1}", "color": colors[e % len(colors)],
            "note": "", "deviceMode": "desktop", "mobilePreset": "iphone15", "tabs": env_tabs,
            "activeTabId": env_tabs[0]["id"], "workspaceId": spaces[e % workspaces]["id"],
            "isMuted": False, "sortKey": f"e{e:05d}",
        }
        if e < len(proxy_passwords):
            env["proxyConfig"] = {"type": "socks5", "host": "127.0.0.1", "port": 9,
                                  "username": f"user{e + 1}", "password": proxy_passwords[e]}
        if e < len(login_passwords):
            env["credential"] = {"username": f"login{e + 1}@example.com", "password": login_passwords[e]}
        envs.append(env)

    # Each workspace shows its first environment without a proxy, so the pages shown load.
    for w, space in enumerate(spaces):
        mine = [env for env in envs if env["workspaceId"] == space["id"]]
        plain = [env for env in mine if "proxyConfig" not in env] or mine
        if plain:
            space["primaryEnvironmentId"] = plain[0]["id"]

    now = 790_000_000.0  # seconds since 2001, in 2026
    entries = []
    for h in range(history):
        entries.append({
            "id": uuid("D", h + 1), "urlString": f"{base_url}/visited/{h + 1}", "title": f"Visited {h + 1}",
            "lastVisitedAt": now - h * 37.5, "visitCount": rng.randint(1, 30),
            "environmentId": envs[h % environments]["id"],
        })

    marks = []
    for b in range(bookmarks):
        mark = {"id": uuid("C", b + 1), "title": f"Bookmark {b + 1}", "urlString": f"{base_url}/marked/{b + 1}",
                "sortKey": f"b{b:06d}"}
        if b % 3 == 1:
            mark["workspaceId"] = spaces[b % workspaces]["id"]
        marks.append(mark)

    first = spaces[0]
    return {
        "workspaces": spaces,
        "activeWorkspaceId": first["id"],
        "environments": envs,
        "primaryEnvironmentId": first.get("primaryEnvironmentId"),
        "layoutMode": "single",
        "isSidebarVisible": True,
        "recentURLs": [],
        "bookmarks": marks,
        "settings": {"appearance": "light", "language": "en", "showBookmarksBar": True,
                     "autoSleepInterval": 0},
        "history": entries,
        "removedEnvironments": [],
    }


def write_state(path, state):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(state, f)
