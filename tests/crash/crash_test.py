"""Crash consistency of vault.db: hk-testhost killed with SIGKILL in the middle of a large seed or
of a large delete_project leaves the file whole and either fully before or fully after the
command; a second process on the same file waits for the busy time-out instead of failing."""

import shutil
import sqlite3
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from testhost import TestHost  # noqa: E402


def register(prefix, projects, items, secret_every=3):
    """A register shaped like the sample one: every `secret_every`-th item has a secret."""
    return [{
        "id": f"{prefix}{p}",
        "name": f"Проект {p}",
        "group": "Клиенты",
        "color": "#4f46e5",
        "items": [{
            "type": "hosting",
            "name": f"Сервер {p}-{i}",
            "sub": "VPS, Франкфурт",
            "exp": "2027-01-31",
            "fields": [{"k": "IP", "v": f"10.0.{p % 250}.{i % 250}"},
                       {"k": "Панель", "v": "https://panel.example/" + "x" * 200}],
            **({"secret": f"пароль-{p}-{i}"} if i % secret_every == 0 else {}),
        } for i in range(items)],
    } for p in range(projects)]


def snapshot(path):
    """(integrity, projects, items, items with a secret, meta rows) as another SQLite client sees
    the file; opening it rolls back a hot journal."""
    conn = sqlite3.connect(path, isolation_level=None, timeout=10)
    try:
        integrity = [row[0] for row in conn.execute("PRAGMA integrity_check")]
        one = lambda sql: conn.execute(sql).fetchone()[0]  # noqa: E731
        return (integrity, one("SELECT COUNT(*) FROM projects"), one("SELECT COUNT(*) FROM items"),
                one("SELECT COUNT(*) FROM items WHERE secret_enc IS NOT NULL"),
                one("SELECT COUNT(*) FROM meta"))
    finally:
        conn.close()


class KillDuring:
    """Sends a command from a thread, waits until the rollback journal shows that its
    transaction has started writing, waits `delay` seconds more and kills the host."""

    def __init__(self, host, command, args):
        self.host, self.command, self.args = host, command, args
        self.answer = None
        self.journal = Path(str(host.vault_path) + "-journal")

    def _send(self):
        try:
            self.answer = self.host.invoke(self.command, self.args, timeout=120)
        except Exception as error:  # the connection dies with the host
            self.answer = error

    def run(self, delay):
        """Returns whether the journal was still there right after the kill. With no delay the
        kill comes right after the answer."""
        thread = threading.Thread(target=self._send)
        thread.start()
        deadline = time.monotonic() + 60
        while not self.journal.exists() and thread.is_alive() and time.monotonic() < deadline:
            time.sleep(0.0005)
        if delay is None:
            thread.join()
        else:
            time.sleep(delay)
        self.host.kill()
        hot = self.journal.exists()
        thread.join(timeout=30)
        return hot


def time_uninterrupted(host, command, args):
    """Seconds from the journal's appearance to the answer, for choosing the kill moments."""
    journal = Path(str(host.vault_path) + "-journal")
    done = threading.Event()
    result = {}

    def send():
        result["answer"] = host.invoke(command, args, timeout=120)
        done.set()

    thread = threading.Thread(target=send)
    thread.start()
    while not journal.exists() and not done.is_set():
        time.sleep(0.0005)
    start = time.monotonic()
    done.wait(120)
    thread.join()
    assert "ok" in result["answer"], result["answer"]
    return time.monotonic() - start


# Kill moments as fractions of the uninterrupted write, and once right after the answer.
FRACTIONS = (0.0, 0.2, 0.5, 0.8, None)


def moment(duration, fraction):
    return None if fraction is None else duration * fraction


class CrashConsistency(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="hk-crash-"))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    @staticmethod
    def place(vault, home):
        folder = home / "data/HoardKit/HoardKit/data"
        folder.mkdir(parents=True)
        shutil.copy(vault, folder / "vault.db")

    def restart_and_list(self, home):
        """The program itself opens the killed vault and lists it."""
        with TestHost(home=home) as host:
            status = host.ok("vault_status")
            self.assertTrue(status["initialized"])
            listed = host.ok("list_projects")
        return len(listed), sum(len(p["items"]) for p in listed)

    def test_seed_killed_midway_is_all_or_nothing(self):
        # Larger than SQLite's page cache, so pages reach the file before the commit.
        projects = register("p", 300, 20)
        items = 300 * 20
        secrets = 300 * 7
        with TestHost(home=self.tmp / "timing") as host:
            host.ok("init_vault")
            duration = time_uninterrupted(host, "seed", {"projects": projects})

        outcomes = []
        for n, fraction in enumerate(FRACTIONS):
            home = self.tmp / f"seed-{n}"
            with TestHost(home=home) as host:
                host.ok("init_vault")
                seeding = KillDuring(host, "seed", {"projects": projects})
                hot = seeding.run(moment(duration, fraction))
            listed = self.restart_and_list(home)
            state = snapshot(home / "data/HoardKit/HoardKit/data/vault.db")
            self.assertEqual(state[0], ["ok"], f"kill at {fraction}")
            self.assertEqual(state[4], 1, "the vault stays initialised")
            self.assertIn(state[1:4], [(0, 0, 0), (300, items, secrets)], f"kill at {fraction}")
            self.assertEqual(listed, state[1:3])
            outcomes.append((hot, state[1]))
        # The kills really hit an open transaction, and some landed after the commit.
        self.assertIn((True, 0), outcomes)
        self.assertIn(300, [projects for _, projects in outcomes])

    def test_delete_project_killed_midway_is_all_or_nothing(self):
        prepared = self.tmp / "prepared"
        with TestHost(home=prepared) as host:
            host.ok("init_vault")
            host.ok("seed", {"projects": register("big", 1, 8000) + register("keep", 1, 3)})
        vault = prepared / "data/HoardKit/HoardKit/data/vault.db"
        self.place(vault, self.tmp / "timing")
        with TestHost(home=self.tmp / "timing") as host:
            duration = time_uninterrupted(host, "delete_project", {"id": "big0"})

        outcomes = []
        for n, fraction in enumerate(FRACTIONS):
            home = self.tmp / f"delete-{n}"
            self.place(vault, home)
            with TestHost(home=home) as host:
                deleting = KillDuring(host, "delete_project", {"id": "big0"})
                hot = deleting.run(moment(duration, fraction))
            listed = self.restart_and_list(home)
            state = snapshot(home / "data/HoardKit/HoardKit/data/vault.db")
            self.assertEqual(state[0], ["ok"], f"kill at {fraction}")
            self.assertIn(state[1:3], [(2, 8003), (1, 3)], f"kill at {fraction}")
            self.assertEqual(listed, state[1:3])
            outcomes.append((hot, state[1]))
        self.assertIn((True, 2), outcomes)
        self.assertIn(1, [projects for _, projects in outcomes])


class SharedFile(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="hk-busy-"))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def hold_lock(self, path, seconds):
        """Another process-level client holds an exclusive lock on the file for `seconds`."""
        conn = sqlite3.connect(path, isolation_level=None, check_same_thread=False)
        conn.execute("BEGIN EXCLUSIVE")

        def release():
            time.sleep(seconds)
            conn.execute("ROLLBACK")
            conn.close()

        thread = threading.Thread(target=release)
        thread.start()
        return thread

    def test_a_command_waits_for_a_short_lock_and_gives_up_after_five_seconds(self):
        with TestHost(home=self.tmp) as host:
            host.ok("init_vault")
            holder = self.hold_lock(host.vault_path, 1.5)
            start = time.monotonic()
            project_id = host.ok("add_project", {"data": {"name": "Ждёт"}})
            waited = time.monotonic() - start
            holder.join()
            self.assertGreater(waited, 1.3, "the command waited for the lock")
            self.assertEqual([p["id"] for p in host.ok("list_projects")], [project_id])

            holder = self.hold_lock(host.vault_path, 7)
            start = time.monotonic()
            answer = host.invoke("delete_project", {"id": project_id})
            waited = time.monotonic() - start
            holder.join()
            self.assertIn("locked", answer.get("err", ""), answer)
            self.assertTrue(4.5 < waited < 9, f"gave up after {waited:.1f} s")
            self.assertEqual(len(host.ok("list_projects")), 1, "the refused delete changed nothing")

    def test_two_hosts_on_one_file_take_turns(self):
        with TestHost(home=self.tmp) as first, TestHost(home=self.tmp) as second:
            first.ok("init_vault")
            self.assertTrue(second.ok("vault_status")["initialized"])
            seeding = KillDuring(first, "seed", {"projects": register("p", 300, 20)})
            thread = threading.Thread(target=seeding._send)
            thread.start()
            while not seeding.journal.exists() and thread.is_alive():
                time.sleep(0.0005)
            project_id = second.ok("add_project", {"data": {"name": "Второй процесс"}})
            thread.join(60)
            self.assertIn("ok", seeding.answer)
            ids = [p["id"] for p in first.ok("list_projects")]
            self.assertEqual(len(ids), 301)
            self.assertIn(project_id, ids)


if __name__ == "__main__":
    unittest.main(verbosity=2)
