"""The four desktop commands for real, through hk-testhost: notifications to a private
notification daemon, the file manager over D-Bus or xdg-open, and the editor, with stand-in
programs first on PATH that record the arguments they receive."""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from urllib.parse import unquote

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testhost import TestHost, wait_for  # noqa: E402

import dbus  # Debian's python3-dbus (run with /usr/bin/python3)

TRICKY = "dir with 'quotes' \"double\" ; $(touch pwned) `id` & end"


class PrivateBus:
    """A session bus of our own, optionally with mock services on it."""

    def __init__(self):
        self.procs = []
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(bus)
        self.address = bus.stdout.readline().strip()
        self.bus = dbus.bus.BusConnection(self.address)

    def mock(self, *args):
        """Starts python-dbusmock with `args` and waits until its name is on the bus."""
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.procs.append(subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", *args], env=env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        name = "org.freedesktop.Notifications" if args[0] == "--template" else args[0]
        wait_for(name, lambda: self.bus.name_has_owner(name))
        path = "/org/freedesktop/Notifications" if args[0] == "--template" else args[1]
        return dbus.Interface(self.bus.get_object(name, path), "org.freedesktop.DBus.Mock")

    def close(self):
        self.bus.close()
        for p in reversed(self.procs):
            p.terminate()
            p.wait(timeout=10)
        self.procs[0].stdout.close()


def recorder(folder, name):
    """A stand-in program that writes its arguments, NUL-separated, to <folder>/<name>.args."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\0' \"$a\"; done > '%s.args.tmp'\n"
                "mv '%s.args.tmp' '%s.args'\n" % (path, path, path))
    os.chmod(path, stat.S_IRWXU)
    return path + ".args"


def zombies_of(pid):
    """The children of `pid` that have ended but were not reaped."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[0] == "Z" and int(fields[1]) == pid:
                found.append(int(entry))
    return found


def recorded(args_file):
    def probe():
        if os.path.exists(args_file):
            with open(args_file, "rb") as f:
                return f.read().decode().split("\0")[:-1]
        return None
    return wait_for(args_file, probe)


class Desktop(unittest.TestCase):
    def setUp(self):
        self.bus = PrivateBus()
        self.addCleanup(self.bus.close)
        self.work = tempfile.mkdtemp(prefix="hk-desktop-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.bin = os.path.join(self.work, "bin")
        os.mkdir(self.bin)
        self.tricky = os.path.join(self.work, TRICKY)
        os.mkdir(self.tricky)
        self.file = os.path.join(self.tricky, "notes.txt")
        open(self.file, "w").close()

    def host(self, path=None, bus=None):
        env = {"DBUS_SESSION_BUS_ADDRESS": (bus or self.bus).address,
               "PATH": path or self.bin + ":" + os.environ["PATH"]}
        return TestHost("--keyring", "memory", env=env)

    def test_notify_reaches_the_daemon_and_writes_its_line(self):
        daemon = self.bus.mock("--template", "notification_daemon")
        with self.host() as host:
            # Each call writes exactly one line, a line feed in the title included; characters
            # that a terminal acts on are written as escapes.
            cases = [("Сроки", "первая\r\nвторая", "[notify] Сроки | первая\\r / вторая\n"),
                     ("two\nlines", "body", "[notify] two / lines | body\n"),
                     ("[x] forged\n[update] check: 9.9.9", "b",
                      "[notify] [x] forged / [update] check: 9.9.9 | b\n"),
                     ("T\r[vault] init: forged", "b", "[notify] T\\r[vault] init: forged | b\n"),
                     ("\x1b[2Kred\v\f", "a\u0085b\u2028c\u2029\td",
                      "[notify] \\x1b[2Kred\\x0b\\x0c | a\\u0085b\\u2028c\\u2029\td\n"),
                     ("http://user \u202eexe.txt\u202c ok", "\u200e\u2066b\u2069\u061c\u200f",
                      "[notify] http://user \\u202eexe.txt\\u202c ok | "
                      "\\u200e\\u2066b\\u2069\\u061c\\u200f\n"),
                     ("", "", "[notify]  | \n")]
            for title, body, line in cases:
                daemon.ClearCalls()
                before = len(host.stderr())
                self.assertEqual(host.invoke("notify", {"title": title, "body": body}), {"ok": None})
                written = host.stderr()[before:]
                self.assertEqual(written, line)
                self.assertEqual(len(written.splitlines()), 1, written)
                self.assertEqual(self.shown(daemon), [("HoardKit", title, body)])
                hints = [c[2][6] for c in daemon.GetCalls() if c[1] == "Notify"]
                self.assertEqual(hints[0]["desktop-entry"], "app.hoardkit.desktop")

    def test_notify_escapes_markup_only_for_a_daemon_that_reads_it(self):
        title, body = "<i>Сроки</i> & co", "Домен <b>a&b</b>\n<span size='99999'>x</span>"
        escaped = ("&lt;i&gt;Сроки&lt;/i&gt; &amp; co",
                   "Домен &lt;b&gt;a&amp;b&lt;/b&gt;\n&lt;span size='99999'&gt;x&lt;/span&gt;")
        for capabilities, shown in (("body body-markup", escaped), ("body", (title, body))):
            bus = PrivateBus()
            self.addCleanup(bus.close)
            daemon = bus.mock("--template", "notification_daemon",
                              "-p", '{"capabilities": "%s"}' % capabilities)
            with self.host(bus=bus) as host:
                self.assertEqual(host.invoke("notify", {"title": title, "body": body}), {"ok": None})
                self.assertIn("[notify] %s | %s\n" % (title, body.replace("\n", " / ")),
                              host.stderr())
            self.assertEqual(self.shown(daemon), [("HoardKit", *shown)], capabilities)

    @staticmethod
    def shown(daemon):
        """(app name, summary, body) of every notification the daemon received."""
        return [(str(c[2][0]), str(c[2][3]), str(c[2][4]))
                for c in daemon.GetCalls() if c[1] == "Notify"]

    def test_notify_without_a_daemon_reports_the_error_after_the_line(self):
        with self.host() as host:
            answer = host.invoke("notify", {"title": "t", "body": "b"})
            self.assertTrue(answer.get("err"), answer)
            self.assertIn("[notify] t | b\n", host.stderr())

    def test_a_days_reminder_is_shown_by_one_process_of_a_data_folder(self):
        # Two hosts on one data folder stand for two HoardKit windows; a third, on a bus without
        # a daemon, for one whose notification is refused.
        daemon = self.bus.mock("--template", "notification_daemon")
        quiet_bus = PrivateBus()
        self.addCleanup(quiet_bus.close)
        home = os.path.join(self.work, "home")
        os.mkdir(home)
        env = {"DBUS_SESSION_BUS_ADDRESS": self.bus.address}
        already = "[notify] the reminder of %s was already shown by another HoardKit window\n"
        with TestHost("--keyring", "memory", home=home, env=env) as first, \
                TestHost("--keyring", "memory", home=home, env=env) as second, \
                TestHost("--keyring", "memory", home=home,
                         env={"DBUS_SESSION_BUS_ADDRESS": quiet_bus.address}) as refused:
            def remind(host, day, title):
                daemon.ClearCalls()
                before = len(host.stderr())
                args = {"title": title, "body": "b"}
                if day:
                    args["day"] = day
                answer = host.invoke("notify", args)
                return answer, [s[1] for s in self.shown(daemon)], host.stderr()[before:]

            self.assertEqual(remind(first, "2026-11-13", "A"),
                             ({"ok": None}, ["A"], "[notify] A | b\n"))
            self.assertEqual(remind(second, "2026-11-13", "B"),
                             ({"ok": None}, [], already % "2026-11-13"))
            # Calls without a day (the forced check) are always shown.
            self.assertEqual(remind(second, None, "C"), ({"ok": None}, ["C"], "[notify] C | b\n"))
            # A new day is shown again, by whichever process asks first.
            self.assertEqual(remind(second, "2026-11-14", "D")[:2], ({"ok": None}, ["D"]))
            self.assertEqual(remind(first, "2026-11-14", "E"),
                             ({"ok": None}, [], already % "2026-11-14"))
            # A refused notification leaves its day to the next process that asks.
            answer, shown, _ = remind(refused, "2026-11-15", "F")
            self.assertTrue(answer.get("err"), answer)
            self.assertEqual(remind(first, "2026-11-15", "G")[:2], ({"ok": None}, ["G"]))
        record = os.path.join(home, "data", "HoardKit", "HoardKit", "data", "reminder-day")
        self.assertEqual(stat.S_IMODE(os.stat(record).st_mode), 0o600)

    def test_reveal_path_falls_back_to_xdg_open_of_the_folder(self):
        args_file = recorder(self.bin, "xdg-open")
        os.mkdir(os.path.join(self.tricky, "sub"))
        link = os.path.join(self.work, "link")
        os.symlink(self.tricky, link)
        with self.host() as host:
            for path in (self.tricky, self.file, os.path.join(self.tricky, "not yet there.txt"),
                         os.path.join(self.tricky, "sub", ".."), link + "/", link + "/notes.txt"):
                self.assertEqual(host.invoke("reveal_path", {"path": path}), {"ok": None})
                self.assertEqual(recorded(args_file), [self.tricky], path)
                os.remove(args_file)
        self.assertFalse(os.path.exists(os.path.join(self.work, "pwned")))

    def test_reveal_path_hands_only_an_existing_folder_to_the_real_xdg_open(self):
        # The real xdg-open, in its generic mode, opens everything with one stand-in handler.
        handled = recorder(self.bin, "handler")
        share = os.path.join(self.work, "share", "applications")
        config = os.path.join(self.work, "config")
        os.makedirs(share)
        os.mkdir(config)
        with open(os.path.join(share, "hk-stand-in.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Stand-in\nExec=%s %%u\n"
                    % os.path.join(self.bin, "handler"))
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                t + "=hk-stand-in.desktop\n" for t in
                ("inode/directory", "text/x-shellscript", "application/x-shellscript",
                 "x-scheme-handler/https", "x-scheme-handler/ssh")))
        script = os.path.join(self.tricky, "evil.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\ntouch '%s'\n" % os.path.join(self.work, "pwned"))
        os.chmod(script, stat.S_IRWXU)
        env = {"DBUS_SESSION_BUS_ADDRESS": self.bus.address, "PATH": os.environ["PATH"],
               "DISPLAY": ":hk-none", "XDG_CURRENT_DESKTOP": "X-Generic",
               "XDG_CONFIG_HOME": config, "XDG_DATA_DIRS": os.path.join(self.work, "share"),
               "BROWSER": os.path.join(self.bin, "handler")}
        not_found = "Папка не найдена: "
        refused = [(script + "/x", not_found + script + "/x"),
                   (os.path.join(self.work, "gone", "x"), not_found + self.work + "/gone/x"),
                   ("", not_found),
                   ("https://host/x", "Это адрес, а не папка: https://host/x"),
                   ("ssh://host/x", "Это адрес, а не папка: ssh://host/x"),
                   ("file://" + self.tricky, "Это адрес, а не папка: file://" + self.tricky)]
        with TestHost("--keyring", "memory", env=env) as host:
            for path, error in refused:
                self.assertEqual(host.invoke("reveal_path", {"path": path}), {"err": error})
            time.sleep(1)  # a wrongly started xdg-open would have reached the handler by now
            self.assertFalse(os.path.exists(handled))
            self.assertEqual(host.invoke("reveal_path", {"path": script}), {"ok": None})
            self.assertEqual(recorded(handled), [self.tricky])
        self.assertFalse(os.path.exists(os.path.join(self.work, "pwned")))

    def test_reveal_path_shows_only_absolute_paths_and_the_home_folder(self):
        # Each relative text names a folder in the program's working folder, which the page
        # never means; a NUL would cut the path short, and an overlong one cannot be resolved.
        args_file = recorder(self.bin, "xdg-open")
        cwd = os.path.join(self.work, "cwd")
        relative = ["etc", "-x", "--help", "C:\\Windows", "Projects", "D:\\Projects\\site",
                    "~user"]
        for name in relative:
            os.makedirs(os.path.join(cwd, name))
        refused = relative + [self.tricky + "\0/notes.txt", "/" + "x/" * 2500]
        env = {"DBUS_SESSION_BUS_ADDRESS": self.bus.address,
               "PATH": self.bin + ":" + os.environ["PATH"]}
        with TestHost("--keyring", "memory", env=env, cwd=cwd) as host:
            home = str(host.home)
            os.mkdir(os.path.join(home, "x"))
            for path in refused:
                self.assertEqual(host.invoke("reveal_path", {"path": path}),
                                 {"err": "Папка не найдена: " + path}, path[:40])
            time.sleep(0.5)  # a wrongly started xdg-open would have written its arguments
            self.assertFalse(os.path.exists(args_file))
            for path, shown in (("~", home), ("~/x", os.path.join(home, "x")),
                                ("~/x/not yet there", os.path.join(home, "x"))):
                self.assertEqual(host.invoke("reveal_path", {"path": path}), {"ok": None})
                self.assertEqual(recorded(args_file), [shown], path)
                os.remove(args_file)
        # Without an absolute HOME, "~" is relative text like any other.
        os.makedirs(os.path.join(cwd, "~", "x"))
        with TestHost("--keyring", "memory", env=dict(env, HOME="relative"), cwd=cwd) as host:
            for path in ("~", "~/x"):
                self.assertEqual(host.invoke("reveal_path", {"path": path}),
                                 {"err": "Папка не найдена: " + path})
        time.sleep(0.5)
        self.assertFalse(os.path.exists(args_file))

    def test_reveal_path_asks_the_file_manager_over_dbus(self):
        manager = self.bus.mock("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                "org.freedesktop.FileManager1")
        for method in ("ShowFolders", "ShowItems"):
            manager.AddMethod("", method, "ass", "", "")
        args_file = recorder(self.bin, "xdg-open")
        missing = os.path.join(self.tricky, "not yet there.txt")
        with self.host() as host:
            for path, method, shown in ((self.tricky, "ShowFolders", self.tricky),
                                        (self.file, "ShowItems", self.file),
                                        (missing, "ShowFolders", self.tricky)):
                manager.ClearCalls()
                self.assertEqual(host.invoke("reveal_path", {"path": path}), {"ok": None})
                calls = manager.GetCalls()
                self.assertEqual([c[1] for c in calls], [method], path)
                uri = str(calls[0][2][0][0])
                self.assertTrue(uri.startswith("file://"), uri)
                self.assertEqual(unquote(uri[len("file://"):]), shown)
            manager.ClearCalls()
            for path in ("https://host/x", self.file + "/x"):
                self.assertIn("err", host.invoke("reveal_path", {"path": path}))
            self.assertEqual(manager.GetCalls(), [])
        self.assertFalse(os.path.exists(args_file))

    def test_open_in_editor_starts_code_with_the_path_as_one_operand(self):
        args_file = recorder(self.bin, "code")
        with self.host() as host:
            for path, given in ((self.tricky, self.tricky), ("", ""),
                                ("--install-extension=x", "./--install-extension=x")):
                self.assertEqual(host.invoke("open_in_editor", {"path": path}), {"ok": None})
                self.assertEqual(recorded(args_file), [given])
                os.remove(args_file)
            # The started programs have ended; none is left behind as a zombie.
            time.sleep(0.5)
            self.assertEqual(zombies_of(host.proc.pid), [])
        self.assertFalse(os.path.exists(os.path.join(self.work, "pwned")))

    def test_started_programs_begin_with_the_default_signal_handling(self):
        # HoardKit ignores SIGXFSZ for itself; a program it starts must not inherit that.
        status = os.path.join(self.work, "code.sigign")
        code = os.path.join(self.bin, "code")
        with open(code, "w") as f:
            f.write("#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > '%s.tmp'\nmv '%s.tmp' '%s'\n"
                    % (status, status, status))
        os.chmod(code, stat.S_IRWXU)
        with self.host() as host:
            self.assertEqual(host.invoke("open_in_editor", {"path": self.tricky}), {"ok": None})
            ignored = int(wait_for(status, lambda: os.path.exists(status) and
                                   open(status).read().split()[1]), 16)
        self.assertFalse(ignored & (1 << (signal.SIGXFSZ - 1)))

    def test_a_missing_editor_or_file_manager_is_reported(self):
        empty = os.path.join(self.work, "empty")
        os.mkdir(empty)
        with self.host(path=empty) as host:
            self.assertEqual(host.invoke("open_in_editor", {"path": self.tricky}),
                             {"err": "Не удалось запустить VS Code: No such file or directory (os error 2)"})
            self.assertEqual(host.invoke("reveal_path", {"path": self.tricky}),
                             {"err": "No such file or directory (os error 2)"})


if __name__ == "__main__":
    unittest.main()
