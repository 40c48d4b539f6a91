"""The real program under Xvfb, on a D-Bus session of its own with gnome-keyring and a mock
notification daemon, opening a vault moved from another computer into a keyring that holds the
data key of the user's other vault (in a second data folder):

1. the window shows the lock screen; the master password typed into it opens the dashboard;
2. the reminder check that follows reaches the notification daemon with the page's title and body;
3. the keyring then holds the moved vault's key, so the next start opens the dashboard by itself;
4. the other vault's key was kept, so that vault still opens by itself with its secret.

Usage: lock_unlock_window_test.py HOARDKIT HK_TESTHOST ARTIFACTS_DIR   (run under xvfb-run)
"""

import datetime
import json
import os
import re
import subprocess
import sys
import urllib.request

from windowing import AppWindow, Session, fail, wait_for
from testhost import TestHost  # noqa: E402 (windowing puts tests/support on the path)

HOARDKIT, TESTHOST, ARTIFACTS = sys.argv[1:4]
os.environ["HK_TESTHOST"] = TESTHOST
PASSWORD = "okno parol 7"
RESIDENT_SECRET = "resident-secret-1"
BLUE = "#2f6bff"  # the lock screen's button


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
                "fields": {"Автопродление": "ВЫКЛЮЧЕНО"}, "secret": "moved-secret-1",
            }],
        }]})
        invoke("set_master_password", {"password": PASSWORD})
    finally:
        host.terminate()
        host.wait(timeout=10)


def resident_vault(session):
    """hk-testhost on the user's other data folder, with the real keyring."""
    bus = {k: session.env[k] for k in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
    return TestHost("--keyring", "secret-service", home=os.path.join(session.home, "resident"),
                    env=bus)


def keyring_secrets(session):
    """The secrets of every keyring item of HoardKit: the entry and the kept keys."""
    found = subprocess.run(["secret-tool", "search", "--all", "service", "HoardKit"],
                           capture_output=True, text=True, env=session.env)
    return sorted(line[len("secret = "):] for line in found.stdout.splitlines()
                  if line.startswith("secret = "))


class Window(AppWindow):
    def __init__(self, session, name):
        super().__init__(HOARDKIT, session, ARTIFACTS, "window-lock", name)

    def shows_lock_screen(self):
        path = self.screenshot("now")
        blue = subprocess.run(["convert", path, "-fill", "black", "+opaque", BLUE, "-fill", "white", "-opaque",
                               BLUE, "-format", "%[fx:mean]", "info:"], capture_output=True, text=True).stdout
        return float(blue or 0) > 0.002 and not self.shows_dashboard()


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    expires = (datetime.date.today() + datetime.timedelta(days=3)).isoformat()
    session = Session("hk-window-lock-")
    try:
        prepare_vault(session, expires)
        with resident_vault(session) as resident:
            resident.ok("init_vault")
            resident.ok("seed", {"projects": [{"id": "own", "name": "own.example", "items": [
                {"type": "account", "name": "Своя учётка", "secret": RESIDENT_SECRET}]}]})
        resident_key = session.stored_key()
        if len(resident_key) != 44:
            fail("the other vault's key is not in the keyring: %r" % resident_key)

        first = Window(session, "first")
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
        if len(key) != 44 or key == resident_key:
            fail("the keyring does not hold the data key after the password unlock: %r" % key)
        # The entry holds this vault's key; each of the two keys also has an item of its own.
        if keyring_secrets(session) != sorted([key, key, resident_key]):
            fail("the keyring does not keep both keys: %r" % keyring_secrets(session))

        second = Window(session, "second")
        try:
            wait_for("the dashboard without a password", second.shows_dashboard)
        finally:
            second.close()

        with resident_vault(session) as resident:
            if resident.ok("unlock_auto") is not True:
                fail("the other vault no longer opens by itself")
            item = resident.ok("list_projects")[0]["items"][0]["id"]
            if resident.ok("reveal_secret", {"id": item}) != RESIDENT_SECRET:
                fail("the other vault's secret does not open")
        print("ok: password unlock in the window, reminder delivered, next start unlocked by itself,"
              " the other vault's key kept")
    finally:
        session.close()


if __name__ == "__main__":
    main()
