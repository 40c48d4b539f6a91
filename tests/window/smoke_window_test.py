"""Smoke test of the real program with the real page: a fresh start under Xvfb with a private
D-Bus session and keyring creates and seeds the vault, titles the window and draws the page,
without GL on a display that has no GPU.
Saves a screenshot and prints the start-up time and the memory of the whole process tree.

Usage: smoke_window_test.py HOARDKIT ARTIFACTS_DIR   (under xvfb-run and a private bus)
"""

import os
import signal
import sqlite3
import subprocess
import sys
import time
import unittest

from windowing import Program, fresh_env, geometry, main_title, tree_memory, wait_window

HOARDKIT, ARTIFACTS = sys.argv[1:3]


class Smoke(unittest.TestCase):
    def test_first_start(self):
        env = fresh_env()
        app = Program([HOARDKIT], env)
        try:
            # The page's first commands: vault_status, then init_vault, which writes this line.
            first_command = app.wait_stderr(r"^\[vault\] init: ")
            window = wait_window(main_title())
            self.assertEqual(geometry(window), (1200, 800))
            # A write past the file-size limit fails as an error instead of ending the program.
            with open("/proc/%d/status" % app.proc.pid) as status:
                ignored = next(int(line.split()[1], 16) for line in status
                               if line.startswith("SigIgn:"))
            self.assertTrue(ignored & (1 << (signal.SIGXFSZ - 1)), "SIGXFSZ is not ignored")
            self.assert_no_core_dumps(app.proc.pid)
            app.wait_stderr(r"^\[vault\] seed: committed")
            db = os.path.join(env["XDG_DATA_HOME"], "HoardKit", "HoardKit", "data", "vault.db")
            with sqlite3.connect("file:%s?mode=ro" % db, uri=True) as conn:
                self.assertEqual(conn.execute("select count(*) from projects").fetchone()[0], 4)
            # The first paint waits for the page's style sheets; an empty page compresses to a
            # picture of a few hundred bytes, the drawn dashboard to well over a hundred KiB.
            os.makedirs(ARTIFACTS, exist_ok=True)
            shot = os.path.join(ARTIFACTS, "hoardkit-smoke.png")
            end = time.monotonic() + 45
            while True:
                subprocess.run(["import", "-window", "root", shot], check=True, timeout=30)
                if os.path.getsize(shot) > 50000 or time.monotonic() > end:
                    break
                time.sleep(0.5)
            painted = time.monotonic() - app.started
            self.assertGreater(os.path.getsize(shot), 50000, "the page was never drawn")
            time.sleep(3)  # idle
            rss, pss = tree_memory(app.proc.pid)
            subprocess.run(["import", "-window", "root", shot], check=True, timeout=30)
            print("start-up to the page's first command: %.0f ms; first paint seen after %.1f s"
                  % (first_command * 1000, painted))
            print("idle memory of the process tree: RSS %.0f MiB, PSS %.0f MiB"
                  % (rss / 1024, pss / 1024))
            self.assertIsNone(app.proc.poll())

            # A virtual display has no GPU: GTK skipped its GL probe (no GLX driver loaded).
            with open("/proc/%d/maps" % app.proc.pid) as f:
                self.assertFalse("libGLX_" in f.read(), "GTK probed GL")
        finally:
            app.stop()

    def assert_no_core_dumps(self, pid):
        """The running program holds the data key: it may write no core file (that it is not
        dumpable either, only the process itself can see; the bridge test asks it)."""
        with open("/proc/%d/limits" % pid) as f:
            core = [line.split() for line in f if line.startswith("Max core file size")]
        self.assertEqual(core, [["Max", "core", "file", "size", "0", "0", "bytes"]])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
