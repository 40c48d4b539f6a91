"""The real window under Xvfb with a test page: title, size and minimum size; commands, rejections
and a channel through the real bridge; a frame of another origin refused; an inline script blocked
by the policy; leaving the app refused; a web link handed to the system browser; local storage
kept between runs; the window icon. Then the real program without a data folder ends with status 101 and no window.

Usage: bridge_window_test.py TESTAPP HOARDKIT ARTIFACTS_DIR   (under xvfb-run and a private bus)
"""

import os
import subprocess
import sys
import unittest

from windowing import (VERSION, Program, fresh_env, geometry, icon_sizes, install_handler,
                       main_title, min_size, wait_window, windows_named, wm_class)

TESTAPP, HOARDKIT, ARTIFACTS = sys.argv[1:4]

EXPECTED = [
    "script-start",
    "inline blocked",
    "origin hoardkit://app",
    "direct handler undefined",
    f'version "{VERSION}"',
    'status {"initialized":false,"unlocked":false,"has_password":false}',
    # The process keeps the data key out of core dumps.
    'dumps {"core":[0,0],"dumpable":0}',
    "wrong-type invalid args `id` for command `delete_item`: invalid type: string \"7\", expected i64",
    "unknown Command vault_status  not found",
    "bytes invalid args `title` for command `notify`: command notify expected a value for key "
    "title but the IPC call used a bytes payload",
    "rejected: invalid args `text` for command `test_report`: command test_report expected a value "
    "for key text but the IPC call used a bytes payload",
    'channel [{"event":"chunk","n":0},{"event":"chunk","n":1},{"event":"chunk","n":2}] answer "sent"',
    "runs 1",
    "ready",
    "foreign err Command vault_status not allowed by ACL",
    "still hoardkit://app/index.html",
]


class Window(unittest.TestCase):
    def run_page(self, env, expected):
        app = Program([TESTAPP], env)
        try:
            for want in expected:
                at, line = app.next_line()
                self.assertEqual(line, "[page] " + want)
                if want == "script-start":
                    print("start-up to the page's first script: %.0f ms" % (at * 1000))
            window = wait_window(main_title())
            self.assertEqual(geometry(window), (1200, 800))
            self.assertEqual(min_size(window), (900, 600))
            self.assertEqual(icon_sizes(window), ["32 x 32", "128 x 128"])
            # The application id, which names the installed desktop entry and icon.
            self.assertEqual(wm_class(window), ("app.hoardkit.desktop", "app.hoardkit.desktop"))
            subprocess.run(["xdotool", "mousemove", "--window", window, "600", "400", "click", "1"],
                           check=True)
            self.assertEqual(app.proc.wait(timeout=20), 0)
        finally:
            app.stop()

    def test_window_bridge_and_storage(self):
        env = fresh_env()
        rendering = ["GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER"]
        for name in rendering:
            env.pop(name, None)
        record = install_handler(env, ["x-scheme-handler/http", "x-scheme-handler/https"],
                                 inherited=rendering)
        self.run_page(env, EXPECTED)
        with open(record) as f:
            self.assertEqual(f.read(), "https://example.invalid/docs?q=1\n")
        # The rendering settings that the window chose for GTK and WebKit stay with them.
        self.assertFalse(os.path.exists(record + ".env"))
        # A second run of the same user keeps the page's local storage.
        os.remove(record)
        expected = [("runs 2" if line == "runs 1" else line) for line in EXPECTED]
        self.run_page(env, expected)

    def test_no_display_is_fatal(self):
        env = {k: v for k, v in fresh_env().items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = subprocess.run([HOARDKIT], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 101)
        self.assertIn("failed to run the application: ", run.stderr)

    def test_no_data_folder_is_fatal_before_any_window(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")}
        run = subprocess.run([HOARDKIT], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 101)
        self.assertIn('не удалось открыть базу HoardKit: "Не удалось определить папку данных"\n',
                      run.stderr)
        self.assertEqual(windows_named("HoardKit"), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
