"""The real window under Xvfb with the stress page: a register of 1,000 projects x 20 items seeded
through the bridge, bursts of large answers (the register listed again and again, texts of
millions of letters), each followed by a pause past the time after which WebKit lets go of the
script context that it reads answers in, and a large answer from a task that comes only after
such a pause. The program must live through all of it and end by itself with status 0.

Usage: stress_window_test.py STRESSAPP   (under xvfb-run and a private bus with a keyring)
"""

import sys
import unittest

from windowing import Program, fresh_env

STRESSAPP = sys.argv[1]


class Stress(unittest.TestCase):
    def test_large_answers_and_pauses(self):
        app = Program([STRESSAPP], fresh_env())
        try:
            seen = []
            for want in ["burst 1: 100000 items, 80000051 letters",
                         "burst 2: 100000 items, 80000060 letters",
                         "late answer: 4000003 letters", "done"]:
                try:
                    _, line = app.next_line(timeout=60)
                except Exception:
                    self.fail("no line after %r; status %r" % (seen, app.proc.poll()))
                seen.append(line)
                self.assertEqual(line, "[page] " + want)
            self.assertEqual(app.proc.wait(timeout=30), 0)
        finally:
            app.stop()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
