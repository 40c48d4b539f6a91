"""Hostile input through hk-testhost's bridge: every command with every JSON type for every
argument, payloads that are not objects, raw bytes, invalid UTF-8, huge and deeply nested
payloads, calls from other origins. Every answer must be {"ok": ...} or {"err": <text>}, the host
must stay up, and a refused call must leave vault.db byte for byte as it was."""

import json
import os
import resource
import shutil
import stat
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
sys.setrecursionlimit(20000)  # answers may hold values nested a thousand levels deep
from testhost import TestHost  # noqa: E402

# Every kind of JSON value, as literal text (so 7.0 and 1e3 stay as written).
VALUES = {
    "null": "null", "true": "true", "false": "false", "zero": "0", "negative": "-1",
    "i64-max": "9223372036854775807", "i64-min": "-9223372036854775808",
    "u64-max": "18446744073709551615", "huge-int": "1" + "0" * 40, "fraction": "1.5",
    "integral-float": "7.0", "exponent": "1e3", "empty-text": '""', "text": '"x"',
    "digits": '"5"', "channel": '"__CHANNEL__:4294967295"', "bad-channel": '"__CHANNEL__:-1"',
    "cyrillic": '"Проект"', "escapes": '"\\u0000\\ud83d\\ude00\\n"', "empty-array": "[]",
    "array": '[1,"a",null,{}]', "empty-object": "{}", "object": '{"name":"Имя","type":"dns"}',
    "nested": '{"a":[{"b":[[{"c":{}}]]}]}',
}

# The arguments of each command with a value that lets the others be read. The ids point at
# nothing, so the commands that would delete or reveal find nothing to act on.
COMMANDS = {
    "vault_status": {}, "init_vault": {}, "unlock_auto": {}, "list_projects": {},
    "app_version": {}, "check_update": {},
    "unlock_with_password": {"password": '"wrong password"'},
    "set_master_password": {"password": '"x"'},
    "seed": {"projects": "[]"},
    "add_project": {"data": '{"name":"Имя"}'},
    "update_project": {"id": '"no-such-project"', "data": '{"name":"Имя"}'},
    "delete_project": {"id": '"no-such-project"'},
    "add_item": {"projectId": '"no-such-project"', "data": '{"type":"dns"}', "secret": '"s"'},
    "update_item": {"id": "999999", "data": '{"type":"dns"}', "secret": "null"},
    "delete_item": {"id": "999999"},
    "reveal_secret": {"id": "999999"},
    "reveal_path": {"path": '"/nonexistent/hk hostile; $(true)"'},
    "open_in_editor": {"path": '"/nonexistent/hk hostile; $(true)"'},
    "notify": {"title": '"t"', "body": '"b"'},
    "install_update": {"onProgress": '"__CHANNEL__:1"'},
}


def payload(args):
    return ("{" + ",".join(f'"{key}":{value}' for key, value in args.items()) + "}").encode()


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="hk-hostile-"))
        # Stand-ins for the programs that reveal_path and open_in_editor start.
        bin_dir = cls.tmp / "bin"
        bin_dir.mkdir()
        for name in ("xdg-open", "code"):
            (bin_dir / name).write_text("#!/bin/sh\nexit 0\n")
            (bin_dir / name).chmod(stat.S_IRWXU)
        os.environ["PATH"] = f"{bin_dir}:{os.environ['PATH']}"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        # No release feed is reached: the only endpoint is a closed loopback port.
        self.host = TestHost("--keyring", "memory",
                             "--update-endpoint", "https://127.0.0.1:9/latest.json",
                             home=self.tmp / self.id().rsplit(".", 1)[-1])
        self.host.ok("init_vault")
        project = self.host.ok("add_project", {"data": {"name": "Есть"}})
        self.host.ok("add_item", {"projectId": project, "data": {"type": "api", "name": "Ключ"},
                                  "secret": "секрет"})

    def tearDown(self):
        self.host.close()

    def vault_bytes(self):
        return self.host.vault_path.read_bytes()

    def call(self, command, body, content_type="application/json"):
        """Sends one call and checks the answer's shape, that the host lives on, and that a
        refusal changed nothing."""
        if not self.host.alive():
            self.skipTest("the host has ended already")
        before = self.vault_bytes()
        answer = json.loads(self.host.invoke_raw(command, body, content_type=content_type))
        self.assertTrue(self.host.alive(), f"{command} ended the host: {self.host.stderr()[-2000:]}")
        self.assertEqual(len(answer), 1, answer)
        if "err" in answer:
            self.assertIsInstance(answer["err"], str, answer)
            self.assertEqual(self.vault_bytes(), before, f"{command} refused but wrote: {answer}")
        else:
            self.assertIn("ok", answer)
        return answer

    def test_every_json_type_for_every_argument(self):
        for command, args in COMMANDS.items():
            for key in args:
                for name, value in [("missing", None), *VALUES.items()]:
                    with self.subTest(command=command, key=key, value=name):
                        sent = {k: v for k, v in args.items() if k != key}
                        if value is not None:
                            sent[key] = value
                        answer = self.call(command, payload(sent))
                        if value is None and key != "secret":  # the one optional argument
                            self.assertIn(f"missing required key {key}", answer.get("err", ""))

    def test_payloads_that_are_not_objects_and_raw_bytes(self):
        bodies = [b"null", b"[]", b'[{"id":1}]', b'"text"', b"42", b"true", b"",
                  b"{", b'{"id":1,}', b"\xff\xfe\x00garbage", b'{"name":"\xc3\x28"}',
                  b'{"password":"\xed\xa0\x80"}', b'"\\ud800"']
        for command in COMMANDS:
            for body in bodies:
                with self.subTest(command=command, body=body):
                    self.call(command, body)
            with self.subTest(command=command, raw=True):
                answer = self.call(command, b"\xff\x00\xc3(raw", "application/octet-stream")
                if COMMANDS[command]:
                    self.assertIn("used a bytes payload", answer.get("err", ""))

    def test_names_that_are_no_command(self):
        for name in ("Vault_status", "vault", "vault_status%20", "%FF%FE", "%C3%28", "a" * 5000,
                     "list_projects%0A"):
            with self.subTest(name=name):
                answer = self.call(name, b"{}")
                self.assertTrue(answer.get("err", "").endswith(" not found"), answer)

    def test_calls_from_other_origins_are_refused(self):
        for origin in ("http://evil.example", "null", "http://127.0.0.1:1", "hoardkit://app"):
            for command in ("seed", "add_project", "reveal_secret"):
                with self.subTest(origin=origin, command=command):
                    before = self.vault_bytes()
                    answer = self.host.invoke(command, {"projects": [{"id": "x"}], "id": 1,
                                                        "data": {"name": "Чужой"}},
                                              origin=origin)
                    self.assertEqual(answer, {"err": f"Command {command} not allowed by ACL"})
                    self.assertEqual(self.vault_bytes(), before)

    def test_huge_values(self):
        big = "я" * (8 * 1024 * 1024)
        cases = [
            ("add_project", {"data": {"name": "Большой", "desc": big}}),
            ("add_item", {"projectId": "no-such-project", "data": {"type": "x"}, "secret": big}),
            ("seed", {"projects": [{"id": f"n{i}", "items": {}} for i in range(50000)]}),
            ("unlock_with_password", {"password": big}),
            ("set_master_password", {"password": big}),
            ("reveal_secret", {"id": 1, **{f"k{i}": i for i in range(100000)}}),
        ]
        for command, args in cases:
            with self.subTest(command=command):
                self.call(command, json.dumps(args, ensure_ascii=False).encode())

    def test_deeply_nested_values(self):
        for depth in (1000, 100000, 1000000):
            deep = "[" * depth + "]" * depth
            for command, body in [
                ("add_project", '{"data":{"name":"Глубокий","deep":%s}}' % deep),
                ("seed", '{"projects":[{"id":"deep","items":[{"type":"x","f":%s}]}]}' % deep),
                ("list_projects", deep),
                ("update_item", '{"id":1,"data":%s}' % deep),
                # The update commands carry their whole call into a task.
                ("check_update", '{"unread":%s}' % deep),
                ("check_update", deep),
                ("install_update", '{"onProgress":"__CHANNEL__:1","unread":%s}' % deep),
            ]:
                with self.subTest(command=command, depth=depth):
                    answer = self.call(command, body.encode())
                    if depth > 1000 and command != "list_projects":
                        self.assertIn("nested deeper than", answer.get("err", ""))
        # Whatever was stored can still be listed.
        self.assertIsInstance(self.host.ok("list_projects"), list)

    def test_a_write_past_the_file_size_limit_is_an_error_and_changes_nothing(self):
        size = len(self.vault_bytes())
        hard = resource.prlimit(self.host.proc.pid, resource.RLIMIT_FSIZE)[1]
        resource.prlimit(self.host.proc.pid, resource.RLIMIT_FSIZE, (size, hard))
        big = {"data": {"name": "Большой", "desc": "я" * 100000}}
        answer = self.call("add_project", json.dumps(big, ensure_ascii=False).encode())
        self.assertEqual(answer, {"err": "disk I/O error"})
        resource.prlimit(self.host.proc.pid, resource.RLIMIT_FSIZE, (hard, hard))
        self.host.ok("add_project", big)
        self.assertEqual(len(self.host.ok("list_projects")), 2)


if __name__ == "__main__":
    unittest.main(verbosity=1)
