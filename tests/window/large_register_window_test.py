"""The real program under Xvfb with a register of 1,000 projects x 20 items, started several times
(a few at once, each in a desktop session of its own): every start gets through unlocking, listing
and drawing the register to its first update check, and is still running 12 s after that check
was answered, past the time after which WebKit lets go of the script context that it reads the
bridge's answers in.

Usage: large_register_window_test.py HOARDKIT HK_TESTHOST   (under xvfb-run)
"""

import json
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

from windowing import Session

HOARDKIT, TESTHOST = sys.argv[1:3]
STARTS = 6
AT_ONCE = 3
# The page checks for updates once the register is drawn; the check goes to a closed port.
CHECKED = "[update] check error: "
ALIVE_AFTER_CHECK = 12  # seconds


def register(projects=1000, items=20):
    return [{
        "id": f"p{p}", "name": f"Проект {p}", "group": "Клиенты", "color": "#4f46e5",
        "items": [{
            "type": "hosting", "name": f"Сервер {p}-{i}", "sub": "VPS", "exp": "2027-01-31",
            "fields": [{"k": "Панель", "v": "https://panel.example/" + "x" * 200}],
            **({"secret": f"пароль-{p}-{i}"} if i % 3 == 0 else {}),
        } for i in range(items)],
    } for p in range(projects)]


def seed(session):
    """A vault with the large register, its data key in the session's keyring."""
    host = subprocess.Popen([TESTHOST, "--port", "0", "--keyring", "secret-service"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=session.env,
                            text=True)
    try:
        url = re.search(r"listening (http://127\.0\.0\.1:\d+/)", host.stdout.readline()).group(1)
        for command, args in (("init_vault", {}), ("seed", {"projects": register()})):
            request = urllib.request.Request(url + "__invoke/" + command,
                                             data=json.dumps(args).encode(),
                                             headers={"Content-Type": "application/json"})
            answer = json.load(urllib.request.urlopen(request, timeout=120))
            assert "ok" in answer, (command, answer)
    finally:
        host.terminate()
        host.wait(timeout=10)


def start_once():
    """None when the start reached its update check and outlived it, else what went wrong."""
    session = Session("hk-window-large-")
    try:
        seed(session)
        env = dict(session.env, https_proxy="http://127.0.0.1:9", http_proxy="http://127.0.0.1:9")
        with tempfile.TemporaryFile("w+") as log:
            started = time.monotonic()
            proc = subprocess.Popen([HOARDKIT], env=env, stdout=subprocess.DEVNULL, stderr=log)
            try:
                checked = None
                while proc.poll() is None and time.monotonic() - started < 90:
                    if checked is None:
                        log.seek(0)
                        if CHECKED in log.read():
                            checked = time.monotonic()
                    elif time.monotonic() - checked > ALIVE_AFTER_CHECK:
                        return None
                    time.sleep(0.2)
                log.seek(0)
                return "%s after %.1f s, status %r:\n%s" % (
                    "no update check" if checked is None else "ended",
                    time.monotonic() - started, proc.poll(), log.read())
            finally:
                if proc.poll() is None:
                    proc.terminate()
                    proc.wait(timeout=10)
    finally:
        session.close()


class LargeRegister(unittest.TestCase):
    def test_every_start_keeps_running(self):
        outcomes = []

        def run():
            try:
                outcomes.append(start_once())
            except Exception as error:
                outcomes.append(repr(error))

        for first in range(0, STARTS, AT_ONCE):
            threads = [threading.Thread(target=run) for _ in range(first, min(first + AT_ONCE, STARTS))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        self.assertEqual([o for o in outcomes if o is not None], [])
        self.assertEqual(len(outcomes), STARTS)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
