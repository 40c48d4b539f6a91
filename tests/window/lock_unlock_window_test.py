"""The real program under Xvfb, on a D-Bus session of its own with gnome-keyring and a mock
notification daemon, opening a vault whose data key is not in the keyring:

1. the window shows the lock screen; the master password typed into it opens the dashboard;
2. the reminder check that follows reaches the notification daemon with the page's title and body;
3. the keyring then holds the data key again, so the next start opens the dashboard by itself.

Usage: lock_unlock_window_test.py HOARDKIT HK_TESTHOST ARTIFACTS_DIR   (run under xvfb-run)
"""

import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

import dbus

HOARDKIT, TESTHOST, ARTIFACTS = sys.argv[1:4]
PASSWORD = "okno parol 7"
RAIL = (0x20, 0x27, 0x3A)  # the icon rail of the application frame
BLUE = "#2f6bff"  # the lock screen's button
DEADLINE = 20  # seconds for any one thing to show up


def fail(msg):
    print("FAIL: " + msg, file=sys.stderr)
    sys.exit(1)


def wait_for(what, probe, timeout=DEADLINE):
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
        self.home = tempfile.mkdtemp(prefix="hk-window-lock-")
        self.procs = []
        env = dict(os.environ)
        env.update(
            HOME=self.home,
            XDG_DATA_HOME=os.path.join(self.home, "data"),
            XDG_CACHE_HOME=os.path.join(self.home, "cache"),
            XDG_CONFIG_HOME=os.path.join(self.home, "config"),
            XDG_RUNTIME_DIR=os.path.join(self.home, "runtime"),
        )
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True,
        )
        self.procs.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        keyring = subprocess.run(
            ["gnome-keyring-daemon", "--unlock", "--components=secrets"],
            input="hk-test", capture_output=True, text=True, env=env, check=True,
        )
        for line in keyring.stdout.splitlines():
            key, _, value = line.partition("=")
            if key in ("GNOME_KEYRING_CONTROL", "GNOME_KEYRING_PID"):
                env[key] = value
        self.keyring_pid = int(env.get("GNOME_KEYRING_PID", "0"))
        self.env = env
        self.procs.append(subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        ))
        self.bus = dbus.bus.BusConnection(env["DBUS_SESSION_BUS_ADDRESS"])
        wait_for("the notification daemon", lambda: self.bus.name_has_owner("org.freedesktop.Notifications"))

    def notifications(self):
        mock = self.bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
        calls = mock.GetCalls(dbus_interface="org.freedesktop.DBus.Mock")
        return [(str(a[3]), str(a[4])) for (_, method, a) in calls if method == "Notify"]

    def stored_key(self):
        found = subprocess.run(
            ["secret-tool", "lookup", "service", "HoardKit", "username", "data-encryption-key"],
            capture_output=True, text=True, env=self.env,
        )
        return found.stdout.strip()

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


def prepare_vault(session, expires):
    """A vault with a master password whose key went only to an in-memory credential store."""
    host = subprocess.Popen(
        [TESTHOST, "--port", "0", "--keyring", "memory"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=session.env, text=True,
    )
    try:
        match = re.search(r"listening (http://127\.0\.0\.1:\d+/)", host.stdout.readline())
        if not match:
            fail("hk-testhost did not start")

        def invoke(cmd, args):
            req = urllib.request.Request(
                match.group(1) + "__invoke/" + cmd, data=json.dumps(args).encode(),
                headers={"Content-Type": "application/json"},
            )
            answer = json.load(urllib.request.urlopen(req, timeout=30))
            if "err" in answer:
                fail(cmd + " refused: " + answer["err"])
            return answer["ok"]

        invoke("init_vault", {})
        invoke("seed", {"projects": [{
            "id": "win", "name": "window-test.example", "group": "Клиенты", "color": "#4a90e2",
            "glyph": "domain", "desc": "", "spend": "₽ 0", "trend": [0, 0, 0],
            "items": [{
                "type": "domain", "name": "Домен-тест", "sub": "", "exp": expires,
                "fields": {"Автопродление": "ВЫКЛЮЧЕНО"},
            }],
        }]})
        invoke("set_master_password", {"password": PASSWORD})
    finally:
        host.terminate()
        host.wait(timeout=10)


class Program:
    def __init__(self, session, name):
        self.session = session
        self.name = name
        self.log = open(os.path.join(session.home, name + ".stderr"), "w+")
        self.proc = subprocess.Popen([HOARDKIT], env=session.env, stdout=subprocess.DEVNULL, stderr=self.log)
        self.window = wait_for("the window", self._find_window)

    def _find_window(self):
        if self.proc.poll() is not None:
            fail("HoardKit exited with status %d" % self.proc.returncode)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^HoardKit"],
                               capture_output=True, text=True)
        ids = found.stdout.split()
        return ids[0] if ids else None

    def screenshot(self, label):
        path = os.path.join(ARTIFACTS, "window-lock-%s-%s.png" % (self.name, label))
        subprocess.run(["import", "-window", self.window, path], check=True, env=self.session.env)
        return path

    def shows_dashboard(self):
        path = self.screenshot("now")
        pixel = subprocess.run(["convert", path, "-format", "%[pixel:p{38,560}]", "info:"],
                               capture_output=True, text=True).stdout
        return tuple(int(v) for v in re.findall(r"\d+", pixel)[:3]) == RAIL

    def shows_lock_screen(self):
        path = self.screenshot("now")
        blue = subprocess.run(["convert", path, "-fill", "black", "+opaque", BLUE, "-fill", "white", "-opaque",
                               BLUE, "-format", "%[fx:mean]", "info:"], capture_output=True, text=True).stdout
        return float(blue or 0) > 0.002 and not self.shows_dashboard()

    def stderr(self):
        self.log.seek(0)
        return self.log.read()

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.log.close()


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    expires = (datetime.date.today() + datetime.timedelta(days=3)).isoformat()
    session = Session()
    try:
        prepare_vault(session, expires)
        if session.stored_key():
            fail("the keyring holds a data key before the password unlock")

        first = Program(session, "first")
        try:
            wait_for("the lock screen", first.shows_lock_screen)
            first.screenshot("locked")
            subprocess.run(["xdotool", "windowfocus", "--sync", first.window], check=True)
            subprocess.run(["xdotool", "type", "--delay", "30", PASSWORD], check=True)
            subprocess.run(["xdotool", "key", "Return"], check=True)
            wait_for("the dashboard after the password", first.shows_dashboard)
            first.screenshot("unlocked")

            title = "HoardKit: истекают сроки — 1"
            body = "Домен-тест (window-test.example) — через 3 дн., без автопродления"
            got = wait_for("the reminder notification", session.notifications)
            if got != [(title, body)]:
                fail("notifications received: %r" % got)
            if "[notify] %s | %s\n" % (title, body) not in first.stderr():
                fail("no [notify] line on standard error:\n" + first.stderr())
        finally:
            first.close()

        key = session.stored_key()
        if len(key) != 44:
            fail("the keyring does not hold the data key after the password unlock: %r" % key)

        second = Program(session, "second")
        try:
            wait_for("the dashboard without a password", second.shows_dashboard)
        finally:
            second.close()
        print("ok: password unlock in the window, reminder delivered, next start unlocked by itself")
    finally:
        session.close()


if __name__ == "__main__":
    main()
