"""Helpers for the window tests: a program started with its output read line by line, X window
look-ups with xdotool/xprop, and a fresh data folder."""

import os
import queue
import re
import subprocess
import tempfile
import threading
import time


def fresh_env(home=None):
    """The environment with a new (or the given) throwaway home and XDG folders in it."""
    home = home or tempfile.mkdtemp(prefix="hk-window-")
    env = dict(os.environ)
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_CONFIG_HOME=os.path.join(home, "config"))
    return env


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
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


def windows_named(pattern):
    run = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                         capture_output=True, text=True)
    return run.stdout.split()


def wait_window(pattern, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = windows_named(pattern)
        if found:
            return found[0]
        time.sleep(0.1)
    raise AssertionError("no window named %r" % pattern)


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


def tree_memory(pid):
    """(RSS, PSS) in KiB of a process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    rss = pss = 0
    todo = [pid]
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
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


def icon_sizes(window):
    """The sizes of the window's icons, e.g. ["32 x 32", "128 x 128"]."""
    out = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], capture_output=True,
                         text=True).stdout
    return re.findall(r"Icon \((\d+ x \d+)\)", out)
