"""The real program under Xvfb on a fresh data folder, with a D-Bus session of its own, an unlocked
gnome-keyring and a mock notification daemon:

1. the first start creates vault.db and seeds it from the page: 4 projects, 34 items and
   7 secrets, stored encrypted; the dashboard is drawn and saved as a screenshot;
2. a second start opens the vault from the keyring by itself and adds nothing.

Usage: first_start_window_test.py HOARDKIT ARTIFACTS_DIR   (run under xvfb-run)
"""

import base64
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

HOARDKIT, ARTIFACTS = sys.argv[1:3]
RAIL = (0x20, 0x27, 0x3A)  # the icon rail of the application frame, between its upper and lower buttons
PLAIN_SECRETS = ["Kx7-mP2q-Rw9t-Lz4!", "sk_live_4f9a2c7e1b8d3a6", "7351:AAH_k2PzQm8Lw_Xn5", "Mb7#qLr2vN9",
                 "pat_7Hq2_Ln9xW4z", "sk_test_9Xa3Lm7Qp2R", "blue_fox_42_go"]


def fail(msg):
    print("FAIL: " + msg, file=sys.stderr)
    sys.exit(1)


def wait_for(what, probe, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    fail("timed out waiting for " + what)


class Session:
    """A throwaway HOME with its own session bus, unlocked keyring and notification daemon."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="hk-window-first-")
        self.procs = []
        env = dict(os.environ)
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_RUNTIME_DIR=os.path.join(self.home, "runtime"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        self.procs.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        keyring = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                                 input="hk-test", capture_output=True, text=True, env=env, check=True)
        for line in keyring.stdout.splitlines():
            key, _, value = line.partition("=")
            if key in ("GNOME_KEYRING_CONTROL", "GNOME_KEYRING_PID"):
                env[key] = value
        self.keyring_pid = int(env.get("GNOME_KEYRING_PID", "0"))
        # A notification daemon, so the start-up reminder goes out instead of showing a toast.
        self.procs.append(subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.env = env
        self.vault = os.path.join(env["XDG_DATA_HOME"], "HoardKit", "HoardKit", "data", "vault.db")

    def close(self):
        if self.keyring_pid:
            try:
                os.kill(self.keyring_pid, 15)
            except ProcessLookupError:
                pass
        for proc in reversed(self.procs):
            proc.terminate()
            proc.wait(timeout=10)
        shutil.rmtree(self.home, ignore_errors=True)

    def register(self):
        """(projects, items, secrets, every item row) of vault.db, or None while it is not readable."""
        if not os.path.exists(self.vault):
            return None
        try:
            db = sqlite3.connect("file:%s?mode=ro" % self.vault, uri=True, timeout=5)
            try:
                projects = [r[0] for r in db.execute("SELECT id FROM projects ORDER BY sort, rowid")]
                rows = db.execute("SELECT id, project_id, data, secret_enc FROM items ORDER BY id").fetchall()
            finally:
                db.close()
        except sqlite3.Error:
            return None
        return projects, rows


class Program:
    def __init__(self, session, name):
        self.session = session
        self.name = name
        self.log = open(os.path.join(session.home, name + ".stderr"), "w+")
        self.proc = subprocess.Popen([HOARDKIT], env=session.env, stdout=subprocess.DEVNULL, stderr=self.log)
        self.window = wait_for("the window", self._find_window)

    def _find_window(self):
        if self.proc.poll() is not None:
            fail("HoardKit exited with status %d:\n%s" % (self.proc.returncode, self.stderr()))
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^HoardKit"],
                               capture_output=True, text=True)
        ids = found.stdout.split()
        return ids[0] if ids else None

    def screenshot(self, label):
        path = os.path.join(ARTIFACTS, "window-%s-%s.png" % (self.name, label))
        subprocess.run(["import", "-window", self.window, path], check=True, env=self.session.env)
        return path

    def shows_dashboard(self):
        path = self.screenshot("now")
        pixel = subprocess.run(["convert", path, "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]",
                                "-crop", "1x1+38+600", "info:"], capture_output=True, text=True).stdout
        return tuple(int(v) for v in pixel.split(",")) == RAIL

    def title(self):
        return subprocess.run(["xdotool", "getwindowname", self.window], capture_output=True, text=True).stdout.strip()

    def stderr(self):
        self.log.seek(0)
        return self.log.read()

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.log.close()


def check_seeded(register):
    projects, rows = register
    if projects != ["shop", "corp", "crm", "blog"]:
        fail("projects in vault.db: %r" % projects)
    if len(rows) != 34:
        fail("%d items in vault.db, expected 34" % len(rows))
    secrets = [r[3] for r in rows if r[3] is not None]
    if len(secrets) != 7:
        fail("%d items with a secret, expected 7" % len(secrets))
    for enc in secrets:
        raw = base64.b64decode(enc, validate=True)
        if len(raw) < 12 + 1 + 16:
            fail("encrypted secret too short: %r" % enc)
    stored = "".join(r[2] for r in rows) + "".join(secrets)
    leaked = [s for s in PLAIN_SECRETS if s in stored]
    if leaked:
        fail("plain secrets in vault.db: %r" % leaked)


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    session = Session()
    try:
        first = Program(session, "first-start")
        try:
            wait_for("the title", lambda: first.title() == "HoardKit 0.1.3")
            seeded = wait_for("the seeded vault", lambda: (lambda r: r if r and len(r[1]) == 34 else None)(
                session.register()))
            wait_for("the dashboard", first.shows_dashboard)
            time.sleep(2.5)  # let a start-up toast fade before the picture
            first.screenshot("dashboard")
        finally:
            first.close()
        check_seeded(seeded)

        second = Program(session, "second-start")
        try:
            wait_for("the dashboard without a password", second.shows_dashboard)
            time.sleep(1)
        finally:
            second.close()
        again = session.register()
        if again != seeded:
            fail("the second start changed the register")
        print("ok: first start seeded 4 projects, 34 items, 7 encrypted secrets; second start unlocked by itself")
    finally:
        session.close()


if __name__ == "__main__":
    main()
