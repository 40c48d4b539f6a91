"""The private-session wrapper leaves nothing behind: after a normal exit, Ctrl+C (SIGINT to its
process group) or SIGTERM, its throwaway home is gone and no process of its session (the command,
the bus, the keyring daemon) is still running, and its exit status is the command's (128 + the
signal's number when interrupted).

Usage: private_session_test.py
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

WRAPPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "private-session")


def processes_with_home(home):
    """The pids of the processes whose environment has HOME=home."""
    marker = b"\0HOME=" + home.encode() + b"\0"
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if marker in b"\0" + f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class PrivateSession(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="hk-session-test-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def start(self, script):
        """The wrapper running `sh -c script` in a process group of its own, once the command has
        printed its HOME (the session is up by then); returns (process, home)."""
        proc = subprocess.Popen([WRAPPER, "sh", "-c", 'echo "$HOME"; ' + script],
                                env=dict(os.environ, TMPDIR=self.tmp), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        self.addCleanup(proc.stdout.close)
        home = proc.stdout.readline().strip()
        self.assertTrue(home.startswith(self.tmp), home)
        return proc, home

    def assert_nothing_left(self, home):
        self.assertEqual(os.listdir(self.tmp), [])
        end = time.monotonic() + 10
        while processes_with_home(home) and time.monotonic() < end:
            time.sleep(0.1)
        self.assertEqual(processes_with_home(home), [])

    def test_a_normal_exit_keeps_the_status_and_leaves_nothing(self):
        proc, home = self.start("secret-tool lookup service none >/dev/null; exit 7")
        self.assertEqual(proc.wait(timeout=60), 7)
        self.assertEqual(proc.stdout.read(), "")
        self.assert_nothing_left(home)

    def test_an_interrupted_session_leaves_nothing(self):
        cases = [("Ctrl+C", lambda p: os.killpg(p.pid, signal.SIGINT), 130),
                 ("SIGTERM", lambda p: os.kill(p.pid, signal.SIGTERM), 143)]
        for name, interrupt, status in cases:
            with self.subTest(name):
                # A command that outlives the interruption unless the session is ended.
                proc, home = self.start("trap '' INT; sleep 120 & sleep 120")
                interrupt(proc)
                self.assertEqual(proc.wait(timeout=30), status)
                self.assert_nothing_left(home)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
