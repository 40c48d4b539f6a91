"""Helpers for the window tests: a program started with its output read line by line, X window
look-ups with xdotool/xprop, a window manager's close request and ping, a fresh data folder, and a
desktop session of its own (bus, keyring, notification daemon) with the real program's window in
it."""

import os
import queue
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

import dbus
from Xlib import X
from Xlib.display import Display
from Xlib.protocol.event import ClientMessage

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
UNLOCKED_KEYRING = os.path.join(SUPPORT, "unlocked-keyring")
sys.path.insert(0, SUPPORT)
from testhost import VERSION, home_env, stop, wait_for as poll  # noqa: E402,F401


def fresh_env(home=None):
    """The environment with a new (or the given) throwaway home and XDG folders in it."""
    home = home or tempfile.mkdtemp(prefix="hk-window-")
    return home_env(home, XDG_CONFIG_HOME=os.path.join(home, "config"))


class Program:
    """A started program whose standard output and error lines are collected as they come."""

    def __init__(self, argv, env):
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.stderr_lines = []
        threading.Thread(target=self._pump, args=(self.proc.stdout, True), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, False), daemon=True).start()

    def _pump(self, stream, is_stdout):
        for line in stream:
            if is_stdout:
                self.lines.put((time.monotonic(), line.rstrip("\n")))
            else:
                self.stderr_lines.append((time.monotonic(), line.rstrip("\n")))

    def next_line(self, timeout=30):
        """(seconds since start, line) of the next standard output line."""
        at, line = self.lines.get(timeout=timeout)
        return at - self.started, line

    def wait_stderr(self, pattern, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for at, line in list(self.stderr_lines):
                if re.search(pattern, line):
                    return at - self.started
            time.sleep(0.05)
        raise AssertionError("no stderr line matching %r; got %r" % (pattern, self.stderr_lines))

    def stop(self):
        stop(self.proc)
        self.proc.stdout.close()
        self.proc.stderr.close()


def install_handler(env, kinds, inherited=()):
    """A stand-in program, the default for every MIME type or scheme in `kinds`, that appends
    each address it gets to a file; returns that file's path. The variables named in `inherited`
    that it finds in its environment are appended to that path + ".env"."""
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps)
    os.makedirs(env["XDG_CONFIG_HOME"])
    record = os.path.join(env["HOME"], "handed-out.txt")
    script = os.path.join(env["HOME"], "handler")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % record)
        for name in inherited:
            f.write("if [ -n \"${%s+set}\" ]; then echo '%s' >> '%s.env'; fi\n" % (name, name, record))
    os.chmod(script, stat.S_IRWXU)
    with open(os.path.join(apps, "hk-test-handler.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test handler\nExec=%s %%u\n"
                "MimeType=%s;\n" % (script, ";".join(kinds)))
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" +
                "".join("%s=hk-test-handler.desktop\n" % kind for kind in kinds))
    return record


def windows_named(pattern):
    run = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                         capture_output=True, text=True)
    return run.stdout.split()


def main_title():
    """The pattern (POSIX extended, as xdotool reads it) of the main window's title: "HoardKit
    <version>" exactly, the version being the project's, which ctest passes as HK_VERSION."""
    return "^HoardKit " + re.sub(r"([^0-9A-Za-z])", r"\\\1", VERSION) + "$"


def wait_window(pattern, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = windows_named(pattern)
        if found:
            return found[0]
        time.sleep(0.1)
    raise AssertionError("no window named %r" % pattern)


def _send_protocol(display, window, protocol, *data):
    """Sends the window a WM_PROTOCOLS message, as a window manager does."""
    target = display.create_resource_object("window", int(window))
    message = ClientMessage(window=target, client_type=display.intern_atom("WM_PROTOCOLS"),
                            data=(32, [display.intern_atom(protocol), *data,
                                       *[0] * (4 - len(data))]))
    target.send_event(message)
    # A round trip: the server has handled the message before the connection may close.
    display.sync()


def request_close(window):
    """What a window manager does when the window's close button is pressed: WM_DELETE_WINDOW."""
    display = Display()
    try:
        _send_protocol(display, window, "WM_DELETE_WINDOW", X.CurrentTime)
    finally:
        display.close()


def answers_ping(window, timeout=1.0):
    """Whether the window's program answers a window manager's _NET_WM_PING within `timeout`
    seconds, as one whose main loop handles its events does (a window manager calls a program
    that does not "not responding")."""
    display = Display()
    try:
        root = display.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        stamp = int(time.monotonic() * 1000) & 0xFFFFFFFF
        _send_protocol(display, window, "_NET_WM_PING", stamp, int(window))
        ping = display.intern_atom("_NET_WM_PING")
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while display.pending_events():
                event = display.next_event()
                if event.type == X.ClientMessage and list(event.data[1][:2]) == [ping, stamp]:
                    return True
            time.sleep(0.02)
        return False
    finally:
        display.close()


def geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True,
                         text=True).stdout
    w, h = re.search(r"Geometry: (\d+)x(\d+)", out).groups()
    return int(w), int(h)


def min_size(window):
    out = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"], capture_output=True,
                         text=True).stdout
    match = re.search(r"minimum size: (\d+) by (\d+)", out)
    return (int(match.group(1)), int(match.group(2))) if match else None


def process_tree(pid):
    """A process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def tree_memory(pid):
    """(RSS, PSS) in KiB of a process and all its descendants."""
    rss = pss = 0
    for p in process_tree(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def tree_mapped_files(pid):
    """The files that a process and its descendants have mapped."""
    files = set()
    for p in process_tree(pid):
        try:
            with open("/proc/%d/maps" % p) as f:
                files.update(line.split(None, 5)[5].strip() for line in f if "/" in line)
        except (OSError, IndexError):
            pass
    return files


def icon_sizes(window):
    """The sizes of the window's icons, e.g. ["32 x 32", "128 x 128"]."""
    out = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], capture_output=True,
                         text=True).stdout
    return re.findall(r"Icon \((\d+ x \d+)\)", out)


def wm_class(window):
    """The window's WM_CLASS: (instance, class)."""
    out = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True,
                         text=True).stdout
    return tuple(re.findall(r'"([^"]*)"', out))


RAIL = (0x20, 0x27, 0x3A)  # the icon rail of the application frame, between its upper and lower buttons


def fail(msg):
    print("FAIL: " + msg, file=sys.stderr)
    sys.exit(1)


def wait_for(what, probe, timeout=30):
    """The probe's first true value; the probes here take screenshots, so they are spaced."""
    try:
        return poll(what, probe, timeout, interval=0.2)
    except AssertionError as error:
        fail(str(error))


class Session:
    """A throwaway HOME with its own session bus, unlocked keyring and notification daemon."""

    def __init__(self, prefix):
        self.home = tempfile.mkdtemp(prefix=prefix)
        self.procs = []
        env = fresh_env(self.home)
        env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        self.procs.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        keyring = subprocess.run([UNLOCKED_KEYRING], capture_output=True, text=True, env=env,
                                 check=True)
        for line in keyring.stdout.splitlines():
            key, _, value = line.partition("=")
            if key in ("GNOME_KEYRING_CONTROL", "GNOME_KEYRING_PID"):
                env[key] = value
        self.keyring_pid = int(env.get("GNOME_KEYRING_PID", "0"))
        self.env = env
        self.vault = os.path.join(env["XDG_DATA_HOME"], "HoardKit", "HoardKit", "data", "vault.db")
        self.procs.append(subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.bus = dbus.bus.BusConnection(env["DBUS_SESSION_BUS_ADDRESS"])
        wait_for("the notification daemon",
                 lambda: self.bus.name_has_owner("org.freedesktop.Notifications"))

    def notifications(self):
        """(title, body) of every notification the daemon got."""
        mock = self.bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
        calls = mock.GetCalls(dbus_interface="org.freedesktop.DBus.Mock")
        return [(str(a[3]), str(a[4])) for (_, method, a) in calls if method == "Notify"]

    def stored_key(self):
        """The data key in the keyring, or "" when there is none."""
        found = subprocess.run(
            ["secret-tool", "lookup", "service", "HoardKit", "username", "data-encryption-key"],
            capture_output=True, text=True, env=self.env)
        return found.stdout.strip()

    def close(self):
        self.bus.close()
        if self.keyring_pid:
            try:
                os.kill(self.keyring_pid, 15)
            except ProcessLookupError:
                pass
        for proc in reversed(self.procs):
            proc.terminate()
            proc.wait(timeout=10)
        shutil.rmtree(self.home, ignore_errors=True)


class AppWindow:
    """The real program started in a session; ready once its window shows. Screenshots go to
    ARTIFACTS/<prefix>-<name>-<label>.png."""

    def __init__(self, program, session, artifacts, prefix, name):
        self.session = session
        self.artifacts = artifacts
        self.prefix = prefix
        self.name = name
        self.log = open(os.path.join(session.home, name + ".stderr"), "w+")
        self.proc = subprocess.Popen([program], env=session.env, stdout=subprocess.DEVNULL,
                                     stderr=self.log)
        self.window = wait_for("the window", self._find_window)

    def _find_window(self):
        if self.proc.poll() is not None:
            fail("HoardKit exited with status %d:\n%s" % (self.proc.returncode, self.stderr()))
        found = windows_named("^HoardKit")
        return found[0] if found else None

    def screenshot(self, label):
        path = os.path.join(self.artifacts, "%s-%s-%s.png" % (self.prefix, self.name, label))
        subprocess.run(["import", "-window", self.window, path], check=True, env=self.session.env)
        return path

    def shows_dashboard(self):
        path = self.screenshot("now")
        pixel = subprocess.run(["convert", path, "-format", "%[pixel:p{38,560}]", "info:"],
                               capture_output=True, text=True).stdout
        return tuple(int(v) for v in re.findall(r"\d+", pixel)[:3]) == RAIL

    def title(self):
        return subprocess.run(["xdotool", "getwindowname", self.window], capture_output=True,
                              text=True).stdout.strip()

    def stderr(self):
        self.log.seek(0)
        return self.log.read()

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.log.close()
