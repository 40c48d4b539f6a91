"""Measures the real program under Xvfb: the time from exec to the first drawing of the dashboard
(first start with a new vault, then a start that unlocks by itself), and the memory of the
process tree (the program and WebKit's processes) after start and while it idles with its timers.

Not part of the test suite. Run it with bench/measure-window [BUILD_DIR] [IDLE_SECONDS].
"""

import os
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

HOARDKIT = sys.argv[1]
IDLE = int(sys.argv[2]) if len(sys.argv) > 2 else 600
RAIL = (0x20, 0x27, 0x3A)  # the frame's icon rail, drawn with the first dashboard
RAIL_AT = (38, 600)


def window_origin():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^HoardKit"],
                           capture_output=True, text=True).stdout.split()
    if not found:
        return None
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]],
                              capture_output=True, text=True).stdout
    values = dict(line.split("=") for line in geometry.split())
    return int(values["X"]), int(values["Y"])


def pixel(x, y):
    root = Gdk.get_default_root_window()
    shot = Gdk.pixbuf_get_from_window(root, x, y, 1, 1)
    return tuple(shot.get_pixels()[:3]) if shot else None


def tree(pid):
    """The pid and every descendant."""
    pids, queue = [], [pid]
    while queue:
        current = queue.pop()
        pids.append(current)
        try:
            with open(f"/proc/{current}/task/{current}/children") as f:
                queue.extend(int(child) for child in f.read().split())
        except OSError:
            pass
    return pids


def memory(pid):
    """(RSS, PSS) in MiB summed over the process tree, and "name RSS" of each process."""
    rss = pss = 0
    members = []
    for member in tree(pid):
        try:
            own = {}
            with open(f"/proc/{member}/smaps_rollup") as f:
                for line in f:
                    key, value = line.split(":", 1)
                    if key in ("Rss", "Pss"):
                        own[key] = int(value.split()[0]) / 1024
            with open(f"/proc/{member}/comm") as f:
                members.append(f"{f.read().strip()} {own['Rss']:.0f}")
            rss += own["Rss"]
            pss += own["Pss"]
        except (OSError, KeyError):
            pass
    return rss, pss, members


def start_and_time(label):
    started = time.monotonic()
    proc = subprocess.Popen([HOARDKIT], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = drawn = None
    origin = None
    while time.monotonic() - started < 60 and proc.poll() is None:
        if origin is None:
            origin = window_origin()
            if origin:
                mapped = time.monotonic() - started
        elif pixel(origin[0] + RAIL_AT[0], origin[1] + RAIL_AT[1]) == RAIL:
            drawn = time.monotonic() - started
            break
        time.sleep(0.005)
    if drawn is None:
        proc.kill()
        sys.exit(f"{label}: no dashboard within 60 s")
    print(f"{label}: window mapped after {mapped * 1000:.0f} ms, "
          f"first dashboard drawn after {drawn * 1000:.0f} ms", flush=True)
    return proc


def main():
    # Update checks and the web font go nowhere: a closed proxy on loopback.
    os.environ["https_proxy"] = os.environ["http_proxy"] = "http://127.0.0.1:9"
    first = start_and_time("first start (new vault, seeded)")
    time.sleep(3)
    first.terminate()
    first.wait(timeout=10)

    program = start_and_time("second start (unlocks by itself)")
    try:
        time.sleep(5)
        rss, pss, names = memory(program.pid)
        print(f"after start: RSS {rss:.0f} MiB, PSS {pss:.0f} MiB over {len(names)} processes "
              f"({', '.join(names)} MiB RSS)", flush=True)
        step = min(60, IDLE)
        for elapsed in range(step, IDLE + 1, step) if IDLE > 0 else []:
            time.sleep(step)
            rss, pss, names = memory(program.pid)
            print(f"idle {elapsed} s: RSS {rss:.0f} MiB, PSS {pss:.0f} MiB over {len(names)} "
                  f"processes", flush=True)
    finally:
        program.terminate()
        program.wait(timeout=10)


if __name__ == "__main__":
    main()
