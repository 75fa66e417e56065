"""Real browsers side by side for tests that need more than one (the two-browser sync test,
scripts/test-crash-safety's signed-in run), and the developers' loopback service they sign in to.

Each Machine is what one computer of a person would be: a home folder, a D-Bus session and an
unlocked GNOME Keyring of its own, so that the program's single-instance name and its passwords
never meet those of another machine. All of them share the caller's X display and accessibility
bus, so one script can reach every program's windows (AT_SPI_BUS_ADDRESS)."""

import http.server
import json
import os
import shutil
import signal
import subprocess
import threading
import time
import urllib.request

APP_ID = "app.quorvel.Quorvel"
OBJECT_PATH = "/app/quorvel/Quorvel"
PASSWORD_SERVICE = APP_ID + ".environment-password"
KEYRING_PASSWORD = "quorvel-test-keyring"
WAIT = float(os.environ.get("QV_E2E_WAIT", "30"))


def wait_until(check, what, timeout=WAIT, every=0.1):
    """Returns check()'s first true value; raises AssertionError naming `what` after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {timeout:.0f} s for {what}")
        time.sleep(every)


class _PageServer(http.server.ThreadingHTTPServer):
    daemon_threads = True


class _PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = f"<!doctype html><title>{self.path}</title><p>{self.path}</p>".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve_pages():
    """A loopback server answering every path with a small page titled after it, on its own
    thread; (server, base address). server.shutdown() ends it."""
    server = _PageServer(("127.0.0.1", 0), _PageHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def accessibility_bus_address():
    """The accessibility bus of the caller's own session (started on demand by its launcher)."""
    result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                             "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
                            capture_output=True, text=True, timeout=30, check=True)
    return result.stdout.strip().removeprefix("('").removesuffix("',)")


def install_program(binary, folder, info):
    """The program as an install holds it: <folder>/bin/quorvel beside share/quorvel/info.json with
    `info` (a dict, or the file's text). A hard link when it can be, else a copy, so a rebuild
    during the run does not pull the program from under it."""
    os.makedirs(os.path.join(folder, "bin"), exist_ok=True)
    os.makedirs(os.path.join(folder, "share", "quorvel"), exist_ok=True)
    program = os.path.join(folder, "bin", "quorvel")
    try:
        os.link(binary, program)
    except OSError:
        shutil.copy2(binary, program)
    with open(os.path.join(folder, "share", "quorvel", "info.json"), "w") as f:
        f.write(info if isinstance(info, str) else json.dumps(info))
    return program


class Service:
    """quorvel-loopback-service on a free port with its data in `folder`."""

    def __init__(self, binary, folder, log_path):
        self.binary, self.folder, self.log_path = binary, folder, log_path
        self.process = None
        self.base_url = None

    def start(self, port=0):
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen([self.binary, "--data", self.folder, "--port", str(port)],
                                        stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL)
        log.close()
        line = self.process.stdout.readline().decode().strip()
        if not line.startswith("listening on "):
            raise SystemExit(f"the loopback service did not start: {line!r}; see {self.log_path}")
        self.base_url = line.removeprefix("listening on ")
        return self.base_url

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base_url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=WAIT) as answer:
            return json.loads(answer.read())

    def state(self):
        return self.request("GET", "/test/state")

    def live_records(self, kind):
        """{id: data} of one record type over every account, tombstones left out."""
        found = {}
        for data in self.state()["sync"].values():
            for record in data["records"]:
                if record["type"] == kind and not record.get("deleted") and record.get("data") is not None:
                    found[record["id"].upper()] = record["data"]
        return found

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Machine:
    """One computer: its own home, session bus and keyring, running the program at `program`."""

    def __init__(self, name, root, program, a11y_bus):
        self.name, self.program = name, program
        self.root = os.path.join(root, name)
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "run")
        self.log_path = os.path.join(self.root, "quorvel.log")
        self.folders = {"data": os.path.join(self.home, ".local/share/Quorvel"),
                        "config": os.path.join(self.home, ".config/Quorvel"),
                        "cache": os.path.join(self.home, ".cache/Quorvel")}
        for folder in self.folders.values():
            os.makedirs(folder, mode=0o700, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith(("XDG_", "DBUS_", "GNOME_KEYRING", "QV_TEST_PRIVATE"))}
        self.env.update({"HOME": self.home, "XDG_RUNTIME_DIR": self.runtime,
                         "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
                         "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                         "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                         "AT_SPI_BUS_ADDRESS": a11y_bus})
        self.bus = None
        self.process = None

    # ---- the session: bus and keyring --------------------------------------------------------

    def start_session(self):
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().decode().strip()
        daemon = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets",
                                 f"--control-directory={self.runtime}/keyring"], input=KEYRING_PASSWORD.encode(),
                                capture_output=True, env=self.env, timeout=WAIT)
        for line in daemon.stdout.decode().splitlines():
            key, _, value = line.partition("=")
            if key == "GNOME_KEYRING_CONTROL":
                self.env[key] = value
        # As scripts/lib/test-session: the daemon must own the name and have its login keyring as
        # the default before the program writes a password.
        wait_until(lambda: "true" in self.dbus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"),
                   f"the keyring of {self.name}")
        wait_until(lambda: "/collection/" in self.dbus("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                       "org.freedesktop.Secret.Service.ReadAlias", "default"),
                   f"the login keyring of {self.name}")

    def stop_session(self):
        self.quit()
        if self.bus and self.bus.poll() is None:
            # The keyring daemon ends with the bus it serves.
            self.bus.terminate()
            self.bus.wait(timeout=WAIT)

    def dbus(self, dest, path, method, *arguments):
        result = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method",
                                 method, *arguments], capture_output=True, text=True, env=self.env, timeout=WAIT)
        return result.stdout if result.returncode == 0 else ""

    def secret(self, environment_id, kind):
        """The password the keyring holds for an environment's "proxy" or "login", or ""."""
        result = subprocess.run(["secret-tool", "lookup", "service", PASSWORD_SERVICE, "account",
                                 f"{environment_id}/{kind}"], capture_output=True, text=True, env=self.env,
                                timeout=WAIT)
        return result.stdout

    # ---- the program -------------------------------------------------------------------------

    def start(self):
        log = open(self.log_path, "ab")
        log.write(f"\n==== start of {self.name}\n".encode())
        self.process = subprocess.Popen([self.program], stdout=log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, env=self.env)
        log.close()

    def answers(self):
        return bool(self.dbus(APP_ID, OBJECT_PATH, "org.gtk.Actions.List"))

    def wait_until_up(self, timeout=WAIT * 3):
        def up():
            if self.process.poll() is not None:
                raise AssertionError(f"{self.name} ended by itself (status {self.process.returncode}); "
                                     f"see {self.log_path}")
            return self.answers()
        wait_until(up, f"{self.name} to come up", timeout)

    def activate(self, action, parameter="[]"):
        subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", OBJECT_PATH, "--method",
                        "org.gtk.Actions.Activate", action, parameter, "{}"], capture_output=True, env=self.env,
                       timeout=WAIT)

    def open_address(self, address):
        """A second start hands the address to the running program and ends."""
        subprocess.run([self.program, address], capture_output=True, env=self.env, timeout=WAIT * 2)

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        wait_until(lambda: "false" in self.dbus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.NameHasOwner", APP_ID),
                   f"the bus name of {self.name} to go")

    def quit(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=WAIT * 2)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"{self.name} did not end within {WAIT * 2:.0f} s of SIGTERM")

    # ---- its files ---------------------------------------------------------------------------

    def path(self, name, folder="data"):
        return os.path.join(self.folders[folder], name)

    def read_json(self, name, folder="data"):
        try:
            with open(self.path(name, folder), "rb") as f:
                return json.loads(f.read())
        except (OSError, ValueError):
            return None

    def write_json(self, name, value, folder="data"):
        with open(self.path(name, folder), "w") as f:
            json.dump(value, f)

    def state(self):
        return self.read_json("state.json")

    def file_texts(self):
        """Every file the program keeps, as bytes by path."""
        found = {}
        for folder in self.folders.values():
            for root, _, names in os.walk(folder):
                for name in names:
                    try:
                        with open(os.path.join(root, name), "rb") as f:
                            found[os.path.join(root, name)] = f.read()
                    except OSError:
                        pass
        return found
