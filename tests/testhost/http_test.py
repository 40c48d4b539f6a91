"""hk-testhost over HTTP: the served page and policy, the command transport, access, exit codes."""

import base64
import hashlib
import http.client
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
from contextlib import closing
from urllib.parse import urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testhost import (VERSION, WAITING_LINE, FolderLock, TestHost, data_folder,  # noqa: E402
                      seconds_to_end, wait_for)

SOURCE_DIR = os.environ["HK_SOURCE_DIR"]
TESTHOST = os.environ["HK_TESTHOST"]


def ui_file(name):
    with open(os.path.join(SOURCE_DIR, "ui", name), "rb") as f:
        return f.read()


POLICY = ("default-src 'self'; style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
          "font-src https://fonts.gstatic.com; img-src 'self' data:")


class ServedPage(unittest.TestCase):
    def test_assets_policy_and_bridge(self):
        digest = base64.b64encode(hashlib.sha256(ui_file("app.js")).digest()).decode()
        expected_policy = POLICY + "; script-src 'self' 'sha256-%s'" % digest
        with TestHost() as host:
            status, headers, body = host.get("/index.html")
            self.assertEqual(status, 200)
            self.assertEqual(headers["Content-Security-Policy"], expected_policy)
            self.assertTrue(headers["Content-Type"].startswith("text/html"))
            # The page unchanged, with the HTTP bridge loaded first in its head.
            self.assertEqual(body.replace(b'<script src="/__bridge.js"></script>', b"", 1),
                             ui_file("index.html"))
            self.assertLess(body.index(b"/__bridge.js"), body.index(b"styles.css"))
            self.assertEqual(host.get("/")[2], body)
            for name, kind in (("app.js", "text/javascript"), ("styles.css", "text/css")):
                status, headers, data = host.get("/" + name)
                self.assertEqual((status, data), (200, ui_file(name)))
                self.assertTrue(headers["Content-Type"].startswith(kind))
            status, _, bridge = host.get("/__bridge.js")
            self.assertEqual(status, 200)
            self.assertIn(b"__HOARDKIT__", bridge)
            for missing in ("/App.js", "/nope", "/ui/app.js"):
                self.assertEqual(host.get(missing)[0], 404, missing)


class Commands(unittest.TestCase):
    def test_answers_rejections_and_access(self):
        with TestHost() as host:
            cases = [
                # (command, body, content type, origin, answer)
                ("vault_status", b"{}", "application/json", None,
                 '{"ok":{"initialized":false,"unlocked":false,"has_password":false}}'),
                ("vault_status", b"{}", "application/json", host.origin,
                 '{"ok":{"initialized":false,"unlocked":false,"has_password":false}}'),
                ("vault_status", b"{}", "application/json", "http://127.0.0.1:1",
                 '{"err":"Command vault_status not allowed by ACL"}'),
                ("vault_status", b"{}", "application/json", "null",
                 '{"err":"Command vault_status not allowed by ACL"}'),
                ("init_vault", b"[]", "application/json", None,
                 '{"ok":{"initialized":true,"unlocked":true,"has_password":false}}'),
                ("app_version", b"{}", "application/json", None, f'{{"ok":"{VERSION}"}}'),
                ("list_projects", b"[1,2]", "application/json", None, '{"ok":[]}'),
                ("vault_status ", b"{}", "application/json", None,
                 '{"err":"Command vault_status  not found"}'),
                ("Vault_status", b"{}", "application/json", None,
                 '{"err":"Command Vault_status not found"}'),
                ("delete_item", b'{"id":"7"}', "application/json", None,
                 '{"err":"invalid args `id` for command `delete_item`: invalid type: string \\"7\\", expected i64"}'),
                ("notify", b'{"title":"t"}', "application/json", None,
                 '{"err":"invalid args `body` for command `notify`: command notify missing required key body"}'),
                ("notify", b"\x00\x01", "application/octet-stream", None,
                 '{"err":"invalid args `title` for command `notify`: command notify expected a value for key title but the IPC call used a bytes payload"}'),
                ("add_project", b"[]", "application/json", None,
                 '{"err":"invalid args `data` for command `add_project`: command add_project missing required key data"}'),
            ]
            for command, body, kind, origin, answer in cases:
                with self.subTest(command=command, body=body, origin=origin):
                    self.assertEqual(host.invoke_raw(command, body, kind, origin), answer)
            # The vault behind it is real: a project and a secret round-trip.
            pid = host.invoke("add_project", {"data": {"name": "Сайт"}})["ok"]
            item = host.invoke("add_item", {"projectId": pid, "data": {"type": "api", "name": "k"},
                                            "secret": "tok"})["ok"]
            self.assertEqual(host.invoke("reveal_secret", {"id": item}), {"ok": "tok"})


class Lifecycle(unittest.TestCase):
    def test_ends_on_sigterm_and_sigint(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with TestHost() as host:
                host.proc.send_signal(sig)
                self.assertEqual(host.proc.wait(timeout=10), 0)

    def test_an_init_that_waits_for_the_data_folders_lock_blocks_nothing(self):
        with tempfile.TemporaryDirectory(prefix="hk-testhost-") as home, \
                FolderLock(data_folder(home)), TestHost(home=home) as host, \
                closing(http.client.HTTPConnection("127.0.0.1", urlsplit(host.url).port)) as call:
            call.request("POST", "/__invoke/init_vault", b"{}",
                         {"Content-Type": "application/json"})
            wait_for("the waiting line", lambda: WAITING_LINE in host.stderr())
            # The other vault commands answer meanwhile: the wait holds no lock of theirs.
            self.assertEqual(
                host.invoke_raw("vault_status", timeout=2),
                '{"ok":{"initialized":false,"unlocked":false,"has_password":false}}')
            self.assertEqual(host.invoke_raw("list_projects", timeout=2), '{"ok":[]}')
            asked = time.monotonic()
            host.proc.send_signal(signal.SIGTERM)
            took = seconds_to_end(host.proc, asked)
            self.assertIsNotNone(took, "still running 10 s after SIGTERM, the lock held")
            print("ended %.2f s after SIGTERM, the folder's lock held" % took)
            self.assertEqual(host.proc.returncode, 0)
            self.assertLess(took, 2.0)
            with closing(sqlite3.connect("file:%s?mode=ro" % host.vault_path, uri=True)) as db:
                self.assertEqual(db.execute("SELECT * FROM meta").fetchall(), [])

    def test_keyring_refuse_makes_init_fail(self):
        with TestHost("--keyring", "refuse") as host:
            answer = host.invoke("init_vault")
            self.assertIn("err", answer)

    def test_bad_options_and_a_missing_data_folder(self):
        bad = subprocess.run([TESTHOST, "--keyring", "paper"], capture_output=True, text=True,
                             timeout=10)
        self.assertEqual(bad.returncode, 2)
        env = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")}
        run = subprocess.run([TESTHOST, "--keyring", "memory"], env=env, capture_output=True,
                             text=True, timeout=10)
        self.assertEqual(run.returncode, 101)
        self.assertIn('не удалось открыть базу HoardKit: "Не удалось определить папку данных"',
                      run.stderr)
        self.assertEqual(run.stdout, "")


if __name__ == "__main__":
    unittest.main()
