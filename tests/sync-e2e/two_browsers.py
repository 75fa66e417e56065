#!/usr/bin/env python3
"""Two real browsers sync through the developers' loopback service, as two computers of one
person would.

Each browser has its own home, D-Bus session and keyring (scripts/lib/machines.py), and finds the
service through the program's information file ("QVAPIBaseURL", written with white space around
it). Both sign in with the device code, which the service allows at once. Then:
  - an environment with a SOCKS5 proxy and its password, and a bookmark made on the first, reach
    the second; the proxy password never leaves the first computer (not in the service, not in
    the second one's files or keyring), so the second asks for it;
  - a bookmark renamed on the second comes back to the first; one removed on the first goes from
    the second;
  - a proxy host changed on the second reaches the first, which then no longer offers its saved
    password to the new host;
  - the first is killed with SIGKILL while its push is under way; after its restart nothing is
    lost and nothing is there twice, on either computer or on the service;
  - a bookmark removed on the second is removed on the first, which keeps a safety backup from
    before; restoring that backup on the first (Data pane, "Import…") brings the bookmark back
    and the next sync, merged, keeps it on both computers and the service.

Bookmarks are made, renamed and removed through the address bar's bookmark popover (D-Bus
action, then its buttons on the accessibility bus); sign-in and "Sync Now" through the settings
window's Account pane. The proxy is on the first computer's state file before its first start, as
a file from before the keyring held passwords has it (the program moves the password into the
keyring), and its host is changed on the second computer's state file while that one is closed:
the environment editor sits behind the sidebar's menus, which this test does not reach.

The About window, opened through its action, names the build's own website, not the service the
information file names.

Run by ctest (label gui) inside scripts/lib/display-session; every wait is bounded (QV_E2E_WAIT
seconds, default 30)."""

import argparse
import json
import os
import re
import sys
import tempfile
import time
import traceback
import urllib.parse

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "scripts", "lib"))
import machines  # noqa: E402
import state_file  # noqa: E402
from machines import wait_until  # noqa: E402

PROXY_PASSWORD = "e2eSocksSecretR7q"
PROXY_ENVIRONMENT = state_file.uuid("E", 1)

def other_ids(state, digit_by_kind):
    """The same state with identifiers of another series, so two computers' records differ."""
    text = json.dumps(state)
    for kind, digit in digit_by_kind.items():
        text = re.sub(rf'"{kind}(\d{{7}}-0000-4000-8000-)', rf'"{digit}\1', text)
    return json.loads(text)


class Run:
    def __init__(self, args, root):
        self.args, self.root = args, root
        self.failures = []
        program = machines.install_program(args.binary, os.path.join(root, "program"), "{}")
        self.service = machines.Service(args.service, os.path.join(root, "service"),
                                        os.path.join(root, "service.log"))
        base = self.service.start()
        # As a person might write it: the address with white space and a new line around it.
        with open(os.path.join(root, "program", "share", "quorvel", "info.json"), "w") as f:
            json.dump({"QVAPIBaseURL": f"  {base}\n"}, f)
        bus = machines.accessibility_bus_address()
        os.environ["AT_SPI_BUS_ADDRESS"] = bus
        global accessibility
        sys.path.insert(0, os.path.join(here, "..", "crash-safety"))
        import accessibility  # noqa: E402  (reads AT_SPI_BUS_ADDRESS when imported)
        self.a = machines.Machine("first", root, program, bus)
        self.b = machines.Machine("second", root, program, bus)
        self.pages, self.page_base = machines.serve_pages()

    # ---- checks ----------------------------------------------------------------------------

    def check(self, name, condition, detail=""):
        if condition:
            return True
        self.failures.append(f"{name}{': ' + detail if detail else ''}")
        print(f"FAILED: {self.failures[-1]}", flush=True)
        return False

    # ---- what a person does ----------------------------------------------------------------

    def seed(self, machine, state):
        machine.write_json("state.json", state)
        # The settings window opens on the Account pane.
        machine.write_json("defaults.json", {"settings.selectedPane": "account"}, folder="config")

    def sign_in(self, machine):
        machine.activate("preferences")
        assert accessibility.press_button(machine.process.pid, "Sign In with Browser…", "Account"), \
            f"no Sign In button on {machine.name}"
        wait_until(lambda: machine.read_json("sync.json"), f"{machine.name} to sign in and sync")

    def settings_pane(self, machine, pane):
        machine.activate("preferences")
        assert accessibility.press_button(machine.process.pid, pane), f"no {pane} pane on {machine.name}"

    def sync_now(self, machine):
        self.settings_pane(machine, "Account")
        assert accessibility.press_button(machine.process.pid, "Sync Now", "Account"), \
            f"no Sync Now button on {machine.name}"

    def restore(self, machine, path):
        """Restores the backup at `path` through the Data pane: "Import…", the path typed into the
        file chooser, then "Restore". False when the program does not offer the restore."""
        self.settings_pane(machine, "Data")
        assert accessibility.press_button(machine.process.pid, "Import…", "Data"), f"no Import… on {machine.name}"
        # The chooser takes a typed path ("/" opens its location field) and opens it on Return.
        assert accessibility.find_button(machine.process.pid, "Cancel", "Select Quorvel Backup File"), \
            f"no file chooser on {machine.name}"
        accessibility.type_text(path)
        return accessibility.press_button(machine.process.pid, "Restore", timeout=machines.WAIT / 2)

    def bookmark_popover(self, machine, address, button, new_title=None):
        """Opens `address`, asks for the bookmark popover as Ctrl+D does and presses `button`
        there, after typing `new_title` into its name field when given."""
        machine.open_address(address)
        wait_until(lambda: self.shows(machine, address), f"{machine.name} to show {address}")
        # As a person would, once the new tab is in front: its page's title (its path) in the
        # window's. Until then the bookmark command acts on the tab before it. A page that cannot
        # load (its environment waits for a password) never gets its title: then go on.
        path = urllib.parse.urlsplit(address).path
        try:
            wait_until(lambda: any(name.endswith(path) for name in accessibility.window_names(machine.process.pid)),
                       f"{machine.name}'s window to show {path}", timeout=10)
        except AssertionError:
            pass
        machine.activate("bookmark-page")
        if new_title is not None:
            # The popover opens with its name field focused and its text selected: typing
            # replaces the name, Return saves it.
            assert accessibility.find_button(machine.process.pid, button), f"no bookmark popover on {machine.name}"
            accessibility.type_text(new_title)
            return
        assert accessibility.press_button(machine.process.pid, button), \
            f"no {button} in the popover; {accessibility.describe(machine.process.pid)}"

    def switch_workspace(self, machine, workspace_id):
        """Goes to the next workspace, as the menu does, until `workspace_id` is the active one."""
        for _ in range(len((machine.state() or {}).get("workspaces", [])) + 1):
            if (machine.state() or {}).get("activeWorkspaceId", "").upper() == workspace_id.upper():
                return
            before = machine.state().get("activeWorkspaceId")
            machine.activate("next-workspace")
            wait_until(lambda: machine.state().get("activeWorkspaceId") != before,
                       f"{machine.name} to change workspace")
        raise AssertionError(f"{machine.name} never showed the workspace {workspace_id}")

    def shows(self, machine, address):
        state = machine.state() or {}
        return any(tab.get("urlString") == address for env in state.get("environments", [])
                   for tab in env.get("tabs", []))

    # ---- what is where ---------------------------------------------------------------------

    @staticmethod
    def bookmarks(state):
        return [mark for mark in (state or {}).get("bookmarks", [])]

    def bookmark_urls(self, machine):
        return [mark["urlString"] for mark in self.bookmarks(machine.state())]

    @staticmethod
    def environment(state, environment_id):
        for env in (state or {}).get("environments", []):
            if env["id"].upper() == environment_id.upper():
                return env
        return None

    # ---- the run ---------------------------------------------------------------------------

    def run(self):
        a, b = self.a, self.b
        for machine in (a, b):
            machine.start_session()
        first = state_file.make_state(base_url=self.page_base, environments=2, tabs=2, history=0, bookmarks=0,
                                      proxy_passwords=[PROXY_PASSWORD])
        self.seed(a, first)
        second = other_ids(state_file.make_state(base_url=self.page_base, environments=1, tabs=1, history=0,
                                                 bookmarks=0), {"A": "1", "B": "2", "E": "5"})
        self.seed(b, second)

        # The first computer signs in and uploads its environment with the proxy, and a bookmark.
        a.start()
        a.wait_until_up()
        wait_until(lambda: a.secret(PROXY_ENVIRONMENT, "proxy") == PROXY_PASSWORD,
                   "the proxy password to move into the first keyring")
        self.sign_in(a)
        marked = f"{self.page_base}/marked/1"
        self.bookmark_popover(a, marked, "Save")
        wait_until(lambda: marked in [m.get("urlString") for m in self.service.live_records("bookmark").values()],
                   "the bookmark to reach the service")
        # The service override is for the service only: About names the built-in website.
        a.activate("about")
        shown = wait_until(lambda: accessibility.labels(a.process.pid, "About Quorvel"), "the About window")
        self.check("About shows the built-in website, not the service override",
                   urllib.parse.urlsplit(self.args.built_in).hostname in shown
                   and not any("127.0.0.1" in text for text in shown), str(shown))
        uploaded = self.service.live_records("environment").get(PROXY_ENVIRONMENT.upper())
        self.check("the environment with the proxy reached the service", uploaded is not None)
        self.check("the service got the proxy without its password",
                   PROXY_PASSWORD not in json.dumps(self.service.state()))

        # The second computer signs in, merges and receives both.
        b.start()
        b.wait_until_up()
        b.activate("preferences")
        assert accessibility.press_button(b.process.pid, "Sign In with Browser…", "Account")
        # Both computers hold environments: the first sync asks what to do.
        merged = accessibility.press_button(b.process.pid, "Merge (Recommended)")
        self.check("the second computer asked how to merge", merged,
                   "" if merged else accessibility.describe(b.process.pid))
        wait_until(lambda: self.environment(b.state(), PROXY_ENVIRONMENT) and marked in self.bookmark_urls(b),
                   "the environment and the bookmark to reach the second computer")
        received = self.environment(b.state(), PROXY_ENVIRONMENT)
        proxy = received.get("proxyConfig") or {}
        self.check("the proxy travelled", proxy.get("type") == "socks5" and proxy.get("host") == "127.0.0.1"
                   and proxy.get("username") == "user1", json.dumps(proxy))
        self.check("the second computer has no proxy password (it asks for it)",
                   b.secret(PROXY_ENVIRONMENT, "proxy") == "" and "password" not in proxy)
        self.check("no file of the second computer holds the password",
                   not any(PROXY_PASSWORD.encode() in data for data in b.file_texts().values()))

        # A rename on the second travels back to the first. The bookmark belongs to the first
        # computer's workspace, which the second now has too: its popover finds the bookmark there.
        self.switch_workspace(b, first["activeWorkspaceId"])
        self.bookmark_popover(b, marked, "Save", new_title="Renamed on the second")
        wait_until(lambda: "Renamed on the second" in [m.get("title") for m in
                                                       self.service.live_records("bookmark").values()],
                   "the rename to reach the service")
        self.sync_now(a)
        wait_until(lambda: any(m["title"] == "Renamed on the second" for m in self.bookmarks(a.state())),
                   "the rename to reach the first computer")

        # A removal on the first travels to the second.
        gone = f"{self.page_base}/marked/2"
        self.bookmark_popover(a, gone, "Save")
        wait_until(lambda: gone in [m.get("urlString") for m in self.service.live_records("bookmark").values()],
                   "the second bookmark to reach the service")
        self.sync_now(b)
        wait_until(lambda: gone in self.bookmark_urls(b), "the second bookmark to reach the second computer")
        self.bookmark_popover(a, gone, "Remove")
        wait_until(lambda: gone not in [m.get("urlString") for m in self.service.live_records("bookmark").values()],
                   "the removal to reach the service")
        self.sync_now(b)
        wait_until(lambda: gone not in self.bookmark_urls(b), "the removal to reach the second computer")

        # The first is killed while its push is under way: nothing lost, nothing twice.
        self.service.request("POST", "/test/hold-next-push", {})
        burst = [f"{self.page_base}/burst/{n}" for n in range(1, 4)]
        for address in burst:
            self.bookmark_popover(a, address, "Save")
        # Saved on this computer (the state file is written 0.4 s after a change), and a push of
        # them held on its way.
        wait_until(lambda: all(u in self.bookmark_urls(a) for u in burst), "the bookmarks to be saved")
        wait_until(lambda: self.service.state()["held"] >= 1, "the first computer's push to be under way")
        a.kill()
        self.service.request("POST", "/test/release", {})
        a.start()
        a.wait_until_up()
        self.sync_now(a)
        wait_until(lambda: all(u in [m.get("urlString") for m in self.service.live_records("bookmark").values()]
                               for u in burst), "the bookmarks of the killed push to reach the service")
        self.sync_now(b)
        wait_until(lambda: all(u in self.bookmark_urls(b) for u in burst),
                   "the bookmarks of the killed push to reach the second computer")
        time.sleep(2)  # a second, duplicating push would come within the debounce
        self.sync_now(a)
        for where, urls in (("first computer", self.bookmark_urls(a)), ("second computer", self.bookmark_urls(b)),
                            ("service", [m.get("urlString") for m in self.service.live_records("bookmark").values()])):
            for address in burst + [marked]:
                self.check(f"one bookmark for {address} on the {where}", urls.count(address) == 1,
                           f"{urls.count(address)} found")

        self.restore_is_kept()
        # Last: an environment whose password was dropped waits for it, and its pages with it.
        self.changed_proxy_drops_the_password()

    def changed_proxy_drops_the_password(self):
        a, b = self.a, self.b
        # A proxy host changed on the second: the first keeps no password for the new host.
        b.quit()
        changed = b.state()
        self.environment(changed, PROXY_ENVIRONMENT)["proxyConfig"]["host"] = "127.0.0.2"
        b.write_json("state.json", changed)
        b.start()
        b.wait_until_up()
        self.sync_now(b)
        wait_until(lambda: (self.service.live_records("environment").get(PROXY_ENVIRONMENT.upper()) or {})
                   .get("proxyConfig", {}).get("host") == "127.0.0.2", "the new proxy host to reach the service")
        self.sync_now(a)
        wait_until(lambda: (self.environment(a.state(), PROXY_ENVIRONMENT) or {}).get("proxyConfig", {})
                   .get("host") == "127.0.0.2", "the new proxy host to reach the first computer")
        self.check("password dropped for a changed proxy host", a.secret(PROXY_ENVIRONMENT, "proxy") == "",
                   "the first computer still holds its password for the new host")

    def restore_is_kept(self):
        """A bookmark the second computer removes goes from the first, whose safety backup from
        before that pull is then restored there: the merge that follows keeps it everywhere."""
        a, b = self.a, self.b
        kept = f"{self.page_base}/marked/kept"
        self.bookmark_popover(a, kept, "Save")
        wait_until(lambda: kept in self.service_bookmark_urls(), "the bookmark to restore to reach the service")
        self.sync_now(b)
        wait_until(lambda: kept in self.bookmark_urls(b), "the bookmark to restore to reach the second computer")
        backups_before = set(os.listdir(a.path("Backups"))) if os.path.isdir(a.path("Backups")) else set()
        self.bookmark_popover(b, kept, "Remove")
        wait_until(lambda: kept not in self.service_bookmark_urls(), "the removal to reach the service")
        self.sync_now(a)
        wait_until(lambda: kept not in self.bookmark_urls(a), "the removal to reach the first computer")
        # The pull that deleted a bookmark here was a risky one: a safety backup came first.
        fresh = wait_until(lambda: sorted(set(os.listdir(a.path("Backups"))) - backups_before),
                           "a safety backup on the first computer")
        backup = a.path(os.path.join("Backups", fresh[-1]))
        offered = self.restore(a, backup)
        said = [text for text in accessibility.labels(a.process.pid, "Data") if text.startswith("Restore failed")]
        if not self.check("the safety backup is offered for restore", offered,
                          "" if offered else "; ".join(said) or accessibility.describe(a.process.pid)):
            self.check("the restored bookmark stays after the next sync", False, "not restored")
            return
        # After a restore the next sync is a first one: merge; a removal the service holds for a
        # restored record is a question, answered by keeping it.
        accessibility.press_button(a.process.pid, "Merge (Recommended)")
        accessibility.press_button(a.process.pid, "Keep Them", timeout=machines.WAIT / 3)
        self.sync_now(a)
        try:
            wait_until(lambda: kept in self.bookmark_urls(a) and kept in self.service_bookmark_urls(),
                       "the restored bookmark on the first computer and the service")
            self.sync_now(b)
            wait_until(lambda: kept in self.bookmark_urls(b), "the restored bookmark on the second computer")
            time.sleep(2)  # a later sync that would delete it again
            self.sync_now(a)
            time.sleep(2)
            stays = kept in self.bookmark_urls(a) and kept in self.service_bookmark_urls()
            self.check("the restored bookmark stays after the next sync", stays)
        except AssertionError as error:
            self.check("the restored bookmark stays after the next sync", False, str(error))

    def service_bookmark_urls(self):
        return [mark.get("urlString") for mark in self.service.live_records("bookmark").values()]

    def close(self):
        for machine in (self.a, self.b):
            try:
                machine.stop_session()
            except Exception as error:  # noqa: BLE001  (the report names it; cleanup goes on)
                self.failures.append(f"{machine.name} did not end cleanly: {error}")
        self.service.stop()
        self.pages.shutdown()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--built-in", required=True, help="the build's own service address (QV_API_BASE_URL)")
    args = parser.parse_args()
    # The accessibility bus and display are the caller's: only those of a private test session
    # (scripts/lib/display-session) will do, never a person's own desktop.
    private = os.environ.get("QV_TEST_PRIVATE_SESSION")
    if not private or private != os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("refusing to run outside a private D-Bus session (run it under scripts/lib/display-session)")
        return 1
    root = tempfile.mkdtemp(prefix="qv-two-browsers-")
    run = Run(args, root)
    try:
        run.run()
    except AssertionError as error:
        run.failures.append(str(error))
        traceback.print_exc()
    finally:
        run.close()
    if run.failures:
        print(f"{len(run.failures)} failures; the programs' output is kept in {root}")
        for text in run.failures:
            print("  " + text)
        return 1
    import shutil
    shutil.rmtree(root, ignore_errors=True)
    print("two browsers synced")
    return 0


if __name__ == "__main__":
    sys.exit(main())
