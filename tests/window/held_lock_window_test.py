"""The real program under Xvfb on a new data folder whose lock another start holds, as one that is
making the vault holds it up to its commit (a D-Bus session of its own, an unlocked gnome-keyring):

1. the close button ends the waiting start at once, with the status of a normal close, and
   nothing is written: no meta row, no key in the keyring;
2. the waiting start answers the window manager's pings throughout, and once the lock is released
   it goes on by itself: it makes the vault, and the page shows the seeded register.

Usage: held_lock_window_test.py HOARDKIT ARTIFACTS_DIR   (run under xvfb-run)
"""

import os
import sqlite3
import sys
import time
import unittest
from contextlib import closing

from windowing import AppWindow, Session, answers_ping, request_close, wait_for
from testhost import WAITING_LINE, FolderLock, seconds_to_end  # noqa: E402 (windowing's path)

HOARDKIT, ARTIFACTS = sys.argv[1:3]
CLOSE_WITHIN = 2.0  # seconds from the close request to the program's end


def query(vault, sql):
    with closing(sqlite3.connect("file:%s?mode=ro" % vault, uri=True, timeout=5)) as db:
        return db.execute(sql).fetchall()


class HeldLock(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.session = Session("hk-window-held-lock-")
        self.addCleanup(self.session.close)
        self.lock = FolderLock(os.path.dirname(self.session.vault))
        self.addCleanup(self.lock.release)

    def start_waiting(self, name):
        """The program started on the held folder, once it says that it waits."""
        app = AppWindow(HOARDKIT, self.session, ARTIFACTS, "held-lock", name)
        self.addCleanup(app.close)
        wait_for("the waiting line", lambda: WAITING_LINE in app.stderr())
        return app

    def test_the_close_button_ends_a_waiting_start_at_once_having_written_nothing(self):
        app = self.start_waiting("close")
        asked = time.monotonic()
        request_close(app.window)
        took = seconds_to_end(app.proc, asked)
        self.assertIsNotNone(took, "still running 10 s after the close request, the lock held")
        print("closed %.2f s after the request, the folder's lock held" % took)
        self.assertEqual(app.proc.returncode, 0)
        self.assertLess(took, CLOSE_WITHIN)
        self.assertEqual(query(self.session.vault, "SELECT * FROM meta"), [])
        self.assertEqual(self.session.stored_key(), "")
        self.assertNotIn("init: creating", app.stderr())

    def test_a_waiting_start_stays_responsive_and_goes_on_once_the_lock_is_released(self):
        app = self.start_waiting("released")
        end = time.monotonic() + 3
        while time.monotonic() < end:
            self.assertTrue(answers_ping(app.window), "the window stopped answering in the wait")
            time.sleep(0.3)
        self.assertEqual(query(self.session.vault, "SELECT * FROM meta"), [])
        self.lock.release()
        wait_for("the dashboard", app.shows_dashboard)
        app.screenshot("dashboard")
        projects = query(self.session.vault, "SELECT id FROM projects ORDER BY sort, rowid")
        self.assertEqual([p for (p,) in projects], ["shop", "corp", "crm", "blog"])
        lines = app.stderr().splitlines()
        self.assertEqual(lines.count(WAITING_LINE), 1)
        self.assertLess(lines.index(WAITING_LINE),
                        lines.index("[vault] init: meta inserted, unlocked"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
