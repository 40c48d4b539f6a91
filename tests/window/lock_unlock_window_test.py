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
import subprocess
import sys
import urllib.request

from windowing import AppWindow, Session, fail, wait_for

HOARDKIT, TESTHOST, ARTIFACTS = sys.argv[1:4]
PASSWORD = "okno parol 7"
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
                "fields": {"Автопродление": "ВЫКЛЮЧЕНО"},
            }],
        }]})
        invoke("set_master_password", {"password": PASSWORD})
    finally:
        host.terminate()
        host.wait(timeout=10)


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
        if session.stored_key():
            fail("the keyring holds a data key before the password unlock")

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
        if len(key) != 44:
            fail("the keyring does not hold the data key after the password unlock: %r" % key)

        second = Window(session, "second")
        try:
            wait_for("the dashboard without a password", second.shows_dashboard)
        finally:
            second.close()
        print("ok: password unlock in the window, reminder delivered, next start unlocked by itself")
    finally:
        session.close()


if __name__ == "__main__":
    main()
