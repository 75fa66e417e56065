#!/usr/bin/env python3
"""Kills the real program with SIGKILL at random moments, over and over, and checks after each
kill what a person would find on the next start.

Run through scripts/test-crash-safety, which gives it an X server, a D-Bus session, a keyring
and a home folder of its own. The program runs on a real state (several workspaces and
environments, pages on a loopback server, proxy and login passwords that the first start moves
into the keyring) and is changed through what it already offers: addresses handed to the running
instance on the command line, and its application actions over D-Bus, as the menus use them.

Beside the state it holds an installed extension, whose switch in the settings window's
Extensions pane is turned through the accessibility bus (so "extensions.json" is rewritten), a
sync state and a safety backup.

With --signed-in the program is signed in to the developers' loopback service (--service, the
quorvel-loopback-service program; its address reaches the program through the information file
of an installed copy) instead of holding a seeded sync state, so that every change is also
pushed and "sync.json" and the safety backups are written while the kills land (the service
deletes a bookmark now and then, as another computer would, so that pulls are risky ones). Then
"sync.json" must exist after every kill and still name the signed-in user, and no password may
reach the service.

After each kill, before the next start:
  - every file of CHECKED_FILES decodes;
  - nothing that the last save seen complete held is gone (environments, workspaces, bookmarks,
    history entries, tabs other than those closed since);
  - no password is found in any file of the data, config or cache folder;
and once the program is up again: no file was set aside as unreadable, no temporary file of an
interrupted write is left, and the keyring still holds every password.
"""

import argparse
import glob
import json
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
import machines  # noqa: E402
import state_file  # noqa: E402

import accessibility  # noqa: E402

APP_ID = "app.quorvel.Quorvel"
OBJECT_PATH = "/app/quorvel/Quorvel"
PASSWORD_SERVICE = APP_ID + ".environment-password"
PROXY_PASSWORDS = ["kill9proxyQ7x2v", "kill9proxyM3k8d"]
LOGIN_PASSWORDS = ["kill9loginZ5r1p", "kill9loginW9c4t"]
TEMPORARY_FILE = re.compile(r"^\..+\.tmp-[0-9a-f]{16}$")
EXTENSION_ID = "C0FFEE00-0000-4000-8000-000000000001"
# Folders below the data folder that hold files the program writes.
WRITTEN_SUBFOLDERS = ["Extensions", "Backups"]


def decode_json_object(data):
    value = json.loads(data.decode("utf-8"))
    if not isinstance(value, dict):
        raise ValueError("not a JSON object")
    return value


def decode_state(data):
    state = decode_json_object(data)
    for key in ("workspaces", "environments", "bookmarks", "history"):
        if not isinstance(state.get(key), list):
            raise ValueError(f"no list under \"{key}\"")
    for env in state["environments"]:
        if not env.get("tabs"):
            raise ValueError(f"environment {env.get('id')} has no tabs")
    return state


def decode_profile(data):
    text = data.decode("ascii").strip()
    if not re.fullmatch(r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}", text):
        raise ValueError(f"no identifier: {text!r}")
    return text


def decode_extension_list(data):
    records = json.loads(data.decode("utf-8"))
    if not isinstance(records, list):
        raise ValueError("not a list")
    for record in records:
        missing = {"id", "name", "version", "isEnabled", "installedAt", "fileName"} - set(record)
        if missing:
            raise ValueError(f"a record lacks {sorted(missing)}")
    return records


def decode_sync_meta(data):
    meta = decode_json_object(data)
    for key in ("userId", "epoch", "cursor", "records"):
        if key not in meta:
            raise ValueError(f"no \"{key}\"")
    return meta


# Every file the program saves, as (folder, file name or glob pattern, decoder, must exist).
# A new kind of file is one more line here.
CHECKED_FILES = [
    ("data", "state.json", decode_state, True),
    ("data", "keyring-profile", decode_profile, True),
    ("data", "sync.json", decode_sync_meta, False),
    ("data", "Extensions/extensions.json", decode_extension_list, True),
    ("data", "Backups/sync-backup-*.json", decode_state, False),
    ("config", "defaults.json", decode_json_object, False),
]


class SaveWatcher(threading.Thread):
    """Reads the state file whenever a new one is in place. A rename replaces the file whole, so
    every version seen must decode; the last one seen is the last save known to be complete."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.stop = threading.Event()
        self.last = None          # (state, mtime in seconds)
        self.saves = 0
        self.faults = []
        self._seen = None

    def poll(self):
        try:
            st = os.stat(self.path)
        except FileNotFoundError:
            return
        key = (st.st_ino, st.st_mtime_ns, st.st_size)
        if key == self._seen:
            return
        try:
            with open(self.path, "rb") as f:
                data = f.read()
            state = decode_state(data)
        except (OSError, ValueError) as error:
            # The file may have been replaced between the stat and the open: look again.
            try:
                if (os.stat(self.path).st_ino, os.stat(self.path).st_mtime_ns) != key[:2]:
                    return
            except FileNotFoundError:
                return
            self.faults.append(f"a state file in place did not decode: {error}")
            self._seen = key
            return
        self._seen = key
        self.saves += 1
        self.last = (state, st.st_mtime_ns / 1e9)

    def run(self):
        while not self.stop.is_set():
            self.poll()
            time.sleep(0.005)


class Session:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.binary = args.binary
        home = os.environ["HOME"]
        self.folders = {
            "data": os.path.join(os.environ.get("XDG_DATA_HOME", home + "/.local/share"), "Quorvel"),
            "config": os.path.join(os.environ.get("XDG_CONFIG_HOME", home + "/.config"), "Quorvel"),
            "cache": os.path.join(os.environ.get("XDG_CACHE_HOME", home + "/.cache"), "Quorvel"),
        }
        self.state_path = os.path.join(self.folders["data"], "state.json")
        self.log_path = os.path.join(args.logs, "quorvel.log")
        self.process = None
        self.known = None          # the last state known to be saved whole
        self.known_at = 0.0
        self.closes = []           # times a tab close was asked for
        self.faults = []
        self.stats = {"kills": 0, "kills at start-up": 0, "saves seen": 0, "writes cut short": 0, "aimed at a write": 0,
                      "actions": 0, "extension switched": 0}
        self.seeded = {}           # path -> what prepare() wrote there that must stay readable
        self.switched_just_now = False
        self.service = None
        self.signed_in_user = None
        self.removed_remotely = set()  # bookmarks another computer deleted: gone on purpose
        self.sync_files_seen = set()   # (name, mtime) of sync.json and safety backups, to count writes
        if args.signed_in:
            self.service = machines.Service(args.service, os.path.join(args.logs, "service"),
                                            os.path.join(args.logs, "service.log"))
            address = self.service.start()
            self.binary = machines.install_program(args.binary, os.path.join(args.logs, "program"),
                                                   {"QVAPIBaseURL": address})

    # ---- the program ------------------------------------------------------------------------

    def start(self):
        log = open(self.log_path, "ab")
        log.write(f"\n==== start {self.stats['kills'] + 1}\n".encode())
        self.process = subprocess.Popen([self.binary], stdout=log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        log.close()

    def answers(self):
        result = subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", OBJECT_PATH,
                                 "--method", "org.gtk.Actions.List"], capture_output=True, timeout=30)
        return result.returncode == 0

    def wait_until_up(self, timeout=90):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise SystemExit(f"the program ended by itself (status {self.process.returncode}); see {self.log_path}")
            if self.answers():
                return
            time.sleep(0.1)
        raise SystemExit(f"the program did not come up in {timeout} s; see {self.log_path}")

    def activate(self, action, parameter="[]"):
        subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", OBJECT_PATH,
                        "--method", "org.gtk.Actions.Activate", action, parameter, "{}"],
                       capture_output=True, timeout=30)

    def open_address(self, address):
        # A second start hands the address to the running one and ends.
        subprocess.run([self.binary, address], capture_output=True, timeout=60)

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.stats["kills"] += 1
        # The bus name goes with the process; the next start must not find it still taken.
        for _ in range(100):
            result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                     "--object-path", "/org/freedesktop/DBus", "--method",
                                     "org.freedesktop.DBus.NameHasOwner", APP_ID], capture_output=True, text=True)
            if "false" in result.stdout:
                break
            time.sleep(0.05)

    def quit(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.fault("the program did not end within 60 s of SIGTERM")
            self.process.kill()
            self.process.wait()

    # ---- changes a person makes -------------------------------------------------------------

    def make_change(self, base_url):
        """Makes one change; says "extension" for a switch of the extension."""
        self.stats["actions"] += 1
        self.switched_just_now = False
        roll = self.rng.random()
        if roll < 0.26:
            self.open_address(f"{base_url}/opened/{self.rng.randint(1, 40)}")
        elif roll < 0.38:
            self.activate("new-tab")
        elif roll < 0.48:
            self.activate(self.rng.choice(["next-tab", "previous-tab"]))
        elif roll < 0.56:
            self.activate("toggle-sidebar")
        elif roll < 0.64:
            self.activate(self.rng.choice(["layout-single", "layout-side-by-side", "layout-grid"]))
        elif roll < 0.74:
            self.activate("switch-to-environment", f"[<int32 {self.rng.randint(1, 4)}>]")
        elif roll < 0.80:
            self.activate(self.rng.choice(["next-workspace", "previous-workspace"]))
        elif roll < 0.86:
            self.activate("toggle-bookmarks-bar")
        elif roll < 0.88:
            self.activate("toggle-device-mode")
        elif roll < 0.96:
            self.switch_extension()
            return "extension"
        else:
            self.closes.append(time.time())
            self.activate("close-tab")

    def switch_extension(self):
        """Turns the installed extension on or off with its switch in the settings window, found
        on the accessibility bus as a person's screen reader would find it."""
        self.activate("preferences")
        # The settings window is titled after its pane, which the defaults chose.
        if accessibility.toggle_switch(self.process.pid, "Extensions", "Enabled"):
            self.stats["extension switched"] += 1
            self.switched_just_now = True

    # ---- checks -----------------------------------------------------------------------------

    def fault(self, text):
        self.faults.append(f"after kill {self.stats['kills']}: {text}")
        print("FAULT:", self.faults[-1], flush=True)

    def files_of(self, folder, pattern):
        return sorted(glob.glob(os.path.join(self.folders[folder], pattern)))

    def check_files_decode(self):
        decoded = {}
        for folder, pattern, decode, required in CHECKED_FILES:
            paths = self.files_of(folder, pattern)
            if self.signed_in_user is not None and pattern == "sync.json":
                required = True
            if required and not paths:
                self.fault(f"{folder}/{pattern} is missing")
            for path in paths:
                try:
                    with open(path, "rb") as f:
                        decoded[path] = decode(f.read())
                except (OSError, ValueError) as error:
                    self.fault(f"{path} does not decode: {error}")
        meta = decoded.get(os.path.join(self.folders["data"], "sync.json"))
        if self.signed_in_user is not None and meta is not None and meta["userId"] != self.signed_in_user:
            self.fault(f"sync.json names the user {meta['userId']!r}, not the signed-in one")
        return decoded

    def check_seeded_files_kept(self, decoded):
        for path, ids in self.seeded.items():
            if path not in decoded:
                self.fault(f"{os.path.relpath(path, self.folders['data'])} is gone")
            elif ids is not None and not ids <= {record["id"].upper() for record in decoded[path]}:
                self.fault(f"a record of {os.path.basename(path)} is gone")

    def check_nothing_lost(self, state):
        if self.known is None or state is None:
            return
        def ids(document, key):
            return {item["id"] for item in document.get(key) or []}
        for key in ("workspaces", "environments", "bookmarks", "history", "removedEnvironments"):
            missing = ids(self.known, key) - ids(state, key) - self.removed_remotely
            if missing:
                self.fault(f"{len(missing)} of {key} saved before are gone: {sorted(missing)[:3]}")
        tabs_before = {tab["id"] for env in self.known["environments"] for tab in env["tabs"]}
        tabs_after = {tab["id"] for env in state["environments"] for tab in env["tabs"]}
        # A close asked for just before the save seen may be in that save already: a little slack.
        closed = sum(1 for at in self.closes if at >= self.known_at - 0.5)
        if len(tabs_before - tabs_after) > closed:
            self.fault(f"{len(tabs_before - tabs_after)} tabs saved before are gone, {closed} were closed since")

    def check_no_password_outside_keyring(self):
        secrets = [p.encode() for p in PROXY_PASSWORDS + LOGIN_PASSWORDS]
        for folder in self.folders.values():
            for root, _, names in os.walk(folder):
                for name in names:
                    path = os.path.join(root, name)
                    try:
                        with open(path, "rb") as f:
                            data = f.read()
                    except OSError:
                        continue
                    for secret in secrets:
                        if secret in data:
                            self.fault(f"a password is written in {path}")
        if self.service is not None:
            pushed = json.dumps(self.service.state()).encode()
            if any(secret in pushed for secret in secrets):
                self.fault("a password reached the sync service")

    def written_folders(self):
        return list(self.folders.values()) + [os.path.join(self.folders["data"], sub) for sub in WRITTEN_SUBFOLDERS]

    def count_temporary_files(self):
        found = []
        for folder in self.written_folders():
            if os.path.isdir(folder):
                found += [os.path.join(os.path.basename(folder), name) for name in os.listdir(folder)
                          if TEMPORARY_FILE.match(name)]
        return found

    def check_after_restart(self):
        for folder, pattern in (("data", "*.unreadable-*"), ("config", "*.unreadable-*"),
                                ("data", "Extensions/*.unreadable-*")):
            aside = self.files_of(folder, pattern)
            if aside:
                self.fault(f"the program set aside {', '.join(os.path.basename(p) for p in aside)}")
        for name in self.count_temporary_files():
            self.fault(f"the temporary file {name} of an interrupted write is still there")
        self.check_keyring()

    def check_keyring(self):
        state = self.known or {}
        for env in state.get("environments", []):
            for kind, config, passwords in (("proxy", "proxyConfig", PROXY_PASSWORDS),
                                            ("login", "credential", LOGIN_PASSWORDS)):
                if config not in env:
                    continue
                index = int(env["id"][1:8], 16) - 1
                if index >= len(passwords):
                    continue
                result = subprocess.run(["secret-tool", "lookup", "service", PASSWORD_SERVICE,
                                         "account", f"{env['id']}/{kind}"], capture_output=True, text=True)
                if result.stdout != passwords[index]:
                    self.fault(f"the keyring lost the {kind} password of {env['id']}")

    # ---- the run ----------------------------------------------------------------------------

    def prepare(self, base_url):
        os.makedirs(self.folders["data"], mode=0o700, exist_ok=True)
        state = state_file.make_state(base_url=base_url, environments=8, workspaces=2, tabs=40, history=400,
                                      bookmarks=1500, proxy_passwords=PROXY_PASSWORDS,
                                      login_passwords=LOGIN_PASSWORDS)
        state["settings"]["autoSleepInterval"] = 0
        state_file.write_state(self.state_path, state)
        self.seed_other_files(state)
        # The first start moves the passwords into the keyring and rewrites the file without them.
        self.start()
        self.wait_until_up()
        if self.service is not None:
            self.sign_in()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(self.state_path, "rb") as f:
                if not any(p.encode() in f.read() for p in PROXY_PASSWORDS + LOGIN_PASSWORDS):
                    break
            time.sleep(0.2)
        self.quit()
        with open(self.state_path, "rb") as f:
            self.known = decode_state(f.read())
        self.known_at = time.time()
        self.check_no_password_outside_keyring()
        self.check_keyring()

    def sign_in(self):
        """Signs in through the settings window's Account pane (the service allows the code at
        once) and waits for the first sync to upload everything."""
        self.activate("preferences")
        if not accessibility.press_button(self.process.pid, "Sign In with Browser…", "Account", timeout=60):
            raise SystemExit(f"no Sign In button in the settings window; see {self.log_path}")
        meta_path = os.path.join(self.folders["data"], "sync.json")
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            try:
                with open(meta_path, "rb") as f:
                    meta = decode_sync_meta(f.read())
                if meta.get("records"):
                    self.signed_in_user = meta["userId"]
                    break
            except (OSError, ValueError):
                pass
            time.sleep(0.2)
        else:
            raise SystemExit(f"the first sync did not end within 120 s; see {self.log_path}")
        # Later starts open the settings window on the Extensions pane again.
        self.quit()
        defaults_path = os.path.join(self.folders["config"], "defaults.json")
        with open(defaults_path) as f:
            defaults = json.load(f)
        defaults["settings.selectedPane"] = "extensions"
        with open(defaults_path, "w") as f:
            json.dump(defaults, f)
        self.start()
        self.wait_until_up()

    def seed_other_files(self, state):
        """An unpacked extension with its list, a sync state and a safety backup, as a person who
        used them has; the settings window opens on the Extensions pane."""
        data = self.folders["data"]
        folder = os.path.join(data, "Extensions", EXTENSION_ID)
        os.makedirs(folder, mode=0o700)
        with open(os.path.join(folder, "manifest.json"), "w") as f:
            json.dump({"manifest_version": 3, "name": "Kill Test", "version": "1.0"}, f)
        records = [{"id": EXTENSION_ID.lower(), "name": "Kill Test", "version": "1.0", "isEnabled": True,
                    "installedAt": "2026-01-01T00:00:00Z", "fileName": EXTENSION_ID}]
        # A signed-in run gets its sync state from the service, and opens the settings window on
        # the Account pane to sign in.
        pane = "account" if self.service is not None else "extensions"
        seeds = {
            os.path.join(data, "Extensions", "extensions.json"): (json.dumps(records), {EXTENSION_ID}),
            os.path.join(data, "Backups", "sync-backup-20260101-000000.json"): (json.dumps(state), None),
            os.path.join(self.folders["config"], "defaults.json"): (json.dumps({"settings.selectedPane": pane}), None),
        }
        if self.service is None:
            seeds[os.path.join(data, "sync.json")] = (json.dumps({"userId": "user-1", "epoch": "e1", "cursor": 3,
                                                                  "records": {}}), None)
        for path, (text, ids) in seeds.items():
            for secret in PROXY_PASSWORDS + LOGIN_PASSWORDS:
                text = text.replace(secret, "")
            os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
            # Signed in, new safety backups come in and the oldest go (five are kept): the seeded
            # one must decode while it is there, not stay.
            rotated = self.service is not None and os.path.basename(os.path.dirname(path)) == "Backups"
            if not path.startswith(self.folders["config"]) and not rotated:
                self.seeded[path] = ids

    def remove_remotely(self):
        """Deletes one bookmark on the service as another computer would: the next pull is a
        risky one, which writes a safety backup before it deletes the bookmark here."""
        left = sorted({mark["id"] for mark in (self.known or {}).get("bookmarks", [])} - self.removed_remotely)
        if not left:
            return
        chosen = self.rng.choice(left)
        self.removed_remotely.add(chosen)
        for spelling in {chosen, chosen.lower()}:
            if self.service.request("POST", "/test/remove", {"type": "bookmark", "id": spelling})["removed"]:
                self.stats["removed remotely"] = self.stats.get("removed remotely", 0) + 1
                return

    def cycle(self, base_url):
        if self.service is not None and self.rng.random() < 0.3:
            self.remove_remotely()
        watcher = SaveWatcher(self.state_path)
        watcher.start()
        self.start()
        if self.rng.random() < 0.2:
            # Start-up: loading, the keyring, the first pages and whatever they save.
            time.sleep(self.rng.uniform(0.0, 2.5))
            self.stats["kills at start-up"] += 1
            up = False
        else:
            self.wait_until_up()
            up = True
            self.check_after_restart()
            for _ in range(self.rng.randint(1, 6)):
                if self.make_change(base_url) == "extension" and self.rng.random() < 0.5:
                    break
                time.sleep(self.rng.uniform(0.0, 0.5))
            roll = self.rng.random()
            if self.switched_just_now:
                # The list is written at once and quickly: aim at that write.
                self.stats["aimed at a write"] += 1
                self.wait_for_a_write(timeout=1.0)
            elif roll < 0.35:
                self.stats["aimed at a write"] += 1
                self.wait_for_a_write(timeout=2.0)
            elif roll < 0.65:
                # The debounced save comes 0.4 s after the last change.
                time.sleep(self.rng.uniform(0.3, 0.6))
            else:
                time.sleep(self.rng.uniform(0.0, 1.5))
        self.kill()
        watcher.stop.set()
        watcher.join()
        watcher.poll()
        for text in watcher.faults:
            self.fault(text)
        self.stats["saves seen"] += watcher.saves

        left = self.count_temporary_files()
        if left:
            self.stats["writes cut short"] += 1
        if self.service is not None:
            self.count_sync_writes()
        decoded = self.check_files_decode()
        self.check_seeded_files_kept(decoded)
        after = decoded.get(self.state_path)
        # What a save made before the kill held must still be there; the newest known save is the
        # watcher's last, or the file found now when no save was seen in this run.
        if watcher.last is not None:
            self.check_nothing_lost_between(watcher.last)
        self.check_nothing_lost(after)
        if after is not None:
            self.known = after
            self.known_at = os.stat(self.state_path).st_mtime
        self.check_no_password_outside_keyring()
        return up

    def count_sync_writes(self):
        """Counts the versions of "sync.json" and the safety backups found after kills, so a run
        shows that they were written while it killed."""
        for path in self.files_of("data", "sync.json") + self.files_of("data", "Backups/sync-backup-*.json"):
            try:
                seen = (path, os.stat(path).st_mtime_ns)
            except FileNotFoundError:
                continue
            if seen not in self.sync_files_seen:
                self.sync_files_seen.add(seen)
                key = "sync.json written" if path.endswith("sync.json") else "safety backups written"
                self.stats[key] = self.stats.get(key, 0) + 1

    def wait_for_a_write(self, timeout):
        """Returns as soon as a temporary file of a write in progress appears (or at the timeout),
        so that the kill lands inside the write."""
        folders = [folder for folder in self.written_folders() if folder != self.folders["cache"]]
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for folder in folders:
                try:
                    with os.scandir(folder) as entries:
                        if any(TEMPORARY_FILE.match(entry.name) for entry in entries):
                            return
                except FileNotFoundError:
                    pass

    def check_nothing_lost_between(self, seen):
        state, mtime = seen
        self.check_nothing_lost(state)
        self.known, self.known_at = state, mtime

    def run(self):
        server, base_url = machines.serve_pages()
        started = time.monotonic()
        self.prepare(base_url)
        for _ in range(self.args.kills):
            self.cycle(base_url)
            if self.stats["kills"] % 10 == 0:
                print(f"{self.stats['kills']} kills, {len(self.faults)} faults, "
                      f"{self.stats['writes cut short']} writes cut short", flush=True)
            if self.faults and self.args.stop_at_fault:
                break
        # A last start, then a clean quit: the program comes up on what the last kill left.
        self.start()
        self.wait_until_up()
        self.check_after_restart()
        self.quit()
        self.check_files_decode()
        self.stats["seconds"] = round(time.monotonic() - started)
        server.shutdown()
        if self.service is not None:
            self.service.stop()
        print(json.dumps(self.stats))
        if self.faults:
            print(f"{len(self.faults)} faults:")
            for text in self.faults:
                print("  " + text)
            return 1
        print(f"survived {self.stats['kills']} kills")
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kills", type=int, default=100)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--binary", required=True)
    parser.add_argument("--logs", required=True, help="folder for the program's output")
    parser.add_argument("--stop-at-fault", action="store_true")
    parser.add_argument("--signed-in", action="store_true", help="signed in to the loopback service")
    parser.add_argument("--service", help="the quorvel-loopback-service program (with --signed-in)")
    args = parser.parse_args()
    if args.signed_in and not args.service:
        parser.error("--signed-in needs --service")
    os.makedirs(args.logs, exist_ok=True)
    print(f"seed {args.seed}, {args.kills} kills{', signed in' if args.signed_in else ''}", flush=True)
    sys.exit(Session(args).run())


if __name__ == "__main__":
    main()
